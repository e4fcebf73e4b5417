// Counted opening and closing of the shared audio device, and its
// replacement when the output goes away.
#include "system/AudioDevice.h"

#include "platform/ALCheck.h"
#include "platform/Platform.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/alut.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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

// The output in use: opened by the audio utility library at first (which
// closes it too), or a replacement opened by lookForOutput. Under
// g_deviceMutex.
ALCdevice* g_device = nullptr;
ALCcontext* g_context = nullptr;
bool g_alutOwnsOutput = false;
// The utility library's output was replaced but stays open, silent, until
// the last user goes: the library closes it only with the current context
// cleared, which no swap under g_soundLock can afford off the lock.
bool g_alutOutputKept = false;

const char kLostMessage[] = "VeltoSound: the audio device was lost; music is held until it is back\n";
const char kBackMessage[] = "VeltoSound: the audio device is back; sound goes on\n";
// A new output lost again within this time of its swap ends the same outage.
constexpr std::uint32_t kSettleMs = 1000;
// The looks for a new output while there is none, after the loss: a server
// restarting is back within the first seconds, and sound with it.
constexpr std::uint32_t kQuickLookMs = 250;
constexpr std::uint32_t kQuickLooksForMs = 3000;
constexpr std::uint32_t kLookMs = 1000;
constexpr std::uint32_t kLooksForMs = 10000;
constexpr std::uint32_t kSlowLookMs = 3000;

// The outage, process-wide: every system shares the device. Under
// g_outageMutex; g_lost and g_unsettled are read without it.
std::mutex g_outageMutex;
std::atomic<bool> g_lost{false};
std::atomic<bool> g_unsettled{false};  // swapped in, its return not said yet
std::atomic<bool> g_retired{false};    // a replaced output waits to be closed
bool g_lossSaid = false;
bool g_looking = false;                // a thread is opening an output
std::uint32_t g_lostAtMs = 0;
std::uint32_t g_nextLookMs = 0;
std::uint32_t g_settleAtMs = 0;
std::uint32_t g_swapRetryAtMs = 0;     // a swap found a load filling a buffer
ALCdevice* g_newDevice = nullptr;      // opened by a look, waiting for the swap
ALCcontext* g_newContext = nullptr;
// Replaced by a swap, closed off g_soundLock (closing a lost device takes
// about a millisecond).
ALCdevice* g_retiredDevice = nullptr;
ALCcontext* g_retiredContext = nullptr;

bool reached(std::uint32_t now, std::uint32_t at)
{
    return static_cast<std::int32_t>(now - at) >= 0;
}

void closeOutput(ALCdevice* device, ALCcontext* context)
{
    if (context != nullptr)
        alcDestroyContext(context);
    if (device != nullptr)
        alcCloseDevice(device);
}

// With g_outageMutex held.
void dropNewOutput()
{
    closeOutput(g_newDevice, g_newContext);
    g_newDevice = nullptr;
    g_newContext = nullptr;
}

// With g_outageMutex held.
void closeRetiredOutput()
{
    closeOutput(g_retiredDevice, g_retiredContext);
    g_retiredDevice = nullptr;
    g_retiredContext = nullptr;
}

// With g_outageMutex held: no outage, nothing waiting.
void forgetOutage()
{
    dropNewOutput();
    closeRetiredOutput();
    g_lost = false;
    g_unsettled = false;
    g_lossSaid = false;
}

ALCdevice* currentDevice()
{
    ALCcontext* context = alcGetCurrentContext();
    return context != nullptr ? alcGetContextsDevice(context) : nullptr;
}

bool isSilentDevice(ALCdevice* device)
{
    const ALCchar* name = device != nullptr ? alcGetString(device, ALC_DEVICE_SPECIFIER) : nullptr;
    return name != nullptr && std::strcmp(name, kSilentDeviceName) == 0;
}

// The output in use is OpenAL Soft's silent one; read by the looks, which
// hold none of the device's locks.
std::atomic<bool> g_currentSilent{false};

void watchCurrentDevice()
{
    ALCdevice* device = currentDevice();
    g_currentSilent.store(isSilentDevice(device), std::memory_order_relaxed);
    if (device != nullptr && alcIsExtensionPresent(device, "ALC_EXT_disconnect") != ALC_TRUE)
        device = nullptr;
    g_watchedDevice.store(device, std::memory_order_release);
}

} // namespace

bool acquireAudioDevice(DeviceUser* user)
{
    std::lock_guard<std::shared_mutex> guard(g_deviceMutex);
    g_deviceUsers.push_back(user);
    // A device that could not be opened for an earlier system is tried again.
    if (!g_deviceOpen) {
        {
            std::lock_guard<std::mutex> outage(g_outageMutex);
            forgetOutage();
        }
        g_deviceOpen = alutInit(nullptr, nullptr) == AL_TRUE;
        ++g_deviceGeneration;
        if (g_deviceOpen) {
            g_context = alcGetCurrentContext();
            g_device = currentDevice();
            g_alutOwnsOutput = true;
            watchCurrentDevice();
        }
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
        // The utility library closes its own output, kept or in use; it
        // wants a current context to do it, and clears it.
        if (g_alutOwnsOutput || g_alutOutputKept)
            alutExit();
        if (!g_alutOwnsOutput) {
            alcMakeContextCurrent(nullptr);
            closeOutput(g_device, g_context);
        }
        g_device = nullptr;
        g_context = nullptr;
        g_alutOwnsOutput = false;
        g_alutOutputKept = false;
        g_deviceOpen = false;
        std::lock_guard<std::mutex> outage(g_outageMutex);
        forgetOutage();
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

void noteOutputLost()
{
    std::lock_guard<std::mutex> guard(g_outageMutex);
    if (g_lost)
        return;
    const std::uint32_t now = platform::milliseconds();
    g_lost = true;
    g_lostAtMs = now;
    g_nextLookMs = now;  // at once: a sink removed leaves the server's next default
    // A new output that went again before it settled: the outage goes on,
    // and was said.
    if (!g_unsettled && !g_lossSaid) {
        g_lossSaid = true;
        platform::debugOutput(kLostMessage);
    }
    g_unsettled = false;
}

bool outputLost()
{
    return g_lost.load(std::memory_order_acquire);
}

bool lookForOutput()
{
    if (g_retired.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(g_outageMutex);
        closeRetiredOutput();
        g_retired = false;
    }
    if (!g_lost.load(std::memory_order_acquire))
        return false;
    bool wasSilent = false;
    {
        std::lock_guard<std::mutex> guard(g_outageMutex);
        if (!g_lost || g_looking)
            return false;
        const std::uint32_t now = platform::milliseconds();
        if (g_newContext != nullptr)
            return reached(now, g_swapRetryAtMs);
        if (!reached(now, g_nextLookMs))
            return false;
        const std::uint32_t since = now - g_lostAtMs;
        g_nextLookMs = now + (since < kQuickLooksForMs ? kQuickLookMs : since < kLooksForMs ? kLookMs : kSlowLookMs);
        g_looking = true;
        wasSilent = g_currentSilent.load(std::memory_order_relaxed);
    }
    // The slow part, off every lock: a server that is not there, or one
    // that answers slowly, keeps no call waiting.
    ALCdevice* device = alcOpenDevice(nullptr);
    ALCcontext* context = nullptr;
    if (device != nullptr && !wasSilent && isSilentDevice(device)) {
        alcCloseDevice(device);
        device = nullptr;
    }
    if (device != nullptr) {
        context = alcCreateContext(device, nullptr);
        if (context == nullptr) {
            alcCloseDevice(device);
            device = nullptr;
        }
    }
    std::lock_guard<std::mutex> guard(g_outageMutex);
    g_looking = false;
    if (context == nullptr)
        return false;
    if (!g_lost) {
        closeOutput(device, context);  // the system went meanwhile
        return false;
    }
    g_newDevice = device;
    g_newContext = context;
    return true;
}

bool swapInOutputLocked()
{
    if (!g_lost.load(std::memory_order_acquire))
        return false;
    // A load filling a buffer holds the device shared, off g_soundLock;
    // waiting for it here would keep every call waiting.
    std::unique_lock<std::shared_mutex> device(g_deviceMutex, std::try_to_lock);
    if (!device.owns_lock()) {
        std::lock_guard<std::mutex> guard(g_outageMutex);
        g_swapRetryAtMs = platform::milliseconds() + 5;
        return false;
    }
    ALCdevice* newDevice = nullptr;
    ALCcontext* newContext = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_outageMutex);
        if (g_newContext == nullptr)
            return false;
        if (g_deviceUsers.empty() || !g_deviceOpen) {
            dropNewOutput();
            return false;
        }
        newDevice = g_newDevice;
        newContext = g_newContext;
        g_newDevice = nullptr;
        g_newContext = nullptr;
    }
    for (DeviceUser* user : g_deviceUsers)
        user->deviceGoingLocked();
    g_watchedDevice.store(nullptr, std::memory_order_release);
    alcMakeContextCurrent(newContext);
    const bool alutsOutput = g_alutOwnsOutput;
    ALCdevice* oldDevice = g_device;
    ALCcontext* oldContext = g_context;
    if (alutsOutput)
        g_alutOutputKept = true;
    g_device = newDevice;
    g_context = newContext;
    g_alutOwnsOutput = false;
    ++g_deviceGeneration;
    watchCurrentDevice();
    {
        std::lock_guard<std::mutex> guard(g_outageMutex);
        if (!alutsOutput) {
            closeRetiredOutput();
            g_retiredDevice = oldDevice;
            g_retiredContext = oldContext;
            g_retired = true;
        }
        g_lost = false;
        g_unsettled = true;
        g_settleAtMs = platform::milliseconds() + kSettleMs;
    }
    for (DeviceUser* user : g_deviceUsers)
        user->deviceBackLocked();
    return true;
}

void settleOutputLocked()
{
    if (!g_unsettled.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(g_outageMutex);
    if (!g_unsettled || g_lost || !reached(platform::milliseconds(), g_settleAtMs) || !audioDeviceConnected())
        return;
    g_unsettled = false;
    if (g_lossSaid)
        platform::debugOutput(kBackMessage);
    g_lossSaid = false;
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
