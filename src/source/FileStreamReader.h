// xFileStreamReader: reads a file by name, holding its descriptor only while
// it is being read, so that many open streams do not use up the process's
// descriptors.
#pragma once

#include <VeltoSound/VeltoSound.hpp>

#include <sys/types.h>

#include <mutex>
#include <string>

namespace VeltoFX {
namespace VeltoSound {

class xFileStreamReader final : public xStreamReader {
public:
    xFileStreamReader() = default;
    ~xFileStreamReader();
    xFileStreamReader(const xFileStreamReader&) = delete;
    xFileStreamReader& operator=(const xFileStreamReader&) = delete;

    // Opens the file (a UTF-8 name, passed to the file system unchanged) and
    // measures it. True when it is a regular file that could be opened. Files
    // of 2 GiB or more are refused: positions are signed 32-bit. On failure
    // why() says what went wrong.
    bool open(const char* fileName);

    unsigned int read(void* dst, unsigned int count) override;
    // -1 for a position before the start; one past the end reads nothing.
    int seek(int offset, int origin) override;
    // -1 once the reader has failed (a short read, a file that went away).
    int tell() override;
    int close() override;

    // Gives the descriptor back while the stream is idle; the next read opens
    // the file again by its name, and fails for good when the name no longer
    // leads to the same, unchanged file. Any thread.
    void release();
    // Holds the descriptor again now (a run starts, so that a file removed
    // while it plays still plays); false when the file cannot be had.
    bool acquire();

    int size() const { return static_cast<int>(m_size); }
    // Why open or a reopen failed, in a few words; empty when it did not.
    std::string why() const;

private:
    bool reopenLocked();
    void failLocked(const std::string& why);

    mutable std::mutex m_mutex;  // release() may come from another thread than read()
    std::string m_name;
    int m_fd = -1;
    bool m_failed = true;  // not open yet, closed, or failed for good
    off_t m_size = 0;
    off_t m_pos = 0;
    // What identifies the file opened, checked at every reopen.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    long long m_modifiedNs = 0;
    std::string m_why;
};

} // namespace VeltoSound
} // namespace VeltoFX
