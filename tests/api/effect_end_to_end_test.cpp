// A sound effect end to end as a C host plays it: created by name, opened,
// played by the library's own update thread, retired and deleted, heard
// through the wave backend. Only the exported functions drive it; the C++
// interface is used to look, never to steer.
#include "support/AlAccounting.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include <VeltoSound/VeltoSound.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using VeltoFX::VeltoSound::xSoundFXSystem;
using VeltoFX::VeltoSound::xSoundSource;

namespace {

std::string toneFile(double frequency, double seconds)
{
    vskit::WavSpec desc;
    desc.frequencies = {frequency};
    desc.seconds = seconds;
    desc.amplitude = 0.25;
    const std::string path = vstest::tempPath(".wav");
    EXPECT_TRUE(vskit::writeFile(path, vskit::makeWav(desc)));
    return path;
}

// Polls every 5 ms while the library's update thread runs; false on timeout.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int registered(xSoundFXSystem* system, const char* name)
{
    std::vector<xSoundSource*> found;
    return system->findSoundSources(name, found);
}

} // namespace

// Sounds/Boom.WAV, type 0: a source named sounds/boom.wav at the effects volume
// in the stopped queue; one pass, auto-delete: a 0.3 s tone of 440 Hz at gain
// 0.6 (against the same file at volume 100), after which the tick deletes its
// voice, closes it and deletes it.
TEST(EffectEndToEnd, OneEffectFromTheCApi)
{
    const std::string out = vstest::useWaveOutput();
    const vstest::AlCounts start = vstest::alCounts();
    xSoundFXSystem* system = createVeltoLib();
    ASSERT_NE(system, nullptr);
    const std::string file = toneFile(440, 0.3);

    xSoundSource* reference = Velto_createSoundSource(system, "Reference.wav", 0);
    ASSERT_NE(reference, nullptr);
    ASSERT_TRUE(VSRC_open(reference, file.c_str()));
    ASSERT_TRUE(VSRC_setVolume(reference, 100));
    sleepMs(100);
    ASSERT_TRUE(VSRC_play(reference));
    ASSERT_TRUE(waitFor([&] { return VSRC_state(reference) == SOUND_FINISHED; }));
    sleepMs(150);

    xSoundSource* boom = Velto_createSoundSource(system, "Sounds/Boom.WAV", 0);
    ASSERT_NE(boom, nullptr);
    EXPECT_STREQ(VSRC_name(boom), "sounds/boom.wav");
    EXPECT_EQ(VSRC_type(boom), 0);
    EXPECT_EQ(VSRC_getVolume(boom), 60);
    EXPECT_EQ(VSRC_state(boom), SOUND_STOPPED);
    EXPECT_EQ(registered(system, "sounds/boom.wav"), 1);
    ASSERT_TRUE(VSRC_open(boom, file.c_str()));
    ASSERT_TRUE(VSRC_setLoop(boom, 1, 0));
    ASSERT_TRUE(VSRC_setAutoDelete(boom, true));
    const size_t buffers = vstest::liveBuffers();
    const size_t voices = vstest::liveSources();
    ASSERT_TRUE(VSRC_play(boom));
    EXPECT_EQ(vstest::liveSources(), voices + 1);
    // From here on boom may be deleted at any tick: only look from outside.
    ASSERT_TRUE(waitFor([&] { return vstest::liveBuffers() == buffers - 1; })) << "boom's buffer was not deleted";
    EXPECT_EQ(vstest::liveSources(), voices);
    EXPECT_EQ(registered(system, "sounds/boom.wav"), 0);
    EXPECT_EQ(registered(system, "reference.wav"), 1);  // no auto-delete: kept
    sleepMs(150);
    destoryVeltoLib(system);
    EXPECT_EQ(vstest::liveSources(), start.liveSources);
    EXPECT_EQ(vstest::liveBuffers(), start.liveBuffers);

    const vskit::WaveFile wave = vskit::readWave(out);
    ASSERT_TRUE(wave.ok()) << wave.error;
    const auto parts = vskit::soundingSegments(wave, {});
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    for (const vskit::Segment& part : parts) {
        EXPECT_NEAR(part.length(), 0.3, 0.03) << vskit::toString(parts);
        EXPECT_NEAR(vskit::dominantFrequency(wave, part.start, part.end), 440.0, 2.0);
    }
    const double full = vskit::rms(wave, parts[0].start + 0.05, parts[0].end - 0.05);
    const double effect = vskit::rms(wave, parts[1].start + 0.05, parts[1].end - 0.05);
    ASSERT_GT(full, 0.02);
    EXPECT_NEAR(effect / full, 0.6, 0.03);
}

// Passes with a pause between them, an endless run until stop, and pause and
// resume, all advanced by the library's own update thread.
TEST(EffectEndToEnd, PassesPausesAndStopFromTheCApi)
{
    const std::string out = vstest::useWaveOutput();
    xSoundFXSystem* system = createVeltoLib();
    ASSERT_NE(system, nullptr);
    xSoundSource* s = Velto_createSoundSource(system, "passes.wav", 0);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(VSRC_open(s, toneFile(440, 0.2).c_str()));
    sleepMs(100);

    // Two passes 300 ms apart: playing, stopped, playing, finished.
    ASSERT_TRUE(VSRC_setLoop(s, 2, 300));
    ASSERT_TRUE(VSRC_play(s));
    std::vector<int> phases{VSRC_state(s)};
    ASSERT_TRUE(waitFor([&] {
        const int st = VSRC_state(s);
        if (st != phases.back())
            phases.push_back(st);
        return st == SOUND_FINISHED;
    }));
    // Between the voice running dry and the tick that notices it the state
    // reads stopped for a moment; the run is over only with that tick.
    if (phases.size() == 5 && phases[3] == SOUND_STOPPED)
        phases.erase(phases.begin() + 3);
    EXPECT_EQ(phases, (std::vector<int>{SOUND_PLAYING, SOUND_STOPPED, SOUND_PLAYING, SOUND_FINISHED}));
    sleepMs(200);

    // Endless until stop.
    ASSERT_TRUE(VSRC_setLoop(s, -1, 0));
    ASSERT_TRUE(VSRC_play(s));
    sleepMs(600);
    EXPECT_NE(VSRC_state(s), SOUND_FINISHED);
    ASSERT_TRUE(VSRC_stop(s));
    EXPECT_EQ(VSRC_state(s), SOUND_STOPPED);
    sleepMs(300);
    EXPECT_EQ(VSRC_state(s), SOUND_STOPPED);

    // A 0.6 s sound paused for 300 ms after 250 ms.
    xSoundSource* long_ = Velto_createSoundSource(system, "long.wav", 0);
    ASSERT_NE(long_, nullptr);
    ASSERT_TRUE(VSRC_open(long_, toneFile(440, 0.6).c_str()));
    // What is heard follows the host's calls, whose sleeps a loaded machine
    // may stretch: the clock says how long the sound really played and held.
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const Clock::time_point played = Clock::now();
    ASSERT_TRUE(VSRC_play(long_));
    sleepMs(250);
    const Clock::time_point paused = Clock::now();
    ASSERT_TRUE(VSRC_pause(long_));
    EXPECT_EQ(VSRC_state(long_), SOUND_PAUSED);
    sleepMs(300);
    EXPECT_EQ(VSRC_state(long_), SOUND_PAUSED);
    const Clock::time_point resumed = Clock::now();
    ASSERT_TRUE(VSRC_resume(long_));
    ASSERT_TRUE(waitFor([&] { return VSRC_state(long_) == SOUND_FINISHED; }));
    sleepMs(100);
    destoryVeltoLib(system);

    const vskit::WaveFile wave = vskit::readWave(out);
    ASSERT_TRUE(wave.ok()) << wave.error;
    vskit::SegmentOptions options;
    options.minGap = 0.1;  // the endless passes, a tick or two apart, count as one
    const auto parts = vskit::soundingSegments(wave, options);
    ASSERT_EQ(parts.size(), 5u) << vskit::toString(parts);
    EXPECT_NEAR(parts[0].length(), 0.2, 0.03) << vskit::toString(parts);
    EXPECT_NEAR(parts[1].length(), 0.2, 0.03) << vskit::toString(parts);
    EXPECT_NEAR(parts[1].start - parts[0].end, 0.32, 0.08) << vskit::toString(parts);
    EXPECT_NEAR(parts[2].length(), 0.6, 0.08) << vskit::toString(parts);
    // About 250 ms of sound, 300 held by pause, the rest.
    EXPECT_NEAR(parts[3].length(), seconds(paused - played), 0.06) << vskit::toString(parts);
    EXPECT_NEAR(parts[4].start - parts[3].end, seconds(resumed - paused), 0.06) << vskit::toString(parts);
    // Nothing of the sound is lost; the declicked pause and resume ramp over a
    // mixing period each, partly below the level that counts as sound (under
    // a sanitizer on a loaded machine the ramps measured up to 70 ms in all).
    EXPECT_NEAR(parts[3].length() + parts[4].length(), 0.6, 0.1) << vskit::toString(parts);
}

// Bad names and bad files through the C functions: null or false, nothing
// registered, nothing left behind.
TEST(EffectEndToEnd, BadInputFromTheCApi)
{
    vstest::useNullOutput();
    const vstest::AlCounts start = vstest::alCounts();
    xSoundFXSystem* system = createVeltoLib();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(Velto_createSoundSource(system, nullptr, 0), nullptr);
    EXPECT_EQ(Velto_createSoundSource(system, "readme.txt", 0), nullptr);
    EXPECT_EQ(Velto_createSoundSource(system, (std::string(124, 'x') + ".wav").c_str(), 0), nullptr);
    EXPECT_EQ(Velto_createBackgroundMusic(system, "theme.mid", 2), nullptr);

    xSoundSource* s = Velto_createSoundSource(system, "boom.wav", 0);
    ASSERT_NE(s, nullptr);
    vskit::WavSpec desc;
    desc.fault = vskit::WavSpec::Fault::TruncatedHeader;
    const std::string truncated = vstest::tempPath(".wav");
    ASSERT_TRUE(vskit::writeFile(truncated, vskit::makeWav(desc)));
    EXPECT_FALSE(VSRC_open(s, "/nonexistent/boom.wav"));
    EXPECT_FALSE(VSRC_open(s, truncated.c_str()));
    EXPECT_FALSE(VSRC_open(s, nullptr));
    EXPECT_FALSE(VSRC_play(s));  // nothing opened
    EXPECT_EQ(VSRC_state(s), SOUND_STOPPED);
    EXPECT_TRUE(Velto_destorySource(system, s));
    destoryVeltoLib(system);
    EXPECT_EQ(vstest::liveSources(), start.liveSources);
    EXPECT_EQ(vstest::liveBuffers(), start.liveBuffers);
}
