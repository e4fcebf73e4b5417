// Pass logic shared by the WAV and the Ogg Vorbis source.
#include "source/ALSoundStream.h"

#include "platform/ALCheck.h"
#include "system/ALSoundSystem.h"

namespace VeltoFX {
namespace VeltoSound {

xALSoundStream::Voice xALSoundStream::obtainVoice()
{
    m_system->takeFromStoppedQueue(this);
    if (m_source != 0 && alIsSource(m_source))
        return Voice::Held;
    // A failed generation leaves the name untouched, so it starts out as 0.
    ALuint voice = 0;
    alGenSources(1, &voice);
    if (voice == 0 || !alIsSource(voice)) {
        m_source = 0;
        m_system->addToWaitingQueue(this);
        return Voice::Waiting;
    }
    m_source = voice;
    return Voice::Fresh;
}

bool xALSoundStream::isALPlaying() const
{
    if (m_source == 0)
        return false;
    ALint state = AL_STOPPED;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

bool xALSoundStream::onPassEnd()
{
    // -1 is endless; every other count of 1 or less was the last pass (tested
    // before decrementing, so no count can overflow).
    if (m_passesLeft != -1 && m_passesLeft <= 1) {
        m_passesLeft = 0;
        m_stopped = true;
        if (m_source != 0)
            VS_AL(alSourceStop(m_source));
        m_finished = true;
        return false;
    }
    if (m_passesLeft != -1)
        --m_passesLeft;
    m_pauseLeft = m_loopPause;
    if (m_source != 0)
        VS_AL(alSourceStop(m_source));
    m_waitingPass = true;
    return true;
}

bool xALSoundStream::startNextPass()
{
    time_seek(0.0);
    const int passesLeft = m_passesLeft;
    play(0);
    m_passesLeft = passesLeft;
    m_waitingPass = false;
    return true;
}

} // namespace VeltoSound
} // namespace VeltoFX
