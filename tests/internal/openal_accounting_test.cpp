// OpenAL objects: whatever a system made (voices, buffers, the device) is gone
// once it has deleted the sources that made them, shut down or been destroyed.
#include "internal/effect_helpers.h"

#include "support/AlAccounting.h"

#include "source/WavStaticSource.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;
using fxtest::Ticker;

namespace {

xSoundSource* opened(xALSoundSystem& system, const std::string& name, double seconds, int type = 0)
{
    xSoundSource* s = system.createSoundSource(name.c_str(), type, true);
    EXPECT_NE(s, nullptr) << name;
    if (s != nullptr) {
        EXPECT_TRUE(s->open(fxtest::toneFile(440, seconds).c_str())) << name;
    }
    return s;
}

} // namespace

// A busy life: effects that finish with and without auto-delete, passes and
// replays, voices running out, sources destroyed and closed while they play,
// the background music replaced. Afterwards the system is destroyed and no
// OpenAL source or buffer it generated is left.
TEST(OpenAlAccounting, ABusySystemLeavesNothingBehind)
{
    vstest::useNullOutput(6);  // five voices beside the music's
    const vstest::AlCounts before = vstest::alCounts();
    {
        xALSoundSystem system(false);
        Ticker ticker(&system);
        std::vector<xSoundSource*> waiting;
        for (int i = 0; i < 8; ++i) {
            xSoundSource* s = opened(system, "fx" + std::to_string(i) + ".wav", 0.05 + 0.02 * i);
            s->setAutoDelete(i % 2 == 0);
            s->setLoop(i % 3 == 0 ? 2 : 1, 30);
            if (!s->play(1))
                waiting.push_back(s);
        }
        EXPECT_EQ(waiting.size(), 3u);
        xSoundSource* music = system.createBackgroundMusic("music.wav", SOURCE_MUSIC);
        ASSERT_TRUE(music->open(fxtest::toneFile(220, 0.3).c_str()));
        ASSERT_TRUE(music->play(1));
        ASSERT_TRUE(ticker.runUntil([&] { return system.waitingQueue().empty(); }, 3000));
        ASSERT_TRUE(ticker.runUntil([&] { return system.staticPlaying().empty(); }, 3000));

        // Destroyed while playing, closed while playing, replayed after finishing.
        xSoundSource* doomed = opened(system, "doomed.wav", 2.0);
        xSoundSource* closed = opened(system, "closed.wav", 2.0);
        ASSERT_TRUE(doomed->play(1));
        ASSERT_TRUE(closed->play(1));
        ticker.runFor(60);
        system.destorySource(doomed);
        closed->close();
        std::vector<xSoundSource*> finished;
        system.findSoundSources("fx1.wav", finished);
        ASSERT_EQ(finished.size(), 1u);
        ASSERT_TRUE(finished[0]->play(1));

        // The music replaced twice; the old ones are the host's.
        xSoundSource* second = system.createBackgroundMusic("second.wav", SOURCE_MUSIC);
        ASSERT_TRUE(second->open(fxtest::toneFile(220, 1.0).c_str()));
        ASSERT_TRUE(second->play(1));
        xSoundSource* third = system.createBackgroundMusic("third.ogg", SOURCE_MUSIC);
        ticker.runFor(100);
        for (xSoundSource* s : {music, second, third})
            system.destorySource(s);

        // Left for the system to clean up: stopped, playing and waiting ones.
        for (int i = 0; i < 6; ++i)
            opened(system, "late" + std::to_string(i) + ".wav", 2.0)->play(1);
        ticker.runFor(60);
        for (xSoundSource* s : std::vector<xSoundSource*>(system.waitingQueue()))
            system.destorySource(s);  // waiting sources are the host's
        EXPECT_GT(vstest::liveSources(), before.liveSources);
        EXPECT_GT(vstest::liveBuffers(), before.liveBuffers);
    }
    const vstest::AlCounts after = vstest::alCounts();
    EXPECT_EQ(after.liveSources, before.liveSources);
    EXPECT_EQ(after.liveBuffers, before.liveBuffers);
    EXPECT_GE(after.sourcesGenerated - before.sourcesGenerated, 15u);
    EXPECT_EQ(after.sourcesGenerated - before.sourcesGenerated, after.sourcesDeleted - before.sourcesDeleted);
    EXPECT_EQ(after.buffersGenerated - before.buffersGenerated, after.buffersDeleted - before.buffersDeleted);
    // The device was closed with the last system.
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

// shutdown closes the sources it deletes: their buffers go with them, and so
// do the voices of the playing ones. Only the music voice stays set aside.
TEST(OpenAlAccounting, ShutdownClosesWhatItDeletes)
{
    vstest::useNullOutput();
    xALSoundSystem system(false);
    const vstest::AlCounts before = vstest::alCounts();
    opened(system, "stopped.wav", 1.0);
    opened(system, "playing.wav", 1.0)->play(1);
    xSoundSource* paused = opened(system, "paused.wav", 1.0);
    paused->play(1);
    paused->pause();
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers + 3);
    EXPECT_EQ(vstest::liveSources(), before.liveSources + 2);
    system.shutdown();
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers);
    EXPECT_EQ(vstest::liveSources(), before.liveSources);
    EXPECT_TRUE(alIsSource(system.musicALSource()));
}

// destorySource of a source that plays: its buffer is attached to a voice
// that plays it, and both still go once the voice has faded out.
TEST(OpenAlAccounting, DestroyingAPlayingSourceLeaksNothing)
{
    vstest::useNullOutput();
    xALSoundSystem system(false);
    const vstest::AlCounts before = vstest::alCounts();
    for (bool paused : {false, true}) {
        xSoundSource* s = opened(system, "busy.wav", 1.0);
        ASSERT_TRUE(s->play(1));
        if (paused)
            s->pause();
        system.destorySource(s);
        coretest::letFadesPlayOut(system);
        EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers) << paused;
        EXPECT_EQ(vstest::liveSources(), before.liveSources) << paused;
    }
}

// OpenAL calls the library makes and OpenAL refuses (no voice left, a negative
// gain) leave its error state set; the device must still close with the system.
TEST(OpenAlAccounting, TheDeviceClosesAfterRefusedCalls)
{
    vstest::useNullOutput(2);
    {
        xALSoundSystem system(false);
        xSoundSource* a = opened(system, "a.wav", 1.0);
        xSoundSource* b = opened(system, "b.wav", 1.0);
        ASSERT_TRUE(a->play(1));
        ASSERT_FALSE(b->play(1));  // refused: no voice
        a->setVolume(-20);         // refused: negative gain
        system.destorySource(b);
    }
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    // And a new system opens it again.
    xALSoundSystem again(false);
    EXPECT_NE(alcGetCurrentContext(), nullptr);
    xSoundSource* c = opened(again, "c.wav", 0.1);
    EXPECT_TRUE(c->play(1));
}
