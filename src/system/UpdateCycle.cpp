// The tick: background music, music sequences, both playing lists, retirement,
// and restarts of waiting sources as voices free up; the decoding between
// ticks and the start of the voices it makes ready.
#include "system/ALSoundSystem.h"

#include "platform/Platform.h"
#include "source/ALSoundStream.h"
#include "system/SoundLock.h"

#include <algorithm>

namespace VeltoFX {
namespace VeltoSound {

namespace {
constexpr int kMixerChannels = 24;
} // namespace

void xALSoundSystem::update(int elapsedMs)
{
    {
        SoundLockGuard guard(g_soundLock);
        tickLocked(elapsedMs);
    }
    // In single-thread mode the host's update is the only place streams are
    // decoded: the refills this tick asked for, and the first chunks of the
    // plays since the last update, whose voices start before update returns.
    decodeBetweenTicks(nullptr);
    followOutputBetweenTicks();
}

void xALSoundSystem::decodeBetweenTicks(const std::function<bool()>& interrupted)
{
    while (m_decoder.runPending(interrupted) > 0) {
        SoundLockGuard guard(g_soundLock);
        startDecodedStreamsLocked();
    }
}

void xALSoundSystem::startDecodedStreamsLocked()
{
    // A voice started now would be stopped by the lost device at once.
    if (m_deviceLost)
        return;
    if (m_backgroundMusic != nullptr)
        static_cast<xALSoundStream*>(m_backgroundMusic)->startIfDecodedLocked();
    // By index: a start may not change the list, but nothing here relies on it.
    for (std::size_t i = 0; i < m_streamedPlaying.size(); ++i)
        static_cast<xALSoundStream*>(m_streamedPlaying[i])->startIfDecodedLocked();
}

void xALSoundSystem::tickLocked(int elapsedMs)
{
    const bool idle = m_backgroundMusic == nullptr && m_musicSequences.empty() && m_streamedPlaying.empty() &&
                      m_staticPlaying.empty() && m_waitingQueue.empty() && m_leaving.empty() &&
                      m_stranded.empty();
    // With nothing to advance a loss changes nothing yet: the first tick with
    // something to advance asks.
    if (idle && !m_deviceLost)
        m_askDeviceNext = true;
    else if (!deviceConnectedLocked(elapsedMs)) {
        advanceUnheardEffectsLocked(elapsedMs);
        return;
    }
    // Voices whose fade-out has played are free again, like those of retirements.
    int freed = m_leaving.empty() ? 0 : m_leaving.finishDue(platform::milliseconds(), m_fadeMs);
    if (!m_stranded.empty())
        m_stranded.tidy();
    if (m_backgroundMusic != nullptr)
        static_cast<xALSoundSource*>(m_backgroundMusic)->update(elapsedMs);
    updateMusicSequences(elapsedMs);
    freed += updatePlayingList(m_streamedPlaying, elapsedMs);
    freed += updatePlayingList(m_staticPlaying, elapsedMs);
    dropStoppedWaitingSources();

    // One restart per voice freed, oldest waiting source first. The entry is
    // taken out before play: a source that again finds no voice is appended
    // anew and so ends at the back; one that refuses at once leaves the queue.
    const std::size_t restarts = std::min<std::size_t>(static_cast<std::size_t>(freed), m_waitingQueue.size());
    for (std::size_t i = 0; i < restarts && !m_waitingQueue.empty(); ++i) {
        xSoundSource* source = m_waitingQueue.front();
        m_waitingQueue.erase(m_waitingQueue.begin());
        source->play(0);
    }
}

void xALSoundSystem::dropStoppedWaitingSources()
{
    // A source stopped while it waited for a voice is not to be heard: it
    // leaves the queue as a finished source leaves its playing list.
    std::size_t i = 0;
    while (i < m_waitingQueue.size()) {
        xSoundSource* source = m_waitingQueue[i];
        if (static_cast<xALSoundStream*>(source)->stoppedSinceItsPlay()) {
            m_waitingQueue.erase(m_waitingQueue.begin() + static_cast<std::ptrdiff_t>(i));
            retire(source, true);
        } else {
            ++i;
        }
    }
}

void xALSoundSystem::updateMusicSequences(int elapsedMs)
{
    const std::size_t count = m_musicSequences.size();
    for (std::size_t i = 0; i < count && i < m_musicSequences.size(); ++i)
        m_musicSequences[i]->update(elapsedMs);
}

int xALSoundSystem::updatePlayingList(SourceList& list, int elapsedMs)
{
    int removed = 0;
    std::size_t p = 0;
    while (p < list.size()) {
        xALSoundStream* source = static_cast<xALSoundStream*>(list[p]);
        source->update(elapsedMs);
        // What retires a source comes from its own flags (state() reports them
        // before asking OpenAL anything), so the tick asks OpenAL nothing
        // beyond what the source's update already asked. A stopped auto-delete
        // source is done with, as a finished one is.
        const bool stoppedForGood = source->stoppedBeforeItsEnd() && source->isAutoDelete();
        if (source->notOpened() || source->finished() || stoppedForGood) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(p));
            if (retire(source, !source->notOpened()))
                ++removed;
        } else {
            ++p;
        }
    }
    return removed;
}

bool xALSoundSystem::retire(xSoundSource* source, bool mayDelete)
{
    const bool destroy = mayDelete && source->isAutoDelete();
    // The close of a stopped source still fading out hands its voice to
    // m_leaving, where the fade plays to its end; that voice is counted when
    // it is free (finishDue).
    const bool fadeGoesOn = destroy && static_cast<xALSoundStream*>(source)->fadingOut();
    if (!fadeGoesOn)
        releaseVoice(source);
    if (destroy)
        destroySourceLocked(source);
    else
        addToStoppedQueue(source);
    return !fadeGoesOn;
}

bool xALSoundSystem::freeAStoppedVoiceLocked(const xSoundSource* needy)
{
    xALSoundStream* oldest = nullptr;
    for (SourceList* list : {&m_streamedPlaying, &m_staticPlaying}) {
        for (xSoundSource* listed : *list) {
            auto* source = static_cast<xALSoundStream*>(listed);
            // An auto-delete one gives its voice back at the next tick anyway.
            if (source != needy && source->holdsIdleVoice() && !source->isAutoDelete() &&
                source->voice() != m_musicALSource && (oldest == nullptr || source->stopOrder() < oldest->stopOrder()))
                oldest = source;
        }
    }
    if (oldest == nullptr)
        return false;
    // It plays again with a voice of its own, as a waiting source would.
    releaseVoice(oldest);
    leavePlayingListLocked(oldest);
    return true;
}

int xALSoundSystem::getNumOfMixerChannel()
{
    SoundLockGuard guard(g_soundLock);
    return kMixerChannels;
}

} // namespace VeltoSound
} // namespace VeltoFX
