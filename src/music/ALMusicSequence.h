// xALMusicSequence: a background-music playlist advanced by the system's tick.
//
// Plays its tracks one after another: the current track is started when the
// countdown runs out, watched until it has finished all its passes (or turns
// out not to be opened), and then the next one is due after the track
// interval. At the end of the list it wraps (loop mode) or stops. With an
// interval of 0 or less, the track due next is queued behind the last pass
// of the one playing, on its voice (TrackHandoff.h), so that no silence
// falls between them.
//
// Threads: every operation but the destructor, setLoopMode, isLoopMode and
// setVerbose takes g_soundLock for its whole body. The tick runs on the update
// thread in multi-thread mode, or on the host thread that calls the system's
// update in single-thread mode.
#pragma once

#include <VeltoSound/VeltoSound.hpp>

#include "music/TrackHandoff.h"

#include <atomic>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

class xALMusicSequence final : public xMusicSequence {
public:
    // Countdown set by play, next and previous: the track starts at the first
    // tick at least this many milliseconds later.
    static constexpr int kStartDelayMs = 10;
    // Type flags of the tracks the loader creates: streamed music.
    static constexpr int kTrackType = SOURCE_STREAMED | SOURCE_MUSIC;

    // A new sequence is stopped, in loop mode, with no tracks. The system is
    // used by loadPlaylist to create and destroy sources.
    explicit xALMusicSequence(xSoundFXSystem* system);
    // Leaves the system's list of sequences if it is still there; stops and
    // deletes no track.
    ~xALMusicSequence() override;
    // The system is going away; the sequence stays for its owner to delete.
    // It forgets its tracks and takes no new ones: without the system nothing
    // would tell it when the host deletes one.
    void detachFromSystemLocked();
    // Calls off a change of track under way on one voice (the system no
    // longer ticks the sequence).
    void cancelHandoffLocked() { m_handoff.cancelLocked(); }

    xALMusicSequence(const xALMusicSequence&) = delete;
    xALMusicSequence& operator=(const xALMusicSequence&) = delete;

    // Appends; a source listed already is listed twice; null is ignored.
    void addSource(xSoundSource* source) override;
    // Removes every track whose name equals name exactly; the others keep
    // their order and nothing is stopped. The current track stays the
    // current one; when it is removed after it was started, the sequence
    // goes on after the gap with the track that followed it, as if it had
    // finished.
    void removeSourceByName(const char* name) override;
    // Removes every occurrence of the pointer, as removeSourceByName does.
    // Compares pointers only: the system calls it for a source it is deleting.
    void removeSource(xSoundSource* source) override;
    void setTrackInterval(int ms) override;
    // Empties the list; flags, index and countdown stay.
    void removeAllSources() override;
    // The tick: starts, watches or moves on from the current track. A music
    // track (SOURCE_MUSIC) is given the system's music volume as it starts.
    void update(int elapsedMs) override;
    void stop() override;
    void pause() override;
    void resume() override;
    // Clears stopped and paused; the current track starts 10 ms later.
    void play() override;
    void setLoopMode(bool on) override;
    bool isLoopMode() override;
    void setVerbose(bool on) override;
    // Stop the current track and step the index (wrapping), countdown 10 ms;
    // the flags stay. False, and nothing changes, on an empty list.
    bool next() override;
    bool previous() override;
    // Appends one track per "MUSIC" section that can play. Holds the lock (and
    // the system's lock()) for the whole load. Always true.
    bool loadPlaylist(std::istream& in) override;
    // Writes the sequence's state. Always true.
    bool dump(std::ostream& out) override;

    // For tests and diagnostics; hold the lock while reading.
    const std::vector<xSoundSource*>& tracks() const { return m_tracks; }
    int countdown() const { return m_countdown; }
    int current() const { return m_current; }
    int trackInterval() const { return m_trackInterval; }
    bool isStopped() const { return m_stopped; }
    bool isPaused() const { return m_paused; }
    const TrackHandoff& handoff() const { return m_handoff; }

private:
    // m_current modulo the number of tracks; the list is not empty.
    void normaliseCurrent();
    // Stops the current track and makes index the current one, due in 10 ms.
    void stepTo(int index);
    bool lists(const xSoundSource* source) const;
    // The track due after the current one, null at the end of the list out
    // of loop mode. The list is not empty and m_current normalised.
    xSoundSource* followerOfCurrent() const;
    // The track after the current one took the voice over when the current
    // one finished: it is the current one now, playing.
    bool followTakeOver();
    // The verbose line for the track now current.
    void sayPlayingCurrent() const;
    template <typename Removed>
    void removeTracks(Removed removed);

    std::vector<xSoundSource*> m_tracks;
    // >= 0: milliseconds until the current track is started; < 0: it was
    // started and is being watched.
    int m_countdown = 0;
    int m_trackInterval = 0;
    // Never negative; may reach or pass the number of tracks (end of the list,
    // or after removals) until the tick or an operation normalises it.
    int m_current = 0;
    bool m_stopped = true;
    bool m_paused = false;
    // Written without the lock (setLoopMode, setVerbose) while the tick may
    // read them on the update thread.
    std::atomic<bool> m_loopMode{true};
    std::atomic<bool> m_verbose{false};
    xSoundFXSystem* m_system;
    TrackHandoff m_handoff;
};

} // namespace VeltoSound
} // namespace VeltoFX
