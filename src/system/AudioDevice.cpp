// Counted opening and closing of the shared audio device, and its
// replacement when the output goes away.
#include "system/AudioDevice.h"

#include "platform/ALCheck.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

namespace {
std::shared_mutex g_deviceMutex;
std::vector<DeviceUser*> g_deviceUsers;
bool g_deviceOpen = false;
unsigned long g_deviceGeneration = 0;
// The open device when it can report a disconnection, else null. Atomic: the
// ticks of every system read it without the mutex.
std::atomic<ALCdevice*> g_watchedDevice{nullptr};
// OpenAL Soft's backend that plays nothing. A reopen that finds only it has
// not found an output: sound would be thrown away as if it had been heard.
const char kSilentDeviceName[] = "No Output";

ALCdevice* currentDevice()
{
    ALCcontext* context = alcGetCurrentContext();
    return context != nullptr ? alcGetContextsDevice(context) : nullptr;
}

void watchCurrentDevice()
{
    ALCdevice* device = currentDevice();
    if (device != nullptr && alcIsExtensionPresent(device, "ALC_EXT_disconnect") != ALC_TRUE)
        device = nullptr;
    g_watchedDevice.store(device, std::memory_order_release);
}

bool isSilentDevice(ALCdevice* device)
{
    const ALCchar* name = device != nullptr ? alcGetString(device, ALC_DEVICE_SPECIFIER) : nullptr;
    return name != nullptr && std::strcmp(name, kSilentDeviceName) == 0;
}
} // namespace

bool acquireAudioDevice(DeviceUser* user)
{
    std::lock_guard<std::shared_mutex> guard(g_deviceMutex);
    g_deviceUsers.push_back(user);
    // A device that could not be opened for an earlier system is tried again.
    if (!g_deviceOpen) {
        g_deviceOpen = alutInit(nullptr, nullptr) == AL_TRUE;
        ++g_deviceGeneration;
        if (g_deviceOpen)
            watchCurrentDevice();
    }
    return g_deviceOpen;
}

void releaseAudioDevice(DeviceUser* user)
{
    std::lock_guard<std::shared_mutex> guard(g_deviceMutex);
    const auto it = std::find(g_deviceUsers.begin(), g_deviceUsers.end(), user);
    if (it == g_deviceUsers.end())
        return;
    g_deviceUsers.erase(it);
    if (g_deviceUsers.empty() && g_deviceOpen) {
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

long long audioDeviceClockNs()
{
    ALCdevice* device = currentDevice();
    if (device == nullptr || alcIsExtensionPresent(device, "ALC_SOFT_device_clock") != ALC_TRUE)
        return -1;
    auto get = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device, "alcGetInteger64vSOFT"));
    if (get == nullptr)
        return -1;
    ALCint64SOFT clock = -1;
    get(device, ALC_DEVICE_CLOCK_SOFT, 1, &clock);
    return clock;
}

bool reopenAudioDevice()
{
    std::lock_guard<std::shared_mutex> guard(g_deviceMutex);
    if (g_deviceUsers.empty())
        return false;
    if (g_deviceOpen) {
        // Look for an output before letting go of the lost one, so that a
        // failed attempt leaves every object (and every name) as it was.
        const bool wasSilent = isSilentDevice(currentDevice());
        ALCdevice* probe = alcOpenDevice(nullptr);
        if (probe == nullptr)
            return false;
        const bool found = wasSilent || !isSilentDevice(probe);
        alcCloseDevice(probe);
        if (!found)
            return false;
        for (DeviceUser* user : g_deviceUsers)
            user->deviceGoingLocked();
        clearPendingAlErrors();
        g_watchedDevice.store(nullptr, std::memory_order_release);
        alutExit();
        g_deviceOpen = false;
    }
    // The output can vanish again between the look and the opening: the users
    // then stay without objects, and the next call tries again.
    g_deviceOpen = alutInit(nullptr, nullptr) == AL_TRUE;
    ++g_deviceGeneration;
    if (!g_deviceOpen)
        return false;
    watchCurrentDevice();
    for (DeviceUser* user : g_deviceUsers)
        user->deviceBackLocked();
    return true;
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
