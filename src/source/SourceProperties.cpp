// xALSoundStream: name, type, volume, position, loop settings and auto-delete,
// and the source's place in its system (from construction to destruction).
#include "source/ALSoundStream.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"
#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include <algorithm>

namespace VeltoFX {
namespace VeltoSound {

xALSoundStream::xALSoundStream(xALSoundSystem* system) : m_system(system)
{
    SoundLockGuard guard(g_soundLock);
    if (m_system != nullptr)
        m_system->adoptSourceLocked(this);
}

// The concrete destructors have already left the system; this catches a
// source class that did not, so no list keeps a pointer to a freed source.
xALSoundStream::~xALSoundStream()
{
    SoundLockGuard guard(g_soundLock);
    leaveSystemLocked();
    dropVoiceLocked();
}

void xALSoundStream::leaveSystemLocked()
{
    cancelHandoffLocked();
    if (m_system != nullptr)
        m_system->forgetSourceLocked(this);
}

void xALSoundStream::detachFromSystemLocked()
{
    cancelHandoffLocked();
    dropVoiceLocked();
    m_system = nullptr;
}

void xALSoundStream::dropVoiceLocked()
{
    if (m_source == 0)
        return;
    if (m_system != nullptr && m_source == m_system->musicALSource()) {
        // The music voice stays the system's: silence it and keep it set aside,
        // so that its name is never handed out to another source.
        VS_AL(alSourceStop(m_source));
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
    } else if (alIsSource(m_source)) {
        VS_AL(alDeleteSources(1, &m_source));
    }
    m_source = 0;
    m_fade = Fade::None;
    m_muted = false;
    m_seekFading = false;
}

void xALSoundStream::giveVoiceAwayLocked(const unsigned int* buffers, int count)
{
    if (m_source == 0 && count == 0)
        return;
    FadingVoice leaving;
    leaving.voice = m_source;
    for (int i = 0; i < count && i < FadingVoice::kMaxBuffers; ++i)
        leaving.buffers[leaving.bufferCount++] = buffers[i];
    if (m_system == nullptr) {
        LeavingVoices::finish(leaving);  // no system to hand them to: at once
    } else {
        leaving.keepVoice = m_source != 0 && m_source == m_system->musicALSource();
        if (m_fade != Fade::None) {
            leaving.fading = true;  // keeps the time its ramp began
            leaving.since = m_fadeStart;
        } else if (isHeard()) {
            VS_AL(alSourcef(m_source, AL_GAIN, 0.0f));
            leaving.fading = true;
            leaving.since = platform::milliseconds();
        }
        m_system->takeLeavingVoiceLocked(leaving);
    }
    m_source = 0;
    m_fade = Fade::None;
    m_muted = false;
    m_seekFading = false;
}

const char* xALSoundStream::name()
{
    return m_name.c_str();
}

int xALSoundStream::type()
{
    return m_type;
}

void xALSoundStream::setPosition(const float* xyz)
{
    SoundLockGuard guard(g_soundLock);
    m_position[0] = xyz[0];
    m_position[1] = xyz[1];
    m_position[2] = xyz[2];
    if (m_source != 0)
        VS_AL(alSourcefv(m_source, AL_POSITION, m_position));
}

void xALSoundStream::getPosition(float* xyz)
{
    SoundLockGuard guard(g_soundLock);
    xyz[0] = m_position[0];
    xyz[1] = m_position[1];
    xyz[2] = m_position[2];
}

bool xALSoundStream::setVolume(int volume)
{
    SoundLockGuard guard(g_soundLock);
    // A gain below 0 means nothing to OpenAL: silence is the floor.
    m_volume = std::max(0, volume);
    if (!m_muted)
        applyGainLocked();
    return true;
}

void xALSoundStream::applyGainLocked()
{
    if (m_source == 0)
        return;
    const float gain = static_cast<float>(m_volume / 100.0);
    // OpenAL clamps a source's gain at AL_MAX_GAIN (1.0 unless told
    // otherwise); raise the ceiling so that volumes above 100 are louder.
    VS_AL(alSourcef(m_source, AL_MAX_GAIN, std::max(1.0f, gain)));
    VS_AL(alSourcef(m_source, AL_GAIN, gain));
}

int xALSoundStream::getVolume()
{
    SoundLockGuard guard(g_soundLock);
    return m_volume;
}

bool xALSoundStream::setAutoDelete(bool autoDelete)
{
    SoundLockGuard guard(g_soundLock);
    m_autoDelete = autoDelete;
    return autoDelete;
}

bool xALSoundStream::isAutoDelete()
{
    SoundLockGuard guard(g_soundLock);
    return m_autoDelete;
}

bool xALSoundStream::time_seek(double)
{
    return true;
}

bool xALSoundStream::setLoop(int loopCount, int loopPause)
{
    SoundLockGuard guard(g_soundLock);
    // A follower's run was started with the passes it had.
    cancelHandoffLocked();
    m_loopCount = loopCount;
    m_loopPause = loopPause;
    return true;
}

} // namespace VeltoSound
} // namespace VeltoFX
