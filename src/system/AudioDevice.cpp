// Counted opening and closing of the shared audio device.
#include "system/AudioDevice.h"

#include "platform/ALCheck.h"

#include <AL/alut.h>

#include <mutex>
#include <shared_mutex>

namespace VeltoFX {
namespace VeltoSound {

namespace {
std::shared_mutex g_deviceMutex;
int g_deviceUsers = 0;
bool g_deviceOpen = false;
unsigned long g_deviceGeneration = 0;
} // namespace

bool acquireAudioDevice()
{
    std::lock_guard<std::shared_mutex> guard(g_deviceMutex);
    ++g_deviceUsers;
    // A device that could not be opened for an earlier system is tried again.
    if (!g_deviceOpen) {
        g_deviceOpen = alutInit(nullptr, nullptr) == AL_TRUE;
        ++g_deviceGeneration;
    }
    return g_deviceOpen;
}

void releaseAudioDevice()
{
    std::lock_guard<std::shared_mutex> guard(g_deviceMutex);
    if (g_deviceUsers == 0)
        return;
    if (--g_deviceUsers == 0 && g_deviceOpen) {
        // Else a refused call (no voice left) would keep the device and its
        // context open for the rest of the process.
        clearPendingAlErrors();
        alutExit();
        g_deviceOpen = false;
    }
}

AudioDeviceHold::AudioDeviceHold()
{
    g_deviceMutex.lock_shared();
}

AudioDeviceHold::~AudioDeviceHold()
{
    g_deviceMutex.unlock_shared();
}

bool AudioDeviceHold::deviceOpen() const
{
    return g_deviceOpen;
}

unsigned long AudioDeviceHold::generation() const
{
    return g_deviceGeneration;
}

} // namespace VeltoSound
} // namespace VeltoFX
