// The output going away and coming back: the tick's one look at the device,
// the search for a new output while it is gone, and the restoration of every
// source onto the new device.
#include "system/ALSoundSystem.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"
#include "source/ALSoundStream.h"
#include "system/AudioDevice.h"

#include <AL/al.h>

namespace VeltoFX {
namespace VeltoSound {

namespace {
const char kDeviceLostMessage[] = "VeltoSound: the audio device was lost; sound is held until it is back\n";
const char kDeviceBackMessage[] = "VeltoSound: the audio device is back; sound goes on\n";
// How often a new output is looked for while there is none: opening a device
// that is not there costs a few milliseconds of the tick.
constexpr std::uint32_t kReopenIntervalMs = 1000;
} // namespace

bool xALSoundSystem::deviceConnectedLocked()
{
    if (!m_deviceLost) {
        if (audioDeviceConnected())
            return true;
        // OpenAL has stopped every voice and mixes nothing more. Nothing is
        // advanced from here on: no pass ends, no pause runs down, no stream
        // is decoded ahead, so that what was not heard is not reported as
        // played. A new output is looked for at once (a sink removed leaves
        // the server's next default), then about once a second.
        m_deviceLost = true;
        m_nextReopenMs = platform::milliseconds();
        platform::debugOutput(kDeviceLostMessage);
    }
    const std::uint32_t now = platform::milliseconds();
    if (static_cast<std::int32_t>(now - m_nextReopenMs) < 0)
        return false;
    m_nextReopenMs = now + kReopenIntervalMs;
    // On success every system of the process has been restored, this one too.
    return reopenAudioDevice() && !m_deviceLost;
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
    // Every source the system made, whatever it is doing: the stopped ones get
    // their sound back for a later play, the heard ones go on.
    for (xALSoundStream* source : m_sources)
        source->deviceBackLocked();
    ++m_deviceChanges;
    platform::debugOutput(kDeviceBackMessage);
}

} // namespace VeltoSound
} // namespace VeltoFX
