// How the decoded frames of one Ogg Vorbis link become the frames uploaded to
// OpenAL: copied, reordered into an OpenAL multichannel layout, or mixed down
// to stereo or mono. Pure arithmetic on 16-bit samples; no OpenAL call except
// in MultichannelFormats::query.
#pragma once

#include <AL/al.h>

#include <cstdint>

namespace VeltoFX {
namespace VeltoSound {

// The multichannel buffer formats the OpenAL implementation offers
// (AL_EXT_MCFORMATS); 0 where it offers none.
struct MultichannelFormats {
    ALenum quad16 = 0;
    ALenum x51Chn16 = 0;
    ALenum x61Chn16 = 0;
    ALenum x71Chn16 = 0;

    // Asks the current context. Needs g_soundLock and a current context.
    static MultichannelFormats query();
    // The format for a stream of this many channels, or 0.
    ALenum forChannels(int channels) const;
};

// The plan for the frames of one link.
struct ChannelPlan {
    enum class Kind { Copy, Reorder, Mix };

    static constexpr int kMaxLayoutChannels = 8;

    Kind kind = Kind::Copy;
    int inChannels = 1;
    int outChannels = 1;   // 1 or 2 for Mix; the input count otherwise
    ALenum format = AL_FORMAT_MONO16;
    // Reorder: output channel i takes input channel order[i].
    unsigned char order[kMaxLayoutChannels] = {0, 1, 2, 3, 4, 5, 6, 7};
    // Mix of at most kMaxLayoutChannels inputs: Q15 weight of input channel c
    // in output channel o. Each output's weights add up to at most 1, so no
    // mix can leave the 16-bit range. Streams of more channels (whose layout
    // Vorbis leaves to the application) are averaged into mono instead.
    std::int32_t weights[2][kMaxLayoutChannels] = {};
};

// Music keeps its channels (through a multichannel format where there is one,
// else mixed down to stereo); a positional effect is always mixed down to mono,
// because OpenAL places only mono buffers in space.
ChannelPlan planChannels(int channels, bool music, const MultichannelFormats& formats);

// Converts frames interleaved 16-bit frames in place and returns the number of
// samples (not frames) that make up the result. Never writes past the input.
int convertFrames(const ChannelPlan& plan, std::int16_t* samples, int frames);

} // namespace VeltoSound
} // namespace VeltoFX
