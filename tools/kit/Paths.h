// File names as the tools and the tests take them.
#ifndef VSKIT_PATHS_H
#define VSKIT_PATHS_H

#include <string>

namespace vskit {

// The path made absolute against the current directory; as given when it is
// absolute already or the current directory cannot be read.
std::string absolutePath(const std::string& path);

} // namespace vskit

#endif
