// The tracks a playlist names: one per [MUSIC] section (exact, upper case), in
// file order, with the keys name, file, loop and pauseTime; other sections
// and keys are ignored. The music sequence's loader and veltoplay both read a
// playlist through this, so that the player's account of a playlist never
// disagrees with what the sequence loads. Internal to the library (no OpenAL,
// no lock: the caller holds what it needs).
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

struct xPlaylistTrack {
    std::string name;  // as written (the system lower-cases it when it stores it)
    std::string file;
    int loop = 0;      // a value that does not begin with a number, or none, is 0
    int pauseTime = 0;
    // Why the section cannot be a track, e.g. "the value of file on line 4 is
    // longer than 127 characters"; empty when it can.
    std::string refused;
};

// Every [MUSIC] section of the playlist, read to its end by xIniFile's rules
// (see IniFile.h), refused ones included. May throw std::bad_alloc.
std::vector<xPlaylistTrack> readPlaylistSections(std::istream& in);

// The sections that can be tracks. Each refused one is skipped with a line on
// standard error that names it and says why. May throw std::bad_alloc.
std::vector<xPlaylistTrack> readPlaylist(std::istream& in);

} // namespace VeltoSound
} // namespace VeltoFX
