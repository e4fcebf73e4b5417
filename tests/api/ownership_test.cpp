// What a host may delete, and when, as a host does it: through the shared
// library, with plain `delete`. A source or a music sequence deleted at any
// moment while its system lives leaves every list, sequence and slot of the
// system; what the host owns outlives the system and can be deleted after it.
// Under AddressSanitizer any pointer left behind is a use after free.
#include "support/AlAccounting.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"

#include <VeltoSound/VeltoSound.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string wavFile(double seconds)
{
    vskit::WavSpec desc;
    desc.frequencies = {440};
    desc.seconds = seconds;
    const std::string path = vstest::tempPath(".wav");
    EXPECT_TRUE(vskit::writeFile(path, vskit::makeWav(desc)));
    return path;
}

std::string oggFile(double seconds)
{
    vskit::OggSpec desc;
    desc.channels = 1;
    desc.frequencies = {440};
    desc.seconds = seconds;
    const std::string path = vstest::tempPath(".ogg");
    EXPECT_TRUE(vskit::writeFile(path, vskit::makeOgg(desc)));
    return path;
}

// Ticks a single-thread system for about ms milliseconds.
void tickFor(xSoundFXSystem* system, int ms)
{
    for (int t = 0; t < ms; t += 10) {
        sleepMs(10);
        system->update(10);
    }
}

enum class Moment { Opened, Playing, Paused, Stopped, Finished, Waiting, BackgroundMusic };

struct Case {
    const char* what;
    const char* name;
    bool manage;
    Moment moment;
};

} // namespace

TEST(Ownership, DeletingASourceAtAnyMomentLeavesNothingBehind)
{
    vstest::useNullOutput(3);  // the music voice and two more
    const std::string wav = wavFile(1.0);
    const std::string shortWav = wavFile(0.05);
    const std::string ogg = oggFile(1.0);
    const Case cases[] = {
        {"opened, never played", "a.wav", false, Moment::Opened},
        {"playing, unmanaged", "a.wav", false, Moment::Playing},
        {"playing, managed", "a.wav", true, Moment::Playing},
        {"playing stream", "a.ogg", false, Moment::Playing},
        {"paused", "a.wav", false, Moment::Paused},
        {"stopped", "a.ogg", true, Moment::Stopped},
        {"finished, back in the stopped queue", "short.wav", false, Moment::Finished},
        {"waiting for a voice", "a.wav", false, Moment::Waiting},
        {"waiting stream", "a.ogg", true, Moment::Waiting},
        {"playing background music", "a.ogg", false, Moment::BackgroundMusic},
        {"background music, static", "a.wav", false, Moment::BackgroundMusic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vstest::AlCounts before = vstest::alCounts();
        xSoundFXSystem* system = createSoundFXSystem("", false);
        ASSERT_NE(system, nullptr);
        xMusicSequence* sequence = system->createMusicSequence();
        xSoundSource* source = system->createSoundSource(c.name, SOURCE_MUSIC, c.manage);
        ASSERT_NE(source, nullptr);
        const std::string& file = std::string(c.name) == "short.wav" ? shortWav : (std::string(c.name) == "a.ogg" ? ogg : wav);
        ASSERT_TRUE(source->open(file.c_str()));
        sequence->addSource(source);

        std::vector<xSoundSource*> blockers;
        if (c.moment == Moment::Waiting) {
            for (const char* name : {"b1.wav", "b2.wav"}) {
                xSoundSource* b = system->createSoundSource(name, 0, true);
                ASSERT_TRUE(b->open(wav.c_str()));
                ASSERT_TRUE(b->play(1));
            }
        }
        if (c.moment == Moment::BackgroundMusic) {
            ASSERT_TRUE(system->setBackgroundMusic(source));
        }
        if (c.moment != Moment::Opened) {
            EXPECT_EQ(source->play(1), c.moment != Moment::Waiting);
        }
        system->update(20);
        if (c.moment == Moment::Paused)
            source->pause();
        if (c.moment == Moment::Stopped)
            source->stop();
        if (c.moment == Moment::Finished) {
            tickFor(system, 200);
            EXPECT_EQ(source->state(), SOUND_FINISHED);
        }

        delete source;

        // Every tick, lookup and walk of the lists, and the shutdown that
        // deletes what is listed, would reach the deleted source.
        tickFor(system, 100);
        std::vector<xSoundSource*> found;
        EXPECT_EQ(system->findSoundSources(c.name, found), 0);
        EXPECT_EQ(system->getBackgroundMusic(), nullptr);
        std::ostringstream dump;
        system->dump(dump);
        sequence->dump(dump);
        EXPECT_EQ(dump.str().find(c.name), std::string::npos) << dump.str();
        EXPECT_FALSE(sequence->next());  // its one track is gone
        system->removeMusicSequence(sequence);
        delete sequence;
        destorySoundFXSystem(system);
        EXPECT_EQ(vstest::liveSources(), before.liveSources);
        EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers);
    }
}

// A sequence the host deletes without removeMusicSequence leaves the system's
// list of sequences: the next tick does not reach it.
TEST(Ownership, DeletingASequenceWithoutRemovingItFirst)
{
    vstest::useNullOutput();
    xSoundFXSystem* system = createSoundFXSystem("", false);
    const std::string ogg = oggFile(0.5);
    for (int i = 0; i < 2; ++i) {
        xMusicSequence* sequence = system->createMusicSequence();
        xSoundSource* track = system->createSoundSource("track.ogg", SOURCE_MUSIC, true);
        ASSERT_TRUE(track->open(ogg.c_str()));
        sequence->addSource(track);
        sequence->play();
        tickFor(system, 60);
        EXPECT_EQ(track->state(), SOUND_PLAYING);
        delete sequence;
        tickFor(system, 60);
    }
    std::ostringstream dump;
    system->dump(dump);
    destorySoundFXSystem(system);
}

// After the system is destroyed, what the host owned is still the host's: a
// source created unmanaged (played or not), one unmanaged later, a waiting
// source, the background music and a sequence can be deleted then; they hold
// no voice, and a call on them fails quietly instead of reaching the system.
TEST(Ownership, WhatTheHostOwnsOutlivesTheSystem)
{
    vstest::useNullOutput(2);  // the music voice and one more
    const vstest::AlCounts before = vstest::alCounts();
    const std::string wav = wavFile(1.0);
    const std::string ogg = oggFile(1.0);
    xSoundFXSystem* system = createSoundFXSystem("", false);
    xSoundSource* played = system->createSoundSource("played.wav", 0, false);
    ASSERT_TRUE(played->open(wav.c_str()));
    ASSERT_TRUE(played->play(1));  // playing when the system goes: still the host's
    xSoundSource* kept = system->createSoundSource("kept.wav", 0, false);
    ASSERT_TRUE(kept->open(wav.c_str()));
    xSoundSource* unmanaged = system->createSoundSource("unmanaged.wav", 0, true);
    ASSERT_TRUE(unmanaged->open(wav.c_str()));
    system->unmanageSoundSource(unmanaged);
    xSoundSource* waiting = system->createSoundSource("waiting.ogg", 0, false);
    ASSERT_TRUE(waiting->open(ogg.c_str()));
    EXPECT_FALSE(waiting->play(1));
    xSoundSource* music = system->createBackgroundMusic("music.ogg", SOURCE_MUSIC);
    ASSERT_TRUE(music->open(ogg.c_str()));
    ASSERT_TRUE(music->play(1));
    xMusicSequence* sequence = system->createMusicSequence();
    sequence->addSource(kept);
    system->update(20);

    destorySoundFXSystem(system);
    EXPECT_EQ(vstest::liveSources(), before.liveSources);
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers);

    for (xSoundSource* s : {played, kept, unmanaged, waiting, music}) {
        SCOPED_TRACE(s->name());
        EXPECT_FALSE(s->play(1));
        EXPECT_FALSE(s->stop());
        EXPECT_FALSE(s->pause());
        EXPECT_FALSE(s->resume());
        EXPECT_NE(s->state(), SOUND_PLAYING);
        EXPECT_TRUE(s->setVolume(40));
        static_cast<xALSoundSource*>(s)->update(20);
    }
    EXPECT_EQ(vstest::liveSources(), before.liveSources);
    std::istringstream playlist("[MUSIC]\nname=x.ogg\nfile=x.ogg\n");
    EXPECT_TRUE(sequence->loadPlaylist(playlist));
    delete sequence;
    delete played;
    delete kept;
    delete unmanaged;
    delete waiting;
    delete music;
}

// A source waiting for a voice is the host's whatever it was created with:
// shutdown leaves it waiting, so that the host may call it and destroy it
// after startThread; and the host deletes a waiting source after destroying
// the system. A fire-and-forget one (auto-delete, played) that still waits
// goes with the system (LeakSanitizer would report it). Under
// AddressSanitizer a source deleted behind the host's back is a use after
// free.
TEST(Ownership, AWaitingSourceOutlivesShutdownAndStaysTheHosts)
{
    vstest::useNullOutput(2);  // the music voice and one more
    const std::string wav = wavFile(1.0);
    for (const bool destroyFirst : {false, true}) {
        SCOPED_TRACE(destroyFirst ? "the system destroyed first" : "shutdown, startThread, destorySource");
        const vstest::AlCounts before = vstest::alCounts();
        xSoundFXSystem* system = createSoundFXSystem("", false);
        xSoundSource* blocker = system->createSoundSource("blocker.wav", 0, true);
        ASSERT_TRUE(blocker->open(wav.c_str()));
        ASSERT_TRUE(blocker->play(1));
        xSoundSource* waiting = system->createSoundSource("waiting.wav", 0, true);
        ASSERT_TRUE(waiting->open(wav.c_str()));
        EXPECT_FALSE(waiting->play(1));
        xSoundSource* fired = system->createSoundSource("fired.wav", 0, true);
        ASSERT_TRUE(fired->open(wav.c_str()));
        fired->setAutoDelete(true);
        EXPECT_FALSE(fired->play(1));  // not to be touched from here on
        system->update(20);

        if (destroyFirst) {
            destorySoundFXSystem(system);
            EXPECT_STREQ(waiting->name(), "waiting.wav");
            EXPECT_FALSE(waiting->play(1));
            delete waiting;
        } else {
            system->shutdown();
            EXPECT_STREQ(waiting->name(), "waiting.wav");
            EXPECT_NE(waiting->state(), SOUND_NOT_OPENED);
            ASSERT_TRUE(system->startThread());
            EXPECT_TRUE(system->destorySource(waiting));
            destorySoundFXSystem(system);
        }
        EXPECT_EQ(vstest::liveSources(), before.liveSources);
        EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers);
    }
}

// What the host owns is never handed out again nor deleted by the system: an
// unmanaged source that finished, a registered one taken back by name, and a
// stopped one handed out to a caller that asked for its own. Under
// AddressSanitizer a second owner is a double free at the end.
TEST(Ownership, WhatTheHostOwnsIsNeverReusedOrDeletedByTheSystem)
{
    vstest::useNullOutput();
    const std::string shortWav = wavFile(0.05);
    xSoundFXSystem* system = createSoundFXSystem("", false);
    xSoundSource* own = system->createSoundSource("own.wav", 0, false);
    ASSERT_TRUE(own->open(shortWav.c_str()));
    ASSERT_TRUE(own->play(1));
    tickFor(system, 200);
    ASSERT_EQ(own->state(), SOUND_FINISHED);
    std::vector<xSoundSource*> found;
    EXPECT_EQ(system->findSoundSources("own.wav", found), 0);
    xSoundSource* other = system->createSoundSource("own.wav", 0, true);
    EXPECT_NE(other, own);

    xSoundSource* taken = system->createSoundSource("taken.wav", 0, true);
    system->unmanageSoundSourceByName("taken.wav");
    xSoundSource* fresh = system->createSoundSource("taken.wav", 0, true);
    EXPECT_NE(fresh, taken);
    EXPECT_NE(fresh, nullptr);

    // Reused for a caller that wants its own: the host's from now on, so when it
    // has played it is not listed (and not handed out) again.
    xSoundSource* stopped = system->createSoundSource("stopped.wav", 0, true);
    ASSERT_TRUE(stopped->open(shortWav.c_str()));
    xSoundSource* mine = system->createSoundSource("stopped.wav", 0, false);
    EXPECT_EQ(mine, stopped);
    ASSERT_TRUE(mine->play(1));
    tickFor(system, 200);
    ASSERT_EQ(mine->state(), SOUND_FINISHED);
    EXPECT_NE(system->createSoundSource("stopped.wav", 0, true), mine);

    destorySoundFXSystem(system);
    delete own;
    delete taken;
    delete mine;
}

// Once the system is gone nothing tells a sequence that the host deleted one of
// its tracks: the host may delete them in any order, and a call on the sequence
// afterwards must not reach a deleted track.
TEST(Ownership, ASequenceOutlivingTheSystemNeverReachesADeletedTrack)
{
    vstest::useNullOutput();
    const std::string wav = wavFile(1.0);
    xSoundFXSystem* system = createSoundFXSystem("", false);
    xSoundSource* track = system->createSoundSource("track.wav", 0, false);
    ASSERT_TRUE(track->open(wav.c_str()));
    xMusicSequence* sequence = system->createMusicSequence();
    sequence->addSource(track);
    destorySoundFXSystem(system);

    delete track;
    sequence->play();
    sequence->next();
    sequence->previous();
    sequence->pause();
    sequence->resume();
    sequence->stop();
    std::ostringstream dump;
    EXPECT_TRUE(sequence->dump(dump));
    delete sequence;
}
