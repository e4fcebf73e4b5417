// File names; see Paths.h.
#include "kit/Paths.h"

#include <unistd.h>

#include <climits>

namespace vskit {

// Joins by text alone: with /home/a as current directory, ../b becomes /home/a/../b and an empty
// path /home/a/.
std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

} // namespace vskit
