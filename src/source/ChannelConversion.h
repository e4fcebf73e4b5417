// How the decoded frames of one stretch of a stream (in OpenAL's channel
// order, as every decoder gives them) become the frames uploaded to OpenAL:
// copied, into a multichannel format where there is one, or mixed down to
// stereo or mono. Pure arithmetic; no OpenAL call except in
// MultichannelFormats::query.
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
    // Float samples (AL_EXT_FLOAT32, and AL_EXT_MCFORMATS for more than two
    // channels); 0 where not offered.
    ALenum mono32 = 0;
    ALenum stereo32 = 0;
    ALenum quad32 = 0;
    ALenum x51Chn32 = 0;
    ALenum x61Chn32 = 0;
    ALenum x71Chn32 = 0;

    // Asks the current context for the 16-bit formats; queryAll for the float
    // ones too. Need g_soundLock and a current context.
    static MultichannelFormats query();
    static MultichannelFormats queryAll();
    // The format for a stream of this many channels, or 0.
    ALenum forChannels(int channels) const;
};

// The plan for the frames of one link.
struct ChannelPlan {
    enum class Kind { Copy, Mix };

    static constexpr int kMaxLayoutChannels = 8;

    Kind kind = Kind::Copy;
    int inChannels = 1;
    int outChannels = 1;   // 1 or 2 for Mix; the input count otherwise
    ALenum format = AL_FORMAT_MONO16;
    // Mix of at most kMaxLayoutChannels inputs: Q15 weight of input channel c
    // in output channel o. Each output's weights add up to at most 1, so no
    // mix can leave the 16-bit range. Streams of more channels (of no defined
    // layout) are averaged into mono instead.
    std::int32_t weights[2][kMaxLayoutChannels] = {};
};

// Music keeps its channels (through a multichannel format where there is one,
// else mixed down to stereo); a positional effect is always mixed down to mono,
// because OpenAL places only mono buffers in space.
ChannelPlan planChannels(int channels, bool music, const MultichannelFormats& formats);

// Converts frames interleaved 16-bit frames in place and returns the number of
// samples (not frames) that make up the result. Never writes past the input.
int convertFrames(const ChannelPlan& plan, std::int16_t* samples, int frames);

// The float format for a plan that copies, 0 when OpenAL offers none (or the
// plan mixes: mixes are made in 16 bits).
ALenum floatFormat(const ChannelPlan& plan, const MultichannelFormats& formats);

// Float samples within -1..1 to 16-bit, in place (out may alias in: each
// sample is read before anything is written over it).
void floatsTo16(const void* in, std::int16_t* out, int samples);

} // namespace VeltoSound
} // namespace VeltoFX
