// Background music and a sound effect in single-thread mode: the game loop drives the tick.
#include <VeltoSound/VeltoSound.hpp>
#include <chrono>
#include <thread>
using namespace VeltoFX::VeltoSound;

int main(int argc, char** argv)  // quickstart MUSIC EFFECT.wav (music: .ogg .opus .flac .mp3 .wav)
{
    xSoundFXSystem* sound = argc == 3 ? createSoundFXSystem("", false) : nullptr;  // false: no thread
    if (sound == nullptr)
        return 2;
    xSoundSource* music = sound->createBackgroundMusic(argv[1], SOURCE_MUSIC);  // ours to delete
    xSoundSource* boom = sound->createSoundSource(argv[2], 0, true);           // the system's
    const bool ok = music && music->open(argv[1]) && boom && boom->open(argv[2]);
    if (ok && music->play(1))
        boom->play(1);
    for (int ms = 0; ok && ms < 2500; ms += 20) {  // the game loop
        sound->update(20);  // the tick, with the milliseconds since the last one
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    delete music;
    destorySoundFXSystem(sound);  // deletes boom, closes the device
    return ok ? 0 : 1;
}
