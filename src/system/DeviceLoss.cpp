// The output going away and coming back: the tick's one look at the device,
// and what the system does while the device is gone.
#include "system/ALSoundSystem.h"

#include "platform/Platform.h"
#include "system/AudioDevice.h"

namespace VeltoFX {
namespace VeltoSound {

namespace {
const char kDeviceLostMessage[] = "VeltoSound: the audio device was lost; sound is held until it is back\n";
} // namespace

bool xALSoundSystem::deviceConnectedLocked()
{
    const bool connected = audioDeviceConnected();
    if (connected || m_deviceLost)
        return connected;
    // OpenAL has stopped every voice and mixes nothing more. Nothing is
    // advanced from here on: no pass ends, no pause runs down, no stream is
    // decoded ahead, so that what was not heard is not reported as played.
    m_deviceLost = true;
    platform::debugOutput(kDeviceLostMessage);
    return false;
}

} // namespace VeltoSound
} // namespace VeltoFX
