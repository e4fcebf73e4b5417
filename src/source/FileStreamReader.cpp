// File reader: positioned reads on a descriptor opened by name on demand;
// reads never go past the size measured at open.
#include "source/FileStreamReader.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// Serves reads from a regular file while keeping the position itself, so the descriptor can be
// dropped and reopened between calls. open records the size, device, inode and modification time;
// release closes only the descriptor, and the next read or acquire reopens by name and compares
// those values. A lasting failure sets m_failed, after which read gives 0 and seek and tell give
// -1 until another open succeeds. One mutex guards all of this.
long long modifiedNs(const struct stat& st)
{
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

std::string reasonOf(int error)
{
    switch (error) {
    case ENOENT: return "no such file";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EACCES: return "permission denied";
    default: return std::string("cannot read it: ") + std::strerror(error);
    }
}

} // namespace

xFileStreamReader::~xFileStreamReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool xFileStreamReader::open(const char* fileName)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // Stays set until the last steps below, so every early return leaves a reader that refuses
    // reads and seeks.
    m_failed = true;
    m_size = 0;
    m_pos = 0;
    m_why.clear();
    if (fileName == nullptr) {
        m_why = "no file name";
        return false;
    }
    // Reopened by name later: a relative name must not depend on the working
    // directory of that moment (a host that changes it after the open).
    m_name = fileName;
    if (fileName[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            m_name = std::string(cwd) + "/" + fileName;
    }
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_why = reasonOf(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX) {
        const int error = errno;
        ::close(fd);
        m_why = !S_ISREG(st.st_mode) ? "not a regular file" : st.st_size > INT_MAX ? "2 GiB or larger" : reasonOf(error);
        return false;
    }
    m_fd = fd;
    m_failed = false;
    m_size = st.st_size;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_modifiedNs = modifiedNs(st);
    return true;
}

// The caller holds m_mutex. Only the first reason is kept, so a later failure can't hide the
// original cause.
void xFileStreamReader::failLocked(const std::string& why)
{

    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_failed = true;
    if (m_why.empty())
        m_why = why;
}

// The caller holds m_mutex and has no descriptor open, since m_fd is overwritten. m_pos is
// untouched, so reading resumes where it stopped.
bool xFileStreamReader::reopenLocked()
{
    const int fd = ::open(m_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Out of descriptors for now: this read gives nothing, a later one
        // may succeed (the next play).
        if (error == EMFILE || error == ENFILE || error == EINTR)
            return false;
        failLocked(reasonOf(error));
        return false;
    }
    struct stat st {};
    // The name may now lead to another or a rewritten file, where the kept position and size would
    // mean nothing; any difference ends the stream.
    if (fstat(fd, &st) != 0 || st.st_dev != m_device || st.st_ino != m_inode || st.st_size != m_size ||
        modifiedNs(st) != m_modifiedNs) {
        ::close(fd);
        failLocked("the file changed while the stream was open");
        return false;
    }
    m_fd = fd;
    return true;
}

unsigned int xFileStreamReader::read(void* dst, unsigned int count)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_failed || dst == nullptr || m_pos >= m_size)
        return 0;
    if (m_fd < 0 && !reopenLocked())
        return 0;
    const off_t left = m_size - m_pos;
    // With size 1000, position 900 and count 4096, want is 100. The comparison is made in a wide
    // type, so a large remainder isn't cut.
    std::size_t want = count < static_cast<unsigned long long>(left) ? count : static_cast<std::size_t>(left);
    char* out = static_cast<char*>(dst);
    std::size_t got = 0;
    while (got < want) {
        // The offset is passed explicitly because a reopened descriptor's own offset starts at 0.
        const ssize_t n = ::pread(m_fd, out + got, want - got, m_pos);
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes read before the failure are still returned; only later calls give 0.
        if (n <= 0) {
            // The file became shorter since it was measured, or an input error.
            failLocked(n < 0 ? reasonOf(errno) : "the file became shorter");
            break;
        }
        got += static_cast<std::size_t>(n);
        m_pos += n;
    }
    return static_cast<unsigned int>(got);
}

int xFileStreamReader::seek(int offset, int origin)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_failed)
        return -1;
    long long base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = m_pos; break;
    case 2: base = m_size; break;
    default: return -1;
    }
    const long long to = base + offset;
    // Positions past the end are accepted and read then gives 0. The upper limit keeps tell's cast
    // to int exact. With size 1000, origin 2 and offset -44 land on 956.
    if (to < 0 || to > INT_MAX)
        return -1;
    m_pos = static_cast<off_t>(to);
    return 0;
}

int xFileStreamReader::tell()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_failed ? -1 : static_cast<int>(m_pos);
}

// Unlike release, this sets m_failed, so no later read or acquire reopens the file.
int xFileStreamReader::close()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_failed = true;
    return 0;
}

// Opens the descriptor ahead of the next read. False can be temporary, when descriptors have run
// out, or lasting, when m_failed is set.
bool xFileStreamReader::acquire()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_failed)
        return false;
    return m_fd >= 0 || reopenLocked();
}

// Position and recorded identity stay, so the next read reopens and carries on.
void xFileStreamReader::release()
{
    std::lock_guard<std::mutex> guard(m_mutex);

    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::string xFileStreamReader::why() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_why;
}

} // namespace VeltoSound
} // namespace VeltoFX
