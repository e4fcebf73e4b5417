// The effects, music and master volumes, and the listener block.
#include "system/ALSoundSystem.h"

#include "platform/ALCheck.h"
#include "system/SoundLock.h"

#include <algorithm>

namespace VeltoFX {
namespace VeltoSound {

// Volume changes reach the sources that wait for a voice or hold one; stopped
// and unlisted sources and the background music keep theirs (a source applies
// its own stored volume whenever it plays).
void xALSoundSystem::setMusicVolume(int volume)
{
    SoundLockGuard guard(g_soundLock);
    volume = std::max(0, volume);  // silence is the floor of every volume
    m_musicVolume = volume;
    applyVolume(true, volume);
}

void xALSoundSystem::setFXVolume(int volume)
{
    SoundLockGuard guard(g_soundLock);
    volume = std::max(0, volume);
    m_fxVolume = volume;
    applyVolume(false, volume);
}

void xALSoundSystem::applyVolume(bool music, int volume)
{
    for (SourceList* list : {&m_waitingQueue, &m_staticPlaying, &m_streamedPlaying}) {
        for (xSoundSource* source : *list) {
            if (((source->type() & SOURCE_MUSIC) != 0) == music)
                source->setVolume(volume);
        }
    }
}

int xALSoundSystem::getMusicVolume()
{
    SoundLockGuard guard(g_soundLock);
    return m_musicVolume;
}

int xALSoundSystem::getFXVolume()
{
    SoundLockGuard guard(g_soundLock);
    return m_fxVolume;
}

void xALSoundSystem::setVolume(int volume)
{
    SoundLockGuard guard(g_soundLock);
    volume = std::max(0, volume);
    m_masterVolume = volume;
    // The listener gain is not clamped by OpenAL the way a source's gain is.
    VS_AL(alListenerf(AL_GAIN, static_cast<float>(volume / 100.0)));
}

int xALSoundSystem::getVolume()
{
    SoundLockGuard guard(g_soundLock);
    return m_masterVolume;
}

// The nine floats: position (0-2), then the orientation's "at" (3-5) and "up"
// (6-8) vectors. The velocity is always 0.
void xALSoundSystem::setListener(const float* nine)
{
    SoundLockGuard guard(g_soundLock);
    if (nine == nullptr)
        return;
    std::copy(nine, nine + 9, m_listener);
    VS_AL(alListenerfv(AL_POSITION, &m_listener[0]));
    VS_AL(alListenerfv(AL_ORIENTATION, &m_listener[3]));
    VS_AL(alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f));
}

const float* xALSoundSystem::getListener()
{
    SoundLockGuard guard(g_soundLock);
    return m_listener;
}

} // namespace VeltoSound
} // namespace VeltoFX
