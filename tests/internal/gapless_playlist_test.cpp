// A playlist with no interval changes track with no gap: heard through the
// wave backend, the last sample of one track is followed by the first of the
// next with no silent sample between them and no step the tone does not make
// itself, Ogg after Ogg, Ogg after WAV and across the wrap from the last track
// to the first. The tracks hold whole cycles of one tone, so a gapless change
// is one unbroken sine. A track of another rate follows within a tick; a gap
// above 0 is as long as it ever was.
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "music/ALMusicSequence.h"
#include "system/ALSoundSystem.h"

#include "core_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

constexpr double kFrequency = 440.0;
constexpr double kTrack = 0.5;  // 220 cycles

struct ChangeCase {
    std::string name;
    std::vector<std::string> tracks;  // "ogg", "wav", or "wav48" (another rate)
    bool loop;
    int intervalMs;
    double stopAfter;  // seconds from the first track's start; 0: play the list out
    // What the change looks like: the longest silence across the run
    // (seconds, exclusive bound), or, with a gap, its length.
    double gapFrom, gapTo;
    int musicVolume = -1;  // >= 0: set once the list is loaded, before it plays
};

std::ostream& operator<<(std::ostream& out, const ChangeCase& c)
{
    return out << c.name;
}

std::string trackFile(const std::string& kind)
{
    vskit::Bytes image;
    if (kind == "ogg") {
        vskit::OggSpec desc;
        desc.frequencies = {kFrequency};
        desc.seconds = kTrack;
        desc.quality = 1.0f;  // a lossy codec's error at the track's edges stays small
        image = vskit::makeOgg(desc);
    } else {
        vskit::WavSpec desc;
        desc.frequencies = {kFrequency};
        desc.seconds = kTrack;
        desc.rate = kind == "wav48" ? 48000 : 44100;
        image = vskit::makeWav(desc);
    }
    const std::string path = vstest::tempPath(kind == "ogg" ? ".ogg" : ".wav");
    EXPECT_TRUE(vskit::writeFile(path, image));
    return path;
}

class Gapless : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(Gapless, Change)
{
    const ChangeCase& c = GetParam();
    const std::string out = vstest::useWaveOutput();
    std::ostringstream playlist;
    for (std::size_t i = 0; i < c.tracks.size(); ++i) {
        const std::string kind = c.tracks[i];
        playlist << "[MUSIC]\nname=track" << i << (kind == "ogg" ? ".ogg" : ".wav") << "\nfile=" << trackFile(kind)
                 << "\n";
    }
    auto system = std::make_unique<xALSoundSystem>(false);
    auto ticker = std::make_unique<coretest::Ticker>(system.get());
    xMusicSequence* sequence = system->createMusicSequence();
    std::istringstream in(playlist.str());
    ASSERT_TRUE(sequence->loadPlaylist(in));
    ASSERT_EQ(static_cast<xALMusicSequence*>(sequence)->tracks().size(), c.tracks.size());
    if (c.musicVolume >= 0)
        system->setMusicVolume(c.musicVolume);
    sequence->setTrackInterval(c.intervalMs);
    sequence->setLoopMode(c.loop);
    ticker->runFor(100);
    ticker->restart();
    sequence->play();
    const double listSeconds = kTrack * static_cast<double>(c.tracks.size()) + std::max(c.intervalMs, 0) / 1000.0;
    if (c.stopAfter > 0) {
        ticker->runFor(static_cast<int>(c.stopAfter * 1000) + 40);
        sequence->stop();
    } else {
        ASSERT_TRUE(ticker->runUntil([&] { return static_cast<xALMusicSequence*>(sequence)->isStopped(); },
                                     static_cast<int>(listSeconds * 1000) + 3000));
    }
    ticker->runFor(200);
    system->removeMusicSequence(sequence);
    delete sequence;
    ticker.reset();
    system.reset();

    const vskit::WaveFile wave = vskit::readWave(out);
    ASSERT_TRUE(wave.ok()) << wave.error;
    vskit::SegmentOptions options;
    options.minGap = 0.004;  // any window under the threshold splits
    options.window = 0.005;
    options.threshold = 0.02;
    const auto parts = vskit::soundingSegments(wave, options);
    ASSERT_FALSE(parts.empty());
    const double start = parts.front().start, end = parts.back().end;
    // The tone's own steepest step inside the first track, away from its edges.
    const double toneStep = vskit::largestStep(wave, start + 0.01, start + kTrack - 0.01, 0);
    ASSERT_GT(toneStep, 0.0);

    if (c.intervalMs > 0) {
        ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
        const double gap = parts[1].start - parts[0].end;
        std::printf("[ measured ] %s: gap %.4f s\n", c.name.c_str(), gap);
        EXPECT_GT(gap, c.gapFrom) << vskit::toString(parts);
        EXPECT_LT(gap, c.gapTo) << vskit::toString(parts);
        return;
    }
    const double inner = start + 0.005, outer = end - (c.stopAfter > 0 ? 0.06 : 0.005);
    const double silence = vskit::longestSilence(wave, inner, outer, 0, 1.0e-3);
    std::printf("[ measured ] %s: longest silence %.6f s over %s\n", c.name.c_str(), silence,
                vskit::toString(parts).c_str());
    EXPECT_LT(silence, c.gapTo) << vskit::toString(parts);
    if (c.gapTo > 0.001)
        return;  // it follows on a voice emptied first: no claim on the step
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    // Every change lies a track's length after the one before.
    double changeStep = 0.0;
    for (double at = start + kTrack; at < outer - 0.01; at += kTrack)
        changeStep = std::max(changeStep, vskit::largestStep(wave, at - 0.003, at + 0.003, 0));
    std::printf("[ measured ] %s: step at the changes %.4f against the tone's %.4f\n", c.name.c_str(), changeStep,
                toneStep);
    EXPECT_LT(changeStep, toneStep * 1.15 + 0.002);
    EXPECT_LT(vskit::largestStep(wave, inner, outer, 0), toneStep * 1.15 + 0.002);
    // Every track at the music volume in force, the ones that follow on the
    // voice as the first: the same level.
    const double firstLevel = vskit::rms(wave, start + 0.05, start + kTrack - 0.05, 0);
    for (double at = start + kTrack; at + kTrack - 0.05 < outer; at += kTrack) {
        const double level = vskit::rms(wave, at + 0.05, at + kTrack - 0.05, 0);
        EXPECT_NEAR(level / firstLevel, 1.0, 0.03) << "the track at " << at - start << " s: " << level
                                                    << " against " << firstLevel;
    }
    if (c.stopAfter <= 0) {
        EXPECT_NEAR(parts[0].length(), listSeconds, 0.03) << vskit::toString(parts);
    }
}

// Silence bounds in seconds: under a quarter of a millisecond at a gapless
// change; under two 20 ms ticks and a mixing period where the voice is
// emptied first (a rate the voice does not play); the gap itself, with the
// tick and the first chunk's decode on top, above 0.
INSTANTIATE_TEST_SUITE_P(
    Playlists, Gapless,
    ::testing::Values(ChangeCase{"OggToOgg", {"ogg", "ogg"}, false, 0, 0, 0, 0.00025},
                      ChangeCase{"WavToOgg", {"wav", "ogg"}, false, 0, 0, 0, 0.00025},
                      ChangeCase{"WrapToFirst", {"ogg", "ogg"}, true, 0, 1.75, 0, 0.00025},
                      ChangeCase{"NegativeGap", {"ogg", "ogg", "ogg"}, false, -50, 0, 0, 0.00025},
                      ChangeCase{"WavFollows", {"ogg", "wav", "wav"}, false, 0, 0, 0, 0.00025},
                      ChangeCase{"AtTheMusicVolumeSetAfterTheLoad", {"ogg", "ogg"}, false, 0, 0, 0, 0.00025, 40},
                      ChangeCase{"OtherRate", {"wav48", "ogg"}, false, 0, 0, 0, 0.07},
                      ChangeCase{"Gap300ms", {"ogg", "ogg"}, false, 300, 0, 0.29, 0.45}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

} // namespace
