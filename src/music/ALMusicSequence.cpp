// Placeholder until the music sequence lands: keeps its list, plays nothing.
#include "music/ALMusicSequence.h"

#include "system/SoundLock.h"

#include <algorithm>

namespace VeltoFX {
namespace VeltoSound {

xALMusicSequence::xALMusicSequence(xSoundFXSystem* system) : m_system(system) {}
xALMusicSequence::~xALMusicSequence() = default;

void xALMusicSequence::addSource(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    m_tracks.push_back(source);
}
void xALMusicSequence::removeSourceByName(const char*) {}
void xALMusicSequence::removeSource(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    m_tracks.erase(std::remove(m_tracks.begin(), m_tracks.end(), source), m_tracks.end());
}
void xALMusicSequence::setTrackInterval(int ms) { m_trackInterval = ms; }
void xALMusicSequence::removeAllSources() { m_tracks.clear(); }
void xALMusicSequence::update(int) {}
void xALMusicSequence::stop() {}
void xALMusicSequence::pause() {}
void xALMusicSequence::resume() {}
void xALMusicSequence::play() {}
void xALMusicSequence::setLoopMode(bool on) { m_loopMode = on; }
bool xALMusicSequence::isLoopMode() { return m_loopMode; }
void xALMusicSequence::setVerbose(bool on) { m_verbose = on; }
bool xALMusicSequence::next() { return false; }
bool xALMusicSequence::previous() { return false; }
bool xALMusicSequence::loadPlaylist(std::istream&) { return true; }
bool xALMusicSequence::dump(std::ostream&) { return true; }

} // namespace VeltoSound
} // namespace VeltoFX
