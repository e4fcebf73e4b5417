// The pass engine: starting a run, the passes and the pauses between them,
// the declicked stop and pause, and the state the source reports.
#include "source/ALSoundStream.h"

#include "music/TrackHandoff.h"
#include "platform/ALCheck.h"
#include "platform/Platform.h"
#include "system/ALSoundSystem.h"
#include "system/AudioDevice.h"
#include "system/SoundLock.h"

#include <algorithm>
#include <cmath>

namespace VeltoFX {
namespace VeltoSound {

namespace {
// Every play and stop takes the next number (under g_soundLock), so a play
// that finds no voice can take the one of the source stopped longest ago, and
// a stop is known to have come after the play.
std::uint64_t g_playsAndStops = 0;
} // namespace

// ---- the voice ------------------------------------------------------------------

xALSoundStream::Voice xALSoundStream::obtainVoiceLocked()
{
    m_system->takeFromStoppedQueue(this);
    // The background music plays on the voice the system set aside for it.
    const ALuint music = m_system->musicVoiceFor(this);
    if (music != 0) {
        m_system->reuseVoiceLocked(music);
        const bool held = m_source == music;
        m_source = music;
        return held ? Voice::Held : Voice::Fresh;
    }
    if (m_source != 0 && alIsSource(m_source))
        return Voice::Held;
    // A failed generation leaves the name untouched, so it starts out as 0.
    // When OpenAL has no other to give, the silent voice of a stopped source
    // goes first, then a voice still fading out a sound that left it is cut
    // short: the sound that needs one matters more.
    ALuint voice = 0;
    for (;;) {
        alGenSources(1, &voice);
        if (voice != 0 && alIsSource(voice))
            break;
        voice = 0;
        if (!m_system->freeAStoppedVoiceLocked(this) && !m_system->freeAFadingVoiceLocked())
            break;
    }
    if (voice == 0) {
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

bool xALSoundStream::voiceStopCountsLocked()
{
    return m_system == nullptr || m_system->deviceStillConnectedLocked();
}

bool xALSoundStream::isHeard() const
{
    // A pause queued on the voice is played like the sound (its end is the
    // next pass's start): a stop or pause ramps it too.
    return m_source != 0 && !m_stopped && !m_paused && (!m_waitingPass || m_pauseQueued) && !m_finished &&
           m_fade == Fade::None;
}

// ---- a run ------------------------------------------------------------------------

bool xALSoundStream::play(int)
{
    SoundLockGuard guard(g_soundLock);
    cancelHandoffLocked();
    if (m_notOpened || m_system == nullptr || !hasSound())
        return false;
    m_everPlayed = true;
    m_playOrder = ++g_playsAndStops;
    const Voice voice = obtainVoiceLocked();
    if (voice == Voice::Waiting)
        return false;
    // A static sound played again in the pause between its passes is heard
    // once, and the rest of that pause is counted by the ticks, as a pause
    // whose voice is stopped; the passes after it queue their pauses again.
    const bool againInPause = m_waitingPass && !playEndsPendingPause() && !m_startingNextPass;
    // A play during a fade-out (or a seek's) starts over at once, at full volume.
    m_fade = Fade::None;
    m_muted = false;
    m_seekFading = false;
    m_system->addToPlayingList(this);
    configureVoiceLocked();
    // A playing or paused voice refuses new audio; a replay starts over anyway.
    if (voice != Voice::Fresh)
        VS_AL(alSourceStop(m_source));
    if (playEndsPendingPause())
        m_waitingPass = false;
    m_passesLeft = m_loopCount;
    m_finished = false;
    m_heardMs = 0;
    const bool seamless = m_loopPause <= 0 && runPasses() != 1;
    m_pauseQueued = mayQueuePauses() && !againInPause;
    const bool audible = startSound(seamless);
    m_paused = false;
    m_stopped = false;
    if (audible)
        VS_AL(alSourcePlay(m_source));
    applyGainLocked();
    return true;
}

bool xALSoundStream::update(int elapsedMs)
{
    SoundLockGuard guard(g_soundLock);
    finishFadeIfDueLocked();
    if (m_notOpened)
        return false;
    if (m_stopped || m_paused)
        return true;
    // A pause whose silence went with the voice (the device was replaced):
    // the rest of it is counted.
    if (m_waitingPass && m_pauseQueued && m_source == 0)
        m_pauseQueued = false;
    if (m_waitingPass && !m_pauseQueued) {
        if (!countDownPause(elapsedMs))
            return true;
        return startNextPass();
    }
    if (m_source == 0)
        return true;
    // In a pause on the voice the ticks count it all the same, for a play
    // that takes the voice in the middle of it.
    if (m_waitingPass)
        countDownPause(elapsedMs);
    else if (elapsedMs > 0)
        m_heardMs += elapsedMs;
    m_longestTickMs = std::max(m_longestTickMs, std::min(elapsedMs, 1000));
    const Progress progress = advance();
    // A seam is a pass that ended with the next one (or its pause) already
    // queued; the last pass always ends through onPassEnd.
    for (int i = 0; i < progress.seamsPlayed && m_passesLeft != -1 && m_passesLeft > 1; ++i)
        --m_passesLeft;
    if (m_pauseQueued && progress.inPause != m_waitingPass) {
        m_waitingPass = progress.inPause;
        if (m_waitingPass)
            m_pauseLeft = m_loopPause;
        else
            m_heardMs = 0;  // the next pass has begun
    }
    if (progress.playedEverything)
        return onPassEnd();
    return true;
}

bool xALSoundStream::onPassEnd()
{
    // -1 is endless; every other count of 1 or less was the last pass (tested
    // before decrementing, so no count can overflow).
    if (m_passesLeft != -1 && m_passesLeft <= 1) {
        m_passesLeft = 0;
        m_stopped = true;
        // A playlist's next track may play on behind this one on the voice:
        // it takes the voice as it is, still playing.
        if (m_source != 0 && m_handoff != nullptr && m_handoff->handOverLocked(this, m_source))
            m_source = 0;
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
    // The voice played everything it had: this pause is counted.
    m_pauseQueued = false;
    return true;
}

bool xALSoundStream::startNextPass()
{
    rewindForNextPass();
    const int passesLeft = m_passesLeft;
    m_startingNextPass = true;
    play(0);
    m_startingNextPass = false;
    m_passesLeft = passesLeft;
    m_waitingPass = false;
    return true;
}

bool xALSoundStream::countDownPause(int elapsedMs)
{
    // Saturating, so no pause length or elapsed time can overflow.
    const long long left = static_cast<long long>(m_pauseLeft) - elapsedMs;
    m_pauseLeft = left < INT_MIN ? INT_MIN : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
    return m_pauseLeft <= 0;
}

// ---- stop, pause, resume -------------------------------------------------------

bool xALSoundStream::silentForAWhileLocked()
{
    // The next mix or two play silence whatever else happens: nothing to ramp.
    return m_pauseQueued && m_system != nullptr && m_source != 0 &&
           pauseLeftOnVoiceMsLocked() > static_cast<double>(m_system->fadeMs());
}

bool xALSoundStream::stop()
{
    SoundLockGuard guard(g_soundLock);
    cancelHandoffLocked();
    if (m_notOpened || !m_everPlayed || m_system == nullptr)
        return false;
    // In the silence of a pause the voice stops at once, as it always did.
    const bool wasHeard = isHeard() && !silentForAWhileLocked();
    m_stopped = true;
    m_stopOrder = ++g_playsAndStops;
    // A seek's ramp is already under way: the stop's fade takes it over.
    m_seekFading = false;
    if (wasHeard || m_fade == Fade::ToPause)
        fadeOutLocked(Fade::ToStop);
    else if (m_fade == Fade::None) {
        if (m_source != 0)
            VS_AL(alSourceStop(m_source));
        voiceStopped();
    }
    return true;
}

bool xALSoundStream::pause()
{
    SoundLockGuard guard(g_soundLock);
    cancelHandoffLocked();
    if (m_notOpened || !m_everPlayed || m_system == nullptr)
        return false;
    // In the silence of a pause the voice holds at once, so that the pause
    // goes on as long after the resume as it had to go.
    const bool wasHeard = isHeard() && !silentForAWhileLocked();
    m_paused = true;
    if (wasHeard) {
        fadeOutLocked(Fade::ToPause);
    } else if (m_fade == Fade::None && m_source != 0 && !m_stopped) {
        VS_AL(alSourcePause(m_source));
    }
    return true;
}

bool xALSoundStream::resume()
{
    SoundLockGuard guard(g_soundLock);
    if (m_notOpened || !m_everPlayed || m_system == nullptr)
        return false;
    m_paused = false;
    if (m_source == 0 || m_stopped)
        return true;
    if (m_fade == Fade::ToPause) {
        // Still fading out: the voice never paused, so it ramps back up (but
        // not to the audio a seek is replacing).
        m_fade = Fade::None;
        m_muted = m_seekFading;
        if (!m_muted)
            applyGainLocked();
        return true;
    }
    // Paused while a seek ramped out: the next tick replaces the queue and
    // starts the voice on the new place.
    if (m_seekFading)
        return true;
    // In the silence between two passes, counted, there is no sound to
    // resume: the next pass starts when the rest of that silence has run out.
    // A silence queued on the voice plays on, as the sound does. Only a voice
    // that was really paused continues here; one that had run dry would
    // replay its queue from the start, and the next tick deals with it instead.
    if (m_waitingPass && !m_pauseQueued)
        return true;
    ALint alState = AL_STOPPED;
    alGetSourcei(m_source, AL_SOURCE_STATE, &alState);
    // The voice paused at gain 0: OpenAL ramps from there to the volume. A
    // voice the pause found silent (not started yet, or dry) never paused and
    // plays nothing now: it gets its volume back all the same, or the next
    // tick would restart it muted.
    if (alState == AL_PAUSED)
        VS_AL(alSourcePlay(m_source));
    m_muted = false;
    applyGainLocked();
    return true;
}

void xALSoundStream::fadeOutLocked(Fade kind)
{
    if (m_source == 0 || m_system == nullptr) {
        m_fade = kind;
        finishFadeLocked();
        return;
    }
    if (m_fade == Fade::None) {
        VS_AL(alSourcef(m_source, AL_GAIN, 0.0f));
        m_fadeStart = platform::milliseconds();
    }
    m_fade = kind;
    m_muted = true;
}

void xALSoundStream::finishFadeIfDueLocked()
{
    if (m_fade == Fade::None || m_system == nullptr)
        return;
    const std::uint32_t since = platform::milliseconds() - m_fadeStart;
    if (since >= static_cast<std::uint32_t>(m_system->fadeMs()))
        finishFadeLocked();
}

void xALSoundStream::finishFadeLocked()
{
    const Fade kind = m_fade;
    m_fade = Fade::None;
    if (kind == Fade::ToStop) {
        if (m_source != 0)
            VS_AL(alSourceStop(m_source));
        // A stopped voice plays from the start next time; it may ramp from
        // whatever it held, so the next play sets the gain before it starts.
        m_muted = false;
        voiceStopped();
    } else if (kind == Fade::ToPause) {
        if (m_source != 0)
            VS_AL(alSourcePause(m_source));
        // The gain stays at 0 while paused, so that resume ramps up from it.
    }
}

bool xALSoundStream::fadeForSeekLocked()
{
    if (!isHeard() || m_system == nullptr)
        return false;
    if (!m_seekFading) {
        VS_AL(alSourcef(m_source, AL_GAIN, 0.0f));
        // Read after the change: the read waits for a mix under way, so the
        // next mix to end is one that ramped.
        m_seekClock = audioDeviceClockNs();
        m_seekStart = platform::milliseconds();
    }
    m_seekFading = true;
    m_muted = true;
    return true;
}

bool xALSoundStream::seekFadePlayedLocked() const
{
    if (m_system == nullptr)
        return true;
    const long long clock = m_seekClock >= 0 ? audioDeviceClockNs() : -1;
    if (clock > m_seekClock)
        return true;
    // A device that keeps no clock (or a clock that stands still): as long as
    // a stop's fade waits.
    return platform::milliseconds() - m_seekStart >= static_cast<std::uint32_t>(m_system->fadeMs());
}

void xALSoundStream::endSeekFadeLocked()
{
    m_seekFading = false;
    if (m_paused || m_stopped || m_fade != Fade::None)
        return;
    m_muted = false;
    applyGainLocked();
}

void xALSoundStream::configureVoiceLocked()
{
    applyGainLocked();
    setPosition(m_position);
    VS_AL(alSource3f(m_source, AL_VELOCITY, 0.0f, 0.0f, 0.0f));
    VS_AL(alSource3f(m_source, AL_DIRECTION, 0.0f, 0.0f, 0.0f));
    VS_AL(alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f));
    VS_AL(alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE));
}

// ---- the device replaced ----------------------------------------------------

void xALSoundStream::deviceGoingLocked()
{
    // On the new device the two tracks are two sources again.
    cancelHandoffLocked();
    // The old device still takes calls: a fade ends on it as it would have.
    if (m_fade != Fade::None)
        finishFadeLocked();
    forgetSoundLocked();
    m_source = 0;
    m_muted = false;
    // What a seek was replacing went with the device: the new one starts from
    // where the seek landed.
    m_seekFading = false;
}

void xALSoundStream::deviceBackLocked()
{
    reloadSoundLocked();
    const bool keptTime = m_keptTimeUnheard;
    m_keptTimeUnheard = false;
    // Stopped, finished or between two passes (the next pass takes a voice
    // of its own), a source needs no voice now; nor does one waiting for one.
    if (m_system == nullptr || m_notOpened || m_stopped || m_finished || m_waitingPass)
        return;
    m_keptTimeUnheard = keptTime;  // for resumeHeardLocked
    if (obtainVoiceLocked() == Voice::Waiting)
        return;  // no voice on the new device: it starts again when one frees up
    // A paused source is put back paused, muted so that resume ramps it up.
    m_muted = m_paused;
    configureVoiceLocked();
    if (m_muted)
        VS_AL(alSourcef(m_source, AL_GAIN, 0.0f));
    if (resumeHeardLocked() && m_paused && isALPlaying())
        VS_AL(alSourcePause(m_source));
    m_keptTimeUnheard = false;
}

void xALSoundStream::advanceUnheardLocked(int elapsedMs)
{
    finishFadeIfDueLocked();
    if (m_notOpened || m_stopped || m_paused || m_finished || elapsedMs <= 0)
        return;
    m_keptTimeUnheard = true;
    const int passes = runPasses();
    const auto ended = [this] {
        m_passesLeft = 0;
        m_stopped = true;
        m_finished = true;
    };
    if (m_loopPause <= 0 && passes != 1) {
        // The passes follow each other: the time counts from the run's start.
        m_heardMs += elapsedMs;
        if (passes == -1)
            return;
        const double first = unheardPassMsLocked(true, false);
        const double middle = unheardPassMsLocked(false, false);
        const double last = unheardPassMsLocked(false, true);
        if (first >= 0.0 && middle >= 0.0 && last >= 0.0 && m_heardMs >= first + (passes - 2) * middle + last)
            ended();
        return;
    }
    long long left = elapsedMs;
    // Bounded: a sound and pause of a millisecond each take two rounds a
    // millisecond.
    for (int round = 0; left > 0 && round < 4096; ++round) {
        if (m_waitingPass) {
            if (m_pauseLeft > left) {
                m_pauseLeft -= static_cast<int>(left);
                return;
            }
            left -= std::max(m_pauseLeft, 0);
            m_pauseLeft = 0;
            // The next pass begins unheard: it takes a voice when sound is back.
            rewindForNextPass();
            m_waitingPass = false;
            m_heardMs = 0;
            continue;
        }
        const bool first = m_passesLeft == m_loopCount;
        const bool last = m_passesLeft != -1 && m_passesLeft <= 1;
        const double length = unheardPassMsLocked(first, last);
        if (length < 0.0) {
            m_heardMs += left;  // of unknown length: it goes on from here
            return;
        }
        const long long rest = static_cast<long long>(std::ceil(length)) - m_heardMs;
        if (rest > left) {
            m_heardMs += left;
            return;
        }
        left -= std::max(rest, 0LL);
        if (last) {
            ended();
            return;
        }
        if (m_passesLeft != -1)
            --m_passesLeft;
        m_waitingPass = true;
        m_pauseLeft = m_loopPause;
    }
}

// ---- a playlist's handoff -------------------------------------------------

void xALSoundStream::cancelHandoffLocked()
{
    if (m_handoff != nullptr)
        m_handoff->cancelLocked();
}

bool xALSoundStream::onLastPassLocked() const
{
    if (m_source == 0 || m_stopped || m_paused || m_waitingPass || m_finished || m_fade != Fade::None || m_seekFading)
        return false;
    // A seamless counted run has all its passes in one queue: its end is the
    // last pass's.
    const bool seamless = m_loopPause <= 0 && runPasses() != 1;
    return m_passesLeft != -1 && (m_passesLeft <= 1 || seamless);
}

bool xALSoundStream::mayFollowLocked(const xALSoundStream& ending) const
{
    if (m_system == nullptr || m_system != ending.m_system || m_notOpened || !hasSound())
        return false;
    // Idle: stopped or finished with no fade under way, not waiting for a voice.
    if (!m_stopped || m_fade != Fade::None || m_waitingPass || m_handoff != nullptr || ending.m_handoff != nullptr)
        return false;
    const unsigned int music = m_system->musicALSource();
    if ((m_source != 0 && m_source == music) || ending.m_source == 0 || ending.m_source == music)
        return false;
    return m_system->musicVoiceFor(this) == 0 && m_system->musicVoiceFor(&ending) == 0 &&
           !m_system->strandedBuffers().holdsOn(ending.m_source);
}

void xALSoundStream::beginRunWithoutVoiceLocked()
{
    // A silent voice of its own from before is given back: the run plays on
    // the track's before it.
    if (m_source != 0) {
        VS_AL(alSourceStop(m_source));
        VS_AL(alSourcei(m_source, AL_BUFFER, 0));
        dropVoiceLocked();
    }
    m_everPlayed = true;
    m_playOrder = ++g_playsAndStops;
    m_waitingPass = false;
    m_pauseQueued = mayQueuePauses();
    m_passesLeft = m_loopCount;
    m_finished = false;
    m_heardMs = 0;
    // Stopped until it has the voice: no tick reaches it, and state() says so.
    m_stopped = true;
    m_paused = false;
}

bool xALSoundStream::adoptVoiceLocked(unsigned int voice)
{
    if (m_system == nullptr || voice == 0)
        return false;
    m_system->takeFromStoppedQueue(this);
    m_source = voice;
    m_fade = Fade::None;
    m_muted = false;
    m_stopped = false;
    m_paused = false;
    m_finished = false;
    m_system->addToPlayingList(this);
    configureVoiceLocked();
    adoptedVoiceLocked();
    return true;
}

// ---- state ----------------------------------------------------------------------

xSoundState xALSoundStream::state()
{
    SoundLockGuard guard(g_soundLock);
    if (m_notOpened)
        return SOUND_NOT_OPENED;
    if (m_finished)
        return SOUND_FINISHED;
    if (m_stopped || m_source == 0)
        return SOUND_STOPPED;
    if (m_paused)
        return SOUND_PAUSED;
    // A static sound played again in the pause between its passes is heard
    // while that pause runs on.
    if (m_waitingPass && !m_pauseQueued)
        return isALPlaying() ? SOUND_PLAYING : SOUND_STOPPED;
    // A pause on the voice reads stopped from its first sample to its last,
    // whenever the tick last looked.
    if (m_pauseQueued && voiceInPauseLocked())
        return SOUND_STOPPED;
    // A lost device stopped the voice without playing it out: the sound is
    // still to be heard.
    if (m_system != nullptr && m_system->deviceLost())
        return SOUND_PLAYING;
    return voiceHasPlayedEverything() && voiceStopCountsLocked() ? SOUND_STOPPED : SOUND_PLAYING;
}

} // namespace VeltoSound
} // namespace VeltoFX
