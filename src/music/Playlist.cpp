// The [MUSIC] sections of a playlist as tracks.
#include "music/Playlist.h"

#include "music/IniFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace VeltoFX {
namespace VeltoSound {

namespace {

constexpr char kMusicSection[] = "MUSIC";

const char* valueOf(xIniSection& section, const char* key)
{
    const xIniEntry* entry = section.findEntry(key);
    return entry != nullptr ? entry->value : "";
}

// Reads a number the way "%d" does (optional sign, decimal digits, the rest
// ignored). A value that does not begin with a number counts as 0, like an
// absent key; one beyond the int range is held at its limit.
int numberOf(xIniSection& section, const char* key)
{
    const char* text = valueOf(section, key);
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text)
        return 0;
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

} // namespace

std::vector<xPlaylistTrack> readPlaylist(std::istream& in)
{
    xIniFile doc;
    doc.parse(in);
    std::vector<xPlaylistTrack> tracks;
    const int count = doc.countSections(kMusicSection);
    for (int i = 0; i < count; ++i) {
        xIniSection* section = doc.findSection(kMusicSection, i);
        if (section == nullptr)
            continue;
        xPlaylistTrack track;
        track.name = valueOf(*section, "name");
        track.file = valueOf(*section, "file");
        track.loop = numberOf(*section, "loop");
        track.pauseTime = numberOf(*section, "pauseTime");
        tracks.push_back(std::move(track));
    }
    return tracks;
}

} // namespace VeltoSound
} // namespace VeltoFX
