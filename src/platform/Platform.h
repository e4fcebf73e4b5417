// The few operating-system services the library uses: a millisecond clock, a
// sleep and the debugger channel.
#pragma once

#include <cstdint>

namespace VeltoFX {
namespace VeltoSound {
namespace platform {

// Milliseconds of a monotonic clock. Wraps around at 2^32: take differences in
// unsigned 32-bit arithmetic.
std::uint32_t milliseconds();

void sleepMilliseconds(int ms);

// The debugger channel, which on this platform is standard error. Takes UTF-8.
void debugOutput(const char* text);

} // namespace platform
} // namespace VeltoSound
} // namespace VeltoFX
