// xALSoundStream: the state every OpenAL-backed source shares and the one pass
// engine that runs it: a run of passes with pauses between them (or none),
// the voice it plays on, the declicked stop and pause, and state().
//
// The WAV and the Ogg Vorbis source supply only what differs, through the
// hooks below: how a run's first audio goes onto the voice, what one tick of
// playing does, and whether the voice has played everything.
//
// Threads: every public operation takes g_soundLock for its whole body (name
// and type read fields that never change and take none). Members named
// ...Locked and the hooks run with the lock already held and do not take it.
#pragma once

#include <VeltoSound/VeltoSound.hpp>

#include <climits>
#include <cstdint>
#include <string>

namespace VeltoFX {
namespace VeltoSound {

class xALSoundSystem;
class TrackHandoff;

class xALSoundStream : public xALSoundSource {
public:
    ~xALSoundStream() override;

    const char* name() override;
    int type() override;
    void setPosition(const float* xyz) override;
    void getPosition(float* xyz) override;
    // While a stop or pause is fading out, or the voice is paused, the volume is
    // stored and reaches the voice when it is heard again.
    bool setVolume(int volume) override;
    int getVolume() override;
    bool setAutoDelete(bool autoDelete) override;
    bool isAutoDelete() override;
    bool time_seek(double seconds) override;
    // Takes a voice (or joins the waiting queue: false), enters the playing list
    // of its kind, sets the voice's properties and starts a run from the
    // beginning at full volume: a start is never faded. False for a source with
    // nothing opened, or whose system is gone.
    bool play(int unused) override;
    // stop and pause take effect at once for state(); the voice of a sound being
    // heard is faded to silence over one mixing period first, so nothing clicks.
    // stop, pause and resume are false before the first play, with nothing
    // opened, or once the system is gone.
    bool stop() override;
    bool pause() override;
    // Continues a paused sound, ramping up from silence.
    bool resume() override;
    xSoundState state() override;
    bool setLoop(int loopCount, int loopPause) override;
    bool update(int elapsedMs) override;

    // For the system, tests and diagnostics; the caller holds g_soundLock.
    unsigned int voice() const { return m_source; }
    bool notOpened() const { return m_notOpened; }
    bool finished() const { return m_finished; }
    // Stopped by stop (or a close), not finished: an auto-delete source is
    // then done with, as a finished one is.
    bool stoppedBeforeItsEnd() const { return m_stopped && !m_finished; }
    // Stopped, its fade played out, and still holding a voice, which is silent
    // and so may go to a sound that needs one.
    bool holdsIdleVoice() const { return stoppedBeforeItsEnd() && m_fade == Fade::None && m_source != 0; }
    // Grows with every stop: the smallest is the source stopped longest ago.
    std::uint64_t stopOrder() const { return m_stopOrder; }
    // stop came after the last play (for a waiting source: it must not start).
    bool stoppedSinceItsPlay() const { return m_stopOrder > m_playOrder; }
    // A stop or pause is still ramping the voice down.
    bool fadingOut() const { return isFadingOut(); }
    void setNameAndType(const std::string& name, int type)
    {
        m_name = name;
        m_type = type;
    }
    // The system is going away: give up the voice and forget the system, so the
    // source may still be deleted by its owner afterwards.
    virtual void detachFromSystemLocked();
    // The first audio of a run has been decoded since play: queue it and start
    // the voice now, as a tick of no time would.
    void startIfDecodedLocked()
    {
        if (awaitsFirstAudio())
            update(0);
    }
    // Takes the voice away without fading (the system is retiring the source or
    // handing the voice to the background music).
    void dropVoiceLocked();
    // Sets the voice the source plays on (the background music's).
    void setVoiceLocked(unsigned int voice) { m_source = voice; }

    // ---- the device was replaced (AudioDevice.h); the lock is held ----
    // The old device and all its objects go: a stop or pause fading out ends
    // now, and every name is forgotten (closing the device deletes them).
    void deviceGoingLocked();
    // The new device is current: the sound is made again, and a source that
    // was being heard, or was paused, goes on from where it was last heard on
    // a new voice with its volume and position; one whose pass had played out
    // ends it at the next tick, as it would have.
    void deviceBackLocked();
    // While there is no output, for an effect (music waits for the output):
    // its time runs on by the clock, so that its passes end and its pauses
    // run down when they would have, and a run that would have ended ends
    // (the tick then retires it). The new output takes it up where it would
    // be. Touches no voice.
    void advanceUnheardLocked(int elapsedMs);

    // ---- a playlist's change of track on one voice (TrackHandoff.h); the lock is held ----
    // The ending track: the last pass of its run is all on its voice, which
    // plays it, and little of it is left.
    virtual bool lastAudioQueuedLocked() const { return false; }
    // A buffer of what the voice plays now, whose format another track must
    // share to be queued behind it; 0 when none.
    virtual unsigned int playingBufferLocked() const { return 0; }
    // The follower: idle, opened, of the same system, and neither of the two
    // on the music voice.
    bool mayFollowLocked(const xALSoundStream& ending) const;
    // Starts a run from the beginning with no voice: its first chunks are
    // decoded ahead. False when the source cannot follow on another's voice.
    virtual bool prepareToFollowLocked() { return false; }
    // The oldest chunk of that run once it is decoded, 0 before.
    virtual unsigned int readyBufferLocked() { return 0; }
    // Queues the chunks decoded so far on the ending track's voice.
    virtual void rideOnLocked(unsigned int) {}
    // The handoff is off before the voice changed hands: the run is dropped.
    // Buffers queued on voice (0: none were) stay there for the system to
    // delete, and the source takes new ones.
    virtual void abandonFollowLocked(unsigned int) {}
    // The ending track has played out: the voice, and what is queued on it
    // already, is the follower's, which plays on as a play would have started
    // it. False when the source cannot take it.
    bool adoptVoiceLocked(unsigned int voice);
    void setHandoffLocked(TrackHandoff* handoff) { m_handoff = handoff; }
    TrackHandoff* handoff() const { return m_handoff; }
    bool voicePlaysLocked() const { return isALPlaying(); }

protected:
    explicit xALSoundStream(xALSoundSystem* system);

    // What a tick of playing has found.
    struct Progress {
        int seamsPlayed = 0;            // passes that ended with the next one (or its pause) already queued
        bool playedEverything = false;  // the voice has played all of this pass
        bool inPause = false;           // the voice plays the silence of a pause between passes
    };

    // ---- hooks: the lock is held ----------------------------------------------
    // Puts the first audio of a run on the stopped voice (attach or queue).
    // seamless: the passes follow each other with no pause between them, so the
    // source keeps the next pass's audio queued behind the current one. True
    // when there is audio to start.
    virtual bool startSound(bool seamless) = 0;
    // One tick of a pass being played: refill, requeue, recover a voice that ran
    // dry, and say what has been played since the last tick.
    virtual Progress advance() = 0;
    // True once the voice has played everything of the current pass, judged
    // without asking more of OpenAL than the source must.
    virtual bool voiceHasPlayedEverything() = 0;
    // The voice has been stopped by stop() (at once or after its fade).
    virtual void voiceStopped() {}
    // True while a play's first audio is still being decoded (streams).
    virtual bool awaitsFirstAudio() const { return false; }
    // Rewinds before the next pass of a run with a pause between passes; a
    // stream's play starts from the beginning by itself.
    virtual void rewindForNextPass() { time_seek(0.0); }
    // The device's buffers are going: forget their names, and remember where
    // the sound was heard.
    virtual void forgetSoundLocked() {}
    // The new device is current: make the buffers again, with the sound in
    // them.
    virtual void reloadSoundLocked() {}
    // Puts the rest of the pass, from where it was last heard, on the new
    // voice (its properties are set) and starts it, or asks for it to be
    // decoded. False when nothing of the pass is left to hear.
    virtual bool resumeHeardLocked() { return false; }
    // The length of a pass of the run in milliseconds (the run's first, its
    // last), -1 when unknown; for an effect's time while there is no output.
    virtual double unheardPassMsLocked(bool /*first*/, bool /*last*/) { return -1.0; }
    // The source's time ran on while there was no output: resumeHeardLocked
    // puts it where that time says, heardMs() into its pass (into its run
    // when the passes follow each other with no pause).
    bool keptTimeUnheard() const { return m_keptTimeUnheard; }
    // A stream's play starts a new run even in the pause between two passes;
    // a static sound's play leaves that pause pending, so the sound starts once
    // more when it runs out.
    virtual bool playEndsPendingPause() const { return false; }
    // False when there is nothing to play (a static sound with no buffer).
    virtual bool hasSound() const { return true; }
    // The voice adopted from the track before: queue what is decoded and
    // play on.
    virtual void adoptedVoiceLocked() {}
    // The source can queue the silence of a pause between passes on its voice
    // behind the pass (and the next pass behind it), so that the pause lasts
    // its own length rather than the ticks' count of it.
    virtual bool queuesPauses() const { return false; }
    // With pauses queued: the voice plays a pause's silence now (asked of
    // OpenAL, for state() between ticks).
    virtual bool voiceInPauseLocked() { return false; }
    // Milliseconds of that silence still queued ahead of the voice's place;
    // 0 when it plays none.
    virtual double pauseLeftOnVoiceMsLocked() { return 0.0; }

    // ---- a seek replaces what the voice has queued: the lock is held --------
    // The sound is being heard: its gain ramps to 0 over the next mix and
    // stays there until endSeekFadeLocked (a stop, a play or the device's
    // replacement ends it too). False, and nothing done, when it is not heard.
    bool fadeForSeekLocked();
    bool seekFading() const { return m_seekFading; }
    // The ramp has been mixed: the voice may be stopped without a click.
    bool seekFadePlayedLocked() const;
    // The voice plays the new place: back to the volume.
    void endSeekFadeLocked();

    // Any change to the source ends a handoff it takes part in first.
    void cancelHandoffLocked();
    // The state of a play, without a voice: for a follower's run.
    void beginRunWithoutVoiceLocked();
    // The pass being played is the run's last: a track may follow it.
    bool onLastPassLocked() const;

    // ---- helpers for the concrete sources: the lock is held ----------------------
    // True exactly when the voice is in AL_PLAYING.
    bool isALPlaying() const;
    // Asked before a voice found stopped counts as played out: a lost device
    // stops every voice with its sound unheard. False then.
    bool voiceStopCountsLocked();
    // The sound is being heard: a voice that plays and is not fading out.
    bool isHeard() const;
    // A stop or pause is still ramping the voice down: it is heard until then.
    bool isFadingOut() const { return m_source != 0 && m_fade != Fade::None; }
    // The voice and the buffers it plays leave the source: the system fades the
    // voice out and then stops and deletes them (a voice not heard goes at once).
    // The caller forgets the buffers' names.
    void giveVoiceAwayLocked(const unsigned int* buffers, int count);
    // Forgets the source in every list of the system, its sequences and the
    // background-music slot. Concrete destructors call it first, under the lock,
    // so that no tick reaches a source that is being destroyed.
    void leaveSystemLocked();
    // Milliseconds of the tick the source has seen longest, for the audio a
    // seamless run keeps queued (at least 20).
    int longestTickMs() const { return m_longestTickMs; }
    // Milliseconds of the run heard so far, as the ticks counted them (a run
    // with pauses between passes counts from the start of the pass).
    long long heardMs() const { return m_heardMs; }
    // Passes of the run, normalised: -1 endless, else at least 1.
    int runPasses() const { return m_loopCount == -1 ? -1 : (m_loopCount < 2 ? 1 : m_loopCount); }
    // The run being started (or under way) queues its pauses on the voice:
    // startSound plans the passes of the run, with their silences, from
    // there on. Otherwise a pause is counted by the ticks, its voice stopped.
    bool pausesQueued() const { return m_pauseQueued; }

    int m_type = 0;
    int m_volume = 0;
    int m_loopPause = 0;
    int m_passesLeft = 1;
    int m_loopCount = 1;
    bool m_waitingPass = false;
    int m_pauseLeft = 0;
    unsigned int m_source = 0;  // OpenAL source name (the voice); 0 when none
    float m_position[3] = {0.0f, 0.0f, 0.0f};
    bool m_stopped = true;
    bool m_paused = true;
    bool m_finished = false;
    bool m_autoDelete = false;
    xALSoundSystem* m_system;  // null once the system is gone
    std::string m_name;
    // Set while a source that needs an open stream has none; state() then
    // reports SOUND_NOT_OPENED without asking OpenAL.
    bool m_notOpened = false;

private:
    enum class Fade { None, ToStop, ToPause };

    enum class Voice { Waiting, Held, Fresh };
    // Takes the source out of the stopped queue and makes sure it holds a voice,
    // generating one when needed (Fresh). When OpenAL has none to give, the
    // source joins the waiting queue (Waiting).
    Voice obtainVoiceLocked();
    // A pass has ended. Returns false when the run is over (the source is then
    // finished), true when the pause before another pass has begun.
    bool onPassEnd();
    // The pause has run out: rewinds and plays again, keeping the pass counter.
    bool startNextPass();
    bool countDownPause(int elapsedMs);
    // In a pause queued on the voice (whether a tick has seen it yet or not),
    // with more of its silence ahead than a fade takes to play.
    bool silentForAWhileLocked();
    // A run from its start (or the passes after a counted pause) plays its
    // pauses as silence on the voice when the source can queue them.
    bool mayQueuePauses() const { return queuesPauses() && m_loopPause > 0 && runPasses() != 1; }
    void applyGainLocked();
    // Volume, position and the fixed properties of every voice.
    void configureVoiceLocked();
    // Takes the gain to 0 and lets the voice play the ramp before it stops or
    // pauses (finishFadeLocked); a voice not heard stops or pauses at once.
    void fadeOutLocked(Fade kind);
    void finishFadeIfDueLocked();
    void finishFadeLocked();

    // False until the first play: stop, pause and resume have nothing to act on.
    bool m_everPlayed = false;
    std::uint64_t m_stopOrder = 0;
    std::uint64_t m_playOrder = 0;  // counted with the stops
    // The voice's gain is held at 0: a stop or pause is fading out, or the
    // voice is paused (resume ramps it up from there).
    bool m_muted = false;
    Fade m_fade = Fade::None;
    std::uint32_t m_fadeStart = 0;  // platform::milliseconds() when the fade began
    int m_longestTickMs = 20;
    long long m_heardMs = 0;
    TrackHandoff* m_handoff = nullptr;  // the handoff it takes part in, if any
    bool m_keptTimeUnheard = false;
    bool m_pauseQueued = false;
    bool m_startingNextPass = false;  // play is starting the pass after a counted pause
    // A seek's ramp to silence: the device's mixing clock when the gain was
    // set (-1 unknown) and platform::milliseconds() then.
    bool m_seekFading = false;
    long long m_seekClock = -1;
    std::uint32_t m_seekStart = 0;
};

} // namespace VeltoSound
} // namespace VeltoFX
