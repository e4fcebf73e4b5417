// The text a music sequence's dump writes, and a reader of it. The interface
// has no other way to list a sequence's tracks or tell where it stands, so
// veltoplay reads the dump; writer and reader share these lines here, so
// that they cannot drift apart. Internal to the library.
#pragma once

#include <string>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

constexpr char kDumpPaused[] = " playlist paused";
constexpr char kDumpStopped[] = " playlist stopped";
constexpr char kDumpLoopMode[] = " loop mode enable";
constexpr char kDumpTrack[] = " No.";        // then the index, kDumpTrackName and the name
constexpr char kDumpTrackName[] = " name: ";
constexpr char kDumpCurrent[] = " current playing No.";

struct xSequenceDumpView {
    std::vector<std::string> names; // the tracks, in order
    int current = 0;
    bool stopped = false;
};

xSequenceDumpView readSequenceDump(const std::string& text);

} // namespace VeltoSound
} // namespace VeltoFX
