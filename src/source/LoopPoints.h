// LoopPoints: the loop a sound file carries, in frames, and its readers (the
// LOOPSTART / LOOPLENGTH / LOOPEND comments of Vorbis, Opus and FLAC, and the
// first loop of a WAV smpl chunk). Pure arithmetic, no OpenAL.
//
// A run over a sound with a valid loop plays its first pass from frame 0 to
// end, the middle passes from start to end and the last pass from start to
// the end of the sound. A loop that is absent or ignored loops the whole sound.
#pragma once

#include <cstdint>
#include <string>

namespace VeltoFX {
namespace VeltoSound {

struct LoopPoints {
    std::int64_t start = 0;  // first frame of the loop
    std::int64_t end = 0;    // the frame after its last
    // The file names a loop; with an empty reason it is used, else it is
    // ignored for that reason ("LOOPSTART is not a number", "reversed").
    bool tagged = false;
    std::string reason;

    bool valid() const { return tagged && reason.empty(); }
};

// From the comment values (each empty when absent): LOOPSTART with LOOPLENGTH,
// or with LOOPEND (the frame after the last one looped) when there is no
// LOOPLENGTH, or alone (the loop runs to the end of the sound). Values are
// decimal frame counts. totalFrames is the length of the sound, -1 when
// unknown (then only the order of the points is checked).
LoopPoints loopPointsFromComments(const std::string& loopStart, const std::string& loopLength,
                                  const std::string& loopEnd, std::int64_t totalFrames);

// From the first loop of a WAV smpl chunk, whose end is the last frame played
// (inclusive).
LoopPoints loopPointsFromSampleLoop(std::uint32_t start, std::uint32_t lastFrame, std::int64_t totalFrames);

} // namespace VeltoSound
} // namespace VeltoFX
