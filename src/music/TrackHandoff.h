// TrackHandoff: a playlist's change from one track to the next with no gap,
// on one OpenAL voice.
//
// Near the end of the ending track's last pass (all its audio is on its
// voice) the follower starts a run with no voice of its own: the library's
// decoding thread decodes its first chunks ahead, outside g_soundLock. Once
// they are decoded, and when their format is the one the voice plays, they
// are queued behind the ending track's last buffers on its voice. OpenAL plays
// the queue in order; when the ending track's tick finds its own buffers
// played, it hands the voice over (TrackHandoff::handOverLocked) instead of
// stopping it, and the follower plays on as if it had been started there.
// When the formats differ, or the follower's audio was not ready in time, the
// voice is handed over all the same: the follower queues its first audio on
// it at once, as a play would (within a tick of the end).
//
// Any other operation on either track, or on the sequence, cancels the
// handoff first: the follower drops its run; buffers it had queued on the
// ending track's voice cannot be taken off a playing voice, so they are left
// to the system (StrandedBuffers), which deletes them once the voice lets
// them go and stops the voice if it reaches them.
//
// Threads: every member runs with g_soundLock held.
#pragma once

namespace VeltoFX {
namespace VeltoSound {

class xALSoundStream;
class xSoundSource;

class TrackHandoff {
public:
    // The owner cancels under the lock before it is destroyed.
    TrackHandoff() = default;
    TrackHandoff(const TrackHandoff&) = delete;
    TrackHandoff& operator=(const TrackHandoff&) = delete;

    // One step of the watch while ending plays and follower is the track
    // due after it: arms when the end is near, queues the follower's decoded
    // audio on the ending track's voice once it is there. A handoff armed for
    // another pair is cancelled first.
    void watchLocked(xSoundSource* ending, xSoundSource* follower);
    // Drops whatever is under way, leaving both tracks as they are.
    void cancelLocked();
    // The ending track has played its last buffer: the follower takes the
    // voice. False (and the ending track stops its voice) when there is no
    // follower to take it.
    bool handOverLocked(xALSoundStream* ending, unsigned int voice);
    // The follower that took the voice over since the sequence last looked;
    // compared only, never used.
    const xSoundSource* tookOver() const { return m_tookOver; }
    void clearTookOver() { m_tookOver = nullptr; }
    // Nothing under way and no takeover left to see: the sequence starts over.
    void resetLocked()
    {
        cancelLocked();
        clearTookOver();
    }
    // A track is leaving the sequence: nothing of it may be kept.
    void forget(const xSoundSource* source);
    bool armed() const { return m_ending != nullptr; }
    bool riding() const { return m_riding; }

private:
    void disarmLocked();

    xALSoundStream* m_ending = nullptr;
    xALSoundStream* m_follower = nullptr;
    bool m_riding = false;  // follower audio is queued on the ending track's voice
    const xSoundSource* m_tookOver = nullptr;
};

} // namespace VeltoSound
} // namespace VeltoFX
