// 4. Lock wait: while 32 streams play in multi-thread mode, how long a host
// thread's getVolume() takes (it waits for the lock whenever a tick or another
// host call holds it), with the streams started in one batch, or with one of
// them replayed from the host every 50 ms; beside the longest decode of a
// single chunk measured in the same process (what a tick that decoded under
// the lock would hold it for). And how long the tick itself holds the lock
// with 32 streams, timed around the same steps the library's thread takes.
#include "Children.h"
#include "Common.h"

#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include <memory>
#include <random>
#include <thread>

using VeltoFX::VeltoSound::g_soundLock;
using VeltoFX::VeltoSound::SOURCE_MUSIC;
using VeltoFX::VeltoSound::SoundLockGuard;
using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xALSoundSystem;

namespace vsbench {

namespace {

constexpr int kStreams = 32;

std::vector<xALSoundSource*> openStreams(xALSoundSystem& system, const Material& m)
{
    std::vector<xALSoundSource*> sources;
    for (int i = 0; i < kStreams; ++i) {
        auto* s = static_cast<xALSoundSource*>(system.createSoundSource(uniqueName(".ogg").c_str(), SOURCE_MUSIC, true));
        s->openMemory(m.ogg.data(), static_cast<int>(m.ogg.size()));
        sources.push_back(s);
    }
    return sources;
}

} // namespace

// args: "together" or "replay"
int childLockWait(const Args& args)
{
    const std::string mode = args.empty() ? "together" : args[0];
    const std::string key = "lock." + mode;
    const Material m = loadMaterial(materialDir());

    // Every chunk of the file, decoded three times: the longest and the typical.
    std::vector<double> chunks;
    std::vector<char> area(kChunkBytes);
    for (int r = 0; r < 3; ++r) {
        MemFile file{m.ogg.data(), static_cast<long>(m.ogg.size()), 0};
        OggVorbis_File vf;
        ov_open_callbacks(&file, &vf, nullptr, 0, memCallbacks());
        for (;;) {
            const double t0 = wallSeconds();
            const int got = decodeChunk(&vf, area.data(), kChunkBytes);
            if (got < kChunkBytes)
                break;  // the short last chunk is not a full decode
            chunks.push_back(wallSeconds() - t0);
        }
        ov_clear(&vf);
    }
    put(key + ".chunk.max", maxOf(chunks) * 1e6);
    put(key + ".chunk.median", median(chunks) * 1e6);

    std::unique_ptr<xALSoundSystem> system(new xALSoundSystem(true));
    std::vector<xALSoundSource*> sources = openStreams(*system, m);
    for (xALSoundSource* s : sources)
        s->play(0);
    sleepSeconds(0.1);

    // A host that asks something now and then, like a game a few times a frame.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pauseUs(100, 900);
    std::vector<double> waits;
    const double end = wallSeconds() + (kOggSeconds - 0.5);
    double nextReplay = wallSeconds() + 0.05;
    size_t replayed = 0;
    while (wallSeconds() < end) {
        sleepSeconds(pauseUs(random) * 1e-6);
        if (mode == "replay" && wallSeconds() >= nextReplay) {
            sources[replayed++ % sources.size()]->play(0);
            nextReplay += 0.05;
        }
        const double t0 = wallSeconds();
        volatile int volume = system->getVolume();
        (void)volume;
        waits.push_back(wallSeconds() - t0);
    }
    put(key + ".p50", median(waits) * 1e6);
    put(key + ".p99", percentile(waits, 99.0) * 1e6);
    put(key + ".max", maxOf(waits) * 1e6);
    put(key + ".calls", static_cast<double>(waits.size()));
    return 0;
}

// The tick's hold of the lock with 32 streams started together: a system
// without its own thread, ticked here exactly as the library's thread does it
// (the tick under the lock, the decoding after it, outside), 20 ms apart.
int childTickHold(const Args&)
{
    const Material m = loadMaterial(materialDir());
    std::unique_ptr<xALSoundSystem> system(new xALSoundSystem(false));
    std::vector<xALSoundSource*> sources = openStreams(*system, m);
    for (xALSoundSource* s : sources)
        s->play(0);
    std::vector<double> holds;
    double previous = wallSeconds();
    const double end = previous + (kOggSeconds - 0.3);
    while (wallSeconds() < end) {
        const double now = wallSeconds();
        const int elapsedMs = static_cast<int>((now - previous) * 1000.0);
        double held = 0;
        if (elapsedMs > 0) {
            previous += elapsedMs * 1e-3;
            SoundLockGuard guard(g_soundLock);
            const double t0 = wallSeconds();
            system->tickLocked(elapsedMs);
            held = wallSeconds() - t0;
            holds.push_back(held);
        }
        system->decodeBetweenTicks(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    put("tickhold.p50", median(holds) * 1e6);
    put("tickhold.p99", percentile(holds, 99.0) * 1e6);
    put("tickhold.max", maxOf(holds) * 1e6);
    put("tickhold.ticks", static_cast<double>(holds.size()));
    return 0;
}

} // namespace vsbench
