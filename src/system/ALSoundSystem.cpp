// Construction, destruction, shutdown, the lock and the update-thread controls.
#include "system/ALSoundSystem.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"
#include "music/ALMusicSequence.h"
#include "source/ALSoundStream.h"
#include "source/OggStreamSource.h"
#include "system/AudioDevice.h"
#include "system/SoundLock.h"

#include <AL/alc.h>

#include <unordered_set>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

xALSoundSystem::xALSoundSystem(bool multiThread) : m_decoder(xALOggStreamSource::STREAM_CHUNK_BYTES)
{
    m_audioAcquired = true;
    // Events from now on are this system's to read.
    m_outputEvents = outputEventCursor();
    acquireAudioDevice(this);

    // Without a device the queries below leave the defaults in place.
    alGetListenerfv(AL_POSITION, &m_listener[0]);
    alGetListenerfv(AL_ORIENTATION, &m_listener[3]);

    ALuint music = 0;
    alGenSources(1, &music);
    m_musicALSource = music;

    // OpenAL Soft ramps a change of gain over one mixing period: ask the device
    // how often it mixes rather than guess.
    if (ALCcontext* context = alcGetCurrentContext()) {
        ALCint refresh = 0;
        alcGetIntegerv(alcGetContextsDevice(context), ALC_REFRESH, 1, &refresh);
        if (refresh > 0)
            m_fadeMs = 2 * ((1000 + refresh - 1) / refresh) + 2;
    }
    // A play asks for its first chunk: the library's thread decodes it now.
    m_decoder.setWake([this] { m_updateThread.wake(); });

    if (multiThread && startThread())
        platform::sleepMilliseconds(200);
}

xALSoundSystem::~xALSoundSystem()
{
    xALSoundSystem::shutdown();
    {
        SoundLockGuard guard(g_soundLock);
        // Another system may still move the shared device to a new output
        // before this one lets go of it: nothing is to be made for this one.
        m_closing = true;
        // An auto-delete source still waiting for a voice was given up by its
        // host when it played: no one else can delete it. Every other waiting
        // source stays the host's, as shutdown left it.
        for (std::size_t i = 0; i < m_waitingQueue.size();) {
            xSoundSource* source = m_waitingQueue[i];
            if (source == m_backgroundMusic || !source->isAutoDelete()) {
                ++i;
                continue;
            }
            m_waitingQueue.erase(m_waitingQueue.begin() + static_cast<std::ptrdiff_t>(i));
            destroySourceLocked(source);
        }
        // What the host still owns outlives the system: detached, it keeps no
        // voice and no pointer back here, and may be deleted later.
        const std::vector<xALSoundStream*> owned(m_sources.begin(), m_sources.end());
        for (xALSoundStream* source : owned) {
            source->close();
            source->detachFromSystemLocked();
        }
        m_sources.clear();
        m_leaving.finishAll();
        m_stranded.tidy();
        m_stranded.forgetAll();
        for (xMusicSequence* sequence : m_musicSequences)
            static_cast<xALMusicSequence*>(sequence)->detachFromSystemLocked();
        m_musicSequences.clear();
        m_waitingQueue.clear();
        m_stoppedByName.clear();
        m_backgroundMusic = nullptr;
        // The voice set aside for the music belongs to the system; the context
        // may outlive it when another system still uses the device.
        if (m_musicALSource != 0 && alIsSource(m_musicALSource))
            VS_AL(alDeleteSources(1, &m_musicALSource));
        m_musicALSource = 0;
    }
    if (m_audioAcquired)
        releaseAudioDevice(this);
}

void xALSoundSystem::lock()
{
    g_soundLock.lock();
}

void xALSoundSystem::unlock()
{
    g_soundLock.unlock();
}

void xALSoundSystem::shutdown()
{
    SoundLockGuard guard(g_soundLock);
    // Safe under the lock: the thread waits for it in short slices and sees
    // the stop request between them, so it is never stopped inside a tick.
    m_updateThread.stop();
    shutdownSources();
}

void xALSoundSystem::shutdownSources()
{
    // What the system owns in its stopped queue and playing lists goes: the
    // sources it manages, and the auto-delete ones that play, which it would
    // have deleted when they finished. Each is closed before it is deleted,
    // so that no buffer, decoder or file stays allocated. The host's own
    // sources and the background music stay the host's: the playing ones are
    // cut and leave the lists. A source waiting for a voice is never deleted:
    // the host may hold it (its play returned false) and call it after a
    // startThread; it stays in the queue.
    // Shutting down cuts every sound at once: nothing is left to fade.
    const std::unordered_set<const xSoundSource*> waiting(m_waitingQueue.begin(), m_waitingQueue.end());
    std::vector<xSoundSource*> doomed;
    std::unordered_set<const xSoundSource*> seen, doomedSet;
    auto consider = [&](xSoundSource* source, bool plays) {
        if (source == nullptr || source == m_backgroundMusic || waiting.count(source) != 0 ||
            !seen.insert(source).second)
            return;
        if (isManagedLocked(source) || (plays && source->isAutoDelete())) {
            doomed.push_back(source);
            doomedSet.insert(source);
        }
    };
    for (SourceList* list : {&m_stoppedQueue, &m_streamedPlaying, &m_staticPlaying})
        for (xSoundSource* source : *list)
            consider(source, list != &m_stoppedQueue);
    for (xALSoundStream* source : m_sources)
        consider(source, false);  // managed, in no list (handed out again)

    for (SourceList* list : {&m_streamedPlaying, &m_staticPlaying}) {
        SourceList sources;
        sources.swap(*list);
        for (xSoundSource* source : sources) {
            if (doomedSet.count(source) != 0)
                continue;
            releaseVoice(source);
            source->stop();
        }
    }
    m_stoppedQueue.clear();
    m_stoppedByName.clear();
    for (xSoundSource* source : doomed)
        destroySourceLocked(source);
    m_leaving.finishAll();
    // The voices they were stranded on are stopped or gone by now.
    m_stranded.tidy();
}

bool xALSoundSystem::startThread()
{
    return m_updateThread.start([this](int elapsedMs) { tickLocked(elapsedMs); },
                                [this] {
                                    const bool decoded =
                                        m_decoder.runPending([this] { return m_updateThread.yieldToTick(); }) > 0;
                                    // A new output is opened here, off the lock, and
                                    // swapped in below.
                                    return lookForOutput() || decoded;
                                },
                                [this] {
                                    swapInOutputLocked();
                                    startDecodedStreamsLocked();
                                });
}

bool xALSoundSystem::suspendThread()
{
    if (!m_updateThread.running())
        return false;
    m_updateThread.suspend();
    return true;
}

bool xALSoundSystem::resumeThread()
{
    if (!m_updateThread.running())
        return false;
    m_updateThread.resume();
    return true;
}

} // namespace VeltoSound
} // namespace VeltoFX
