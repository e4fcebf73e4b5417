// What every fuzz target shares: one sound system on OpenAL Soft's null
// backend, made once per process (single-thread, or with its own update
// thread), and a few helpers.
#pragma once

#include "system/ALSoundSystem.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// A host reader that cannot seek (a pipe), over the target's input: how the
// decoder targets feed a stream that must play from start to end.
class PipeReader final : public xStreamReader {
public:
    PipeReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    unsigned int read(void* dst, unsigned int count) override
    {
        const std::size_t n = count < m_size - m_pos ? count : m_size - m_pos;
        if (n > 0)
            std::memcpy(dst, m_data + m_pos, n);
        m_pos += n;
        return static_cast<unsigned int>(n);
    }
    int seek(int, int) override { return -1; }
    int tell() override { return -1; }
    int close() override { return 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace vsfuzz
