// Creating, registering, finding and destroying sources; the background music.
#include "system/ALSoundSystem.h"

#include "music/ALMusicSequence.h"
#include "platform/ALCheck.h"
#include "source/OggStreamSource.h"
#include "source/WavStaticSource.h"
#include "system/SoundLock.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// Names are handled in a work buffer of this size, terminator included.
constexpr std::size_t kNameBuffer = 128;

xALSoundSource* al(xSoundSource* source)
{
    return static_cast<xALSoundSource*>(source);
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

    // ".oga" is the registered extension of Ogg audio (sound themes use it).
    if (std::strstr(lower, ".ogg") != nullptr || std::strstr(lower, ".oga") != nullptr)
        type |= SOURCE_STREAMED;
    else if (std::strstr(lower, ".wav") != nullptr)
        type &= ~SOURCE_STREAMED;
    else
        return nullptr;

    if (xSoundSource* reused = reuseStoppedSource(lower, type))
        return reused;

    xALSoundSource* source = nullptr;
    try {
        if (type & SOURCE_STREAMED)
            source = new xALOggStreamSource(this);
        else
            source = new xALWavStaticSource(this);
        source->m_type = type;
        source->m_name.assign(lower, length);
        if (manage)
            manageSoundSource(source);
    } catch (const std::bad_alloc&) {
        if (source != nullptr) {
            forgetSource(source);
            delete source;
        }
        return nullptr;
    }
    source->setVolume((type & SOURCE_MUSIC) ? m_musicVolume : m_fxVolume);
    return source;
}

xSoundSource* xALSoundSystem::reuseStoppedSource(const char* lowerName, int type)
{
    for (auto it = m_stoppedQueue.begin(); it != m_stoppedQueue.end(); ++it) {
        xSoundSource* source = *it;
        if (source->type() == type && sameName(source, lowerName)) {
            m_stoppedQueue.erase(it);
            return source;
        }
    }
    return nullptr;
}

bool xALSoundSystem::destorySource(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    if (source == nullptr)
        return true;
    source->close();
    releaseVoice(source);
    delete source;
    // Only pointer comparisons from here on: the source is gone.
    forgetSource(source);
    return true;
}

void xALSoundSystem::releaseVoice(xSoundSource* source)
{
    xALSoundSource* s = al(source);
    if (s->m_source == 0)
        return;
    if (s->m_source == m_musicALSource) {
        // The music voice stays the system's: silence it and keep it set aside,
        // so that its name is never handed out to another source.
        VS_AL(alSourceStop(s->m_source));
        VS_AL(alSourcei(s->m_source, AL_BUFFER, 0));
    } else if (alIsSource(s->m_source)) {
        VS_AL(alDeleteSources(1, &s->m_source));
    }
    s->m_source = 0;
}

void xALSoundSystem::forgetSource(xSoundSource* source)
{
    eraseAll(m_stoppedQueue, source);
    eraseAll(m_streamedPlaying, source);
    eraseAll(m_staticPlaying, source);
    eraseAll(m_waitingQueue, source);
    if (m_backgroundMusic == source)
        m_backgroundMusic = nullptr;
    for (xMusicSequence* sequence : m_musicSequences)
        sequence->removeSource(source);
}

void xALSoundSystem::manageSoundSource(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    if (source == nullptr || source == m_backgroundMusic)
        return;
    const ALuint voice = al(source)->m_source;
    if (voice != 0 && alIsSource(voice))
        addToPlayingList(source);
    else
        addToStoppedQueue(source);
}

void xALSoundSystem::unmanageSoundSource(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    if (eraseFirst(m_stoppedQueue, source))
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
    for (SourceList* list : {&m_stoppedQueue, &m_streamedPlaying, &m_staticPlaying}) {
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
    xALSoundSource* s = al(source);
    // The source may already play on the music voice (set twice); that voice is
    // about to be replaced and must not be deleted a second time below, where
    // OpenAL may already have handed its name out again.
    const ALuint ownVoice = (s->m_source == m_musicALSource) ? 0 : s->m_source;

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
        al(m_backgroundMusic)->m_source = 0;
    // The music is advanced by a step of its own and never retired: it must not
    // also sit in a list, where the tick would advance it twice per tick and
    // could delete its voice.
    eraseAll(m_stoppedQueue, source);
    eraseAll(m_streamedPlaying, source);
    eraseAll(m_staticPlaying, source);
    eraseAll(m_waitingQueue, source);
    s->m_source = m_musicALSource;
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
    return eraseFirst(m_stoppedQueue, source) ? source : nullptr;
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
    SoundLockGuard guard(g_soundLock);
    if (source != m_backgroundMusic && !contains(m_stoppedQueue, source))
        m_stoppedQueue.push_back(source);
}

} // namespace VeltoSound
} // namespace VeltoFX
