// The test harness checked against raw OpenAL, no VeltoSound code involved: what
// the wave backend renders for known input, as the analyser measures it, and
// the OpenAL object accounting.
//
// Calibration, measured with OpenAL Soft 1.19.1 on the wave backend at 44.1 kHz
// stereo float32 with the configuration AlConfig writes (no limiter, no dither,
// speakers; the same as OpenAL Soft's defaults for this backend):
//   A mono 16-bit sine of amplitude A through one source at gain g, centred
//   (source at the listener or straight ahead at distance 1), comes out in each
//   stereo channel as a sine of amplitude 0.5956 * g * A (RMS 0.4211 * g * A).
//   That is not constant power (0.7071 each): the total power of a centred
//   source is 0.71 of a hard-panned one. Per-channel amplitude gains by
//   direction: straight ahead 0.5956/0.5956, 30 degrees left 0.9212/0.2141,
//   90 degrees left 1/0, behind 0.4043/0.4043 (left/right; mirrored for right).
//   A stereo buffer plays its channels unchanged (gain 1.0, no crosstalk).
//   The tone starts up to a few update periods after the play call; its
//   length in the file is exact to the sample.
#include "support/AlAccounting.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "system/ALSoundSystem.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <thread>
#include <vector>

namespace {

// Per-channel amplitude of a centred mono source on stereo output, per unit input.
constexpr double kCentredGain = 0.5956;

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// A device and a current context for the test's lifetime.
class RawAl {
public:
    RawAl()
    {
        device_ = alcOpenDevice(nullptr);
        if (device_) context_ = alcCreateContext(device_, nullptr);
        if (context_) alcMakeContextCurrent(context_);
    }
    ~RawAl() { close(); }
    bool ok() const { return context_ != nullptr; }
    // Closing ends and finalises the wave backend's file.
    void close()
    {
        alcMakeContextCurrent(nullptr);
        if (context_) alcDestroyContext(context_);
        if (device_) alcCloseDevice(device_);
        context_ = nullptr;
        device_ = nullptr;
    }

private:
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
};

// A buffer holding the samples of a generated WAV image (its header is 44 bytes).
ALuint bufferFromWav(const vskit::WavSpec& desc)
{
    const vskit::Bytes image = vskit::makeWav(desc);
    ALenum format = desc.channels == 2 ? (desc.bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16)
                                       : (desc.bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, format, image.data() + 44, static_cast<ALsizei>(image.size() - 44), desc.rate);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    return buffer;
}

// Plays the buffer once at the gain and returns when the source has stopped.
void playToEnd(ALuint source, ALuint buffer, float gain)
{
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcef(source, AL_GAIN, gain);
    alSourcePlay(source);
    ALint state = AL_PLAYING;
    for (int i = 0; i < 300 && state != AL_STOPPED; ++i) {
        sleepSeconds(0.01);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
    }
    EXPECT_EQ(state, AL_STOPPED);
    alSourcei(source, AL_BUFFER, 0);
}

// The inner part of a segment, away from its edges.
double innerFrom(const vskit::Segment& s) { return s.start + 0.05; }
double innerTo(const vskit::Segment& s) { return s.end - 0.05; }

TEST(HarnessCalibration, MonoToneHasPitchTimingAndLevelRatio)
{
    const std::string path = vstest::useWaveOutput();
    const double amplitude = 0.5;
    {
        RawAl al;
        ASSERT_TRUE(al.ok());
        vskit::WavSpec desc;
        desc.seconds = 0.5;
        desc.frequencies = {440.0};
        desc.amplitude = amplitude;
        const ALuint buffer = bufferFromWav(desc);
        ALuint source = 0;
        alGenSources(1, &source);
        sleepSeconds(0.3);
        playToEnd(source, buffer, 1.0f);
        sleepSeconds(0.4);
        playToEnd(source, buffer, 0.5f);
        sleepSeconds(0.3);
        alDeleteSources(1, &source);
        alDeleteBuffers(1, &buffer);
    }

    const vskit::WaveFile out = vskit::readWave(path);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.rate, 44100);

    vskit::SegmentOptions options;
    options.threshold = 0.02;
    const std::vector<vskit::Segment> parts = vskit::soundingSegments(out, options);
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    for (const vskit::Segment& s : parts) {
        EXPECT_NEAR(s.length(), 0.5, 0.03) << vskit::toString(parts);
        EXPECT_NEAR(vskit::dominantFrequency(out, innerFrom(s), innerTo(s)), 440.0, 1.0);
        EXPECT_NEAR(vskit::dominantFrequency(out, innerFrom(s), innerTo(s), 1), 440.0, 1.0);
    }
    EXPECT_GT(parts[0].start, 0.25);
    EXPECT_NEAR(parts[1].start - parts[0].end, 0.4, 0.15) << vskit::toString(parts);

    // Silence before, between and after, not just "quieter".
    EXPECT_LT(vskit::peak(out, 0.0, parts[0].start - 0.01), 1e-4);
    EXPECT_LT(vskit::peak(out, parts[0].end + 0.01, parts[1].start - 0.01), 1e-4);
    EXPECT_LT(vskit::peak(out, parts[1].end + 0.01, out.seconds()), 1e-4);
    EXPECT_GT(out.seconds() - parts[1].end, 0.2);

    // Gain 0.5 halves the level, in the plain RMS and in the tone's own level.
    const double loud = vskit::rms(out, innerFrom(parts[0]), innerTo(parts[0]), 0);
    const double soft = vskit::rms(out, innerFrom(parts[1]), innerTo(parts[1]), 0);
    EXPECT_NEAR(soft / loud, 0.5, 0.01);
    const double loudTone = vskit::toneLevel(out, 440.0, innerFrom(parts[0]), innerTo(parts[0]), 1);
    const double softTone = vskit::toneLevel(out, 440.0, innerFrom(parts[1]), innerTo(parts[1]), 1);
    EXPECT_NEAR(softTone / loudTone, 0.5, 0.01);

    // Centred: both channels alike, each at constant-power pan of the input.
    const double right = vskit::rms(out, innerFrom(parts[0]), innerTo(parts[0]), 1);
    EXPECT_NEAR(right / loud, 1.0, 0.01);
    EXPECT_NEAR(loudTone, kCentredGain * amplitude, 0.005);
    EXPECT_NEAR(loud, kCentredGain * amplitude / std::sqrt(2.0), 0.005);
}

// Plays the generated sound once after a short lead-in on the configured
// output and returns what was rendered.
vskit::WaveFile renderOnce(const std::string& path, const vskit::WavSpec& desc)
{
    {
        RawAl al;
        EXPECT_TRUE(al.ok());
        if (!al.ok()) return {};
        const ALuint buffer = bufferFromWav(desc);
        ALuint source = 0;
        alGenSources(1, &source);
        sleepSeconds(0.1);
        playToEnd(source, buffer, 1.0f);
        sleepSeconds(0.1);
        alDeleteSources(1, &source);
        alDeleteBuffers(1, &buffer);
    }
    return vskit::readWave(path);
}

TEST(HarnessCalibration, StereoBufferKeepsLeftAndRightApart)
{
    const std::string path = vstest::useWaveOutput();
    vskit::WavSpec desc;
    desc.channels = 2;
    desc.seconds = 0.4;
    desc.frequencies = {440.0, 1000.0};
    const vskit::WaveFile out = renderOnce(path, desc);
    ASSERT_TRUE(out.ok()) << out.error;
    const std::vector<vskit::Segment> parts = vskit::soundingSegments(out, {});
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    const double from = innerFrom(parts[0]), to = innerTo(parts[0]);
    EXPECT_NEAR(vskit::dominantFrequency(out, from, to, 0), 440.0, 1.0);
    EXPECT_NEAR(vskit::dominantFrequency(out, from, to, 1), 1000.0, 1.0);
    const double left440 = vskit::toneLevel(out, 440.0, from, to, 0);
    const double right1000 = vskit::toneLevel(out, 1000.0, from, to, 1);
    EXPECT_NEAR(left440, desc.amplitude, 0.005);
    EXPECT_NEAR(right1000, desc.amplitude, 0.005);
    EXPECT_LT(vskit::toneLevel(out, 1000.0, from, to, 0), 0.05 * left440);
    EXPECT_LT(vskit::toneLevel(out, 440.0, from, to, 1), 0.05 * right1000);
}

// Other output layouts: the file has their channel count, and a centred mono
// source lands where OpenAL Soft 1.19.1 puts it (per-channel gain measured
// once; 5.1 uses the front pair, not the centre speaker).
struct Layout {
    const char* name;
    const char* channels;
    std::vector<double> gains;
};

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.channels; }

class HarnessCalibrationLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(HarnessCalibrationLayout, CentredMonoLandsInTheFrontChannels)
{
    const Layout& layout = GetParam();
    const std::string path = vstest::useWaveOutput(0, layout.channels);
    vskit::WavSpec desc;
    desc.seconds = 0.3;
    const vskit::WaveFile out = renderOnce(path, desc);
    ASSERT_TRUE(out.ok()) << out.error;
    ASSERT_EQ(out.channels, static_cast<int>(layout.gains.size()));
    const std::vector<vskit::Segment> parts = vskit::soundingSegments(out, {});
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    for (int c = 0; c < out.channels; ++c)
        EXPECT_NEAR(vskit::toneLevel(out, 440.0, innerFrom(parts[0]), innerTo(parts[0]), c),
                    layout.gains[c] * desc.amplitude, 0.005)
            << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(Outputs, HarnessCalibrationLayout,
                         ::testing::Values(Layout{"mono", "mono", {1.0}},
                                           Layout{"quad", "quad", {0.7071, 0.7071, 0, 0}},
                                           Layout{"surround51", "5.1", {0.5174, 0.5174, 0, 0, 0, 0}}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(HarnessCalibration, SourcesCapLimitsGeneration)
{
    vstest::useNullOutput(3);
    RawAl al;
    ASSERT_TRUE(al.ok());
    ALuint names[3] = {};
    for (ALuint& n : names) {
        alGenSources(1, &n);
        ASSERT_EQ(alGetError(), AL_NO_ERROR);
    }
    ALuint extra = 0;
    alGenSources(1, &extra);
    EXPECT_NE(alGetError(), AL_NO_ERROR);
    EXPECT_FALSE(alIsSource(extra));
    alDeleteSources(3, names);
}

TEST(HarnessAccounting, CountsWhatRawOpenAlCallsCreateAndDelete)
{
    vstest::useNullOutput(4);
    RawAl al;
    ASSERT_TRUE(al.ok());
    vstest::resetAlCounts();
    const vstest::AlCounts start = vstest::alCounts();

    ALuint sources[3] = {};
    alGenSources(3, sources);
    ALuint buffers[2] = {};
    alGenBuffers(2, buffers);
    EXPECT_EQ(vstest::liveSources(), start.liveSources + 3);
    EXPECT_EQ(vstest::liveBuffers(), start.liveBuffers + 2);

    // Failed calls change nothing: two sources asked for with one left under the
    // cap, and a delete naming a source that does not exist.
    ALuint two[2] = {};
    alGenSources(2, two);
    EXPECT_NE(alGetError(), AL_NO_ERROR);
    const ALuint bogus[2] = {sources[0], 0xBADu};
    alDeleteSources(2, bogus);
    EXPECT_NE(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(vstest::liveSources(), start.liveSources + 3);

    alDeleteSources(1, &sources[1]);
    alDeleteSources(1, &sources[1]); // twice: fails, counted once
    alDeleteBuffers(2, buffers);
    vstest::AlCounts now = vstest::alCounts();
    EXPECT_EQ(now.liveSources, start.liveSources + 2);
    EXPECT_EQ(now.liveBuffers, start.liveBuffers);
    EXPECT_EQ(now.sourcesGenerated, 3u);
    EXPECT_EQ(now.sourcesDeleted, 1u);
    EXPECT_EQ(now.buffersGenerated, 2u);
    EXPECT_EQ(now.buffersDeleted, 2u);

    vstest::resetAlCounts();
    now = vstest::alCounts();
    EXPECT_EQ(now.sourcesGenerated, 0u);
    EXPECT_EQ(now.liveSources, start.liveSources + 2); // they still exist
    const ALuint rest[2] = {sources[0], sources[2]};
    alDeleteSources(2, rest);
    EXPECT_EQ(vstest::liveSources(), start.liveSources);
}

TEST(HarnessAccounting, CountsConcurrentCallsExactly)
{
    vstest::useNullOutput();
    RawAl al;
    ASSERT_TRUE(al.ok());
    const size_t before = vstest::liveBuffers();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                ALuint b[2] = {};
                alGenBuffers(2, b);
                alDeleteBuffers(2, b);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(vstest::liveBuffers(), before);
    EXPECT_EQ(vstest::alCounts().buffersGenerated, vstest::alCounts().buffersDeleted);
    EXPECT_GE(vstest::alCounts().buffersGenerated, 4000u);
}

// The stand-ins must reach the library's own OpenAL calls too, or every leak
// test would pass without counting anything.
TEST(HarnessAccounting, SeesTheLibrarysOwnCalls)
{
    vstest::useNullOutput();
    const vstest::AlCounts before = vstest::alCounts();
    {
        VeltoFX::VeltoSound::xALSoundSystem system(false);
        EXPECT_GT(vstest::alCounts().sourcesGenerated, before.sourcesGenerated);
        EXPECT_GT(vstest::liveSources(), before.liveSources);
    }
    EXPECT_GT(vstest::alCounts().sourcesDeleted, before.sourcesDeleted);
}

} // namespace
