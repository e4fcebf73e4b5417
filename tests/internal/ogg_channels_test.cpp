// Channel counts of streamed Ogg Vorbis: the conversion plans and arithmetic,
// and where each channel of a stream lands in the rendered output when every
// channel carries a tone of its own.
//
// Measured with OpenAL Soft 1.19.1: on a 5.1 device a 5.1 buffer's front and
// rear channels come out mostly on their own speakers (some spread to the
// neighbours), the centre channel on front left and right equally (the centre
// speaker stays silent), LFE on the LFE channel. On a stereo device OpenAL
// mixes multichannel buffers down itself and drops their LFE channel.
#include "internal/ogg_test_helpers.h"

#include "source/ChannelConversion.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace coretest;

namespace {

// One tone per Vorbis channel, far enough apart for the tone meter.
const std::vector<double> kTones{300, 500, 700, 900, 1100, 120, 1500, 1900};

std::vector<double> tonesFor(int channels)
{
    return std::vector<double>(kTones.begin(), kTones.begin() + channels);
}

MultichannelFormats allFormats()
{
    MultichannelFormats f;
    f.quad16 = 0x1204;
    f.x51Chn16 = 0x120B;
    f.x61Chn16 = 0x120E;
    f.x71Chn16 = 0x1211;
    return f;
}

// ---- plans and arithmetic, no OpenAL ---------------------------------------

TEST(ChannelConversion, PlanForEveryChannelCount)
{
    using Kind = ChannelPlan::Kind;
    struct Case {
        int channels;
        bool music;
        bool formats;
        Kind kind;
        int out;
        ALenum format;
    };
    const MultichannelFormats f = allFormats();
    const Case cases[] = {
        {1, true, true, Kind::Copy, 1, AL_FORMAT_MONO16},
        {1, false, true, Kind::Copy, 1, AL_FORMAT_MONO16},
        {2, true, true, Kind::Copy, 2, AL_FORMAT_STEREO16},
        {2, false, true, Kind::Mix, 1, AL_FORMAT_MONO16},
        {3, true, true, Kind::Mix, 2, AL_FORMAT_STEREO16},
        {4, true, true, Kind::Copy, 4, f.quad16},
        {4, true, false, Kind::Mix, 2, AL_FORMAT_STEREO16},
        {5, true, true, Kind::Mix, 2, AL_FORMAT_STEREO16},
        {6, true, true, Kind::Copy, 6, f.x51Chn16},
        {6, true, false, Kind::Mix, 2, AL_FORMAT_STEREO16},
        {6, false, true, Kind::Mix, 1, AL_FORMAT_MONO16},
        {7, true, true, Kind::Copy, 7, f.x61Chn16},
        {8, true, true, Kind::Copy, 8, f.x71Chn16},
        {8, true, false, Kind::Mix, 2, AL_FORMAT_STEREO16},
        {8, false, true, Kind::Mix, 1, AL_FORMAT_MONO16},
        {9, true, true, Kind::Mix, 1, AL_FORMAT_MONO16},
        {255, false, true, Kind::Mix, 1, AL_FORMAT_MONO16},
    };
    for (const Case& c : cases) {
        const ChannelPlan plan = planChannels(c.channels, c.music, c.formats ? f : MultichannelFormats{});
        SCOPED_TRACE(testing::Message() << c.channels << " channels, music " << c.music << ", formats " << c.formats);
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(plan.outChannels, c.out);
        EXPECT_EQ(plan.format, c.format);
    }
}

// Decoders give their frames in OpenAL's order already: music of a layout
// OpenAL has a format for is uploaded as decoded.
TEST(ChannelConversion, MultichannelMusicIsUploadedAsDecoded)
{
    for (int channels : {4, 6, 7, 8}) {
        const ChannelPlan plan = planChannels(channels, true, allFormats());
        std::vector<std::int16_t> frames;
        for (int f = 0; f < 3; ++f)
            for (int ch = 0; ch < channels; ++ch)
                frames.push_back(static_cast<std::int16_t>(100 * f + ch));
        const std::vector<std::int16_t> decoded = frames;
        ASSERT_EQ(convertFrames(plan, frames.data(), 3), 3 * channels);
        EXPECT_EQ(frames, decoded) << channels << " channels";
    }
}

TEST(ChannelConversion, MixesKeepEveryChannelAndNeverClip)
{
    // Stereo to mono is (L + R) / 2, frame by frame, in place.
    {
        const ChannelPlan plan = planChannels(2, false, allFormats());
        std::vector<std::int16_t> s{1000, 3000, -32768, -32768, 32767, 32767, 32767, -32768, 0, 5};
        ASSERT_EQ(convertFrames(plan, s.data(), 5), 5);
        EXPECT_EQ(s[0], 2000);
        EXPECT_EQ(s[1], -32768);
        EXPECT_EQ(s[2], 32767);
        EXPECT_NEAR(s[3], 0, 1);
        EXPECT_NEAR(s[4], 2, 1);
    }
    // 5.1 to stereo without the formats: fronts on their side, centre and LFE
    // on both, rears on their side; all channels at full scale stay in range.
    {
        const ChannelPlan plan = planChannels(6, true, MultichannelFormats{});
        auto mixOf = [&](int channel, std::int16_t value) {
            std::vector<std::int16_t> s(6, 0);
            s[channel] = value;
            EXPECT_EQ(convertFrames(plan, s.data(), 1), 2);
            return std::make_pair(s[0], s[1]);
        };
        const char* names[] = {"FL", "FR", "C", "LFE", "RL", "RR"};
        const char sides[] = {'L', 'R', 'B', 'B', 'L', 'R'};
        for (int ch = 0; ch < 6; ++ch) {
            const auto [left, right] = mixOf(ch, 20000);
            SCOPED_TRACE(names[ch]);
            EXPECT_EQ(left > 0, sides[ch] != 'R');
            EXPECT_EQ(right > 0, sides[ch] != 'L');
            if (sides[ch] == 'B') {
                EXPECT_EQ(left, right);
            }
        }
        std::vector<std::int16_t> full(6, -32768);
        convertFrames(plan, full.data(), 1);
        EXPECT_LE(std::abs(full[0] + 32768), 8);
        EXPECT_EQ(full[0], full[1]);
    }
    // Nine channels (no known layout): the mean of them all.
    {
        const ChannelPlan plan = planChannels(9, true, allFormats());
        std::vector<std::int16_t> s{9, 9, 9, 0, 0, 0, 0, 0, 0, -32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768};
        ASSERT_EQ(convertFrames(plan, s.data(), 2), 2);
        EXPECT_EQ(s[0], 3);
        EXPECT_EQ(s[1], -32768);
    }
}

// Float samples from a decoder: uploaded as float where OpenAL offers the
// format for the plan, else made 16-bit (clipped at full scale) first.
TEST(ChannelConversion, FloatSamplesAsFloatOrAs16Bit)
{
    MultichannelFormats f = allFormats();
    f.mono32 = 0x10010;
    f.stereo32 = 0x10011;
    f.x51Chn32 = 0x120C;
    EXPECT_EQ(floatFormat(planChannels(1, true, f), f), f.mono32);
    EXPECT_EQ(floatFormat(planChannels(2, true, f), f), f.stereo32);
    EXPECT_EQ(floatFormat(planChannels(6, true, f), f), f.x51Chn32);
    EXPECT_EQ(floatFormat(planChannels(8, true, f), f), 0);       // no 7.1 float format offered
    EXPECT_EQ(floatFormat(planChannels(2, false, f), f), 0);      // an effect's mono mix is made in 16 bits
    EXPECT_EQ(floatFormat(planChannels(2, true, allFormats()), allFormats()), 0);

    const float in[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -7.0f, 1.0f / 32768.0f};
    const std::int16_t want[] = {0, 16384, -16384, 32767, -32768, 32767, -32768, 1};
    // In place, as the stream converts its chunk: 16-bit samples over the floats.
    std::vector<std::int16_t> area(2 * (sizeof in / sizeof in[0]));
    std::memcpy(area.data(), in, sizeof in);
    floatsTo16(area.data(), area.data(), static_cast<int>(sizeof in / sizeof in[0]));
    for (std::size_t i = 0; i < sizeof in / sizeof in[0]; ++i)
        EXPECT_EQ(area[i], want[i]) << in[i];
}

// ---- heard through the wave backend ----------------------------------------

class OggChannels : public OggTest {
protected:
    // Plays a one-second stream of one tone per channel and returns the output.
    vskit::WaveFile playTones(int channels, int type, vskit::Segment* sound)
    {
        start();
        const vskit::Bytes image = vskit::makeOgg(tone(channels, tonesFor(channels), 1.0));
        xALOggStreamSource* source = create(type);
        EXPECT_TRUE(source->openMemory(image.data(), static_cast<int>(image.size())));
        EXPECT_TRUE(source->play(1));
        EXPECT_TRUE(playToTheEnd(source));
        vskit::WaveFile wave = heard();
        const std::vector<vskit::Segment> parts = segments(wave);
        EXPECT_EQ(parts.size(), 1u) << vskit::toString(parts);
        if (!parts.empty())
            *sound = parts.front();
        // Played at its own rate: a second long, not a third or a sixth of it.
        EXPECT_NEAR(sound->length(), 1.0, 0.05) << vskit::toString(parts);
        return wave;
    }
    double level(const vskit::WaveFile& wave, const vskit::Segment& sound, double frequency, int channel)
    {
        return vskit::toneLevel(wave, frequency, sound.start + 0.1, sound.end - 0.1, channel);
    }
};

TEST_F(OggChannels, FiveOneMusicLandsOnItsOwnSpeakers)
{
    useWave("5.1");
    vskit::Segment sound;
    const vskit::WaveFile wave = playTones(6, SOURCE_MUSIC, &sound);
    ASSERT_EQ(wave.channels, 6);
    // Device order: FL FR C LFE (side/rear) L R. Vorbis order: FL C FR RL RR LFE.
    struct Expect {
        const char* name;
        std::vector<int> outputs;
    };
    const Expect expected[] = {{"FL", {0}}, {"C", {0, 1}}, {"FR", {1}}, {"RL", {4}}, {"RR", {5}}, {"LFE", {3}}};
    for (int ch = 0; ch < 6; ++ch) {
        const double f = kTones[ch];
        SCOPED_TRACE(testing::Message() << expected[ch].name << " tone " << f << " Hz");
        double weakestExpected = 1e9;
        for (int out : expected[ch].outputs)
            weakestExpected = std::min(weakestExpected, level(wave, sound, f, out));
        EXPECT_GT(weakestExpected, 0.15);
        for (int out = 0; out < 6; ++out) {
            const auto& outs = expected[ch].outputs;
            if (std::find(outs.begin(), outs.end(), out) == outs.end()) {
                EXPECT_LT(level(wave, sound, f, out), weakestExpected / 2.5) << "on output " << out;
            }
        }
    }
}

// Music on a stereo device, for every layout: the left channels of the stream
// on the left, the right ones on the right, centre (and rear centre) on both.
// 'L'/'R'/'B' for both; '-' for an LFE that OpenAL's own stereo mix drops.
struct LayoutCase {
    int channels;
    const char* sides;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.channels << " channels " << c.sides;
}

class OggMusicLayouts : public OggChannels, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(OggMusicLayouts, EachChannelOnItsSideAtItsOwnSpeed)
{
    const LayoutCase c = GetParam();
    useWave();
    vskit::Segment sound;
    const vskit::WaveFile wave = playTones(c.channels, SOURCE_MUSIC, &sound);
    for (int ch = 0; ch < c.channels; ++ch) {
        const double f = kTones[ch];
        const double left = level(wave, sound, f, 0);
        const double right = level(wave, sound, f, 1);
        SCOPED_TRACE(testing::Message() << "channel " << ch << ", " << f << " Hz: left " << left << ", right " << right);
        switch (c.sides[ch]) {
        case 'L':
            EXPECT_GT(left, 0.1);
            EXPECT_GT(left, 3 * right);
            break;
        case 'R':
            EXPECT_GT(right, 0.1);
            EXPECT_GT(right, 3 * left);
            break;
        case 'B':
            EXPECT_GT(left, 0.1);
            EXPECT_NEAR(left / right, 1.0, 0.1);
            break;
        default:
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, OggMusicLayouts,
                         ::testing::Values(LayoutCase{3, "LBR"},             // mixed: no format
                                           LayoutCase{4, "LRLR"},            // quad
                                           LayoutCase{5, "LBRLR"},           // mixed: no format
                                           LayoutCase{6, "LBRLR-"},          // 5.1
                                           LayoutCase{7, "LBRLRB-"},         // 6.1
                                           LayoutCase{8, "LBRLRLR-"}),       // 7.1
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             return std::to_string(info.param.channels) + "Channels";
                         });

// An effect of any channel count is one mono voice in the middle: every tone,
// LFE included, equally in both outputs.
class OggEffectLayouts : public OggChannels, public ::testing::WithParamInterface<int> {};

TEST_P(OggEffectLayouts, EveryChannelInTheMonoMix)
{
    const int channels = GetParam();
    useWave();
    vskit::Segment sound;
    const vskit::WaveFile wave = playTones(channels, 0, &sound);
    for (int ch = 0; ch < channels; ++ch) {
        const double left = level(wave, sound, kTones[ch], 0);
        const double right = level(wave, sound, kTones[ch], 1);
        SCOPED_TRACE(testing::Message() << "channel " << ch << ": left " << left << ", right " << right);
        EXPECT_GT(left, 0.02);
        EXPECT_NEAR(left / right, 1.0, 0.02);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, OggEffectLayouts, ::testing::Values(3, 6, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Channels";
                         });

} // namespace
