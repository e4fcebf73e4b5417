// Memory reader over a caller's block.
#include "source/MemStreamReader.h"

#include <cstdint>
#include <cstring>

namespace VeltoFX {
namespace VeltoSound {

// A negative size counts as 0, so the subtraction in read starts from a valid range.
xMemStreamReader::xMemStreamReader(const void* data, int size)
    : m_data(static_cast<const unsigned char*>(data)), m_size(size < 0 ? 0 : size)
{
}

unsigned int xMemStreamReader::read(void* dst, unsigned int count)
{
    // Not negative: seek keeps the offset within the block and read advances it by at most what is
    // left.
    const unsigned int left = static_cast<unsigned int>(m_size - m_offset);
    const unsigned int n = count < left ? count : left;
    if (n == 0 || m_data == nullptr)
        return 0;
    std::memcpy(dst, m_data + m_offset, n);
    m_offset += static_cast<int>(n);
    return n;
}

int xMemStreamReader::seek(int offset, int origin)
{
    // Wide arithmetic, so that no offset can overflow before the clamp.
    std::int64_t position = m_offset;
    switch (origin) {
    case 0: position = offset; break;
    case 1: position = static_cast<std::int64_t>(m_offset) + offset; break;
    // Counts back from the last byte: with 100 bytes, offset 0 gives 99 and -9 gives 90.
    case 2: position = static_cast<std::int64_t>(m_size) + offset - 1; break;
    default: break;
    }
    if (position >= m_size)
        position = static_cast<std::int64_t>(m_size) - 1;
    // Must follow the upper clamp, which yields -1 for an empty block.
    if (position < 0)
        position = 0;
    m_offset = static_cast<int>(position);
    return 0;
}

int xMemStreamReader::tell()
{
    return m_offset;
}

int xMemStreamReader::close()
{
    // The block is only dropped, not freed, since the caller owns it.
    m_data = nullptr;
    m_offset = 0;
    m_size = 0;
    return 0;
}

} // namespace VeltoSound
} // namespace VeltoFX
