// Passes with no pause between them follow each other without a gap: heard
// through the wave backend, every seam of a WAV and of a stream run (Ogg
// Vorbis, FLAC, Opus, MP3) is free of silent samples and of any step the tone
// itself does not make. The tones hold a whole number of cycles, so a
// seamless run is one unbroken sine.
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"

#include "core_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

constexpr double kFrequency = 440.0;  // 110 cycles in 0.25 s, 22 in 0.05 s: whole numbers of samples too

enum class Driver { Thread, Tick10, Tick20, Tick100 };

struct SeamCase {
    const char* name;
    const char* source;  // the name decides WAV or Ogg
    double seconds;      // of the sound
    int loopCount;       // -1: endless, stopped after stopAfter seconds
    double stopAfter;
    Driver driver;
    int links = 1;  // an Ogg of this many links chained, each `seconds` long
};

std::ostream& operator<<(std::ostream& out, const SeamCase& c)
{
    return out << c.name;
}

// The WAV tone made a file of another stream format by its reference encoder.
std::string encodedFile(const vskit::Bytes& wav, const std::string& suffix)
{
    const std::string in = vstest::tempPath(".wav");
    EXPECT_TRUE(vskit::writeFile(in, wav));
    const std::string out = vstest::tempPath(suffix.c_str());
    const std::string command = suffix == ".flac" ? "flac --silent -o '" + out + "' '" + in + "'"
                              : suffix == ".opus" ? "opusenc --quiet --bitrate 192 '" + in + "' '" + out + "'"
                                                  : "lame --quiet -b 256 '" + in + "' '" + out + "'";
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    return out;
}

std::string soundFile(const SeamCase& c)
{
    const std::string name = c.source;
    for (const char* suffix : {".flac", ".opus", ".mp3"}) {
        if (name.find(suffix) == std::string::npos)
            continue;
        vskit::WavSpec desc;
        desc.frequencies = {kFrequency};
        desc.seconds = c.seconds;
        desc.amplitude = 0.5;
        desc.rate = std::string(suffix) == ".opus" ? 48000 : 44100;
        return encodedFile(vskit::makeWav(desc), suffix);
    }
    const bool ogg = name.find(".ogg") != std::string::npos;
    vskit::Bytes image;
    if (ogg) {
        vskit::OggSpec desc;
        desc.frequencies = {kFrequency};
        desc.seconds = c.seconds;
        desc.amplitude = 0.5;
        desc.quality = 1.0f;  // a lossy codec's error at the stream's edges stays small
        image = c.links > 1 ? vskit::makeChainedOgg(std::vector<vskit::OggSpec>(c.links, desc)) : vskit::makeOgg(desc);
    } else {
        vskit::WavSpec desc;
        desc.frequencies = {kFrequency};
        desc.seconds = c.seconds;
        desc.amplitude = 0.5;
        image = vskit::makeWav(desc);
    }
    const std::string path = vstest::tempPath(ogg ? ".ogg" : ".wav");
    EXPECT_TRUE(vskit::writeFile(path, image));
    return path;
}

int tickMs(Driver driver)
{
    switch (driver) {
    case Driver::Tick10: return 10;
    case Driver::Tick20: return 20;
    case Driver::Tick100: return 100;
    case Driver::Thread: break;
    }
    return 0;
}

class SeamlessPasses : public ::testing::TestWithParam<SeamCase> {};

TEST_P(SeamlessPasses, NoSilentSampleAndNoStepAtAnySeam)
{
    const SeamCase& c = GetParam();
    const std::string out = vstest::useWaveOutput();
    const std::string file = soundFile(c);
    auto system = std::make_unique<xALSoundSystem>(c.driver == Driver::Thread);
    std::unique_ptr<coretest::Ticker> ticker;
    if (c.driver != Driver::Thread)
        ticker = std::make_unique<coretest::Ticker>(system.get());
    auto wait = [&](int ms) {
        if (ticker)
            ticker->runFor(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    auto tick = [&] {
        if (ticker)
            ticker->tick(tickMs(c.driver));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };

    system->lock();
    xSoundSource* s = system->createSoundSource(c.source, 0, true);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->open(file.c_str()));
    ASSERT_TRUE(s->setLoop(c.loopCount, 0));
    system->unlock();
    wait(150);
    if (ticker)
        ticker->restart();
    ASSERT_TRUE(s->play(1));
    // Without the library's thread the host's update decodes the first chunk
    // and starts the voice: a game's frame calls it right after its plays.
    if (ticker)
        ticker->tick(0);

    // Playing throughout: there is no pause between seamless passes to report.
    const double passSeconds = c.seconds * c.links;
    const double runSeconds = c.loopCount == -1 ? c.stopAfter : passSeconds * c.loopCount;
    const auto started = std::chrono::steady_clock::now();
    int notPlaying = 0;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (elapsed > runSeconds - 0.1 || elapsed > 10.0)
            break;
        tick();
        const xSoundState st = s->state();
        notPlaying += st != SOUND_PLAYING;
    }
    EXPECT_EQ(notPlaying, 0);
    double heardSeconds = runSeconds;
    if (c.loopCount == -1) {
        heardSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(s->stop());
    } else {
        const bool done = ticker ? ticker->runUntil([&] { return s->state() == SOUND_FINISHED; }, 3000)
                                 : [&] {
                                       for (int i = 0; i < 150; ++i) {
                                           if (s->state() == SOUND_FINISHED)
                                               return true;
                                           std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                       }
                                       return false;
                                   }();
        ASSERT_TRUE(done);
    }
    wait(200);
    ticker.reset();
    system.reset();

    const vskit::WaveFile wave = vskit::readWave(out);
    ASSERT_TRUE(wave.ok()) << wave.error;
    vskit::SegmentOptions options;
    options.minGap = 0.004;  // any window under the threshold splits
    options.window = 0.005;
    options.threshold = 0.02;
    const auto parts = vskit::soundingSegments(wave, options);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    const vskit::Segment run = parts[0];
    // Within a mixer period or two of the passes' length, or of the time from
    // play to stop (real time).
    EXPECT_NEAR(run.length(), heardSeconds, 0.08) << vskit::toString(parts);

    // Inside the run (its edges are the sound's own start and the stop's
    // fade): no silent sample at all, and no step beyond the tone's own
    // steepest, measured on the first pass away from any seam.
    const double inner = run.start + 0.005, outer = run.end - (c.loopCount == -1 ? 0.06 : 0.005);
    EXPECT_LT(vskit::longestSilence(wave, inner, outer, 0, 1.0e-3), 0.00025);
    // The tone's own steepest step, away from the seams; then the steepest
    // within 2 ms of each seam.
    double toneStep = 0.0, seamStep = 0.0;
    for (double pass = run.start; pass + c.seconds <= outer; pass += c.seconds) {
        // (a chained stream's links are seams of their own, as strict)
        toneStep = std::max(toneStep, vskit::largestStep(wave, pass + 0.004, pass + c.seconds - 0.004, 0));
        if (pass > run.start)
            seamStep = std::max(seamStep, vskit::largestStep(wave, pass - 0.002, pass + 0.002, 0));
    }
    ASSERT_GT(toneStep, 0.0);
    EXPECT_LT(seamStep, toneStep * 1.15 + 0.002) << "a step at a seam: " << seamStep << " against the tone's " << toneStep;
    EXPECT_LT(vskit::largestStep(wave, inner, outer, 0), toneStep * 1.15 + 0.002);
    EXPECT_NEAR(vskit::dominantFrequency(wave, inner, outer, 0), kFrequency, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    WavAndOgg, SeamlessPasses,
    ::testing::Values(SeamCase{"WavThreePassesOnTheThread", "a.wav", 0.25, 3, 0, Driver::Thread},
                      SeamCase{"WavThreePassesAt100msTicks", "a.wav", 0.25, 3, 0, Driver::Tick100},
                      SeamCase{"WavEndlessAt20msTicks", "a.wav", 0.25, -1, 1.1, Driver::Tick20},
                      SeamCase{"WavShorterThanATick", "a.wav", 0.05, 12, 0, Driver::Tick100},
                      SeamCase{"OggThreePassesOnTheThread", "a.ogg", 0.25, 3, 0, Driver::Thread},
                      SeamCase{"OggThreePassesAt10msTicks", "a.ogg", 0.25, 3, 0, Driver::Tick10},
                      SeamCase{"OggEndlessAt100msTicks", "a.ogg", 0.25, -1, 1.1, Driver::Tick100},
                      SeamCase{"OggShorterThanATick", "a.ogg", 0.05, 12, 0, Driver::Tick100},
                      // The seam follows the last link; the first comes next.
                      SeamCase{"OggChainedOfTwoLinks", "a.ogg", 0.25, 3, 0, Driver::Tick20, 2},
                      SeamCase{"FlacThreePassesAt20msTicks", "a.flac", 0.25, 3, 0, Driver::Tick20},
                      SeamCase{"OpusThreePassesOnTheThread", "a.opus", 0.25, 3, 0, Driver::Thread},
                      SeamCase{"Mp3ThreePassesAt20msTicks", "a.mp3", 0.25, 3, 0, Driver::Tick20}),
    [](const ::testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

} // namespace
