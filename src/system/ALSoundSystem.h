// xALSoundSystem: the sound system over OpenAL. One class split by concern:
//   ALSoundSystem.cpp         construction, destruction, shutdown, lock, thread controls
//   SourceRegistry.cpp        creating, registering, finding, destroying sources; background music
//   UpdateCycle.cpp           the tick: advancing and retiring sources, restarting waiting ones;
//                             the decoding between ticks and the start of decoded voices
//   VolumesAndListener.cpp    the three volumes and the listener block
//   SequenceRegistry.cpp      creating and removing music sequences
//   SystemDump.cpp            the diagnostic dump
//   DeviceLoss.cpp            the output going away and coming back
//   SpaceAndOutput.cpp        the distance model, doppler and speed of sound;
//                             headphones (HRTF) and the player's output
#pragma once

#include <VeltoSound/VeltoSound.hpp>

#include "system/AudioDevice.h"
#include "system/LeavingVoices.h"
#include "system/StrandedBuffers.h"
#include "system/StreamDecoder.h"
#include "system/UpdateThread.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

class xALSoundStream;

class xALSoundSystem final : public xSoundFXSystem, private DeviceUser {
public:
    using SourceList = std::vector<xSoundSource*>;

    // Opens the audio device (shared by all systems of the process), reads the
    // listener, sets a voice aside for the background music and, with
    // multiThread, starts the update thread and waits 200 ms. Takes no lock.
    explicit xALSoundSystem(bool multiThread);
    // shutdown, then deletes the auto-delete sources still waiting for a voice
    // and closes the audio device if this is the last system. The sources
    // (other waiting ones included) and music sequences the host still owns
    // are detached first: they stay valid for the host to delete, hold no
    // voice, and do nothing more.
    ~xALSoundSystem() override;

    xALSoundSystem(const xALSoundSystem&) = delete;
    xALSoundSystem& operator=(const xALSoundSystem&) = delete;

    void lock() override;
    void unlock() override;
    void shutdown() override;
    void manageSoundSource(xSoundSource* source) override;
    void unmanageSoundSourceByName(const char* name) override;
    void unmanageSoundSource(xSoundSource* source) override;
    int findSoundSources(const char* name, std::vector<xSoundSource*>& result) override;
    bool setBackgroundMusic(xSoundSource* source) override;
    xSoundSource* getBackgroundMusic() override;
    xSoundSource* createBackgroundMusic(const char* name, int type) override;
    bool destorySource(xSoundSource* source) override;
    xSoundSource* createSoundSource(const char* name, int type, bool manage) override;
    void setListener(const float* nine) override;
    const float* getListener() override;
    // One tick under g_soundLock, then (outside it, unless the caller holds
    // it) the decoding the streams asked for, and the start of the voices
    // whose first chunk that decoded. The library's thread does the same in
    // two steps.
    void update(int elapsedMs) override;
    void setMusicVolume(int volume) override;
    void setFXVolume(int volume) override;
    int getMusicVolume() override;
    int getFXVolume() override;
    void setVolume(int volume) override;
    int getVolume() override;
    int getNumOfMixerChannel() override;
    xMusicSequence* createMusicSequence() override;
    void removeMusicSequence(xMusicSequence* sequence) override;
    bool dump(std::ostream& out) override;
    bool startThread() override;
    bool suspendThread() override;
    bool resumeThread() override;
    bool setDistanceModel(int model) override;
    int getDistanceModel() override;
    bool setDopplerFactor(float factor) override;
    float getDopplerFactor() override;
    bool setSpeedOfSound(float speed) override;
    float getSpeedOfSound() override;
    bool setHrtf(int mode, int index) override;
    int getHrtfSets(std::vector<std::string>& names) override;
    int getHrtfStatus() override;
    int getOutputs(std::vector<std::string>& names) override;
    bool setOutput(const char* name) override;
    bool getOutputInUse(std::string& name) override;
    int pollOutputEvent() override;

    // List operations of a source's play. The caller holds g_soundLock.
    // Removes the source from the stopped queue; returns it, or null when it was
    // not there.
    xSoundSource* takeFromStoppedQueue(xSoundSource* source);
    // Appends the source to the playing list of its kind unless it is the
    // background music or already there. A source that now holds a voice no
    // longer waits: it leaves the waiting queue too.
    void addToPlayingList(xSoundSource* source);
    // Appends the source to the end of the waiting queue; a source that already
    // waits keeps its place instead of being listed twice.
    void addToWaitingQueue(xSoundSource* source);
    // Appends the source to the stopped queue unless it is the background music,
    // already there, or the host's (what the host owns is never handed out again).
    void addToStoppedQueue(xSoundSource* source);
    // Whether the system owns the source: created with manage, or handed over by
    // manageSoundSource; unmanageSoundSource gives it back to the host.
    bool isManagedLocked(const xSoundSource* source) const { return m_managed.count(source) != 0; }

    // Read-only views for tests and diagnostics; hold the lock while reading.
    const SourceList& stoppedQueue() const { return m_stoppedQueue; }
    const SourceList& streamedPlaying() const { return m_streamedPlaying; }
    const SourceList& staticPlaying() const { return m_staticPlaying; }
    const SourceList& waitingQueue() const { return m_waitingQueue; }
    const std::vector<xMusicSequence*>& musicSequences() const { return m_musicSequences; }
    unsigned int musicALSource() const { return m_musicALSource; }
    bool hasUpdateThread() const { return m_updateThread.running(); }
    // Number of ticks the update thread has run; for tests.
    unsigned long threadTicks() const { return m_updateThread.ticks(); }

    // ---- the lives of sources and sequences; the caller holds g_soundLock ----
    // Every source the system made, from construction to destruction.
    void adoptSourceLocked(xALSoundStream* source);
    // Forgets every pointer to the source: lists, background music, sequences.
    // Its destructor calls it, so deleting a source is safe at any moment.
    void forgetSourceLocked(xALSoundStream* source);
    // The one way the system disposes of a source: close, then delete.
    void destroySourceLocked(xSoundSource* source);
    // A closed source gave its voice away: it leaves its playing list for the
    // stopped queue, as a retired source does.
    void leavePlayingListLocked(xSoundSource* source);

    // ---- voices; the caller holds g_soundLock ----
    // The voice set aside for the music when source is the background music, else 0.
    unsigned int musicVoiceFor(const xSoundSource* source) const;
    // A voice that left a source while heard fades out here, then goes.
    void takeLeavingVoiceLocked(const FadingVoice& leaving);
    // The voice is about to play again: its fade-out, if any, ends now.
    void reuseVoiceLocked(unsigned int voice) { m_leaving.finishVoice(voice); }
    // Ends the oldest fade-out at once to free its voice; false when none.
    bool freeAFadingVoiceLocked() { return m_leaving.finishOldest(); }
    // Takes the voice of the listed source stopped longest ago (not needy, not
    // fading out, not auto-delete), which leaves its playing list; false when
    // none.
    bool freeAStoppedVoiceLocked(const xSoundSource* needy);
    // How long a fade to silence takes to play: two mixing periods of the device
    // (the gain change reaches the mixer at the next period and ramps over one).
    int fadeMs() const { return m_fadeMs; }
    const LeavingVoices& leavingVoices() const { return m_leaving; }
    // A track gave up buffers it had queued on another's voice (TrackHandoff.h):
    // they are deleted once that voice lets go of them.
    // queueEntries: how many entries of the voice's queue they make (a buffer
    // may be queued more than once).
    void strandBuffersLocked(unsigned int voice, const unsigned int* buffers, int count, int queueEntries)
    {
        m_stranded.add(voice, buffers, count, queueEntries);
    }
    const StrandedBuffers& strandedBuffers() const { return m_stranded; }
    // Decodes streams' chunks outside g_soundLock (StreamDecoder.h); null
    // never, but a detached source no longer reaches it.
    StreamDecoder* decoder() { return &m_decoder; }
    // Starts every stream whose first chunk of a run has been decoded: the
    // short step the library's thread takes between ticks after a play.
    void startDecodedStreamsLocked();
    // The tick alone, as the library's thread runs it with g_soundLock held.
    void tickLocked(int elapsedMs);
    // Decodes what is pending and starts the voices it makes ready; loops
    // until only refills are left or interrupted says stop. Any thread.
    void decodeBetweenTicks(const std::function<bool()>& interrupted);
    // The output has gone away: voices are silent; music is not advanced,
    // effects keep their time (sources read as they did, plays are accepted;
    // a new output is looked for between ticks).
    bool deviceLost() const { return m_deviceLost; }
    // Times the system was moved onto a new device; for tests.
    unsigned deviceChanges() const { return m_deviceChanges; }
    // Asks the device now; false, with the loss taken note of, when it has
    // gone. A source asks before its voice's stop counts as its end.
    bool deviceStillConnectedLocked();

private:
    // The tick's look at the device (every tenth of a second or so of ticks);
    // false while it is gone.
    bool deviceConnectedLocked(int elapsedMs);
    // Between ticks, off the lock: while the output is gone, looks for a new
    // one (AudioDevice.h) and swaps it in under the lock.
    void followOutputBetweenTicks();
    // The tick while the output is gone: effects keep their time (music is
    // held), and those whose run has ended by it are retired.
    void advanceUnheardEffectsLocked(int elapsedMs);
    void deviceGoingLocked() override;
    void deviceBackLocked() override;
    // The space settings onto the current context, once one was made.
    void applySpaceLocked();
    void shutdownSources();
    void setManagedLocked(xSoundSource* source, bool managed);
    int updatePlayingList(SourceList& list, int elapsedMs);
    void dropStoppedWaitingSources();
    void updateMusicSequences(int elapsedMs);
    xSoundSource* reuseStoppedSource(const char* lowerName, int type);
    // Sets volume on the music sources (music true) or the effects of the
    // waiting queue and the playing lists.
    void applyVolume(bool music, int volume);
    // Gives up the source's voice, if it holds one. The music voice is only
    // silenced: it stays set aside.
    void releaseVoice(xSoundSource* source);
    // Takes a source that left a playing list out of service: its voice goes,
    // and it is deleted (auto-delete, finished or stopped) or, when the system
    // owns it, kept in the stopped queue. True when its voice is free now.
    bool retire(xSoundSource* source, bool mayDelete);
    void eraseFromLists(const xSoundSource* source);
    // The stopped queue and its index by name, kept together: the index lists
    // each name's stopped sources in the queue's order, so that reuse finds
    // the same source a walk of the queue would, without the walk.
    void appendStopped(xSoundSource* source);
    bool eraseStopped(const xSoundSource* source);
    void eraseStoppedByName(const char* name);

    SourceList m_stoppedQueue;
    SourceList m_streamedPlaying;
    SourceList m_staticPlaying;
    SourceList m_waitingQueue;
    UpdateThread m_updateThread;
    int m_fxVolume = 60;
    int m_musicVolume = 60;
    int m_masterVolume = 100;
    float m_listener[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
    std::vector<xMusicSequence*> m_musicSequences;
    unsigned int m_musicALSource = 0;
    xSoundSource* m_backgroundMusic = nullptr;
    bool m_audioAcquired = false;
    std::unordered_set<xALSoundStream*> m_sources;
    std::unordered_set<const xSoundSource*> m_managed;  // the system's to delete
    LeavingVoices m_leaving;
    StrandedBuffers m_stranded;
    int m_fadeMs = 50;
    std::unordered_map<std::string, SourceList> m_stoppedByName;
    StreamDecoder m_decoder;
    bool m_deviceLost = false;
    bool m_closing = false;  // being destroyed: a new device restores nothing here
    unsigned m_deviceChanges = 0;
    int m_uncheckedMs = 0;     // ticked since the device was last asked
    int m_uncheckedTicks = 0;
    bool m_askDeviceNext = true;  // after idle ticks, which do not ask
    // Space; OpenAL's defaults until set, and only then given to OpenAL (the
    // context is every system's).
    int m_distanceModel = DISTANCE_INVERSE_CLAMPED;
    float m_dopplerFactor = 1.0f;
    float m_speedOfSound = 343.3f;
    bool m_spaceSet = false;
    std::uint64_t m_outputEvents = 0;  // the next output event to read
};

} // namespace VeltoSound
} // namespace VeltoFX
