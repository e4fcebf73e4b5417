// The player's look at the library's audio device.
#include "DeviceWatch.h"

#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>

namespace veltoplay {

namespace {
// Through a sound server at OpenAL Soft's defaults the server still held the
// last 35-57 ms when the device closed. The least wait: OpenAL Soft 1.19's
// pulse backend reports only its own 1 ms as the latency.
constexpr long long kLeastWaitMs = 100;
// One mixing period more than the latency reported: the server takes the mix
// a period at a time.
constexpr long long kPeriodMarginMs = 25;
// Far beyond any output's latency: a figure above it is not one.
constexpr long long kLongestLatencyMs = 2000;

ALCdevice* libraryDevice()
{
    ALCcontext* context = alcGetCurrentContext();
    return context != nullptr ? alcGetContextsDevice(context) : nullptr;
}
} // namespace

bool outputConnected()
{
    ALCdevice* device = libraryDevice();
    if (device == nullptr)
        return false;
    if (alcIsExtensionPresent(device, "ALC_EXT_disconnect") != ALC_TRUE)
        return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

int outputLatencyMs()
{
    ALCdevice* device = libraryDevice();
    if (device == nullptr || !outputConnected())
        return 0;  // nothing more will be heard
    long long waitMs = kLeastWaitMs;
    if (alcIsExtensionPresent(device, "ALC_SOFT_device_clock") == ALC_TRUE) {
        auto getInteger64 = reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(device, "alcGetInteger64vSOFT"));
        ALCint64SOFT latencyNs = -1;
        if (getInteger64 != nullptr)
            getInteger64(device, ALC_DEVICE_LATENCY_SOFT, 1, &latencyNs);
        if (latencyNs >= 0 && latencyNs / 1000000 < kLongestLatencyMs)
            waitMs = std::max(waitMs, latencyNs / 1000000 + kPeriodMarginMs);
    }
    return static_cast<int>(waitMs);
}

} // namespace veltoplay
