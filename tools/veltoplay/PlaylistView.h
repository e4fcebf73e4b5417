// The player's own reading of a playlist, for its display and its warnings.
// The library's music sequence loads the playlist itself; this view only tells
// the player which files the tracks name, their loop settings, and why a
// section the sequence will skip cannot play.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace veltoplay {

struct PlaylistEntry {
    std::string name; // lower-cased, as the sound system stores it
    std::string file;
    int loop = 0;
    int pauseTime = 0;
};

// The [MUSIC] sections in file order, read by the library's rules: lines end at
// LF, trailing CR, blanks and bytes 0x80-0xFF go, '#' starts a comment, spaces
// and tabs are removed everywhere, a repeated key overwrites the earlier value.
std::vector<PlaylistEntry> readPlaylistEntries(std::istream& in);

} // namespace veltoplay
