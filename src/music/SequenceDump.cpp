// Reads back what xALMusicSequence::dump writes.
#include "music/SequenceDump.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace VeltoFX {
namespace VeltoSound {

namespace {

bool startsWith(const std::string& line, const char* prefix)
{
    // A line shorter than the prefix compares unequal, and position 0 is valid even in an empty
    // line, so nothing throws.
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

xSequenceDumpView readSequenceDump(const std::string& text)
{
    xSequenceDumpView view;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line == kDumpStopped) {
            view.stopped = true;
        } else if (startsWith(line, kDumpCurrent)) {
            view.current = std::atoi(line.c_str() + std::strlen(kDumpCurrent));
        } else if (startsWith(line, kDumpTrack)) {
            // The first marker after the index ends it, so a name that contains the marker stays
            // whole: " No.2 name: a name: b" gives "a name: b".
            const std::size_t at = line.find(kDumpTrackName);
            if (at != std::string::npos)
                view.names.push_back(line.substr(at + std::strlen(kDumpTrackName)));
        }
    }
    return view;
}

} // namespace VeltoSound
} // namespace VeltoFX
