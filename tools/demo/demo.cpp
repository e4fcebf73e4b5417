// The VeltoSound demo: background music from a playlist (two tracks, the first
// played twice with a pause, a gap between the tracks) with sound effects over
// it at rising effects volumes. Without a sound card it renders the mix to
// demo.wav and draws a spectrogram of it, demo.png.
//
//   veltosound-demo [--device] [MATERIAL_DIR [OUT_DIR]]
//
// The material (boom.wav, theme-a.ogg, theme-b.ogg, music.playlist) is made at
// build time by veltosound-demo-material.
#include <VeltoSound/VeltoSound.hpp>

#include "kit/AlsoftConfig.h"
#include "kit/Paths.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef VELTOSOUND_DEMO_MATERIAL
#define VELTOSOUND_DEMO_MATERIAL "demo-material"
#endif
#ifndef VELTOSOUND_DEMO_OUT
#define VELTOSOUND_DEMO_OUT "."
#endif

extern char** environ;

using namespace VeltoFX::VeltoSound;

namespace {

using Clock = std::chrono::steady_clock;

// The music: the playlist's own loop settings, and the gap the host sets.
constexpr int kTrackGapMs = 800;
constexpr int kMusicVolume = 50;

// The effects: when (ms after the music starts) and at which effects volume.
struct Shot {
    int atMs;
    int fxVolume;
};
constexpr Shot kShots[] = {{500, 20}, {1200, 40}, {2000, 60}, {2800, 80}, {3700, 100}};

const char* stateName(xSoundState state)
{
    switch (state) {
    case SOUND_PLAYING: return "playing";
    case SOUND_NOT_OPENED: return "not opened";
    case SOUND_PAUSED: return "paused";
    case SOUND_FINISHED: return "finished";
    case SOUND_STOPPED: return "stopped";
    }
    return "?";
}

// One music track as the demo watches it: its passes and its stops.
struct Track {
    const char* name;
    int passes;
    xSoundSource* source = nullptr;
    xSoundState last = SOUND_STOPPED;
    int pass = 0;
};

bool drawSpectrogram(const std::string& wav, const std::string& png)
{
    std::vector<std::string> args = {"sox", wav, "-n", "remix", "-", "rate", "4k", "spectrogram",
                                     "-o", png, "-x", "1200", "-y", "257", "-z", "90",
                                     "-t", "VeltoSound demo: music (low tones) with a gap, effects (1320 Hz) over it",
                                     "-c", wav};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "demo: sox is not installed, so there is no picture (apt-get install sox)\n");
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "demo: sox could not draw %s\n", png.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool device = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--device") == 0)
            device = true;
        else
            positional.push_back(argv[i]);
    }
    const std::string material = vskit::absolutePath(positional.size() > 0 ? positional[0] : VELTOSOUND_DEMO_MATERIAL);
    const std::string outDir = vskit::absolutePath(positional.size() > 1 ? positional[1] : VELTOSOUND_DEMO_OUT);
    const std::string wav = outDir + "/demo.wav";
    const std::string png = outDir + "/demo.png";

    if (!device) {
        // The host, not the library, chooses where the mix goes: OpenAL Soft
        // reads this file at its first call.
        vskit::AlsoftConfig config;
        config.driver = vskit::AlsoftConfig::Driver::Wave;
        config.waveFile = wav;
        config.sampleType = "int16";
        std::string error;
        if (vskit::useAlsoftConfig(config, outDir + "/demo-openal.conf", error).empty()) {
            std::fprintf(stderr, "demo: %s\n", error.c_str());
            return 1;
        }
    }
    // A game opens its assets relative to its working directory.
    if (chdir(material.c_str()) != 0) {
        std::fprintf(stderr, "demo: no material in %s (build the demo first)\n", material.c_str());
        return 1;
    }

    // Multi-thread mode: the library's update thread runs the ticks; this
    // thread only steers and watches.
    xSoundFXSystem* sound = createSoundFXSystem("", true);
    if (sound == nullptr) {
        std::fprintf(stderr, "demo: cannot create the sound system\n");
        return 1;
    }
    sound->setMusicVolume(kMusicVolume);

    xMusicSequence* music = sound->createMusicSequence();
    std::ifstream playlist("music.playlist");
    music->loadPlaylist(playlist);
    music->setTrackInterval(kTrackGapMs);
    music->setLoopMode(false);

    Track tracks[] = {{"theme-a.ogg", 2}, {"theme-b.ogg", 1}};
    for (Track& t : tracks) {
        std::vector<xSoundSource*> found;
        if (sound->findSoundSources(t.name, found) > 0)
            t.source = found.front();
        if (t.source == nullptr) {
            std::fprintf(stderr, "demo: the playlist's track %s did not load\n", t.name);
            sound->removeMusicSequence(music);
            delete music;
            destorySoundFXSystem(sound);
            return 1;
        }
    }

    std::printf("VeltoSound demo: music at volume %d, a %d ms gap between tracks, effects at rising volumes\n",
                kMusicVolume, kTrackGapMs);
    const Clock::time_point start = Clock::now();
    auto now = [&] { return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()); };
    music->play();

    std::size_t nextShot = 0;
    int endAt = -1;
    int failures = 0;
    while (now() < 20000 && (endAt < 0 || now() < endAt)) {
        if (nextShot < sizeof kShots / sizeof kShots[0] && now() >= kShots[nextShot].atMs) {
            const Shot& shot = kShots[nextShot++];
            // One batch between two ticks: volume, source, sound, start.
            sound->lock();
            sound->setFXVolume(shot.fxVolume);
            xSoundSource* boom = sound->createSoundSource("boom.wav", 0, true);
            const bool opened = boom != nullptr && boom->open("boom.wav");
            if (opened) {
                boom->setAutoDelete(true); // the tick deletes it when it has played
                boom->play(1);
            }
            sound->unlock();
            if (!opened) {
                ++failures;
                std::printf("%5.2f s  effect: boom.wav could not be opened\n", now() / 1000.0);
            } else {
                std::printf("%5.2f s  effect: boom.wav at effects volume %d\n", now() / 1000.0, shot.fxVolume);
            }
        }
        for (Track& t : tracks) {
            const xSoundState state = t.source->state();
            if (state == t.last)
                continue;
            if (state == SOUND_PLAYING) {
                ++t.pass;
                std::printf("%5.2f s  music: %s pass %d of %d\n", now() / 1000.0, t.name, t.pass, t.passes);
            } else if (state == SOUND_STOPPED && t.last == SOUND_PLAYING) {
                std::printf("%5.2f s  music: %s pauses between passes\n", now() / 1000.0, t.name);
            } else if (state == SOUND_FINISHED) {
                const bool last = &t == &tracks[1];
                std::printf("%5.2f s  music: %s finished%s\n", now() / 1000.0, t.name,
                            last ? "" : ", the gap before the next track begins");
                if (last)
                    endAt = now() + 300;
            } else {
                std::printf("%5.2f s  music: %s %s\n", now() / 1000.0, t.name, stateName(state));
            }
            t.last = state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (endAt < 0) {
        ++failures;
        std::printf("demo: the music did not finish in time\n");
    }

    // The host owns the sequence: unregister it, then delete it. Destroying the
    // system closes the device, which completes the WAV file.
    sound->removeMusicSequence(music);
    delete music;
    destorySoundFXSystem(sound);

    if (device)
        return failures == 0 ? 0 : 1;
    const bool drawn = drawSpectrogram(wav, png);
    std::printf("\nRendered: %s\n", wav.c_str());
    if (drawn)
        std::printf("Picture:  %s\n", png.c_str());
    return failures == 0 && drawn ? 0 : 1;
}
