// Headphones: a sound at the listener's left (and a little ahead), rendered by the wave backend
// in stereo, with HRTF on, off, or asked for against a user's configuration
// that turns it off. With HRTF the left ear hears it first and louder; panning
// alone makes it louder on the left but never early.
#include "core_test_helpers.h"

#include "kit/AlsoftConfig.h"
#include "support/AlConfig.h"
#include "system/AudioDevice.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>

using namespace VeltoFX::VeltoSound;

namespace {

// Half a second of white noise, mono 16-bit: broadband, so that the delay
// between the ears shows as one clear peak of their cross-correlation.
vskit::Bytes noiseWav()
{
    constexpr int kRate = 44100;
    constexpr int kFrames = kRate / 2;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-12000, 12000);
    vskit::Bytes image;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            image.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    const auto tag = [&](const char* four) { image.insert(image.end(), four, four + 4); };
    tag("RIFF");
    put(36 + kFrames * 2, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(kRate, 4);
    put(kRate * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(kFrames * 2, 4);
    for (int i = 0; i < kFrames; ++i)
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(sample(random))), 2);
    return image;
}

struct Ears {
    double delayMs = 0.0;   // > 0: the left ear hears it first
    double louderDb = 0.0;  // > 0: louder on the left
};

Ears listen(const vskit::WaveFile& wave)
{
    Ears ears;
    const std::size_t frames = wave.frames();
    std::size_t first = frames;
    std::size_t last = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (std::abs(wave.at(i, 0)) > 1e-3 || std::abs(wave.at(i, 1)) > 1e-3) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last)
        return ears;
    const double from = static_cast<double>(first) / wave.rate;
    const double to = static_cast<double>(last) / wave.rate;
    const double leftRms = vskit::rms(wave, from, to, 0);
    const double rightRms = vskit::rms(wave, from, to, 1);
    // Panning between a pair of speakers leaves the far one silent: nothing
    // there is late.
    ears.louderDb = rightRms > 1e-4 * leftRms ? 20.0 * std::log10(leftRms / rightRms) : 80.0;
    if (rightRms <= 1e-4 * leftRms)
        return ears;
    const int maxLag = wave.rate * 3 / 2000;  // 1.5 ms either way
    double best = -1.0;
    int bestLag = 0;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sum = 0.0;
        for (std::size_t i = first + maxLag; i + maxLag < last; ++i)
            sum += static_cast<double>(wave.at(i, 0)) * wave.at(static_cast<std::size_t>(static_cast<long>(i) + lag), 1);
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    ears.delayMs = 1000.0 * bestLag / wave.rate;
    return ears;
}

struct HrtfCase {
    const char* name;
    int mode;
    bool userTurnsItOff;  // the user's configuration says hrtf = false
    int status;
    bool early;           // the left ear first by more than 0.3 ms
};

class HrtfTest : public ::testing::TestWithParam<HrtfCase> {};

TEST_P(HrtfTest, ASoundAtTheLeftReachesTheLeftEarFirstOnlyWithHrtf)
{
    const HrtfCase& c = GetParam();
    vskit::AlsoftConfig config;
    config.driver = vskit::AlsoftConfig::Driver::Wave;
    config.waveFile = vstest::tempPath(".wav");
    config.prefix = std::string("[general]\noutput-limiter = false\ndither = false\nstereo-mode = speakers\n") +
                    (c.userTurnsItOff ? "hrtf = false\n" : "");
    std::string error;
    ASSERT_FALSE(vskit::useAlsoftConfig(config, vstest::tempPath(".alsoftrc"), error).empty()) << error;
    const vskit::Bytes noise = noiseWav();

    auto system = std::make_unique<xALSoundSystem>(false);
    coretest::Ticker ticker(system.get());
    ASSERT_TRUE(system->setHrtf(c.mode, -1));
    ASSERT_TRUE(ticker.runUntil([] { return hrtfSettled(); }, 2000));
    EXPECT_EQ(system->getHrtfStatus(), c.status);
    xSoundSource* source = system->createSoundSource("noise.wav", 0, true);
    ASSERT_TRUE(static_cast<xALSoundSource*>(source)->openMemory(noise.data(), static_cast<int>(noise.size())));
    // Left and a little ahead, so that panning alone leaves something on the
    // right channel to compare.
    const float left[3] = {-1.0f, 0.0f, -0.5f};
    source->setPosition(left);
    source->setVolume(100);
    ASSERT_TRUE(source->play(1));
    ASSERT_TRUE(ticker.runUntil([&] { return source->state() == SOUND_FINISHED; }, 4000));
    ticker.runFor(100);
    system.reset();

    const vskit::WaveFile wave = vskit::readWave(config.waveFile);
    ASSERT_TRUE(wave.ok()) << wave.error;
    ASSERT_EQ(wave.channels, 2);
    const Ears ears = listen(wave);
    std::printf("HRTF %s: left ear first by %.3f ms, louder by %.1f dB\n", c.name, ears.delayMs, ears.louderDb);
    EXPECT_GT(ears.louderDb, 3.0);
    if (c.early)
        EXPECT_GT(ears.delayMs, 0.3);
    else
        EXPECT_LT(std::abs(ears.delayMs), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Modes, HrtfTest,
                         ::testing::Values(HrtfCase{"On", HRTF_ON, false, HRTF_STATUS_ENABLED, true},
                                           HrtfCase{"Off", HRTF_OFF, false, HRTF_STATUS_DISABLED, false},
                                           HrtfCase{"DeniedByTheUser", HRTF_ON, true, HRTF_STATUS_DENIED, false}),
                         [](const ::testing::TestParamInfo<HrtfCase>& info) { return std::string(info.param.name); });

} // namespace
