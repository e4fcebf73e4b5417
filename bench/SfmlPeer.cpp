// The peer: the audio module of SFML 2.5 on the same OpenAL Soft. sf::Music
// streams on a thread of its own per music (three buffers of one second each);
// sf::Sound plays an sf::SoundBuffer, which keeps a copy of its samples.
#include "Children.h"
#include "Common.h"

#ifdef VSBENCH_HAVE_SFML
#include <SFML/Audio.hpp>
#endif

#include <cstdio>
#include <memory>

namespace vsbench {

#ifdef VSBENCH_HAVE_SFML

namespace {

// The music reads the Ogg bytes in place while it plays, so m must outlive every music made here;
// callers declare m first for that reason. A failed open gives null.
std::unique_ptr<sf::Music> openMusic(const Material& m)
{
    std::unique_ptr<sf::Music> music(new sf::Music);
    if (!music->openFromMemory(m.ogg.data(), m.ogg.size()))
        return nullptr;
    return music;
}

// Any state other than Stopped, Paused included, counts as still running; an empty list counts as
// stopped.
bool allStopped(const std::vector<std::unique_ptr<sf::Music>>& musics)
{
    for (const auto& music : musics)
        if (music->getStatus() != sf::SoundSource::Stopped)
            return false;
    return true;
}

} // namespace

int childSfmlStream(const Args& args)
{
    const int n = intArg(args, 0, 1);
    const Material m = loadMaterial(materialDir());
    std::vector<std::unique_ptr<sf::Music>> musics;
    for (int i = 0; i < n; ++i)
        musics.push_back(openMusic(m));
    // The device is open, no music has started its thread yet.
    const std::vector<long> openal = otherThreads();
    sleepSeconds(0.2);
    // The cpu figure covers the whole process and alcpu just the threads listed before any play,
    // so the cost of the music threads shows up in the first and not in the second.
    const double cpu0 = processCpuSeconds(), al0 = threadsCpuSeconds(openal), wall0 = wallSeconds();
    for (auto& music : musics)
        music->play();
    waitFor(kOggSeconds, [&musics] { return allStopped(musics); });
    const std::string key = "sfml." + std::to_string(n);
    // CPU seconds per second of audio, in thousandths: 0.05 s of CPU over a 10 s clip would give
    // 5. The divisor is the clip's nominal length, not the measured wall time, which is reported
    // by itself below.
    put("cpu." + key, (processCpuSeconds() - cpu0) / kOggSeconds * 1e3);
    put("alcpu." + key, (threadsCpuSeconds(openal) - al0) / kOggSeconds * 1e3);
    put("wall." + key, wallSeconds() - wall0);
    return 0;
}

int childSfmlStart(const Args&)
{
    const Material m = loadMaterial(materialDir());
    sf::SoundBuffer buffer;
    buffer.loadFromMemory(m.wav1s.data(), m.wav1s.size());
    std::vector<double> sound, music;
    // 30 batches of 16 give 480 sound starts; batches 0, 5, 10, 15, 20 and 25 add 4 music starts
    // each, 24 in all. Construction and opening stay outside the clock.
    for (int batch = 0; batch < 30; ++batch) {
        std::vector<std::unique_ptr<sf::Sound>> sounds;
        for (int i = 0; i < 16; ++i) {
            sounds.emplace_back(new sf::Sound(buffer));
            const double t0 = wallSeconds();
            sounds.back()->play();
            sound.push_back(wallSeconds() - t0);
        }
        if (batch % 5 == 0) {
            std::vector<std::unique_ptr<sf::Music>> musics;
            for (int i = 0; i < 4; ++i) {
                musics.push_back(openMusic(m));
                const double t0 = wallSeconds();
                musics.back()->play();
                music.push_back(wallSeconds() - t0);
            }
        }
    }
    put("start.sfml.sound", median(sound) * 1e6);
    put("start.sfml.music", median(music) * 1e6);
    return 0;
}

int childMemSfmlStream(const Args& args)
{
    const int n = intArg(args, 0, 32);
    const Material m = loadMaterial(materialDir());
    {
        auto warm = openMusic(m);
        warm->play();
        sleepSeconds(0.5);
    }
    const long before = residentBytes();
    std::vector<std::unique_ptr<sf::Music>> musics;
    for (int i = 0; i < n; ++i) {
        musics.push_back(openMusic(m));
        musics.back()->play();
    }
    // The streaming threads fill their buffers after play returns; reading memory at once would
    // miss part of them.
    sleepSeconds(1.0);
    // Growth per stream in KiB: 32 MiB more with n = 32 gives 1024. n must not be zero.
    put("mem.stream.sfml", static_cast<double>(residentBytes() - before) / n / 1024.0);
    return 0;
}

int childMemSfmlWav(const Args& args)
{
    const int n = intArg(args, 0, 32);
    const Material m = loadMaterial(materialDir());
    {
        sf::SoundBuffer warm;
        warm.loadFromMemory(m.wav1s.data(), m.wav1s.size());
    }
    const long before = residentBytes();
    std::vector<std::unique_ptr<sf::SoundBuffer>> buffers;
    for (int i = 0; i < n; ++i) {
        buffers.emplace_back(new sf::SoundBuffer);
        buffers.back()->loadFromMemory(m.wav1s.data(), m.wav1s.size());
    }
    put("mem.wav.sfml", static_cast<double>(residentBytes() - before) / n / 1024.0);
    return 0;
}

#else

// Without SFML the children put no figures and still return 0.
int childSfmlStream(const Args&) { return 0; }
int childSfmlStart(const Args&) { return 0; }
int childMemSfmlStream(const Args&) { return 0; }
int childMemSfmlWav(const Args&) { return 0; }

#endif

} // namespace vsbench
