// 1. Streaming CPU: total process CPU (user + system, every thread: the
// mixer's, the refill thread's, the host's) from the start of N streams of the
// same 4 s file until all have played out, per second of audio; and apart from
// it the CPU of OpenAL Soft's own threads (its mixing) in the same run.
#include "Children.h"
#include "Common.h"
#include "RawStreamer.h"

#include "system/ALSoundSystem.h"

#include <memory>
#include <utility>

using VeltoFX::VeltoSound::SOURCE_MUSIC;
using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xALSoundSystem;

namespace vsbench {

namespace {

// CPU of the whole process and of OpenAL Soft's own threads over one run.
class CpuWindow {
public:
    // openal: the threads the device brought (see otherThreads).
    explicit CpuWindow(std::vector<long> openal) : m_openal(std::move(openal)) {}
    void start()
    {
        m_cpu = processCpuSeconds();
        m_openalCpu = threadsCpuSeconds(m_openal);
        m_wall = wallSeconds();
    }
    // Reports ms of CPU per second of audio: the process's, and OpenAL's mixing.
    void report(const std::string& what, int n) const
    {
        const std::string key = what + "." + std::to_string(n);
        put("cpu." + key, (processCpuSeconds() - m_cpu) / kOggSeconds * 1e3);
        put("alcpu." + key, (threadsCpuSeconds(m_openal) - m_openalCpu) / kOggSeconds * 1e3);
        put("wall." + key, wallSeconds() - m_wall);
    }

private:
    std::vector<long> m_openal;
    double m_cpu = 0, m_openalCpu = 0, m_wall = 0;
};

} // namespace

// Every format's decoding alone, on this thread, as the raw streamer decodes.
int childDecodeFloor(const Args&)
{
    const Material m = loadMaterial(materialDir());
    std::vector<char> area(kChunkBytes);
    for (Format f : kFormats) {
        std::vector<double> runs;
        for (int r = 0; r < 3; ++r) {
            std::unique_ptr<ChunkSource> decoder = openChunkSource(f, m.stream(f));
            ALenum format = 0;
            int rate = 0;
            const double t0 = threadCpuSeconds();
            while (decoder->decode(area.data(), kChunkBytes, format, rate) > 0) {
            }
            runs.push_back(threadCpuSeconds() - t0);
        }
        put("cpu.decode" + keyPart(f), median(runs) / kOggSeconds * 1e3);
    }
    return 0;
}

int childMixFloor(const Args& args)
{
    const int n = intArg(args, 0, 1);
    const Material m = loadMaterial(materialDir());
    const Pcm pcm = decodeAll(m.ogg);
    RawDevice device;
    CpuWindow window(otherThreads());
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, pcm.format, pcm.bytes.data(), static_cast<ALsizei>(pcm.bytes.size()), pcm.rate);
    std::vector<ALuint> sources(static_cast<size_t>(n));
    alGenSources(n, sources.data());
    for (ALuint s : sources)
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
    sleepSeconds(0.2);
    window.start();
    alSourcePlayv(n, sources.data());
    waitFor(kOggSeconds, [&sources] {
        ALint state = AL_STOPPED;
        alGetSourcei(sources.back(), AL_SOURCE_STATE, &state);
        return state != AL_PLAYING;
    });
    window.report("mix", n);
    alDeleteSources(n, sources.data());
    alDeleteBuffers(1, &buffer);
    return 0;
}

int childRawStream(const Args& args)
{
    const int n = intArg(args, 0, 1);
    const Format f = formatArg(args, 1);
    const Material m = loadMaterial(materialDir());
    RawDevice device;
    CpuWindow window(otherThreads());
    RawStreamer streamer(m.stream(f), n, f);
    sleepSeconds(0.2);
    window.start();
    streamer.start();
    waitFor(kOggSeconds, [&streamer] { return streamer.finished(); });
    window.report("raw" + keyPart(f), n);
    return 0;
}

int childLibStream(const Args& args)
{
    const int n = intArg(args, 0, 1);
    const Format f = formatArg(args, 1);
    const Material m = loadMaterial(materialDir());
    // Made in single-thread mode and then given its update thread, so that the
    // threads OpenAL brought can be told from the library's.
    std::unique_ptr<xALSoundSystem> system(new xALSoundSystem(false));
    CpuWindow window(otherThreads());
    system->startThread();
    std::vector<xALSoundSource*> sources;
    for (int i = 0; i < n; ++i) {
        sources.push_back(openStream(*system, f, m.stream(f)));
    }
    sleepSeconds(0.2);
    window.start();
    for (xALSoundSource* s : sources)
        s->play(0);
    waitFor(kOggSeconds, [&system] {
        system->lock();
        const bool done = system->streamedPlaying().empty();
        system->unlock();
        return done;
    });
    window.report("lib" + keyPart(f), n);
    return 0;
}

} // namespace vsbench
