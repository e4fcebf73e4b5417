// xALMusicSequence: the list operations, the tick, the playlist loader and the
// dump.
#include "music/ALMusicSequence.h"

#include "music/Playlist.h"
#include "music/SequenceDump.h"
#include "system/SoundLock.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// Keeps the system's lock() paired with unlock() on every way out.
class SystemLock {
public:
    explicit SystemLock(xSoundFXSystem* system) : m_system(system) { m_system->lock(); }
    ~SystemLock() { m_system->unlock(); }
    SystemLock(const SystemLock&) = delete;
    SystemLock& operator=(const SystemLock&) = delete;

private:
    xSoundFXSystem* m_system;
};

} // namespace

xALMusicSequence::xALMusicSequence(xSoundFXSystem* system) : m_system(system) {}

xALMusicSequence::~xALMusicSequence()
{
    // A sequence deleted without removeMusicSequence must not stay in the
    // system's list, where the next tick would reach it.
    SoundLockGuard guard(g_soundLock);
    m_handoff.cancelLocked();
    if (m_system != nullptr)
        m_system->removeMusicSequence(this);
}

void xALMusicSequence::detachFromSystemLocked()
{
    m_handoff.resetLocked();
    m_system = nullptr;
    m_tracks.clear();
}

void xALMusicSequence::addSource(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    if (m_system == nullptr || source == nullptr)
        return;  // detached: a track it kept could be deleted behind its back
    m_tracks.push_back(source);
}

template <typename Removed>
void xALMusicSequence::removeTracks(Removed removed)
{
    // The current track stays current: the index moves down by the tracks
    // removed before it. A current track that was started and is removed
    // counts as finished (the system removes a track it deletes): the
    // sequence moves on to the track that took its place after the gap,
    // instead of watching one it never started.
    const int count = static_cast<int>(m_tracks.size());
    const bool watching = m_countdown < 0 && count > 0 && !m_stopped;
    const int current = count > 0 ? (watching ? m_current % count : m_current) : 0;
    int kept = 0;
    int keptBeforeCurrent = 0;
    bool currentRemoved = false;
    for (int i = 0; i < count; ++i) {
        xSoundSource* track = m_tracks[static_cast<size_t>(i)];
        if (removed(track)) {
            m_handoff.forget(track);
            if (i == current)
                currentRemoved = true;
            continue;
        }
        if (i < current)
            ++keptBeforeCurrent;
        m_tracks[static_cast<size_t>(kept++)] = track;
    }
    m_tracks.resize(static_cast<size_t>(kept));
    if (kept == count)
        return;
    if (current < count)
        m_current = keptBeforeCurrent;
    if (watching && currentRemoved)
        m_countdown = std::max(m_trackInterval, 0);
}

void xALMusicSequence::removeSourceByName(const char* name)
{
    SoundLockGuard guard(g_soundLock);
    if (name == nullptr)
        return;
    removeTracks([name](xSoundSource* s) { return std::strcmp(s->name(), name) == 0; });
}

void xALMusicSequence::removeSource(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    // The system calls this while it deletes the source: compare only.
    removeTracks([source](xSoundSource* s) { return s == source; });
}

void xALMusicSequence::setTrackInterval(int ms)
{
    SoundLockGuard guard(g_soundLock);
    m_trackInterval = ms;
    if (ms > 0)
        m_handoff.cancelLocked();
}

void xALMusicSequence::removeAllSources()
{
    SoundLockGuard guard(g_soundLock);
    m_handoff.resetLocked();
    m_tracks.clear();
}

void xALMusicSequence::normaliseCurrent()
{
    m_current %= static_cast<int>(m_tracks.size());
}

bool xALMusicSequence::lists(const xSoundSource* source) const
{
    return std::find(m_tracks.begin(), m_tracks.end(), source) != m_tracks.end();
}

xSoundSource* xALMusicSequence::followerOfCurrent() const
{
    const std::size_t next = static_cast<std::size_t>(m_current) + 1;
    if (next < m_tracks.size())
        return m_tracks[next];
    return m_loopMode ? m_tracks[0] : nullptr;
}

void xALMusicSequence::sayPlayingCurrent() const
{
    if (m_verbose)
        std::cout << "Sequence playing No." << m_current << " name : " << m_tracks[static_cast<size_t>(m_current)]->name()
                  << std::endl;
}

bool xALMusicSequence::followTakeOver()
{
    const xSoundSource* follower = m_handoff.tookOver();
    if (follower == nullptr || m_tracks.empty() || m_countdown >= 0)
        return false;
    normaliseCurrent();
    const int next = (m_current + 1) % static_cast<int>(m_tracks.size());
    // It plays already: it is followed even where loop mode was turned off
    // meanwhile.
    if (m_tracks[static_cast<size_t>(m_current)]->state() != SOUND_FINISHED ||
        m_tracks[static_cast<size_t>(next)] != follower)
        return false;
    m_handoff.clearTookOver();
    m_current = next;
    m_countdown = -1;
    sayPlayingCurrent();
    return true;
}

void xALMusicSequence::update(int elapsedMs)
{
    SoundLockGuard guard(g_soundLock);
    if (m_tracks.empty() || m_stopped || m_paused)
        return;

    if (m_countdown >= 0) {
        // Waiting to start the current track. Wide arithmetic: a huge interval
        // or elapsed time must not overflow.
        const long long left = static_cast<long long>(m_countdown) - elapsedMs;
        m_countdown = static_cast<int>(std::clamp<long long>(left, INT_MIN, INT_MAX));
        if (m_countdown > 0)
            return;
        if (m_current >= static_cast<int>(m_tracks.size())) {
            m_current = 0;
            if (!m_loopMode) {
                m_stopped = true;
                return;
            }
        }
        xSoundSource* track = m_tracks[static_cast<size_t>(m_current)];
        // The music volume may have changed while the track sat stopped,
        // where volume changes do not reach.
        if ((track->type() & SOURCE_MUSIC) != 0 && m_system != nullptr)
            track->setVolume(m_system->getMusicVolume());
        track->play(0);
        sayPlayingCurrent();
        // The track is started: from now on it is watched. A countdown that came
        // out exactly 0 would otherwise start it a second time on the next tick.
        if (m_countdown == 0)
            m_countdown = -1;
        return;
    }

    if (followTakeOver())
        return;
    normaliseCurrent();
    xSoundSource* track = m_tracks[static_cast<size_t>(m_current)];
    switch (track->state()) {
    case SOUND_NOT_OPENED:
        if (m_verbose)
            std::cout << "Sequenece playing source name:" << track->name() << " not opened" << std::endl;
        // Skip it at once: the next track is due on the next tick.
        m_countdown = 0;
        ++m_current;
        break;
    case SOUND_FINISHED:
        // A negative countdown means "started": a gap below 0 is no gap.
        m_handoff.resetLocked();
        m_countdown = std::max(m_trackInterval, 0);
        ++m_current;
        break;
    default:
        // Playing, paused, or stopped between two passes (or by someone
        // else): watch the same track again. With no gap, the next one is
        // made ready to follow it on its voice.
        if (m_trackInterval <= 0) {
            const bool wasArmed = m_handoff.armed();
            xSoundSource* follower = followerOfCurrent();
            m_handoff.watchLocked(track, follower);
            // It starts without the sequence's play: the music volume now.
            if (!wasArmed && m_handoff.armed() && (follower->type() & SOURCE_MUSIC) != 0 && m_system != nullptr)
                follower->setVolume(m_system->getMusicVolume());
        }
        break;
    }
}

void xALMusicSequence::stop()
{
    SoundLockGuard guard(g_soundLock);
    m_stopped = true;
    m_handoff.cancelLocked();
    if (m_tracks.empty())
        return;
    followTakeOver();
    normaliseCurrent();
    m_tracks[static_cast<size_t>(m_current)]->stop();
}

void xALMusicSequence::pause()
{
    SoundLockGuard guard(g_soundLock);
    m_paused = true;
    m_handoff.cancelLocked();
    if (m_tracks.empty())
        return;
    followTakeOver();
    normaliseCurrent();
    m_tracks[static_cast<size_t>(m_current)]->pause();
}

void xALMusicSequence::resume()
{
    SoundLockGuard guard(g_soundLock);
    m_paused = false;
    if (m_tracks.empty())
        return;
    followTakeOver();
    normaliseCurrent();
    m_tracks[static_cast<size_t>(m_current)]->resume();
}

void xALMusicSequence::play()
{
    SoundLockGuard guard(g_soundLock);
    m_handoff.resetLocked();
    m_stopped = false;
    m_paused = false;
    m_countdown = kStartDelayMs;
}

void xALMusicSequence::setLoopMode(bool on)
{
    m_loopMode = on;
}

bool xALMusicSequence::isLoopMode()
{
    return m_loopMode;
}

void xALMusicSequence::setVerbose(bool on)
{
    m_verbose = on;
}

void xALMusicSequence::stepTo(int index)
{
    m_handoff.cancelLocked();
    m_tracks[static_cast<size_t>(m_current)]->stop();
    m_current = index;
    m_countdown = kStartDelayMs;
}

bool xALMusicSequence::next()
{
    SoundLockGuard guard(g_soundLock);
    if (m_tracks.empty())
        return false;
    followTakeOver();
    normaliseCurrent();
    const int count = static_cast<int>(m_tracks.size());
    stepTo((m_current + 1) % count);
    return true;
}

bool xALMusicSequence::previous()
{
    SoundLockGuard guard(g_soundLock);
    if (m_tracks.empty())
        return false;
    followTakeOver();
    normaliseCurrent();
    const int count = static_cast<int>(m_tracks.size());
    stepTo(m_current == 0 ? count - 1 : m_current - 1);
    return true;
}

bool xALMusicSequence::loadPlaylist(std::istream& in)
{
    // Held for the whole load: no tick runs while the file is parsed and its
    // sources are created and opened.
    SoundLockGuard guard(g_soundLock);
    if (m_system == nullptr)
        return true;  // the system is gone: nothing to create tracks with
    SystemLock systemLock(m_system);
    try {
        for (const xPlaylistTrack& track : readPlaylist(in)) {
            xSoundSource* source = m_system->createSoundSource(track.name.c_str(), kTrackType, true);
            if (source == nullptr)
                continue;
            if (!source->open(track.file.c_str())) {
                if (lists(source)) {
                    // A reused source that an earlier section of this list
                    // already holds: destroying it would leave that entry
                    // dangling. Keep it (a failed open leaves what it held)
                    // and registered again, since reuse took it out of the
                    // stopped queue.
                    m_system->manageSoundSource(source);
                } else {
                    // The system also takes it out of every sequence it knows.
                    m_system->destorySource(source);
                }
                continue;
            }
            source->setLoop(track.loop, track.pauseTime);
            source->setAutoDelete(false);
            // A reused source comes back out of the stopped queue; register it
            // again so that the system still deletes it at shutdown. A new one
            // is registered already, and this changes nothing.
            m_system->manageSoundSource(source);
            m_tracks.push_back(source);
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: keep the tracks added so far; each is registered.
    }
    return true;
}

bool xALMusicSequence::dump(std::ostream& out)
{
    SoundLockGuard guard(g_soundLock);
    out << "=============dump playlist==================" << std::endl;
    if (m_paused)
        out << kDumpPaused << std::endl;
    if (m_stopped)
        out << kDumpStopped << std::endl;
    if (m_loopMode)
        out << kDumpLoopMode << std::endl;
    for (size_t i = 0; i < m_tracks.size(); ++i)
        out << kDumpTrack << i << kDumpTrackName << m_tracks[i]->name() << std::endl;
    out << std::endl;
    out << kDumpCurrent << m_current << std::endl;
    out << "=============enddump playlist==================" << std::endl;
    return true;
}

} // namespace VeltoSound
} // namespace VeltoFX
