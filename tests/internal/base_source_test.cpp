// The base source's fields and pass logic, driven through a test double whose
// "voice" plays for exactly as long as the test says.
#include "support/AlConfig.h"

#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

// A concrete source that supplies only the hooks, so the tests run the
// library's own pass engine. Whether the "voice" still plays is up to the test
// (finishPass), so no audio time is involved.
class FakeSource final : public xALSoundStream {
public:
    explicit FakeSource(xALSoundSystem* system) : xALSoundStream(system) {}

    bool time_seek(double) override
    {
        ++rewinds;
        return true;
    }
    bool open(const char*) override { return true; }
    bool openReader(xStreamReader*) override { return true; }
    bool close() override { return true; }
    bool openMemory(const void*, int) override { return true; }

    void finishPass() { voicePlaying = false; }
    bool waitingPass() const { return m_waitingPass; }
    int passesLeft() const { return m_passesLeft; }

    bool voicePlaying = false;
    int seamsToReport = 0;
    int starts = 0;
    int rewinds = 0;
    bool lastStartSeamless = false;

private:
    bool startSound(bool seamless) override
    {
        ++starts;
        lastStartSeamless = seamless;
        voicePlaying = true;
        return true;
    }
    Progress advance() override
    {
        Progress p;
        p.seamsPlayed = seamsToReport;
        seamsToReport = 0;
        p.playedEverything = !voicePlaying;
        return p;
    }
    bool voiceHasPlayedEverything() override { return !voicePlaying; }
};

// A source that queues its pauses on the voice: the test says where the
// "voice" is (in a pass, in a pause's silence) and when a pass ends into one.
class QueuingSource final : public xALSoundStream {
public:
    explicit QueuingSource(xALSoundSystem* system) : xALSoundStream(system) {}

    bool open(const char*) override { return true; }
    bool openReader(xStreamReader*) override { return true; }
    bool close() override { return true; }
    bool openMemory(const void*, int) override { return true; }

    bool waitingPass() const { return m_waitingPass; }
    int passesLeft() const { return m_passesLeft; }
    bool queued() const { return pausesQueued(); }

    bool inPause = false;
    int seamsToReport = 0;
    bool playedEverything = false;
    int starts = 0;

private:
    bool startSound(bool) override
    {
        ++starts;
        return true;
    }
    Progress advance() override
    {
        Progress p;
        p.seamsPlayed = seamsToReport;
        seamsToReport = 0;
        p.inPause = inPause;
        p.playedEverything = playedEverything;
        return p;
    }
    bool voiceHasPlayedEverything() override { return playedEverything; }
    bool queuesPauses() const override { return true; }
    bool voiceInPauseLocked() override { return inPause; }
};

class BaseSource : public ::testing::Test {
protected:
    // The configuration must be in place before the system opens the device.
    void SetUp() override
    {
        vstest::useNullOutput();
        owner = std::make_unique<xALSoundSystem>(false);
        system = owner.get();
    }
    std::unique_ptr<xALSoundSystem> owner;
    xALSoundSystem* system = nullptr;
};

// Plays a run to its end, one pass at a time; returns how many passes were
// heard and records the state seen during every pause.
int runToTheEnd(FakeSource& s, int tickMs, std::vector<xSoundState>* pauseStates, int* pauseTicks)
{
    int passes = 1;
    for (int guard = 0; guard < 1000; ++guard) {
        s.finishPass();
        s.update(tickMs);
        if (s.state() == SOUND_FINISHED)
            return passes;
        int ticks = 0;
        while (s.waitingPass()) {
            if (pauseStates)
                pauseStates->push_back(s.state());
            s.update(tickMs);
            ++ticks;
        }
        if (pauseTicks)
            *pauseTicks = ticks;
        ++passes;
    }
    return -1;
}

} // namespace

TEST_F(BaseSource, NewSourceDefaults)
{
    FakeSource s(system);
    EXPECT_EQ(s.state(), SOUND_STOPPED);
    EXPECT_TRUE(s.update(20));
    float xyz[3] = {9, 9, 9};
    s.getPosition(xyz);
    EXPECT_EQ(xyz[0], 0.0f);
    EXPECT_EQ(xyz[2], 0.0f);
    EXPECT_FALSE(s.isAutoDelete());
    EXPECT_TRUE(s.setAutoDelete(true));
    EXPECT_TRUE(s.isAutoDelete());
    EXPECT_TRUE(s.time_seek(1.0));
    // Without setLoop a run is one pass.
    ASSERT_TRUE(s.play(1));
    EXPECT_EQ(runToTheEnd(s, 20, nullptr, nullptr), 1);
}

// Above 100 is louder; below 0 is silence, stored and reported as 0.
TEST_F(BaseSource, VolumeBecomesTheVoicesGainWithSilenceAsItsFloor)
{
    FakeSource s(system);
    s.play(1);
    struct Case {
        int given;
        int stored;
    };
    for (Case c : {Case{50, 50}, Case{150, 150}, Case{0, 0}, Case{-50, 0}, Case{-2147483647 - 1, 0}}) {
        EXPECT_TRUE(s.setVolume(60));
        EXPECT_TRUE(s.setVolume(c.given));
        EXPECT_EQ(s.getVolume(), c.stored) << "volume " << c.given;
        ALfloat gain = -1.0f;
        alGetSourcef(s.voice(), AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, c.stored / 100.0f) << "volume " << c.given;
    }
}

// Before the first play there is nothing to stop, pause or resume.
TEST_F(BaseSource, StopPauseAndResumeNeedAPlayFirst)
{
    FakeSource s(system);
    EXPECT_FALSE(s.stop());
    EXPECT_FALSE(s.pause());
    EXPECT_FALSE(s.resume());
    EXPECT_EQ(s.state(), SOUND_STOPPED);
    ASSERT_TRUE(s.play(1));
    EXPECT_TRUE(s.pause());
    EXPECT_TRUE(s.resume());
    EXPECT_TRUE(s.stop());
    EXPECT_TRUE(s.stop());  // stopping a stopped sound is no error
}

TEST_F(BaseSource, LoopCountsGiveTheirPasses)
{
    struct Case {
        int loopCount;
        int expectedPasses;
    };
    for (Case c : {Case{3, 3}, Case{2, 2}, Case{1, 1}, Case{0, 1}, Case{-5, 1}, Case{-2147483647 - 1, 1}}) {
        FakeSource s(system);
        s.setLoop(c.loopCount, 200);
        s.play(1);
        EXPECT_EQ(runToTheEnd(s, 30, nullptr, nullptr), c.expectedPasses) << "setLoop(" << c.loopCount << ")";
        EXPECT_EQ(s.state(), SOUND_FINISHED);
    }
}

TEST_F(BaseSource, PausesBetweenPassesLastTheirLengthAndReadStopped)
{
    struct Case {
        int pauseMs;
        int tickMs;
        int ticks;  // the tick on which the pause runs out
    };
    // 500 ms at 30 ms a tick runs out on the 17th (510 ms); a pause that is an
    // exact multiple of the tick ends on its tick, not one later.
    for (Case c : {Case{500, 30, 17}, Case{200, 20, 10}, Case{20, 20, 1}}) {
        SCOPED_TRACE(testing::Message() << c.pauseMs << " ms at " << c.tickMs << " ms ticks");
        FakeSource s(system);
        s.setLoop(3, c.pauseMs);
        s.play(1);
        std::vector<xSoundState> during;
        int pauseTicks = 0;
        EXPECT_EQ(runToTheEnd(s, c.tickMs, &during, &pauseTicks), 3);
        EXPECT_EQ(pauseTicks, c.ticks);
        ASSERT_FALSE(during.empty());
        for (xSoundState st : during)
            EXPECT_EQ(st, SOUND_STOPPED);
        EXPECT_EQ(s.starts, 3);
        EXPECT_EQ(s.rewinds, 2);  // each further pass is rewound first
    }
}

TEST_F(BaseSource, EndlessRunRepeatsUntilStopped)
{
    FakeSource s(system);
    s.setLoop(-1, 0);
    s.play(1);
    for (int pass = 0; pass < 50; ++pass) {
        s.finishPass();
        s.update(20);  // the pass ends; a pause of 0 still takes one tick
        ASSERT_TRUE(s.waitingPass());
        s.update(20);
        ASSERT_FALSE(s.waitingPass());
        ASSERT_EQ(s.passesLeft(), -1);
    }
    EXPECT_EQ(s.starts, 51);
    s.stop();
    s.finishPass();
    for (int i = 0; i < 10; ++i)
        s.update(20);
    EXPECT_EQ(s.starts, 51);
    EXPECT_EQ(s.state(), SOUND_STOPPED);
}

TEST_F(BaseSource, StopDuringThePauseStartsNoFurtherPass)
{
    FakeSource s(system);
    s.setLoop(3, 100);
    s.play(1);
    s.finishPass();
    s.update(20);
    ASSERT_TRUE(s.waitingPass());
    s.stop();
    for (int i = 0; i < 20; ++i)
        s.update(20);
    EXPECT_EQ(s.starts, 1);
    EXPECT_EQ(s.state(), SOUND_STOPPED);
}

TEST_F(BaseSource, PlayDuringThePauseStartsAtOnceAndOnceMoreWhenThePauseEnds)
{
    FakeSource s(system);
    s.setLoop(3, 100);
    s.play(1);
    s.finishPass();
    s.update(20);
    ASSERT_TRUE(s.waitingPass());
    s.play(1);  // reloads the counter, leaves the pause pending
    EXPECT_EQ(s.starts, 2);
    EXPECT_TRUE(s.waitingPass());
    EXPECT_EQ(s.passesLeft(), 3);
    for (int i = 0; i < 5; ++i)
        s.update(20);
    EXPECT_EQ(s.starts, 3);
    EXPECT_FALSE(s.waitingPass());
    EXPECT_EQ(s.passesLeft(), 3);
}

TEST_F(BaseSource, SetLoopDuringARunWaitsForTheNextPlay)
{
    FakeSource s(system);
    s.setLoop(2, 0);
    s.play(1);
    s.setLoop(5, 0);
    EXPECT_EQ(runToTheEnd(s, 20, nullptr, nullptr), 2);
    s.play(1);  // a fresh run after finishing reloads the counter
    EXPECT_NE(s.state(), SOUND_FINISHED);
    EXPECT_EQ(runToTheEnd(s, 20, nullptr, nullptr), 5);
}

TEST_F(BaseSource, PauseHoldsThePassesAndResumeGoesOn)
{
    FakeSource s(system);
    s.setLoop(2, 50);
    s.play(1);
    s.pause();
    s.finishPass();
    for (int i = 0; i < 10; ++i)
        s.update(20);
    EXPECT_FALSE(s.waitingPass());
    s.resume();
    s.update(20);
    EXPECT_TRUE(s.waitingPass());
}

TEST(BaseSourceWithoutVoices, PlayFailsWaitsAndChangesNothing)
{
    vstest::useNullOutput(1);  // the one voice goes to the background music
    xALSoundSystem system(false);
    FakeSource s(&system);
    EXPECT_FALSE(s.play(1));
    EXPECT_EQ(s.starts, 0);
    EXPECT_EQ(s.voice(), 0u);
    EXPECT_EQ(s.state(), SOUND_STOPPED);
    EXPECT_TRUE(s.update(20));  // still stopped and paused from construction
    ASSERT_EQ(system.waitingQueue().size(), 1u);
    EXPECT_EQ(system.waitingQueue().front(), &s);
}

TEST_F(BaseSource, SeamlessPassesAreCountedAsTheirSeamsPlay)
{
    FakeSource s(system);
    s.setLoop(3, 0);
    ASSERT_TRUE(s.play(1));
    EXPECT_TRUE(s.lastStartSeamless);
    s.seamsToReport = 1;
    s.update(20);
    EXPECT_EQ(s.passesLeft(), 2);
    EXPECT_EQ(s.state(), SOUND_PLAYING);  // no pause to report between seamless passes
    s.seamsToReport = 1;
    s.update(20);
    EXPECT_EQ(s.passesLeft(), 1);
    s.seamsToReport = 3;  // more seams than passes left never end the last pass
    s.update(20);
    EXPECT_EQ(s.passesLeft(), 1);
    EXPECT_FALSE(s.waitingPass());
    s.finishPass();
    s.update(20);
    EXPECT_EQ(s.state(), SOUND_FINISHED);
    EXPECT_EQ(s.starts, 1);  // one start for the whole run

    struct Case {
        int loopCount, loopPause;
        bool seamless;
    };
    for (Case c : {Case{-1, 0, true}, Case{2, -5, true}, Case{2, 1, false}, Case{1, 0, false}, Case{0, 0, false}}) {
        FakeSource t(system);
        t.setLoop(c.loopCount, c.loopPause);
        t.play(1);
        EXPECT_EQ(t.lastStartSeamless, c.seamless) << "setLoop(" << c.loopCount << ", " << c.loopPause << ")";
    }
}

// A run whose pauses play as silence on its voice starts once: the pause
// reads stopped while the voice is in it, the passes count down at each pass
// end, and the run ends with its last pass.
TEST_F(BaseSource, PausesQueuedOnTheVoiceFollowTheVoice)
{
    QueuingSource s(system);
    s.setLoop(3, 200);
    ASSERT_TRUE(s.play(1));
    EXPECT_TRUE(s.queued());
    for (int pause = 0; pause < 2; ++pause) {
        s.inPause = true;
        EXPECT_EQ(s.state(), SOUND_STOPPED);  // before the tick has looked
        s.seamsToReport = 1;
        s.update(20);
        EXPECT_TRUE(s.waitingPass());
        EXPECT_EQ(s.passesLeft(), 2 - pause);
        s.update(20);
        EXPECT_EQ(s.state(), SOUND_STOPPED);
        s.inPause = false;
        EXPECT_EQ(s.state(), SOUND_PLAYING);
        s.update(20);
        EXPECT_FALSE(s.waitingPass());
    }
    s.playedEverything = true;
    s.update(20);
    EXPECT_EQ(s.state(), SOUND_FINISHED);
    EXPECT_EQ(s.starts, 1);
    // setLoop(1, ...) and setLoop(n, 0) queue no pause.
    for (auto [count, pause] : {std::pair<int, int>{1, 200}, {3, 0}}) {
        QueuingSource t(system);
        t.setLoop(count, pause);
        t.play(1);
        EXPECT_FALSE(t.queued()) << count << ", " << pause;
    }
}

// A pause whose voice went (the device was replaced meanwhile) goes on
// counted by the ticks, and the next pass takes a voice again.
TEST_F(BaseSource, APauseWithoutItsVoiceIsCountedOn)
{
    QueuingSource s(system);
    s.setLoop(2, 100);
    ASSERT_TRUE(s.play(1));
    s.inPause = true;
    s.seamsToReport = 1;
    s.update(40);
    ASSERT_TRUE(s.waitingPass());
    s.dropVoiceLocked();
    s.update(40);
    s.update(40);
    EXPECT_TRUE(s.waitingPass());
    EXPECT_EQ(s.starts, 1);
    s.update(40);  // 120 ms counted from the tick that saw it begin: it has run out
    EXPECT_FALSE(s.waitingPass());
    EXPECT_EQ(s.starts, 2);
    EXPECT_NE(s.voice(), 0u);
    EXPECT_EQ(s.passesLeft(), 1);
}
