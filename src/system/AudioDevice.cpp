// Counted opening and closing of the shared audio device.
#include "system/AudioDevice.h"

#include "platform/ALCheck.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

#include <atomic>
#include <mutex>

namespace VeltoFX {
namespace VeltoSound {

namespace {
std::mutex g_deviceMutex;
int g_deviceUsers = 0;
bool g_deviceOpen = false;
// The open device when it can report a disconnection, else null. Atomic: the
// ticks of every system read it without the mutex.
std::atomic<ALCdevice*> g_watchedDevice{nullptr};

ALCdevice* deviceThatReportsLoss()
{
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice* device = context != nullptr ? alcGetContextsDevice(context) : nullptr;
    if (device == nullptr || alcIsExtensionPresent(device, "ALC_EXT_disconnect") != ALC_TRUE)
        return nullptr;
    return device;
}
} // namespace

bool acquireAudioDevice()
{
    std::lock_guard<std::mutex> guard(g_deviceMutex);
    ++g_deviceUsers;
    // A device that could not be opened for an earlier system is tried again.
    if (!g_deviceOpen) {
        g_deviceOpen = alutInit(nullptr, nullptr) == AL_TRUE;
        if (g_deviceOpen)
            g_watchedDevice.store(deviceThatReportsLoss(), std::memory_order_release);
    }
    return g_deviceOpen;
}

void releaseAudioDevice()
{
    std::lock_guard<std::mutex> guard(g_deviceMutex);
    if (g_deviceUsers == 0)
        return;
    if (--g_deviceUsers == 0 && g_deviceOpen) {
        // Else a refused call (no voice left) would keep the device and its
        // context open for the rest of the process.
        clearPendingAlErrors();
        g_watchedDevice.store(nullptr, std::memory_order_release);
        alutExit();
        g_deviceOpen = false;
    }
}

bool audioDeviceConnected()
{
    ALCdevice* device = g_watchedDevice.load(std::memory_order_acquire);
    if (device == nullptr)
        return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

} // namespace VeltoSound
} // namespace VeltoFX
