// Clock, sleep and debugger output on a POSIX system.
#include "platform/Platform.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace VeltoFX {
namespace VeltoSound {
namespace platform {

std::uint32_t milliseconds()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleepMilliseconds(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void debugOutput(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

} // namespace platform
} // namespace VeltoSound
} // namespace VeltoFX
