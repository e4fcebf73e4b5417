// Creating and unregistering music sequences; the tick advances every
// registered one.
#include "system/ALSoundSystem.h"

#include "music/ALMusicSequence.h"
#include "system/SoundLock.h"

#include <algorithm>
#include <new>

namespace VeltoFX {
namespace VeltoSound {

xMusicSequence* xALSoundSystem::createMusicSequence()
{
    SoundLockGuard guard(g_soundLock);
    try {
        auto* sequence = new xALMusicSequence(this);
        try {
            m_musicSequences.push_back(sequence);
        } catch (const std::bad_alloc&) {
            delete sequence;
            return nullptr;
        }
        return sequence;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void xALSoundSystem::removeMusicSequence(xMusicSequence* sequence)
{
    SoundLockGuard guard(g_soundLock);
    auto it = std::find(m_musicSequences.begin(), m_musicSequences.end(), sequence);
    if (it == m_musicSequences.end())
        return;
    // No tick reaches it from now on: its next track must not take a voice over.
    static_cast<xALMusicSequence*>(sequence)->cancelHandoffLocked();
    m_musicSequences.erase(it);
}

} // namespace VeltoSound
} // namespace VeltoFX
