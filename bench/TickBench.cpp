// 2. Tick cost and 6. scale: update(20) in single-thread mode against the
// OpenAL queries a tick cannot avoid (one AL_SOURCE_STATE per voice, one
// AL_BUFFERS_PROCESSED more per stream), and the tick and createSoundSource as
// the stopped queue grows. Google Benchmark, CPU time of the calling thread.
//
// The sounds play through every run without ending: 10 s WAVs, and 8 kHz mono
// streams whose 64 KiB chunks last 4 s each, so no tick here refills.
#include "Children.h"
#include "Common.h"

#include "system/ALSoundSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

using VeltoFX::VeltoSound::SOURCE_MUSIC;
using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xALSoundSystem;
using VeltoFX::VeltoSound::xSoundSource;

namespace vsbench {

namespace {

xALSoundSystem* g_system = nullptr;
const Material* g_material = nullptr;
std::vector<xSoundSource*> g_idle;  // the stopped-queue population of the scale runs

// N raw voices playing, for the floors.
struct RawVoices {
    explicit RawVoices(int n, bool streamed) : sources(static_cast<size_t>(n))
    {
        const Pcm pcm = wavPcm(g_material->wavLong);
        alGenBuffers(2, buffers);
        for (ALuint b : buffers)
            alBufferData(b, pcm.format, pcm.bytes.data(), static_cast<ALsizei>(pcm.bytes.size()), pcm.rate);
        alGenSources(n, sources.data());
        for (ALuint s : sources) {
            if (streamed)
                alSourceQueueBuffers(s, 2, buffers);
            else
                alSourcei(s, AL_BUFFER, static_cast<ALint>(buffers[0]));
        }
        alSourcePlayv(n, sources.data());
    }
    ~RawVoices()
    {
        alSourceStopv(static_cast<ALsizei>(sources.size()), sources.data());
        alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
        alDeleteBuffers(2, buffers);
    }
    std::vector<ALuint> sources;
    ALuint buffers[2] = {0, 0};
};

// N library sources playing in the system's lists.
struct LibSources {
    LibSources(int n, bool streamed)
    {
        for (int i = 0; i < n; ++i) {
            auto* s = static_cast<xALSoundSource*>(
                g_system->createSoundSource(uniqueName(streamed ? ".ogg" : ".wav").c_str(), streamed ? SOURCE_MUSIC : 0, true));
            const Bytes& image = streamed ? g_material->oggSlow : g_material->wavLong;
            s->openMemory(image.data(), static_cast<int>(image.size()));
            s->play(0);
            sources.push_back(s);
        }
    }
    ~LibSources()
    {
        for (xSoundSource* s : sources)
            g_system->destorySource(s);
    }
    std::vector<xSoundSource*> sources;
};

void checkPlaying(benchmark::State& state, size_t staticCount, size_t streamCount)
{
    if (g_system->staticPlaying().size() != staticCount || g_system->streamedPlaying().size() != streamCount)
        state.SkipWithError("a source stopped playing during the run");
}

void stateQuery(benchmark::State& state)
{
    RawVoices voices(1, false);
    ALint value = 0;
    for (auto _ : state) {
        alGetSourcei(voices.sources[0], AL_SOURCE_STATE, &value);
        benchmark::DoNotOptimize(value);
    }
}

void processedQuery(benchmark::State& state)
{
    RawVoices voices(1, true);
    ALint value = 0;
    for (auto _ : state) {
        alGetSourcei(voices.sources[0], AL_BUFFERS_PROCESSED, &value);
        benchmark::DoNotOptimize(value);
    }
}

// The tick's floor: one state query per voice, plus the processed count per stream.
void floorTick(benchmark::State& state, int n, bool streamed)
{
    RawVoices voices(n, streamed);
    ALint value = 0;
    for (auto _ : state) {
        for (ALuint s : voices.sources) {
            alGetSourcei(s, AL_SOURCE_STATE, &value);
            benchmark::DoNotOptimize(value);
            if (streamed) {
                alGetSourcei(s, AL_BUFFERS_PROCESSED, &value);
                benchmark::DoNotOptimize(value);
            }
        }
    }
}

void libTick(benchmark::State& state, int n, bool streamed)
{
    LibSources sources(n, streamed);
    for (auto _ : state)
        g_system->update(20);
    checkPlaying(state, streamed ? 0 : static_cast<size_t>(n), streamed ? static_cast<size_t>(n) : 0);
}

void emptyTick(benchmark::State& state)
{
    for (auto _ : state)
        g_system->update(20);
}

// Grows or shrinks the stopped queue to count sources (created, never opened).
void idleSources(size_t count)
{
    while (g_idle.size() > count) {
        g_system->destorySource(g_idle.back());
        g_idle.pop_back();
    }
    while (g_idle.size() < count) {
        const std::string name = "bench/idle-" + std::to_string(g_idle.size()) + ".wav";
        xSoundSource* s = g_system->createSoundSource(name.c_str(), 0, false);
        g_system->manageSoundSource(s);
        g_idle.push_back(s);
    }
}

void stoppedQueueTick(benchmark::State& state, int stopped)
{
    idleSources(static_cast<size_t>(stopped));
    LibSources sources(16, false);
    for (auto _ : state)
        g_system->update(20);
    checkPlaying(state, 16, 0);
}

// createSoundSource with a name nothing in the stopped queue has: the reuse
// walk looks at every stopped source before a new one is made.
void createWalk(benchmark::State& state, int stopped)
{
    idleSources(static_cast<size_t>(stopped));
    for (auto _ : state) {
        xSoundSource* s = g_system->createSoundSource("bench/fresh.wav", 0, false);
        state.PauseTiming();
        g_system->destorySource(s);
        state.ResumeTiming();
    }
}

// Keeps the fastest run of each name (CPU ns per iteration) and prints them
// as "tick.NAME value".
class KeyReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
                continue;
            }
            const double ns = run.GetAdjustedCPUTime();
            auto it = m_best.find(run.run_name.function_name);
            if (it == m_best.end())
                m_best.emplace(run.run_name.function_name, ns);
            else
                it->second = std::min(it->second, ns);
        }
    }
    void print() const
    {
        for (const auto& best : m_best)
            put("tick." + best.first, best.second);
    }

private:
    std::map<std::string, double> m_best;
};

} // namespace

int childTick(const Args& args)
{
    const Material material = loadMaterial(materialDir());
    g_material = &material;
    std::unique_ptr<xALSoundSystem> system(new xALSoundSystem(false));
    g_system = system.get();

    // Five alternations of each floor with its library run; the reporter keeps
    // the fastest of each (the least disturbed by the rest of the machine).
    const int alternations = intArg(args, 1, 5);
    const double minTime = 0.05;
    auto reg = [&](const std::string& name, auto&& fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kNanosecond)->MinTime(minTime);
    };
    for (int round = 0; round < alternations; ++round) {
        reg("query.state", stateQuery);
        reg("query.processed", processedQuery);
        for (int n : {16, 64, 255}) {
            reg("floor.static." + std::to_string(n), [n](benchmark::State& s) { floorTick(s, n, false); });
            reg("lib.static." + std::to_string(n), [n](benchmark::State& s) { libTick(s, n, false); });
        }
        reg("floor.stream.8", [](benchmark::State& s) { floorTick(s, 8, true); });
        reg("lib.stream.8", [](benchmark::State& s) { libTick(s, 8, true); });
        reg("lib.empty", emptyTick);
    }
    for (int round = 0; round < alternations; ++round)
        for (int stopped : {0, 1000, 10000})
            reg("lib.stopped." + std::to_string(stopped), [stopped](benchmark::State& s) { stoppedQueueTick(s, stopped); });
    for (int round = 0; round < alternations; ++round)
        for (int stopped : {10000, 1000, 0})
            reg("create.walk." + std::to_string(stopped), [stopped](benchmark::State& s) { createWalk(s, stopped); });

    std::string filter = "--benchmark_filter=" + (args.empty() ? std::string(".") : args[0]);
    char name[] = "veltosound-bench";
    char* argv[] = {name, &filter[0], nullptr};
    int argc = 2;
    benchmark::Initialize(&argc, argv);
    KeyReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print();
    idleSources(0);
    g_system = nullptr;
    return 0;
}

} // namespace vsbench
