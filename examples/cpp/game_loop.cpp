// A C++ host: single-thread mode, so the game loop drives the library's tick;
// background music from a playlist, sound effects over it.
//
//   example_game_loop [DATA_DIR [SECONDS]]
//
// DATA_DIR holds music.playlist (its tracks) and boom.wav, as the demo's
// material does; the game runs for SECONDS (default 6).
#include <VeltoSound/VeltoSound.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

using namespace VeltoFX::VeltoSound;

int main(int argc, char** argv)
{
    const char* dataDir = argc > 1 ? argv[1] : ".";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 6.0;
    // A game opens its assets relative to its working directory.
    if (chdir(dataDir) != 0) {
        std::fprintf(stderr, "example_game_loop: no data directory %s\n", dataDir);
        return 1;
    }

    // false: no update thread; this loop calls update() every frame.
    xSoundFXSystem* sound = createSoundFXSystem("", false);
    if (sound == nullptr)
        return 1;
    sound->setMusicVolume(50);
    sound->setFXVolume(80);

    // The playlist makes one streamed music source per [MUSIC] section; they
    // belong to the system, the sequence only lists them.
    xMusicSequence* music = sound->createMusicSequence();
    std::ifstream playlist("music.playlist");
    music->loadPlaylist(playlist);
    music->setTrackInterval(500); // half a second of silence between tracks
    music->setLoopMode(true);     // start over after the last track
    music->play();

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    int frame = 0;
    int shots = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        // ... the game's own frame ...
        if (frame % 45 == 20) {
            // A shot, alternately left and right of the listener. Auto-delete:
            // the tick deletes the source when it has played, so the pointer
            // is not kept.
            xSoundSource* shot = sound->createSoundSource("shot.wav", 0, true);
            if (shot != nullptr && shot->open("boom.wav")) {
                const float where[3] = {shots % 2 == 0 ? -1.0f : 1.0f, 0.0f, 0.0f};
                shot->setPosition(where);
                shot->setAutoDelete(true);
                shot->play(1);
                ++shots;
            } else if (shot != nullptr) {
                sound->destorySource(shot);
            }
        }
        // The tick, with the whole milliseconds since the previous one; the
        // remainder carries over, so no time is lost.
        const Clock::time_point now = Clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
        last += elapsed;
        sound->update(static_cast<int>(elapsed.count()));
        ++frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::printf("%d frames, %d shots\n", frame, shots);
    music->dump(std::cout);

    // The host owns the sequence: unregister, then delete. Destroying the
    // system deletes the tracks and the shots still playing.
    music->stop();
    sound->removeMusicSequence(music);
    delete music;
    destorySoundFXSystem(sound);
    return shots > 0 ? 0 : 1;
}
