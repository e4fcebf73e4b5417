// xMemStreamReader: reads a block of memory that belongs to the caller.
#pragma once

#include <VeltoSound/VeltoSound.hpp>

namespace VeltoFX {
namespace VeltoSound {

class xMemStreamReader final : public xStreamReader {
public:
    xMemStreamReader() = default;
    // A reader over size bytes at data, positioned at 0. The block must stay
    // valid until the reader is closed.
    xMemStreamReader(const void* data, int size);
    ~xMemStreamReader() = default;

    unsigned int read(void* dst, unsigned int count) override;
    // Clamps the position to [0, size - 1]: only read reaches size.
    int seek(int offset, int origin) override;
    int tell() override;
    // Forgets the block; reads then return 0.
    int close() override;

    const unsigned char* m_data = nullptr;
    int m_offset = 0;
    int m_size = 0;
};

} // namespace VeltoSound
} // namespace VeltoFX
