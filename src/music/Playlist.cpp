// The [MUSIC] sections of a playlist as tracks.
#include "music/Playlist.h"

#include "music/IniFile.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace VeltoFX {
namespace VeltoSound {

namespace {

constexpr char kMusicSection[] = "MUSIC";

constexpr const char* kKeys[] = {"name", "file", "loop", "pauseTime"};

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

std::vector<xPlaylistTrack> readPlaylistSections(std::istream& in)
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
        for (const char* key : kKeys) {
            const xIniEntry* entry = section->findEntry(key);
            if (entry != nullptr && entry->tooLong && track.refused.empty())
                track.refused = std::string("the value of ") + key + " on line " + std::to_string(entry->line) +
                                " is longer than " + std::to_string(xIniEntry::kValueSize - 1) + " characters";
        }
        tracks.push_back(std::move(track));
    }
    return tracks;
}

std::vector<xPlaylistTrack> readPlaylist(std::istream& in)
{
    std::vector<xPlaylistTrack> sections = readPlaylistSections(in);
    std::vector<xPlaylistTrack> tracks;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].refused.empty()) {
            tracks.push_back(std::move(sections[i]));
            continue;
        }
        const std::string name = sections[i].name.empty() ? "" : " (" + sections[i].name + ")";
        const std::string warning = "VeltoSound: playlist: [MUSIC] section " + std::to_string(i + 1) + name +
                                    " skipped: " + sections[i].refused + "\n";
        std::fputs(warning.c_str(), stderr);
    }
    return tracks;
}

} // namespace VeltoSound
} // namespace VeltoFX
