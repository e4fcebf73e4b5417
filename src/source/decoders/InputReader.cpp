// Checked, exception-free access to an xStreamReader.
#include "source/decoders/InputReader.h"

#include <VeltoSound/VeltoSound.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace VeltoFX {
namespace VeltoSound {

InputReader::InputReader(xStreamReader* reader, std::int64_t knownSize)
    : m_reader(reader), m_size(knownSize >= 0 ? knownSize : -2)
{
    if (m_reader == nullptr)
        m_failed = true;
}

bool InputReader::canReplay(std::int64_t position) const
{
    return m_recording && m_rawPos == static_cast<std::int64_t>(m_head.size()) && position <= m_rawPos;
}

std::size_t InputReader::read(void* dst, std::size_t count)
{
    if (m_failed || count == 0 || dst == nullptr)
        return 0;
    unsigned char* out = static_cast<unsigned char*>(dst);
    std::size_t got = 0;
    if (m_pos < m_rawPos && canReplay(m_pos)) {
        // Read again from the kept start of the data.
        const std::size_t k = std::min<std::size_t>(count, static_cast<std::size_t>(m_rawPos - m_pos));
        std::memcpy(out, m_head.data() + m_pos, k);
        m_pos += k;
        got = k;
        if (got == count)
            return got;
    } else if (m_pos != m_rawPos) {
        if (m_size >= 0 && m_pos >= m_size)
            return 0;  // at or past the end: nothing to ask the reader
        if (!rawSeek(m_pos))
            return 0;
    }
    if (m_size >= 0 && m_pos >= m_size)
        return got;
    const unsigned int ask = static_cast<unsigned int>(std::min<std::size_t>(count - got, UINT_MAX));
    unsigned int n = 0;
    try {
        n = m_reader->read(out + got, ask);
    } catch (...) {
        m_failed = true;
        return got;
    }
    n = std::min(n, ask);  // a reader that claims more than it was asked for
    if (m_recording) {
        const std::size_t room = kHeadBytes - m_head.size();
        if (n <= room)
            m_head.insert(m_head.end(), out + got, out + got + n);
        else
            m_recording = false;
    }
    m_rawPos += n;
    m_pos += n;
    return got + n;
}

void InputReader::forgetHead()
{
    m_recording = false;
    std::vector<unsigned char>().swap(m_head);
}

bool InputReader::rawSeek(std::int64_t position)
{
    if (m_failed || position < 0 || position > INT_MAX)
        return false;
    try {
        if (m_reader->seek(static_cast<int>(position), SEEK_SET) != 0)
            return false;
        const int at = m_reader->tell();
        // A reader that answers -1 is taken at its word that the seek worked.
        if (at != -1 && at != position)
            return false;
    } catch (...) {
        m_failed = true;
        return false;
    }
    m_rawPos = position;
    if (position != static_cast<std::int64_t>(m_head.size()))
        m_recording = false;
    return true;
}

std::int64_t InputReader::size()
{
    if (m_size != -2)
        return m_size;
    m_size = -1;
    if (m_failed)
        return m_size;
    bool moved = false;
    try {
        if (m_reader->seek(0, SEEK_END) == 0) {
            moved = true;
            const int end = m_reader->tell();
            if (end >= 0)
                m_size = end;
        }
    } catch (...) {
        m_failed = true;
        return m_size;
    }
    if (!moved)
        return m_size;  // a reader whose seek fails has not moved
    // Back to where the reader was.
    const std::int64_t at = m_rawPos;
    if (!rawSeek(at)) {
        m_size = -1;
        m_seekable = 0;
        m_failed = true;  // it is somewhere we do not know
    }
    return m_size;
}

bool InputReader::seekable()
{
    if (m_seekable < 0) {
        if (m_failed) {
            m_seekable = 0;
        } else {
            const std::int64_t at = m_rawPos;
            const bool moves = rawSeek(at);
            m_seekable = moves && size() >= 0 && m_seekable != 0 ? 1 : 0;
        }
    }
    return m_seekable == 1;
}

bool InputReader::seek(std::int64_t offset, int whence)
{
    if (m_failed)
        return false;
    std::int64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR:
        if (offset == 0)
            return seekable();
        base = m_pos;
        break;
    case SEEK_END:
        base = size();
        if (base < 0)
            return false;
        break;
    default: return false;
    }
    const std::int64_t target = base + offset;
    if (target < 0)
        return false;
    if (canReplay(target)) {
        m_pos = target;
        return true;
    }
    if (!seekable())
        return false;
    // The reader moves at the next read; a seek past the end reads nothing.
    m_pos = target;
    return true;
}

} // namespace VeltoSound
} // namespace VeltoFX
