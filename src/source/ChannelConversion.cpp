// Channel conversion for streams: OpenAL's formats for each layout, and
// downmixes where OpenAL has no format for one.
#include "source/ChannelConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VeltoFX {
namespace VeltoSound {

namespace {

ALenum enumValue(const char* name)
{
    const ALenum value = alGetEnumValue(name);
    // Implementations answer an unknown name with 0 (AL_NONE) or -1.
    return value == -1 ? 0 : value;
}

// Where a channel sits, as its share of the left and right output of a
// stereo downmix (before normalising).
struct Role {
    float left;
    float right;
};

constexpr float kSide = 0.70710678f;  // -3 dB: centre and surround channels
constexpr float kHalf = 0.5f;         // -6 dB to each side: rear centre, LFE

constexpr Role kFL{1.0f, 0.0f};
constexpr Role kFR{0.0f, 1.0f};
constexpr Role kC{kSide, kSide};
constexpr Role kSL{kSide, 0.0f};  // side or rear left
constexpr Role kSR{0.0f, kSide};  // side or rear right
constexpr Role kRC{kHalf, kHalf};
constexpr Role kLFE{kHalf, kHalf};

// OpenAL's (and WAV's) channel order for one to eight channels: FL FR FC LFE
// BL BR SL SR for the layouts that have them; 6.1 has a back centre.
const Role* openAlRoles(int channels)
{
    static const Role mono[] = {{1.0f, 1.0f}};
    static const Role stereo[] = {kFL, kFR};
    static const Role three[] = {kFL, kFR, kC};
    static const Role quad[] = {kFL, kFR, kSL, kSR};
    static const Role five[] = {kFL, kFR, kC, kSL, kSR};
    static const Role x51[] = {kFL, kFR, kC, kLFE, kSL, kSR};
    static const Role x61[] = {kFL, kFR, kC, kLFE, kRC, kSL, kSR};
    static const Role x71[] = {kFL, kFR, kC, kLFE, kSL, kSR, kSL, kSR};
    static const Role* const table[] = {nullptr, mono, stereo, three, quad, five, x51, x61, x71};
    return channels >= 1 && channels <= 8 ? table[channels] : nullptr;
}

std::int32_t q15(float weight)
{
    return static_cast<std::int32_t>(std::floor(weight * 32768.0f));
}

void planMix(ChannelPlan& plan, int channels, bool stereo)
{
    plan.kind = ChannelPlan::Kind::Mix;
    plan.outChannels = stereo ? 2 : 1;
    plan.format = stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    const Role* roles = openAlRoles(channels);
    if (roles == nullptr)
        return;  // no known layout: convertFrames averages every channel into mono
    float sumLeft = 0.0f;
    float sumRight = 0.0f;
    for (int c = 0; c < channels; ++c) {
        sumLeft += roles[c].left;
        sumRight += roles[c].right;
    }
    for (int c = 0; c < channels; ++c) {
        if (stereo) {
            plan.weights[0][c] = q15(roles[c].left / sumLeft);
            plan.weights[1][c] = q15(roles[c].right / sumRight);
        } else {
            // Mono is the mean of the stereo downmix's two sides; for a
            // two-channel stream that is (L + R) / 2.
            plan.weights[0][c] = q15((roles[c].left + roles[c].right) / (sumLeft + sumRight));
        }
    }
}

std::int16_t clamp16(std::int32_t v)
{
    return static_cast<std::int16_t>(std::min<std::int32_t>(32767, std::max<std::int32_t>(-32768, v)));
}

} // namespace

MultichannelFormats MultichannelFormats::query()
{
    MultichannelFormats formats;
    if (!alIsExtensionPresent("AL_EXT_MCFORMATS"))
        return formats;
    formats.quad16 = enumValue("AL_FORMAT_QUAD16");
    formats.x51Chn16 = enumValue("AL_FORMAT_51CHN16");
    formats.x61Chn16 = enumValue("AL_FORMAT_61CHN16");
    formats.x71Chn16 = enumValue("AL_FORMAT_71CHN16");
    return formats;
}

MultichannelFormats MultichannelFormats::queryAll()
{
    MultichannelFormats formats = query();
    if (!alIsExtensionPresent("AL_EXT_FLOAT32"))
        return formats;
    formats.mono32 = enumValue("AL_FORMAT_MONO_FLOAT32");
    formats.stereo32 = enumValue("AL_FORMAT_STEREO_FLOAT32");
    if (alIsExtensionPresent("AL_EXT_MCFORMATS")) {
        formats.quad32 = enumValue("AL_FORMAT_QUAD32");
        formats.x51Chn32 = enumValue("AL_FORMAT_51CHN32");
        formats.x61Chn32 = enumValue("AL_FORMAT_61CHN32");
        formats.x71Chn32 = enumValue("AL_FORMAT_71CHN32");
    }
    return formats;
}

ALenum MultichannelFormats::forChannels(int channels) const
{
    switch (channels) {
    case 4: return quad16;
    case 6: return x51Chn16;
    case 7: return x61Chn16;
    case 8: return x71Chn16;
    default: return 0;
    }
}

ChannelPlan planChannels(int channels, bool music, const MultichannelFormats& formats)
{
    ChannelPlan plan;
    plan.inChannels = channels;
    if (channels == 1) {
        plan.format = AL_FORMAT_MONO16;
        return plan;
    }
    if (!music) {
        planMix(plan, channels, false);
        return plan;
    }
    if (channels == 2) {
        plan.outChannels = 2;
        plan.format = AL_FORMAT_STEREO16;
        return plan;
    }
    const ALenum format = formats.forChannels(channels);
    if (format != 0) {
        plan.outChannels = channels;
        plan.format = format;
        return plan;
    }
    planMix(plan, channels, openAlRoles(channels) != nullptr);
    return plan;
}

int convertFrames(const ChannelPlan& plan, std::int16_t* samples, int frames)
{
    const int in = plan.inChannels;
    if (in < 1 || frames <= 0)
        return 0;
    switch (plan.kind) {
    case ChannelPlan::Kind::Copy:
        return frames * in;
    case ChannelPlan::Kind::Mix:
        break;
    }
    const int out = plan.outChannels;
    // Output frame f is written at f * out, never ahead of input frame f at
    // f * in (out < in), and each input frame is read before it is written.
    if (in > ChannelPlan::kMaxLayoutChannels) {
        for (int f = 0; f < frames; ++f) {
            const std::int16_t* p = samples + f * in;
            std::int32_t sum = 0;
            for (int c = 0; c < in; ++c)
                sum += p[c];
            samples[f] = static_cast<std::int16_t>(sum / in);
        }
        return frames;
    }
    for (int f = 0; f < frames; ++f) {
        const std::int16_t* p = samples + f * in;
        std::int32_t mixed[2] = {0, 0};
        for (int o = 0; o < out; ++o) {
            std::int32_t acc = 1 << 14;  // rounds to nearest
            for (int c = 0; c < in; ++c)
                acc += plan.weights[o][c] * p[c];
            mixed[o] = acc >> 15;
        }
        for (int o = 0; o < out; ++o)
            samples[f * out + o] = clamp16(mixed[o]);
    }
    return frames * out;
}

ALenum floatFormat(const ChannelPlan& plan, const MultichannelFormats& formats)
{
    if (plan.kind != ChannelPlan::Kind::Copy)
        return 0;
    switch (plan.outChannels) {
    case 1: return formats.mono32;
    case 2: return formats.stereo32;
    case 4: return formats.quad32;
    case 6: return formats.x51Chn32;
    case 7: return formats.x61Chn32;
    case 8: return formats.x71Chn32;
    default: return 0;
    }
}

void floatsTo16(const void* in, std::int16_t* out, int samples)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(in);
    for (int i = 0; i < samples; ++i) {
        float v = 0.0f;
        std::memcpy(&v, bytes + 4 * static_cast<std::size_t>(i), sizeof v);
        const float scaled = v >= 1.0f ? 32767.0f : v <= -1.0f ? -32768.0f : v * 32768.0f;
        out[i] = static_cast<std::int16_t>(std::lrint(std::min(32767.0f, scaled)));
    }
}

} // namespace VeltoSound
} // namespace VeltoFX
