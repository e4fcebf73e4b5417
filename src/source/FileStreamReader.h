// xFileStreamReader: reads a file through a binary input file stream.
#pragma once

#include <VeltoSound/VeltoSound.hpp>

#include <fstream>

namespace VeltoFX {
namespace VeltoSound {

class xFileStreamReader final : public xStreamReader {
public:
    xFileStreamReader() = default;
    ~xFileStreamReader() = default;

    // Opens the file (a UTF-8 name, passed to the file system unchanged) for
    // binary input and measures it. True when it is open and measured. Files of
    // 2 GiB or more are refused: positions are signed 32-bit.
    bool open(const char* fileName);

    unsigned int read(void* dst, unsigned int count) override;
    int seek(int offset, int origin) override;
    int tell() override;
    int close() override;

private:
    std::ifstream m_file;
    std::streamoff m_fileSize = 0;
};

} // namespace VeltoSound
} // namespace VeltoFX
