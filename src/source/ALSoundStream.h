// xALSoundStream: the pass helpers both concrete sources use to end one pass
// and start the next. All three are called with g_soundLock held.
#pragma once

#include <VeltoSound/VeltoSound.hpp>

#include <climits>

namespace VeltoFX {
namespace VeltoSound {

class xALSoundStream : public xALSoundSource {
protected:
    explicit xALSoundStream(xALSoundSystem* system) : xALSoundSource(system) {}

    enum class Voice { Waiting, Held, Fresh };
    // The voice part of a start: takes the source out of the stopped queue and
    // makes sure it holds a voice, generating one when needed (Fresh). When
    // OpenAL has none to give, the source joins the waiting queue (Waiting).
    Voice obtainVoice();
    // True exactly when the voice is in AL_PLAYING.
    bool isALPlaying() const;
    // A pass has ended. Returns false when the run is over (the source is then
    // finished), true when the pause before another pass has begun.
    bool onPassEnd();
    // The pause has run out: rewinds and plays again, keeping the pass counter.
    bool startNextPass();
    // Counts the pause between passes down by elapsedMs (saturating, so no
    // pause length or elapsed time can overflow); true when it has run out.
    bool countDownPause(int elapsedMs)
    {
        const long long left = static_cast<long long>(m_pauseLeft) - elapsedMs;
        m_pauseLeft = left < INT_MIN ? INT_MIN : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        return m_pauseLeft <= 0;
    }
};

} // namespace VeltoSound
} // namespace VeltoFX
