// File reader: reads never go past the size measured at open.
#include "source/FileStreamReader.h"

#include <climits>

namespace VeltoFX {
namespace VeltoSound {

bool xFileStreamReader::open(const char* fileName)
{
    if (fileName == nullptr) {
        m_file.setstate(std::ios::failbit);
    } else {
        m_file.open(fileName, std::ios::in | std::ios::binary);
    }
    m_file.seekg(0, std::ios::end);
    m_fileSize = m_file ? static_cast<std::streamoff>(m_file.tellg()) : -1;
    if (m_fileSize > INT_MAX) {
        m_file.setstate(std::ios::failbit);
        m_fileSize = -1;
    }
    m_file.seekg(0, std::ios::beg);
    return static_cast<bool>(m_file);
}

unsigned int xFileStreamReader::read(void* dst, unsigned int count)
{
    const std::streamoff position = m_file ? static_cast<std::streamoff>(m_file.tellg()) : -1;
    const std::streamoff remaining = m_fileSize - position;
    if (remaining == 0)
        return 0;
    // Compared as unsigned 32-bit numbers, as positions are.
    const unsigned int left = static_cast<unsigned int>(remaining);
    const unsigned int n = count < left ? count : left;
    m_file.read(static_cast<char*>(dst), n);
    return static_cast<unsigned int>(m_file.gcount());
}

int xFileStreamReader::seek(int offset, int origin)
{
    if (!m_file)
        return 0;
    switch (origin) {
    case 0: m_file.seekg(offset, std::ios::beg); break;
    case 1: m_file.seekg(offset, std::ios::cur); break;
    case 2: m_file.seekg(offset, std::ios::end); break;
    default: break;
    }
    return 0;
}

int xFileStreamReader::tell()
{
    if (!m_file)
        return -1;
    return static_cast<int>(m_file.tellg());
}

int xFileStreamReader::close()
{
    if (m_file.is_open())
        m_file.close();
    else
        m_file.setstate(std::ios::failbit);
    return 0;
}

} // namespace VeltoSound
} // namespace VeltoFX
