// xALSoundSource: name, type, volume, position, loop settings, auto-delete, the
// stopped/paused/finished flags and the state query shared by every source.
#include <VeltoSound/VeltoSound.hpp>

#include "platform/ALCheck.h"
#include "system/SoundLock.h"

#include <algorithm>

namespace VeltoFX {
namespace VeltoSound {

xALSoundSource::xALSoundSource(xALSoundSystem* system) : m_system(system) {}

// Releases the name only: closing the sound and giving up the voice are the
// business of whoever destroys the source.
xALSoundSource::~xALSoundSource() = default;

const char* xALSoundSource::name()
{
    return m_name.c_str();
}

int xALSoundSource::type()
{
    return m_type;
}

void xALSoundSource::setPosition(const float* xyz)
{
    SoundLockGuard guard(g_soundLock);
    m_position[0] = xyz[0];
    m_position[1] = xyz[1];
    m_position[2] = xyz[2];
    if (m_source != 0)
        VS_AL(alSourcefv(m_source, AL_POSITION, m_position));
}

void xALSoundSource::getPosition(float* xyz)
{
    SoundLockGuard guard(g_soundLock);
    xyz[0] = m_position[0];
    xyz[1] = m_position[1];
    xyz[2] = m_position[2];
}

bool xALSoundSource::setVolume(int volume)
{
    SoundLockGuard guard(g_soundLock);
    m_volume = volume;
    if (m_source != 0) {
        const float gain = static_cast<float>(volume / 100.0);
        // OpenAL clamps a source's gain at AL_MAX_GAIN (1.0 unless told
        // otherwise); raise the ceiling so that volumes above 100 are louder.
        VS_AL(alSourcef(m_source, AL_MAX_GAIN, std::max(1.0f, gain)));
        VS_AL(alSourcef(m_source, AL_GAIN, gain));
    }
    return true;
}

int xALSoundSource::getVolume()
{
    SoundLockGuard guard(g_soundLock);
    return m_volume;
}

bool xALSoundSource::setAutoDelete(bool autoDelete)
{
    SoundLockGuard guard(g_soundLock);
    m_autoDelete = autoDelete;
    return autoDelete;
}

bool xALSoundSource::isAutoDelete()
{
    SoundLockGuard guard(g_soundLock);
    return m_autoDelete;
}

bool xALSoundSource::time_seek(double)
{
    return true;
}

// The shared tail of a start: the concrete play has obtained the voice, moved
// the source into its playing list and attached the sound data.
bool xALSoundSource::play(int)
{
    SoundLockGuard guard(g_soundLock);
    if (m_source == 0)
        return false;
    m_paused = false;
    m_finished = false;
    m_stopped = false;
    m_passesLeft = m_loopCount;
    VS_AL(alSourcePlay(m_source));
    setVolume(m_volume);
    return true;
}

bool xALSoundSource::stop()
{
    SoundLockGuard guard(g_soundLock);
    m_stopped = true;
    if (m_source != 0)
        VS_AL(alSourceStop(m_source));
    return true;
}

bool xALSoundSource::pause()
{
    SoundLockGuard guard(g_soundLock);
    m_paused = true;
    if (m_source != 0)
        VS_AL(alSourcePause(m_source));
    return true;
}

bool xALSoundSource::resume()
{
    SoundLockGuard guard(g_soundLock);
    m_paused = false;
    // In the silence between two passes there is no sound to resume: the next
    // pass starts when the rest of that silence has run out.
    if (m_source != 0 && !m_waitingPass)
        VS_AL(alSourcePlay(m_source));
    return true;
}

xSoundState xALSoundSource::state()
{
    SoundLockGuard guard(g_soundLock);
    if (m_finished)
        return SOUND_FINISHED;
    if (m_source == 0)
        return SOUND_STOPPED;
    ALint alState = AL_STOPPED;
    alGetSourcei(m_source, AL_SOURCE_STATE, &alState);
    if (alState == AL_PLAYING)
        return SOUND_PLAYING;
    if (alState == AL_PAUSED)
        return SOUND_PAUSED;
    return SOUND_STOPPED;
}

bool xALSoundSource::setLoop(int loopCount, int loopPause)
{
    SoundLockGuard guard(g_soundLock);
    m_loopCount = loopCount;
    m_loopPause = loopPause;
    return true;
}

} // namespace VeltoSound
} // namespace VeltoFX
