// Reads the [MUSIC] sections of a playlist the way the library's reader does.
#include "PlaylistView.h"

#include <cstdio>

namespace veltoplay {

namespace {

// Changes ASCII letters only, whatever the locale; all other bytes pass through as they are.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Text with no leading number leaves v at 0, and trailing characters are ignored: "12abc" gives
// 12.
int scanInt(const std::string& value)
{
    int v = 0;
    std::sscanf(value.c_str(), "%d", &v);
    return v;
}

} // namespace

std::vector<PlaylistEntry> readPlaylistEntries(std::istream& in)
{
    std::vector<PlaylistEntry> entries;
    bool inMusic = false;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty()) {
            // Plain char may be signed, and then the test against 0x80 could never match.
            const unsigned char c = static_cast<unsigned char>(line.back());
            if (c == '\r' || c == '\n' || c == '\t' || c == ' ' || c >= 0x80)
                line.pop_back();
            else
                break;
        }
        // The cut comes after the trimming, so bytes from 0x80 up that stand before a comment stay
        // in the line.
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        // Blanks inside a value go too: "file = my song.mp3" becomes "file=mysong.mp3".
        std::string text;
        for (char c : line)
            if (c != ' ' && c != '\t')
                text += c;
        if (text.empty())
            continue;
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
            // The match is case-sensitive. Any other bracketed line ends the section, so the keys
            // after it are skipped until the next [MUSIC].
            inMusic = text == "[MUSIC]";
            if (inMusic)
                entries.emplace_back();
            continue;
        }
        const std::size_t eq = text.find('=');
        // inMusic is true only once an entry has been added, so entries.back() below has an
        // element to return.
        if (!inMusic || eq == std::string::npos)
            continue;
        // Splits at the first '=', so a value may itself contain '='.
        const std::string key = text.substr(0, eq);
        const std::string value = text.substr(eq + 1);
        PlaylistEntry& entry = entries.back();
        if (key == "name")
            entry.name = lower(value);
        else if (key == "file")
            entry.file = value;
        else if (key == "loop")
            entry.loop = scanInt(value);
        else if (key == "pauseTime")
            entry.pauseTime = scanInt(value);
    }
    return entries;
}

} // namespace veltoplay
