// 4. Lock wait: while 8 streams play in multi-thread mode, how long a host
// thread's getVolume() takes (it waits for the lock whenever a tick holds it),
// against the longest decode of a single chunk measured in the same process.
#include "Children.h"
#include "Common.h"

#include "system/ALSoundSystem.h"

#include <memory>
#include <random>

using VeltoFX::VeltoSound::SOURCE_MUSIC;
using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xALSoundSystem;

namespace vsbench {

int childLockWait(const Args& args)
{
    const int staggerMs = intArg(args, 0, 0);
    const std::string key = "lock." + std::to_string(staggerMs);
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
    std::vector<xALSoundSource*> sources;
    for (int i = 0; i < 8; ++i) {
        auto* s = static_cast<xALSoundSource*>(system->createSoundSource(uniqueName(".ogg").c_str(), SOURCE_MUSIC, true));
        s->openMemory(m.ogg.data(), static_cast<int>(m.ogg.size()));
        sources.push_back(s);
    }
    for (xALSoundSource* s : sources) {
        s->play(0);
        sleepSeconds(staggerMs * 1e-3);
    }
    sleepSeconds(0.1);

    // A host that asks something now and then, like a game a few times a frame.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pauseUs(100, 900);
    std::vector<double> waits;
    const double end = wallSeconds() + (kOggSeconds - 0.5 - 8 * staggerMs * 1e-3);
    while (wallSeconds() < end) {
        sleepSeconds(pauseUs(random) * 1e-6);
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

} // namespace vsbench
