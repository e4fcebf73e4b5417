// Rendering beside the target, then moving the file into place.
#include "RenderTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veltoplay {

RenderTarget::~RenderTarget()
{
    discard();
}

bool RenderTarget::prepare(const std::string& path, std::string& error)
{
    m_target = path;
    m_writePath = path;
    // Through a symbolic link to the file it names, which is replaced in place.
    std::string real = path;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    }
    struct stat st {};
    const bool exists = stat(real.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return true;
    // Moving a file into place needs no write permission on the file: refuse
    // as writing it would.
    if (exists && access(real.c_str(), W_OK) != 0) {
        error = "cannot render to " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::size_t slash = real.find_last_of('/');
    const std::string dir = real.substr(0, slash);
    // Hidden, and unique: two runs rendering to one name do not share it.
    std::string temp = dir + "/." + real.substr(slash + 1) + ".veltoplay-XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        // A writable file in a directory that takes no new file: write it
        // directly, without the protection.
        if (exists)
            return true;
        error = "cannot render to " + path + ": cannot create a file in " + (dir.empty() ? "/" : dir) + ": " +
                std::strerror(errno);
        return false;
    }
    // mkstemp makes it private; give it the mode the target has, or would get.
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    close(fd);
    m_target = real;
    m_writePath = temp;
    m_pending = true;
    return true;
}

bool RenderTarget::keep(std::string& error)
{
    if (!m_pending)
        return true;
    if (std::rename(m_writePath.c_str(), m_target.c_str()) != 0) {
        error = "cannot move the output " + m_writePath + " to " + m_target + ": " + std::strerror(errno);
        m_pending = false; // left for the user, who was told where it is
        return false;
    }
    m_pending = false;
    return true;
}

void RenderTarget::discard()
{
    if (!m_pending)
        return;
    unlink(m_writePath.c_str());
    m_pending = false;
}

} // namespace veltoplay
