// The output going away and coming back: the tick's one look at the device,
// the search for a new output while it is gone, and the restoration of every
// source onto the new device.
#include "system/ALSoundSystem.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"
#include "music/ALMusicSequence.h"
#include "source/ALSoundStream.h"
#include "system/AudioDevice.h"
#include "system/SoundLock.h"

#include <AL/al.h>

#include <algorithm>
#include <unordered_set>

namespace VeltoFX {
namespace VeltoSound {

namespace {
// The query costs about what one voice's state query does. A loss stops every
// voice, and a source asks before its voice's stop counts, so most losses are
// noticed at once; this look is for what no voice shows (a pause running
// down, a voice not yet heard). Ticks that report no time count as well.
constexpr int kConnectedCheckMs = 100;
constexpr int kConnectedCheckTicks = 16;
} // namespace

bool xALSoundSystem::deviceStillConnectedLocked()
{
    if (m_deviceLost)
        return false;
    m_uncheckedMs = 0;
    m_uncheckedTicks = 0;
    m_askDeviceNext = false;
    // Another system may have found it gone already.
    if (!outputLost() && audioDeviceConnected())
        return true;
    // OpenAL has stopped every voice and mixes nothing more. Music is held
    // from here on: no pass of it ends, no pause of it runs down, no stream
    // of it is decoded ahead, so that what was not heard is not reported as
    // played; effects keep their time (advanceUnheardEffectsLocked). A new
    // output is looked for between ticks, off the lock.
    m_deviceLost = true;
    noteOutputLost();
    return false;
}

bool xALSoundSystem::deviceConnectedLocked(int elapsedMs)
{
    if (m_deviceLost)
        return false;
    if (elapsedMs > 0)
        m_uncheckedMs = std::min(m_uncheckedMs + elapsedMs, kConnectedCheckMs);
    m_uncheckedTicks = std::min(m_uncheckedTicks + 1, kConnectedCheckTicks);
    if (!m_askDeviceNext && m_uncheckedMs < kConnectedCheckMs && m_uncheckedTicks < kConnectedCheckTicks)
        return true;
    if (!deviceStillConnectedLocked())
        return false;
    settleOutputLocked();
    return true;
}

void xALSoundSystem::advanceUnheardEffectsLocked(int elapsedMs)
{
    // Music waits for the output: a music source, and whatever a sequence
    // plays. An effect keeps its time, so that the effects fired meanwhile
    // do not all start together when sound is back.
    std::unordered_set<const xSoundSource*> tracks;
    for (xMusicSequence* sequence : m_musicSequences)
        for (xSoundSource* track : static_cast<xALMusicSequence*>(sequence)->tracks())
            tracks.insert(track);
    for (SourceList* list : {&m_streamedPlaying, &m_staticPlaying}) {
        std::size_t p = 0;
        while (p < list->size()) {
            auto* source = static_cast<xALSoundStream*>((*list)[p]);
            if ((source->type() & SOURCE_MUSIC) != 0 || tracks.count(source) != 0) {
                ++p;
                continue;
            }
            source->advanceUnheardLocked(elapsedMs);
            if (source->finished() || (source->stoppedBeforeItsEnd() && source->isAutoDelete())) {
                list->erase(list->begin() + static_cast<std::ptrdiff_t>(p));
                retire(source, true);
            } else {
                ++p;
            }
        }
    }
}

void xALSoundSystem::followOutputBetweenTicks()
{
    if (lookForOutput()) {
        SoundLockGuard guard(g_soundLock);
        swapInOutputLocked();
    }
}

void xALSoundSystem::deviceGoingLocked()
{
    // Voices fading out a sound that left them: their fade is cut with the device.
    m_leaving.finishAll();
    for (xALSoundStream* source : m_sources)
        source->deviceGoingLocked();
    m_stranded.forgetAll();
    m_musicALSource = 0;
    m_deviceLost = true;
}

void xALSoundSystem::deviceBackLocked()
{
    m_deviceLost = false;
    if (m_closing)
        return;
    ALuint music = 0;
    alGenSources(1, &music);
    m_musicALSource = music;
    VS_AL(alListenerfv(AL_POSITION, &m_listener[0]));
    VS_AL(alListenerfv(AL_ORIENTATION, &m_listener[3]));
    VS_AL(alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f));
    VS_AL(alListenerf(AL_GAIN, static_cast<float>(m_masterVolume / 100.0)));
    applySpaceLocked();
    // Every source the system made, whatever it is doing: the stopped ones get
    // their sound back for a later play, the heard ones go on.
    for (xALSoundStream* source : m_sources)
        source->deviceBackLocked();
    ++m_deviceChanges;
}

} // namespace VeltoSound
} // namespace VeltoFX
