// What every fuzz target shares: one sound system on OpenAL Soft's null
// backend, made once per process (single-thread, or with its own update
// thread), and a few helpers.
#pragma once

#include "system/ALSoundSystem.h"

#include <cstddef>
#include <cstdint>

namespace vsfuzz {

// The process's sound system, created at the first call on the null backend
// with at most `sources` OpenAL sources. Single-thread: the target ticks it.
VeltoFX::VeltoSound::xALSoundSystem& soundSystem(int sources = 16);
// The same, in multi-thread mode: its update thread ticks and decodes while
// the target calls in. A target uses one of the two, never both.
VeltoFX::VeltoSound::xALSoundSystem& threadedSoundSystem(int sources = 16);

// Aborts the run when any of the system's four lists still holds a source:
// called once a target has destroyed every source it made.
void requireNoSourceListed(VeltoFX::VeltoSound::xALSoundSystem& system);

// The target's input as the library sees sizes: a signed 32-bit count.
inline int sizeOf(std::size_t size)
{
    return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
}

} // namespace vsfuzz
