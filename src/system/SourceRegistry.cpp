// Creating, registering, finding and destroying sources; the background music.
#include "system/ALSoundSystem.h"

#include "music/ALMusicSequence.h"
#include "music/TrackHandoff.h"
#include "platform/ALCheck.h"
#include "source/ALSoundStream.h"
#include "source/OggStreamSource.h"
#include "source/WavStaticSource.h"
#include "source/decoders/Decoder.h"
#include "system/SoundLock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// Names are handled in a work buffer of this size, terminator included.
constexpr std::size_t kNameBuffer = 128;

xALSoundStream* al(xSoundSource* source)
{
    return static_cast<xALSoundStream*>(source);
}

bool contains(const xALSoundSystem::SourceList& list, const xSoundSource* source)
{
    return std::find(list.begin(), list.end(), source) != list.end();
}

void eraseAll(xALSoundSystem::SourceList& list, const xSoundSource* source)
{
    list.erase(std::remove(list.begin(), list.end(), source), list.end());
}

bool eraseFirst(xALSoundSystem::SourceList& list, const xSoundSource* source)
{
    auto it = std::find(list.begin(), list.end(), source);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

bool sameName(xSoundSource* source, const char* name)
{
    return std::strcmp(source->name(), name) == 0;
}

} // namespace

xSoundSource* xALSoundSystem::createSoundSource(const char* name, int type, bool manage)
{
    SoundLockGuard guard(g_soundLock);
    if (name == nullptr)
        return nullptr;
    const std::size_t length = strnlen(name, kNameBuffer);
    if (length >= kNameBuffer)
        return nullptr;  // would not fit the work buffer with its terminator
    char lower[kNameBuffer];
    for (std::size_t i = 0; i <= length; ++i) {
        const char c = name[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }

    // The name decides that a source streams (the decoders' table says which
    // names do); its content, later, the decoder.
    if (nameMakesStream(lower))
        type |= SOURCE_STREAMED;
    else if (std::strstr(lower, ".wav") != nullptr)
        type &= ~SOURCE_STREAMED;
    else
        return nullptr;

    if (xSoundSource* reused = reuseStoppedSource(lower, type)) {
        // The caller says who owns it from now on: a host that asked for its
        // own source must not see the system delete it.
        setManagedLocked(reused, manage);
        return reused;
    }

    xALSoundStream* source = nullptr;
    try {
        if (type & SOURCE_STREAMED)
            source = new xALOggStreamSource(this);
        else
            source = new xALWavStaticSource(this);
        source->setNameAndType(std::string(lower, length), type);
        if (manage)
            manageSoundSource(source);
    } catch (const std::bad_alloc&) {
        delete source;  // leaves every list it had joined
        return nullptr;
    }
    source->setVolume((type & SOURCE_MUSIC) ? m_musicVolume : m_fxVolume);
    return source;
}

xSoundSource* xALSoundSystem::reuseStoppedSource(const char* lowerName, int type)
{
    auto entry = m_stoppedByName.find(lowerName);
    if (entry == m_stoppedByName.end())
        return nullptr;
    // The name's sources in queue order: the first of the type is the one a
    // walk of the queue would have found.
    for (xSoundSource* source : entry->second) {
        if (source->type() == type) {
            eraseStopped(source);
            return source;
        }
    }
    return nullptr;
}

void xALSoundSystem::appendStopped(xSoundSource* source)
{
    m_stoppedQueue.push_back(source);
    m_stoppedByName[source->name()].push_back(source);
}

bool xALSoundSystem::eraseStopped(const xSoundSource* source)
{
    if (!eraseFirst(m_stoppedQueue, source))
        return false;
    auto entry = m_stoppedByName.find(const_cast<xSoundSource*>(source)->name());
    if (entry != m_stoppedByName.end()) {
        eraseFirst(entry->second, source);
        if (entry->second.empty())
            m_stoppedByName.erase(entry);
    }
    return true;
}

void xALSoundSystem::eraseStoppedByName(const char* name)
{
    m_stoppedQueue.erase(std::remove_if(m_stoppedQueue.begin(), m_stoppedQueue.end(),
                                        [name](xSoundSource* s) { return sameName(s, name); }),
                         m_stoppedQueue.end());
    m_stoppedByName.erase(name);
}

bool xALSoundSystem::destorySource(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    if (source == nullptr)
        return true;
    destroySourceLocked(source);
    return true;
}

void xALSoundSystem::destroySourceLocked(xSoundSource* source)
{
    // close lets a sound being heard fade out on its voice; the destructor then
    // forgets the source everywhere and gives up what voice is left.
    source->close();
    delete source;
}

void xALSoundSystem::adoptSourceLocked(xALSoundStream* source)
{
    m_sources.insert(source);
}

void xALSoundSystem::forgetSourceLocked(xALSoundStream* source)
{
    m_sources.erase(source);
    m_managed.erase(source);
    eraseFromLists(source);
    if (m_backgroundMusic == source)
        m_backgroundMusic = nullptr;
    for (xMusicSequence* sequence : m_musicSequences)
        sequence->removeSource(source);
}

void xALSoundSystem::leavePlayingListLocked(xSoundSource* source)
{
    if (eraseFirst(m_streamedPlaying, source) || eraseFirst(m_staticPlaying, source))
        addToStoppedQueue(source);
}

void xALSoundSystem::eraseFromLists(const xSoundSource* source)
{
    while (eraseStopped(source)) {
    }
    eraseAll(m_streamedPlaying, source);
    eraseAll(m_staticPlaying, source);
    eraseAll(m_waitingQueue, source);
}

void xALSoundSystem::releaseVoice(xSoundSource* source)
{
    al(source)->dropVoiceLocked();
}

unsigned int xALSoundSystem::musicVoiceFor(const xSoundSource* source) const
{
    if (source == nullptr || source != m_backgroundMusic || m_musicALSource == 0 || !alIsSource(m_musicALSource))
        return 0;
    return m_musicALSource;
}

void xALSoundSystem::takeLeavingVoiceLocked(const FadingVoice& leaving)
{
    m_leaving.add(leaving);
}

void xALSoundSystem::setManagedLocked(xSoundSource* source, bool managed)
{
    if (managed)
        m_managed.insert(source);
    else
        m_managed.erase(source);
}

void xALSoundSystem::manageSoundSource(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    if (source == nullptr || source == m_backgroundMusic)
        return;
    setManagedLocked(source, true);
    const ALuint voice = al(source)->voice();
    if (voice != 0 && alIsSource(voice))
        addToPlayingList(source);
    else
        addToStoppedQueue(source);
}

void xALSoundSystem::unmanageSoundSource(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    // Out of the playing list no tick hands its voice on: a playlist's next
    // track must not wait behind it there.
    if (source != nullptr && al(source)->handoff() != nullptr)
        al(source)->handoff()->cancelLocked();
    setManagedLocked(source, false);
    if (eraseStopped(source))
        return;
    if (eraseFirst(m_streamedPlaying, source))
        return;
    eraseFirst(m_staticPlaying, source);
}

void xALSoundSystem::unmanageSoundSourceByName(const char* name)
{
    SoundLockGuard guard(g_soundLock);
    if (name == nullptr)
        return;
    for (SourceList* list : {&m_stoppedQueue, &m_streamedPlaying, &m_staticPlaying})
        for (xSoundSource* source : *list)
            if (sameName(source, name)) {
                setManagedLocked(source, false);
                if (al(source)->handoff() != nullptr)
                    al(source)->handoff()->cancelLocked();
            }
    eraseStoppedByName(name);
    for (SourceList* list : {&m_streamedPlaying, &m_staticPlaying}) {
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [name](xSoundSource* s) { return sameName(s, name); }),
                    list->end());
    }
}

int xALSoundSystem::findSoundSources(const char* name, std::vector<xSoundSource*>& result)
{
    SoundLockGuard guard(g_soundLock);
    if (name == nullptr)
        return 0;
    int found = 0;
    for (SourceList* list : {&m_stoppedQueue, &m_streamedPlaying, &m_staticPlaying}) {
        for (xSoundSource* source : *list) {
            if (sameName(source, name)) {
                result.push_back(source);
                ++found;
            }
        }
    }
    return found;
}

bool xALSoundSystem::setBackgroundMusic(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    if (source == nullptr)
        return false;
    xALSoundStream* s = al(source);
    // The source may already play on the music voice (set twice); that voice is
    // about to be replaced and must not be deleted a second time below, where
    // OpenAL may already have handed its name out again.
    const ALuint ownVoice = (s->voice() == m_musicALSource) ? 0 : s->voice();

    m_leaving.finishVoice(m_musicALSource);
    if (m_musicALSource != 0 && alIsSource(m_musicALSource))
        VS_AL(alDeleteSources(1, &m_musicALSource));
    ALuint voice = 0;
    alGenSources(1, &voice);
    m_musicALSource = voice;
    if (voice == 0 || !alIsSource(voice))
        return false;

    if (ownVoice != 0 && alIsSource(ownVoice)) {
        ALuint doomed = ownVoice;
        VS_AL(alDeleteSources(1, &doomed));
    }
    // The previous music's voice is gone: it must not keep the stale name,
    // which OpenAL may hand to another source.
    if (m_backgroundMusic != nullptr && m_backgroundMusic != source)
        al(m_backgroundMusic)->setVoiceLocked(0);
    // The music is advanced by a step of its own and never retired: it must not
    // also sit in a list, where the tick would advance it twice per tick and
    // could delete its voice.
    eraseFromLists(source);
    s->setVoiceLocked(m_musicALSource);
    m_backgroundMusic = source;
    return true;
}

xSoundSource* xALSoundSystem::getBackgroundMusic()
{
    SoundLockGuard guard(g_soundLock);
    return m_backgroundMusic;
}

xSoundSource* xALSoundSystem::createBackgroundMusic(const char* name, int type)
{
    xSoundSource* source = createSoundSource(name, type, false);
    if (source != nullptr)
        setBackgroundMusic(source);
    return source;
}

xSoundSource* xALSoundSystem::takeFromStoppedQueue(xSoundSource* source)
{
    return eraseStopped(source) ? source : nullptr;
}

void xALSoundSystem::addToPlayingList(xSoundSource* source)
{
    if (source == m_backgroundMusic)
        return;
    SourceList& list = (source->type() & SOURCE_STREAMED) ? m_streamedPlaying : m_staticPlaying;
    if (!contains(list, source))
        list.push_back(source);
    eraseFirst(m_waitingQueue, source);
}

void xALSoundSystem::addToWaitingQueue(xSoundSource* source)
{
    if (!contains(m_waitingQueue, source))
        m_waitingQueue.push_back(source);
}

void xALSoundSystem::addToStoppedQueue(xSoundSource* source)
{
    if (source == m_backgroundMusic || !isManagedLocked(source))
        return;
    // The index says whether it is there without a walk of the queue.
    auto entry = m_stoppedByName.find(source->name());
    if (entry == m_stoppedByName.end() || !contains(entry->second, source))
        appendStopped(source);
}

} // namespace VeltoSound
} // namespace VeltoFX
