// A sound being heard never stops in the middle of a waveform: stop, pause,
// close and destroy take its level to silence over a mixing period, resume
// brings it back the same way, and a start stays sharp. The state changes at
// once all the same. Heard through the wave backend.
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"

#include "core_test_helpers.h"

#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace VeltoFX::VeltoSound;

namespace {

using Clock = std::chrono::steady_clock;

enum class Call { Stop, Pause, Resume, Close, Destroy, PlayDuringTheFade, StopThenDestroy, PauseThenClose };

struct EdgeCase {
    const char* name;
    const char* source;
    Call call;
};

std::ostream& operator<<(std::ostream& out, const EdgeCase& c)
{
    return out << c.name;
}

std::string toneFile(bool ogg, double seconds)
{
    vskit::Bytes image;
    if (ogg) {
        vskit::OggSpec desc;
        desc.frequencies = {440};
        desc.seconds = seconds;
        image = vskit::makeOgg(desc);
    } else {
        vskit::WavSpec desc;
        desc.frequencies = {440};
        desc.seconds = seconds;
        image = vskit::makeWav(desc);
    }
    const std::string path = vstest::tempPath(ogg ? ".ogg" : ".wav");
    EXPECT_TRUE(vskit::writeFile(path, image));
    return path;
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class DeclickedStops : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(DeclickedStops, TheLevelRampsAndTheStateChangesAtOnce)
{
    const EdgeCase& c = GetParam();
    const bool ogg = std::string(c.source).find(".ogg") != std::string::npos;
    const std::string out = vstest::useWaveOutput();
    const std::string file = toneFile(ogg, 1.5);
    auto system = std::make_unique<xALSoundSystem>(false);
    coretest::Ticker ticker(system.get());
    xSoundSource* s = system->createSoundSource(c.source, SOURCE_MUSIC, true);
    ASSERT_NE(s, nullptr);
    s->setVolume(100);
    ASSERT_TRUE(s->open(file.c_str()));
    ticker.runFor(150);

    ticker.restart();
    ASSERT_TRUE(s->play(1));
    const Clock::time_point played = Clock::now();
    ticker.runFor(300);
    double edgeAt = since(played);  // the call under test, from the start
    switch (c.call) {
    case Call::Stop:
        ASSERT_TRUE(s->stop());
        EXPECT_EQ(s->state(), SOUND_STOPPED);
        break;
    case Call::Pause:
        ASSERT_TRUE(s->pause());
        EXPECT_EQ(s->state(), SOUND_PAUSED);
        break;
    case Call::Resume:
        ASSERT_TRUE(s->pause());
        ticker.runFor(300);
        edgeAt = since(played);
        ASSERT_TRUE(s->resume());
        EXPECT_EQ(s->state(), SOUND_PLAYING);
        break;
    case Call::Close:
        ASSERT_TRUE(s->close());
        EXPECT_EQ(s->state(), ogg ? SOUND_NOT_OPENED : SOUND_STOPPED);
        break;
    case Call::Destroy:
        ASSERT_TRUE(system->destorySource(s));
        break;
    case Call::StopThenDestroy:
        // The common teardown: the ramp a stop began plays out all the same.
        ASSERT_TRUE(s->stop());
        ASSERT_TRUE(system->destorySource(s));
        break;
    case Call::PauseThenClose:
        ASSERT_TRUE(s->pause());
        ASSERT_TRUE(s->close());
        break;
    case Call::PlayDuringTheFade:
        ASSERT_TRUE(s->stop());
        edgeAt = since(played);
        ASSERT_TRUE(s->play(1));  // within the fade: starts over at once
        EXPECT_EQ(s->state(), SOUND_PLAYING);
        break;
    }
    ticker.runFor(400);
    system.reset();

    const vskit::WaveFile wave = vskit::readWave(out);
    ASSERT_TRUE(wave.ok()) << wave.error;
    const auto parts = vskit::soundingSegments(wave, {});
    ASSERT_FALSE(parts.empty());
    const double start = parts.front().start;
    // The sound's own start is sharp.
    const double attack = vskit::riseTime(wave, start - 0.06, start + 0.06, 0);
    EXPECT_GE(attack, 0.0);
    EXPECT_LT(attack, 0.001) << "the start was faded in";

    // The edge lies within a mixing period or two of the call (real time).
    const double from = start + edgeAt - 0.07, to = start + edgeAt + 0.1;
    if (c.call == Call::Resume) {
        const double rise = vskit::riseTime(wave, from, to, 0);
        EXPECT_GE(rise, 0.001) << "resume jumped to full level";
        EXPECT_LE(rise, 0.040);
    } else if (c.call == Call::PlayDuringTheFade) {
        // Sound before and right after the call: the new run's start, at full
        // level, follows at once.
        EXPECT_GT(vskit::peak(wave, start + edgeAt + 0.03, start + edgeAt + 0.08, 0),
                  0.9 * vskit::peak(wave, start + 0.1, start + 0.2, 0));
    } else {
        const double fall = vskit::fallTime(wave, from, to, 0);
        EXPECT_GE(fall, 0.001) << "cut, not faded";
        EXPECT_LE(fall, 0.040);
        EXPECT_LT(vskit::peak(wave, start + edgeAt + 0.1, wave.seconds(), 0), 0.001) << "sound after the fade";
    }
}

INSTANTIATE_TEST_SUITE_P(
    WavAndOgg, DeclickedStops,
    ::testing::Values(EdgeCase{"WavStop", "a.wav", Call::Stop}, EdgeCase{"WavPause", "a.wav", Call::Pause},
                      EdgeCase{"WavResume", "a.wav", Call::Resume}, EdgeCase{"WavClose", "a.wav", Call::Close},
                      EdgeCase{"WavDestroy", "a.wav", Call::Destroy},
                      EdgeCase{"WavPlayDuringTheFade", "a.wav", Call::PlayDuringTheFade},
                      EdgeCase{"WavStopThenDestroy", "a.wav", Call::StopThenDestroy},
                      EdgeCase{"WavPauseThenClose", "a.wav", Call::PauseThenClose},
                      EdgeCase{"OggStop", "a.ogg", Call::Stop}, EdgeCase{"OggPause", "a.ogg", Call::Pause},
                      EdgeCase{"OggResume", "a.ogg", Call::Resume}, EdgeCase{"OggClose", "a.ogg", Call::Close},
                      EdgeCase{"OggDestroy", "a.ogg", Call::Destroy},
                      EdgeCase{"OggPlayDuringTheFade", "a.ogg", Call::PlayDuringTheFade},
                      EdgeCase{"OggStopThenDestroy", "a.ogg", Call::StopThenDestroy},
                      EdgeCase{"OggPauseThenClose", "a.ogg", Call::PauseThenClose}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// An Ogg pass that has played everything reads stopped before the tick that
// ends it, as a WAV does; a stream whose voice ran dry while the decoder has
// more is still playing (the next tick mends the underrun).
TEST(OggStateAfterAPass, StoppedOncePlayedOutPlayingThroughAnUnderrun)
{
    vstest::useNullOutput();
    xALSoundSystem system(false);
    const std::string shortFile = toneFile(true, 0.3);
    const std::string longFile = toneFile(true, 4.0);
    xSoundSource* once = system.createSoundSource("once.ogg", 0, true);
    xSoundSource* starved = system.createSoundSource("starved.ogg", 0, true);
    ASSERT_TRUE(once->open(shortFile.c_str()));
    ASSERT_TRUE(starved->open(longFile.c_str()));
    ASSERT_TRUE(once->play(1));
    ASSERT_TRUE(starved->play(1));
    system.update(20);  // the short stream is decoded to its end in its first fill
    EXPECT_EQ(once->state(), SOUND_PLAYING);
    EXPECT_EQ(starved->state(), SOUND_PLAYING);

    // No tick for longer than both streams' queues last (two 0.74 s chunks).
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_EQ(once->state(), SOUND_STOPPED);
    EXPECT_EQ(starved->state(), SOUND_PLAYING);
    system.update(1800);
    EXPECT_EQ(once->state(), SOUND_FINISHED);
    EXPECT_EQ(starved->state(), SOUND_PLAYING);
    EXPECT_TRUE(static_cast<xALSoundStream*>(starved)->voice() != 0);
}

// A pause that lands before the voice has started (an Ogg play whose first
// chunk is still to be decoded) or while it has run dry finds nothing to
// pause; resume must still bring the volume back, or the sound plays on in
// silence and no setVolume reaches it.
TEST(DeclickedResume, AVoiceThatNeverPausedComesBackAtItsVolume)
{
    vstest::useNullOutput();
    xALSoundSystem system(false);
    const std::string file = toneFile(true, 2.0);
    xSoundSource* s = system.createSoundSource("early.ogg", SOURCE_MUSIC, true);
    ASSERT_TRUE(s->open(file.c_str()));
    s->setVolume(80);
    ASSERT_TRUE(s->play(1));  // single-thread mode: its first chunk comes with the next update
    ASSERT_TRUE(s->pause());
    for (int i = 0; i < 4; ++i) {  // past the fade
        system.update(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(s->state(), SOUND_PAUSED);
    ASSERT_TRUE(s->resume());
    system.update(20);
    system.update(20);
    const ALuint voice = static_cast<xALSoundStream*>(s)->voice();
    ASSERT_NE(voice, 0u);
    ALint alState = 0;
    alGetSourcei(voice, AL_SOURCE_STATE, &alState);
    EXPECT_EQ(alState, AL_PLAYING);
    EXPECT_EQ(s->state(), SOUND_PLAYING);
    ALfloat gain = -1.0f;
    alGetSourcef(voice, AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.8f);
    s->setVolume(50);
    alGetSourcef(voice, AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.5f);
}

// The fade of a stop or a destroy plays on its voice for its whole length,
// two mixing periods of the device, whatever the ticks in between do (an
// auto-delete source stopped is retired by the next tick; its voice must still
// play the ramp). The ticks are driven here as fast as they come; a voice
// seen silent before the fade's end is a fade cut short. Each case runs a few
// times, so that a thread held off the processor cannot hide a cut.
TEST(DeclickedStopFade, TheFadeKeepsItsVoiceForItsWholeLength)
{
    vstest::useNullOutput();
    xALSoundSystem system(false);
    ALCint refresh = 0;
    alcGetIntegerv(alcGetContextsDevice(alcGetCurrentContext()), ALC_REFRESH, 1, &refresh);
    ASSERT_GT(refresh, 0);
    EXPECT_GE(system.fadeMs(), 2 * 1000 / refresh);
    const std::string file = toneFile(false, 3.0);
    const double fadeMs = system.fadeMs();

    enum class End { StopKept, StopAutoDelete, Destroy };
    for (End end : {End::StopKept, End::StopAutoDelete, End::Destroy}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const char* what[] = {"stop", "stop of an auto-delete sound", "destorySource"};
            SCOPED_TRACE(testing::Message() << what[static_cast<int>(end)] << ", attempt " << attempt);
            xSoundSource* s = system.createSoundSource("fade.wav", 0, true);
            ASSERT_TRUE(s->open(file.c_str()));
            s->setAutoDelete(end == End::StopAutoDelete);
            ASSERT_TRUE(s->play(1));
            system.update(20);
            const ALuint voice = static_cast<xALSoundStream*>(s)->voice();
            ASSERT_NE(voice, 0u);
            const Clock::time_point start = Clock::now();
            if (end == End::Destroy)
                system.destorySource(s);
            else
                ASSERT_TRUE(s->stop());
            double silentAt = -1.0;
            while (since(start) < fadeMs / 1000.0 + 0.2) {
                system.update(1);
                ALint alState = AL_STOPPED;
                if (alIsSource(voice))
                    alGetSourcei(voice, AL_SOURCE_STATE, &alState);
                if (alState != AL_PLAYING) {
                    silentAt = since(start) * 1000.0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            // The library's clock counts whole milliseconds: one of slack.
            EXPECT_GE(silentAt, fadeMs - 1.5) << "the voice went silent before the fade's end";
            EXPECT_GE(silentAt, 0.0) << "the voice never went";
            if (end == End::StopKept)
                system.destorySource(s);
        }
    }
    EXPECT_TRUE(system.staticPlaying().empty());
    EXPECT_TRUE(system.stoppedQueue().empty());
}

// pause and at once resume, still inside the pause's fade, then a new volume:
// the sound goes on at that volume.
TEST(DeclickedResume, AVolumeSetRightAfterAResumeIsHeard)
{
    const std::string out = vstest::useWaveOutput(0);
    auto system = std::make_unique<xALSoundSystem>(false);
    coretest::Ticker ticker(system.get());
    xSoundSource* s = system->createSoundSource("again.wav", 0, true);
    ASSERT_TRUE(s->open(toneFile(false, 2.0).c_str()));
    ticker.runFor(100);
    ASSERT_TRUE(s->play(1));
    const Clock::time_point played = Clock::now();
    ticker.runFor(400);
    ASSERT_TRUE(s->pause());
    ASSERT_TRUE(s->resume());
    ASSERT_TRUE(s->setVolume(30));  // from 60
    const double changedAt = since(played);
    ticker.runFor(600);
    EXPECT_EQ(s->state(), SOUND_PLAYING);
    ALfloat gain = -1.0f;
    alGetSourcef(static_cast<xALSoundStream*>(s)->voice(), AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.3f);
    ASSERT_TRUE(s->stop());
    ticker.runFor(100);
    system.reset();

    const vskit::WaveFile wave = vskit::readWave(out);
    ASSERT_TRUE(wave.ok()) << wave.error;
    const auto parts = vskit::soundingSegments(wave, {});
    ASSERT_FALSE(parts.empty());
    const double t0 = parts.front().start;
    // Windows well clear of the change, wherever a loaded machine put it.
    const double before = vskit::toneLevel(wave, 440, t0 + 0.05, t0 + changedAt - 0.1);
    const double after = vskit::toneLevel(wave, 440, t0 + changedAt + 0.15, t0 + changedAt + 0.45);
    ASSERT_GT(before, 0.01);
    EXPECT_NEAR(after / before, 0.5, 0.1) << before << " then " << after;
}

} // namespace
