// The handoff of one voice from a playlist's ending track to the next.
#include "music/TrackHandoff.h"

#include "source/ALSoundStream.h"

#include <AL/al.h>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// OpenAL refuses to queue buffers of another channel count, sample type or
// rate behind those of a voice.
bool sameFormat(ALuint a, ALuint b)
{
    if (a == 0 || b == 0 || !alIsBuffer(a) || !alIsBuffer(b))
        return false;
    for (ALenum property : {AL_CHANNELS, AL_BITS, AL_FREQUENCY}) {
        ALint x = 0, y = 0;
        alGetBufferi(a, property, &x);
        alGetBufferi(b, property, &y);
        if (x != y || x <= 0)
            return false;
    }
    return true;
}

} // namespace

void TrackHandoff::watchLocked(xSoundSource* endingTrack, xSoundSource* followerTrack)
{
    // Tracks a host made itself may be of any class: only the library's own
    // sources can share a voice.
    auto* ending = dynamic_cast<xALSoundStream*>(endingTrack);
    auto* follower = dynamic_cast<xALSoundStream*>(followerTrack);
    if (armed() && (m_ending != ending || m_follower != follower))
        cancelLocked();
    if (ending == nullptr || follower == nullptr || ending == follower)
        return;
    if (!armed()) {
        if (!ending->lastAudioQueuedLocked() || !follower->mayFollowLocked(*ending) || !follower->prepareToFollowLocked())
            return;
        m_ending = ending;
        m_follower = follower;
        ending->setHandoffLocked(this);
        follower->setHandoffLocked(this);
        return;  // its first chunks are decoded between ticks
    }
    const unsigned int ready = follower->readyBufferLocked();
    if (ready == 0)
        return;
    // A format the voice cannot take waits for the handover, which gives the
    // follower the voice with an empty queue.
    if (!m_riding && !sameFormat(ready, ending->playingBufferLocked()))
        return;
    follower->rideOnLocked(ending->voice());
    m_riding = true;
}

void TrackHandoff::disarmLocked()
{
    if (m_ending != nullptr)
        m_ending->setHandoffLocked(nullptr);
    if (m_follower != nullptr)
        m_follower->setHandoffLocked(nullptr);
    m_ending = nullptr;
    m_follower = nullptr;
    m_riding = false;
}

void TrackHandoff::cancelLocked()
{
    if (!armed())
        return;
    xALSoundStream* follower = m_follower;
    const unsigned int voice = m_riding ? m_ending->voice() : 0;
    disarmLocked();
    follower->abandonFollowLocked(voice);
}

bool TrackHandoff::handOverLocked(xALSoundStream* ending, unsigned int voice)
{
    if (!armed() || ending != m_ending || voice == 0)
        return false;
    xALSoundStream* follower = m_follower;
    const bool riding = m_riding;
    disarmLocked();
    if (!follower->adoptVoiceLocked(voice)) {
        follower->abandonFollowLocked(riding ? voice : 0);
        return false;
    }
    m_tookOver = follower;
    return true;
}

void TrackHandoff::forget(const xSoundSource* source)
{
    if (source == m_tookOver)
        m_tookOver = nullptr;
    if (armed() && (source == m_ending || source == m_follower))
        cancelLocked();
}

} // namespace VeltoSound
} // namespace VeltoFX
