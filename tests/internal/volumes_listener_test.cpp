// The effects, music and master volumes, heard through the wave backend, which
// sources they reach, volumes above 100, and the listener block.
#include "internal/effect_helpers.h"

#include "kit/WaveAnalysis.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace VeltoFX::VeltoSound;
using coretest::Ticker;
using Clock = std::chrono::steady_clock;

namespace {

// Tone sources are opened on an xALSoundSystem and checked in two ways. Some tests read volumes
// and gains back through getters and OpenAL. The others play into a wave output, destroy the
// system and measure the recorded file. In those, the output is chosen before the system is built,
// a Ticker runs while sounds play, and the system sits in a unique_ptr so that it can be torn down
// before the recording is read. Ratios between recorded levels are compared, so no absolute
// loudness matters beyond a floor that rules out silence.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. A failed creation therefore comes back as null and the test goes on. Passing false for
// manage makes the source that the tests call unlisted.
xSoundSource* opened(xALSoundSystem& system, const char* name, int type, double frequency, double seconds,
                     bool manage = true)
{
    xSoundSource* s = system.createSoundSource(name, type, manage);
    EXPECT_NE(s, nullptr) << name;
    if (s != nullptr) {
        EXPECT_TRUE(s->open(coretest::toneFile(frequency, seconds).c_str())) << name;
    }
    return s;
}

float sourceGain(xSoundSource* s)
{
    // A failed query leaves this variable as it was, and AL_GAIN is never negative, so -1 in a
    // failure message means that no gain was read.
    ALfloat gain = -1.0f;
    alGetSourcef(coretest::voiceOf(s), AL_GAIN, &gain);
    return gain;
}

} // namespace

TEST(VolumesAndListener, DefaultsAndStoredValues)
{
    vstest::useNullOutput();
    xALSoundSystem system(false);
    EXPECT_EQ(system.getFXVolume(), 60);
    EXPECT_EQ(system.getMusicVolume(), 60);
    EXPECT_EQ(system.getVolume(), 100);
    ALfloat gain = 0.0f;
    // The listener gain carries the master volume divided by 100: 100 gives 1.0, and 250 below
    // gives 2.5.
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 1.0f);

    system.setVolume(250);  // not clamped
    EXPECT_EQ(system.getVolume(), 250);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 2.5f);
    system.setVolume(-10);  // silence is the floor
    EXPECT_EQ(system.getVolume(), 0);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.0f);
    // The effects volume has the same floor at 0 as the master, and the music volume likewise has
    // no ceiling at 100.
    system.setFXVolume(-5);
    system.setMusicVolume(1000);
    EXPECT_EQ(system.getFXVolume(), 0);
    EXPECT_EQ(system.getMusicVolume(), 1000);
}

// setFXVolume(30) after 60 halves the effects and leaves the music; then
// setVolume(50) halves everything.
TEST(VolumesAndListener, EffectsAndMasterVolumesAreHeard)
{
    const std::string out = vstest::useWaveOutput();
    auto system = std::make_unique<xALSoundSystem>(false);
    Ticker ticker(system.get());
    // The two tones differ in frequency so that each level can be picked out of the one mixed
    // recording. At 1.4 s they outlast both changes, at about 0.4 s and 0.8 s, and the 0.3 s
    // measured after each.
    xSoundSource* fx = opened(*system, "fx.wav", 0, 440, 1.4);
    xSoundSource* music = opened(*system, "music.wav", SOURCE_MUSIC, 660, 1.4);
    ticker.runFor(100);
    // Both changes are timed from here with a real clock, since runFor may take longer than asked
    // and a nominal 400 ms would put the measuring windows in the wrong place.
    const Clock::time_point played = Clock::now();
    ASSERT_TRUE(fx->play(1));
    ASSERT_TRUE(music->play(1));
    ticker.runFor(400);
    const double fxChange = secondsSince(played);
    system->setFXVolume(30);
    // Source gain is the group's volume over 100, so 30 gives 0.3 while the music keeps 0.6 from
    // its default of 60.
    EXPECT_FLOAT_EQ(sourceGain(fx), 0.3f);
    EXPECT_FLOAT_EQ(sourceGain(music), 0.6f);
    ticker.runFor(400);
    const double masterChange = secondsSince(played);
    system->setVolume(50);
    // Waits for both tones to end, but for 2000 ms at most.
    ticker.runUntil([&] { return system->staticPlaying().empty(); }, 2000);
    ticker.runFor(100);
    // The recording is read only once the system that was playing into it is gone.
    system.reset();

    const vskit::WaveFile wave = vskit::readWave(out);
    ASSERT_TRUE(wave.ok()) << wave.error;
    const auto parts = vskit::soundingSegments(wave, {});
    ASSERT_FALSE(parts.empty());
    // The first sound in the file stands for the moment of the play calls, which turns clock
    // offsets into file positions.
    const double t0 = parts.front().start;
    // Level of each tone in the 250 ms before and after a change, 50 ms clear of it.
    auto level = [&](double frequency, double change, bool after) {
        const double at = t0 + change;
        // With changes at 0.4 s and 0.8 s after t0, the windows are 0.1-0.35 and 0.45-0.7 for the
        // first, 0.5-0.75 and 0.85-1.1 for the second. The window before the master change thus
        // already holds the lowered effects level, and each ratio shows one change alone.
        return after ? vskit::toneLevel(wave, frequency, at + 0.05, at + 0.3)
                     : vskit::toneLevel(wave, frequency, at - 0.3, at - 0.05);
    };
    const double fx60 = level(440, fxChange, false), fx30 = level(440, fxChange, true);
    const double music60 = level(660, fxChange, false), music60b = level(660, fxChange, true);
    // Without a real level to divide by, the ratios below would mean nothing.
    ASSERT_GT(fx60, 0.02);
    ASSERT_GT(music60, 0.02);
    EXPECT_NEAR(fx30 / fx60, 0.5, 0.04);
    EXPECT_NEAR(music60b / music60, 1.0, 0.04);
    // The master went from 100 to 50, so both tones must halve, whatever their own group volume
    // is.
    EXPECT_NEAR(level(440, masterChange, true) / level(440, masterChange, false), 0.5, 0.04);
    EXPECT_NEAR(level(660, masterChange, true) / level(660, masterChange, false), 0.5, 0.04);
}

// Volume changes reach the sources that wait or hold a voice; stopped ones,
// unlisted ones and the background music keep theirs.
TEST(VolumesAndListener, ChangesReachWaitingAndPlayingSourcesOnly)
{
    vstest::useNullOutput(3);  // two voices beside the music's
    xALSoundSystem system(false);
    xSoundSource* playingFx = opened(system, "playing.wav", 0, 440, 2.0);
    xSoundSource* playingMusic = opened(system, "playingmusic.wav", SOURCE_MUSIC, 440, 2.0);
    // These two plays take both free voices. They must come before the waiting pair, which would
    // otherwise get voices and not wait.
    ASSERT_TRUE(playingFx->play(1));
    ASSERT_TRUE(playingMusic->play(1));
    xSoundSource* waitingFx = opened(system, "waiting.wav", 0, 440, 1.0);
    xSoundSource* waitingMusic = opened(system, "waitingmusic.wav", SOURCE_MUSIC, 440, 1.0);
    // A false return here means no voice was free, not that the request was dropped: the source
    // still waits, and the volume changes below reach it.
    ASSERT_FALSE(waitingFx->play(1));
    ASSERT_FALSE(waitingMusic->play(1));
    // Opened but never played, so these two neither hold a voice nor wait for one.
    xSoundSource* stoppedFx = opened(system, "stopped.wav", 0, 440, 1.0);
    xSoundSource* stoppedMusic = opened(system, "stoppedmusic.wav", SOURCE_MUSIC, 440, 1.0);
    xSoundSource* unlisted = opened(system, "unlisted.wav", 0, 440, 1.0, false);
    xSoundSource* background = system.createBackgroundMusic("background.wav", SOURCE_MUSIC);
    ASSERT_NE(background, nullptr);

    system.setFXVolume(25);
    system.setMusicVolume(80);
    EXPECT_EQ(playingFx->getVolume(), 25);
    EXPECT_FLOAT_EQ(sourceGain(playingFx), 0.25f);
    EXPECT_EQ(playingMusic->getVolume(), 80);
    EXPECT_FLOAT_EQ(sourceGain(playingMusic), 0.8f);
    EXPECT_EQ(waitingFx->getVolume(), 25);
    EXPECT_EQ(waitingMusic->getVolume(), 80);
    // 60 is the default effects and music volume that was in force when these sources were
    // created.
    for (xSoundSource* s : {stoppedFx, stoppedMusic, unlisted, background})
        EXPECT_EQ(s->getVolume(), 60) << s->name();

    for (xSoundSource* s : {waitingFx, waitingMusic, unlisted, background})
        system.destorySource(s);
}

// A source volume of 150 plays half as loud again as 100: the voice's ceiling
// (AL_MAX_GAIN, 1.0 by default) is raised with it. The master volume is not
// capped that way either: master 200 with a source at 50 sounds like 100.
TEST(VolumesAndListener, VolumesAbove100AreLouder)
{
    const std::string out = vstest::useWaveOutput();
    auto system = std::make_unique<xALSoundSystem>(false);
    Ticker ticker(system.get());
    xSoundSource* s = opened(*system, "loud.wav", 0, 440, 0.3);
    ticker.runFor(100);
    // Expected loudness is source times master over 10000: 1.0, 1.5, 1.0 and 2.5 for the four
    // steps. The first step is the baseline for the rest.
    struct Step {
        int source;
        int master;
    };
    for (const Step step : {Step{100, 100}, Step{150, 100}, Step{50, 200}, Step{250, 100}}) {
        system->setVolume(step.master);
        ASSERT_TRUE(s->setVolume(step.source));
        ASSERT_TRUE(s->play(1));
        ASSERT_TRUE(ticker.runUntil([&] { return s->state() == SOUND_FINISHED; }, 2000));
        // The pause puts silence between the tones. Without it, neighbouring steps could run
        // together into one segment and the count of four below would fail.
        ticker.runFor(150);
    }
    system.reset();

    const vskit::WaveFile wave = vskit::readWave(out);
    ASSERT_TRUE(wave.ok()) << wave.error;
    const auto parts = vskit::soundingSegments(wave, {});
    ASSERT_EQ(parts.size(), 4u) << vskit::toString(parts);
    std::vector<double> levels;
    // Segments come in playing order, so levels[i] belongs to step i. Cutting 50 ms from both ends
    // of a 0.3 s tone leaves about 0.2 s of steady sound, clear of its edges.
    for (const vskit::Segment& part : parts)
        levels.push_back(vskit::rms(wave, part.start + 0.05, part.end - 0.05));
    ASSERT_GT(levels[0], 0.02);
    EXPECT_NEAR(levels[1] / levels[0], 1.5, 0.05);
    EXPECT_NEAR(levels[2] / levels[0], 1.0, 0.05);
    EXPECT_NEAR(levels[3] / levels[0], 2.5, 0.08);
}

// The nine floats: position (0-2), then the orientation's at (3-5) and up
// (6-8) vectors; OpenAL gets exactly those and a velocity of 0.
TEST(VolumesAndListener, ListenerBlockIsPositionThenOrientation)
{
    vstest::useNullOutput();
    xALSoundSystem system(false);
    const float* initial = system.getListener();
    ALfloat position[3], orientation[6], velocity[3];
    alGetListenerfv(AL_POSITION, position);
    alGetListenerfv(AL_ORIENTATION, orientation);
    // Before setListener is first called, the block must already agree with what OpenAL holds.
    EXPECT_EQ(std::vector<float>(initial, initial + 3), std::vector<float>(position, position + 3));
    EXPECT_EQ(std::vector<float>(initial + 3, initial + 9), std::vector<float>(orientation, orientation + 6));

    // Velocity is 0 by default in OpenAL, so it is first set to something else. Otherwise the last
    // check would pass even if setListener never touched it.
    alListener3f(AL_VELOCITY, 4.0f, 5.0f, 6.0f);
    // The at and up vectors have length 1 and are perpendicular (0.6 * 0.8 - 0.8 * 0.6 = 0). They
    // differ from each other, so swapping them would show.
    const float nine[9] = {1.0f, 2.0f, 3.0f, 0.0f, 0.6f, -0.8f, 0.0f, 0.8f, 0.6f};
    system.setListener(nine);
    EXPECT_EQ(std::vector<float>(system.getListener(), system.getListener() + 9), std::vector<float>(nine, nine + 9));
    alGetListenerfv(AL_POSITION, position);
    alGetListenerfv(AL_ORIENTATION, orientation);
    alGetListenerfv(AL_VELOCITY, velocity);
    EXPECT_EQ(std::vector<float>(position, position + 3), std::vector<float>(nine, nine + 3));
    EXPECT_EQ(std::vector<float>(orientation, orientation + 6), std::vector<float>(nine + 3, nine + 9));
    EXPECT_EQ(std::vector<float>(velocity, velocity + 3), std::vector<float>(3, 0.0f));
}
