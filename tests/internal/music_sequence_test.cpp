// The music sequence: the tick driven by a single-thread system with chosen
// elapsed times, the operations that steer it, the playlist loader and the
// dump. Tracks are test doubles whose state the test sets, except where the
// loader's work with real WAV sources is the point.
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "music/ALMusicSequence.h"
#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

using Log = std::vector<std::string>;

// A track whose state the test sets; counts what the sequence asks of it.
class FakeTrack final : public xSoundSource {
public:
    explicit FakeTrack(std::string name, Log* log = nullptr) : m_name(std::move(name)), m_log(log) {}

    const char* name() override { return m_name.c_str(); }
    int type() override { return SOURCE_STREAMED | SOURCE_MUSIC; }
    void setPosition(const float*) override {}
    void getPosition(float* xyz) override { xyz[0] = xyz[1] = xyz[2] = 0.0f; }
    bool setVolume(int volume) override { m_volume = volume; return true; }
    int getVolume() override { return m_volume; }
    bool setAutoDelete(bool autoDelete) override
    {
        note("setAutoDelete " + std::to_string(autoDelete));
        return autoDelete;
    }
    bool isAutoDelete() override { return false; }
    bool time_seek(double) override { return false; }
    bool play(int) override
    {
        ++plays;
        current = SOUND_PLAYING;
        return true;
    }
    bool stop() override
    {
        ++stops;
        current = SOUND_STOPPED;
        return true;
    }
    bool pause() override { ++pauses; return true; }
    bool resume() override { ++resumes; return true; }
    xSoundState state() override { return current; }
    bool setLoop(int loopCount, int loopPause) override
    {
        note("setLoop " + std::to_string(loopCount) + " " + std::to_string(loopPause));
        return true;
    }
    bool open(const char* fileName) override
    {
        note(std::string("open ") + fileName);
        return std::string(fileName).find("missing") == std::string::npos;
    }
    bool openReader(xStreamReader*) override { return false; }
    bool close() override { return true; }

    xSoundState current = SOUND_STOPPED;
    int plays = 0;
    int stops = 0;
    int pauses = 0;
    int resumes = 0;

private:
    void note(const std::string& what)
    {
        if (m_log != nullptr)
            m_log->push_back(m_name + ": " + what);
    }

    std::string m_name;
    Log* m_log;
    int m_volume = 0;
};

// Writes std::cout into a string while it lives.
class CaptureStdout {
public:
    CaptureStdout() : m_old(std::cout.rdbuf(m_text.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf(m_old); }
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

// A single-thread system on the null backend with one registered sequence
// whose tracks are test doubles.
class SequenceTick : public ::testing::Test {
protected:
    void SetUp() override
    {
        vstest::useNullOutput();
        system = std::make_unique<xALSoundSystem>(false);
        sequence = static_cast<xALMusicSequence*>(system->createMusicSequence());
        ASSERT_NE(sequence, nullptr);
    }
    void TearDown() override
    {
        system->removeMusicSequence(sequence);
        delete sequence;
        system.reset();
    }

    FakeTrack& add(const std::string& name)
    {
        tracks.push_back(std::make_unique<FakeTrack>(name));
        sequence->addSource(tracks.back().get());
        return *tracks.back();
    }
    void tick(int ms, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            system->update(ms);
    }
    // Ticks until done() holds; returns the number of ticks it took, or -1
    // when it did not happen within limit ticks.
    template <typename Done>
    int ticksUntil(int ms, Done done, int limit = 1000)
    {
        for (int i = 1; i <= limit; ++i) {
            tick(ms);
            if (done())
                return i;
        }
        return -1;
    }

    std::vector<std::unique_ptr<FakeTrack>> tracks;  // outlive the system
    std::unique_ptr<xALSoundSystem> system;
    xALMusicSequence* sequence = nullptr;
};

} // namespace

TEST_F(SequenceTick, NothingStartsBeforePlayAndOneTickStartsTrack0)
{
    FakeTrack& a = add("a.ogg");
    FakeTrack& b = add("b.ogg");
    EXPECT_TRUE(sequence->isStopped());
    EXPECT_TRUE(sequence->isLoopMode());
    tick(20, 100);
    EXPECT_EQ(a.plays + b.plays, 0);

    sequence->play();
    EXPECT_EQ(sequence->countdown(), 10);
    EXPECT_EQ(a.plays, 0) << "play touches no track";
    tick(20);
    EXPECT_EQ(a.plays, 1);
    EXPECT_EQ(sequence->countdown(), -10);
    EXPECT_EQ(sequence->current(), 0);
    // Watched while playing, or stopped between two passes: no new start.
    tick(20, 10);
    a.current = SOUND_STOPPED;
    tick(20, 10);
    EXPECT_EQ(a.plays, 1);
    EXPECT_EQ(b.plays, 0);
}

// Two ticks of 5 ms use the 10 ms countdown up exactly: the track starts once,
// and the next tick watches it instead of starting it again.
TEST_F(SequenceTick, CountdownReachingExactlyZeroStartsTheTrackOnce)
{
    FakeTrack& a = add("a.ogg");
    sequence->play();
    tick(5, 2);
    EXPECT_EQ(a.plays, 1);
    EXPECT_LT(sequence->countdown(), 0);
    tick(5, 5);
    EXPECT_EQ(a.plays, 1);

    // The same for the gap after a track.
    add("b.ogg");
    sequence->setTrackInterval(60);
    a.current = SOUND_FINISHED;
    tick(30);
    EXPECT_EQ(sequence->current(), 1);
    EXPECT_EQ(sequence->countdown(), 60);
    tick(30, 2);
    EXPECT_EQ(tracks[1]->plays, 1);
    tick(30, 3);
    EXPECT_EQ(tracks[1]->plays, 1);
}

// Three tracks, gap 1000 ms, ticks of 30 ms: each next track starts on the
// 34th tick after the tick that saw the previous one finish (33 x 30 < 1000).
TEST_F(SequenceTick, LastTrackWrapsInLoopModeOrStopsTheSequence)
{
    for (bool loopMode : {true, false}) {
        SCOPED_TRACE(loopMode ? "loop mode" : "loop mode off");
        sequence->removeAllSources();
        tracks.clear();
        FakeTrack& a = add("a.ogg");
        FakeTrack& b = add("b.ogg");
        FakeTrack& c = add("c.ogg");
        sequence->setLoopMode(loopMode);
        sequence->setTrackInterval(1000);
        sequence->play();
        tick(30);
        ASSERT_EQ(a.plays, 1);

        a.current = SOUND_FINISHED;
        tick(30);
        EXPECT_EQ(sequence->current(), 1);
        EXPECT_EQ(sequence->countdown(), 1000);
        EXPECT_EQ(ticksUntil(30, [&] { return b.plays == 1; }), 34);

        b.current = SOUND_FINISHED;
        tick(30);
        EXPECT_EQ(ticksUntil(30, [&] { return c.plays == 1; }), 34);

        c.current = SOUND_FINISHED;
        tick(30);
        EXPECT_EQ(sequence->current(), 3) << "past the end until the gap is over";
        if (loopMode) {
            EXPECT_EQ(ticksUntil(30, [&] { return a.plays == 2; }), 34);
            EXPECT_EQ(sequence->current(), 0);
            EXPECT_FALSE(sequence->isStopped());
        } else {
            EXPECT_EQ(ticksUntil(30, [&] { return sequence->isStopped(); }), 34);
            EXPECT_EQ(sequence->current(), 0);
            tick(30, 50);
            EXPECT_EQ(a.plays, 1);
            sequence->play();
            tick(20);
            EXPECT_EQ(a.plays, 2);
        }
        EXPECT_EQ(b.plays + c.plays, 2);
    }
}

TEST_F(SequenceTick, UnopenedTrackIsSkippedOnTheNextTickWithVerboseLines)
{
    FakeTrack& a = add("a.ogg");
    FakeTrack& b = add("b.ogg");
    FakeTrack& c = add("c.ogg");
    sequence->setTrackInterval(5000);
    sequence->setVerbose(true);
    CaptureStdout out;
    sequence->play();
    tick(20);
    a.current = SOUND_NOT_OPENED;
    tick(20);
    EXPECT_EQ(sequence->current(), 1);
    EXPECT_EQ(sequence->countdown(), 0);
    tick(20);
    EXPECT_EQ(b.plays, 1) << "no gap after a track that cannot play";
    b.current = SOUND_NOT_OPENED;
    tick(20, 2);
    EXPECT_EQ(c.plays, 1);
    EXPECT_EQ(out.text(),
              "Sequence playing No.0 name : a.ogg\n"
              "Sequenece playing source name:a.ogg not opened\n"
              "Sequence playing No.1 name : b.ogg\n"
              "Sequenece playing source name:b.ogg not opened\n"
              "Sequence playing No.2 name : c.ogg\n");

    const std::string before = out.text();
    sequence->setVerbose(false);
    c.current = SOUND_NOT_OPENED;
    tick(20, 2);
    EXPECT_EQ(a.plays, 2);
    EXPECT_EQ(out.text(), before) << "quiet once verbose is off";
}

TEST_F(SequenceTick, NextAndPreviousWrapBothWaysAndOnlyMoveTheIndexWhileStopped)
{
    EXPECT_FALSE(sequence->next());
    EXPECT_FALSE(sequence->previous());

    FakeTrack& a = add("a.ogg");
    FakeTrack& b = add("b.ogg");
    FakeTrack& c = add("c.ogg");
    EXPECT_TRUE(sequence->previous());
    EXPECT_EQ(sequence->current(), 2);
    EXPECT_EQ(a.stops, 1) << "the old current track is stopped";
    EXPECT_TRUE(sequence->next());
    EXPECT_EQ(sequence->current(), 0);
    EXPECT_EQ(c.stops, 1);
    EXPECT_TRUE(sequence->next());
    EXPECT_EQ(sequence->current(), 1);
    EXPECT_TRUE(sequence->isStopped());
    tick(20, 20);
    EXPECT_EQ(a.plays + b.plays + c.plays, 0) << "nothing starts until play";

    sequence->play();
    tick(20);
    EXPECT_EQ(b.plays, 1);
    // A track that loops for ever holds the sequence until it is stepped on.
    tick(20, 100);
    EXPECT_TRUE(sequence->next());
    EXPECT_EQ(b.stops, 1);
    tick(5);
    EXPECT_EQ(c.plays, 0) << "due 10 ms after the step";
    tick(5);
    EXPECT_EQ(c.plays, 1);
    EXPECT_TRUE(sequence->previous());
    tick(10);
    EXPECT_EQ(b.plays, 2);
}

TEST_F(SequenceTick, PauseHoldsTheCountdownAndTheTrack)
{
    FakeTrack& a = add("a.ogg");
    FakeTrack& b = add("b.ogg");
    sequence->setTrackInterval(100);
    sequence->play();
    tick(20);
    sequence->pause();
    EXPECT_EQ(a.pauses, 1);
    a.current = SOUND_FINISHED;
    tick(20, 20);
    EXPECT_EQ(sequence->current(), 0) << "a paused sequence does not watch its track";
    sequence->resume();
    EXPECT_EQ(a.resumes, 1);
    tick(20);
    EXPECT_EQ(sequence->current(), 1);
    sequence->pause();
    EXPECT_EQ(b.pauses, 1) << "index normalised to the next track";
    tick(20, 20);
    EXPECT_EQ(sequence->countdown(), 100);
    sequence->resume();
    EXPECT_EQ(ticksUntil(20, [&] { return b.plays == 1; }), 5);

    sequence->stop();
    EXPECT_EQ(b.stops, 1);
    EXPECT_TRUE(sequence->isStopped());
    b.current = SOUND_FINISHED;
    tick(20, 10);
    EXPECT_EQ(sequence->current(), 1);

    // On an empty list the flags still change and nothing else happens.
    sequence->removeAllSources();
    sequence->play();
    sequence->pause();
    EXPECT_TRUE(sequence->isPaused());
    sequence->resume();
    sequence->stop();
    tick(20, 5);
    EXPECT_EQ(sequence->current(), 1);
    EXPECT_EQ(a.pauses + b.pauses, 2);
}

TEST_F(SequenceTick, RemovalsByPointerAndByExactName)
{
    FakeTrack& a = add("a.ogg");
    FakeTrack& b = add("b.ogg");
    sequence->addSource(&b);
    FakeTrack& c = add("c.ogg");
    sequence->addSource(&a);
    auto names = [&] {
        std::string list;
        for (xSoundSource* s : sequence->tracks())
            list += std::string(s->name()) + " ";
        return list;
    };
    ASSERT_EQ(names(), "a.ogg b.ogg b.ogg c.ogg a.ogg ");

    sequence->removeSource(&b);
    EXPECT_EQ(names(), "a.ogg c.ogg a.ogg ");
    sequence->removeSourceByName("A.OGG");
    sequence->removeSourceByName("a.og");
    EXPECT_EQ(names(), "a.ogg c.ogg a.ogg ");
    sequence->removeSourceByName("a.ogg");
    EXPECT_EQ(names(), "c.ogg ");
    sequence->removeSource(&c);
    EXPECT_EQ(names(), "");
    sequence->removeSource(&c);
    EXPECT_EQ(b.stops + c.stops, 0) << "removal stops nothing";

    // An index left past the end by removals counts as the end of the list.
    add("d.ogg");
    FakeTrack& e = add("e.ogg");
    FakeTrack& f = add("f.ogg");
    sequence->next();
    sequence->next();
    sequence->removeSource(&f);
    EXPECT_EQ(sequence->current(), 2) << "not adjusted";
    sequence->play();
    tick(20);
    EXPECT_EQ(sequence->current(), 0);
    EXPECT_EQ(tracks[3]->plays, 1);
    EXPECT_EQ(e.plays, 0);
}

// A track taken out of the list while it plays, by the host or because it was
// deleted, is done as far as the sequence goes: the track that took its place
// starts after the gap. Taking out a track before the current one leaves the
// current one watched. A negative gap counts as none. Before, the sequence
// watched a track it had never started, and stopped for good.
TEST_F(SequenceTick, RemovingTracksWhilePlayingNeverStopsTheSequence)
{
    struct Case {
        const char* what;
        int interval;
        // Removes what the case removes from tracks a, b, c while b plays.
        std::function<void(xALMusicSequence&, FakeTrack& a, FakeTrack& b)> remove;
        bool finishB;  // b must still finish first (it is still listed)
    };
    const std::vector<Case> cases = {
        {"the current track, by pointer", 100, [](xALMusicSequence& q, FakeTrack&, FakeTrack& b) { q.removeSource(&b); }, false},
        {"the current track, by name", 100, [](xALMusicSequence& q, FakeTrack&, FakeTrack&) { q.removeSourceByName("b.ogg"); }, false},
        {"an earlier track", 100, [](xALMusicSequence& q, FakeTrack& a, FakeTrack&) { q.removeSource(&a); }, true},
        {"the current track, gap below 0", -50, [](xALMusicSequence& q, FakeTrack&, FakeTrack& b) { q.removeSource(&b); }, false},
        {"no removal, gap below 0", -50, [](xALMusicSequence&, FakeTrack&, FakeTrack&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sequence->stop();
        sequence->removeAllSources();
        tracks.clear();
        FakeTrack& a = add("a.ogg");
        FakeTrack& b = add("b.ogg");
        FakeTrack& last = add("c.ogg");
        sequence->setTrackInterval(c.interval);
        while (sequence->current() != 1)
            sequence->next();
        sequence->play();
        tick(20);
        ASSERT_EQ(b.plays, 1);
        c.remove(*sequence, a, b);
        if (c.finishB) {
            tick(20, 10);
            EXPECT_EQ(last.plays, 0) << "b is still playing";
            b.current = SOUND_FINISHED;
        }
        const int gapTicks = std::max(c.interval, 0) / 20;
        const int took = ticksUntil(20, [&] { return last.plays == 1; }, 50);
        EXPECT_GE(took, gapTicks);
        EXPECT_LE(took, gapTicks + 2);
        EXPECT_EQ(a.plays, 0);
    }
}

// A null track is not listed: the sequence plays on.
TEST_F(SequenceTick, NullTrackIsIgnored)
{
    sequence->addSource(nullptr);
    FakeTrack& a = add("a.ogg");
    sequence->addSource(nullptr);
    ASSERT_EQ(sequence->tracks().size(), 1u);
    sequence->play();
    tick(20, 5);
    EXPECT_EQ(a.plays, 1);
}

TEST_F(SequenceTick, DumpOfAPausedLoopingSequence)
{
    add("first.ogg");
    add("second.ogg");
    sequence->play();
    sequence->next();
    sequence->pause();
    std::ostringstream out;
    EXPECT_TRUE(sequence->dump(out));
    EXPECT_EQ(out.str(),
              "=============dump playlist==================\n"
              " playlist paused\n"
              " loop mode enable\n"
              " No.0 name: first.ogg\n"
              " No.1 name: second.ogg\n"
              "\n"
              " current playing No.1\n"
              "=============enddump playlist==================\n");

    // A new, empty, stopped sequence without loop mode; the index as stored.
    sequence->removeAllSources();
    sequence->resume();
    sequence->stop();
    sequence->setLoopMode(false);
    std::ostringstream empty;
    EXPECT_TRUE(sequence->dump(empty));
    EXPECT_EQ(empty.str(),
              "=============dump playlist==================\n"
              " playlist stopped\n"
              "\n"
              " current playing No.1\n"
              "=============enddump playlist==================\n");
}

// ---------------------------------------------------------------------------
// The loader against a test-double system: exactly what it asks of the system
// and of each source.

namespace {

// Makes FakeTracks by name and logs every call the loader makes. Like the real
// system it hands back a stopped source of the same name when asked for one
// (reuse) and gives none for a name without a sound extension.
class FakeSystem final : public xSoundFXSystem {
public:
    ~FakeSystem() override
    {
        for (FakeTrack* t : live)
            delete t;
    }
    void lock() override
    {
        log.push_back("lock");
        g_soundLock.lock();
    }
    void unlock() override
    {
        log.push_back("unlock");
        g_soundLock.unlock();
    }
    void shutdown() override {}
    void manageSoundSource(xSoundSource* s) override { log.push_back(std::string("manage ") + s->name()); }
    void unmanageSoundSourceByName(const char*) override {}
    void unmanageSoundSource(xSoundSource*) override {}
    int findSoundSources(const char*, std::vector<xSoundSource*>&) override { return 0; }
    bool setBackgroundMusic(xSoundSource*) override { return false; }
    xSoundSource* getBackgroundMusic() override { return nullptr; }
    xSoundSource* createBackgroundMusic(const char*, int) override { return nullptr; }
    bool destorySource(xSoundSource* s) override
    {
        log.push_back(std::string("destory ") + s->name());
        live.erase(static_cast<FakeTrack*>(s));
        delete s;
        return true;
    }
    xSoundSource* createSoundSource(const char* name, int type, bool manage) override
    {
        log.push_back(std::string("create ") + name + " " + std::to_string(type) + " " + std::to_string(manage));
        lockHeldElsewhere = std::async(std::launch::async, [] {
                                const bool got = g_soundLock.try_lock();
                                if (got)
                                    g_soundLock.unlock();
                                return !got;
                            }).get();
        const std::string n = name;
        if (n.find(".ogg") == std::string::npos && n.find(".wav") == std::string::npos)
            return nullptr;
        for (FakeTrack* t : live) {
            if (n == t->name())
                return t;
        }
        auto* track = new FakeTrack(n, &log);
        live.insert(track);
        return track;
    }
    void setListener(const float*) override {}
    const float* getListener() override { return nullptr; }
    void update(int) override {}
    void setMusicVolume(int) override {}
    void setFXVolume(int) override {}
    int getMusicVolume() override { return 0; }
    int getFXVolume() override { return 0; }
    void setVolume(int) override {}
    int getVolume() override { return 0; }
    int getNumOfMixerChannel() override { return 0; }
    xMusicSequence* createMusicSequence() override { return nullptr; }
    void removeMusicSequence(xMusicSequence*) override {}
    bool dump(std::ostream&) override { return true; }
    bool startThread() override { return false; }
    bool suspendThread() override { return false; }
    bool resumeThread() override { return false; }

    Log log;
    std::set<FakeTrack*> live;
    bool lockHeldElsewhere = false;
};

std::string joined(const Log& log)
{
    std::string text;
    for (const std::string& line : log)
        text += line + "\n";
    return text;
}

} // namespace

TEST(MusicSequenceLoader, CreatesOpensAndSetsUpOneTrackPerMusicSection)
{
    FakeSystem system;
    xALMusicSequence sequence(&system);
    std::istringstream playlist(
        "# two tracks and something else\n"
        "[MUSIC]\n"
        "name = Title.wav\n"
        "file = music/title.wav\n"
        "loop = 3\n"
        "pauseTime = 250\n"
        "[Other]\n"
        "name = other.wav\n"
        "file = other.wav\n"
        "[music]\n"
        "name = lower.wav\n"
        "[MUSIC]\n"
        "file = music/battle.ogg\n"
        "name = battle.ogg\n");
    EXPECT_TRUE(sequence.loadPlaylist(playlist));
    EXPECT_EQ(joined(system.log),
              "lock\n"
              "create Title.wav 3 1\n"
              "Title.wav: open music/title.wav\n"
              "Title.wav: setLoop 3 250\n"
              "Title.wav: setAutoDelete 0\n"
              "manage Title.wav\n"
              "create battle.ogg 3 1\n"
              "battle.ogg: open music/battle.ogg\n"
              "battle.ogg: setLoop 0 0\n"
              "battle.ogg: setAutoDelete 0\n"
              "manage battle.ogg\n"
              "unlock\n");
    EXPECT_TRUE(system.lockHeldElsewhere) << "g_soundLock is held while sources are created";
    ASSERT_EQ(sequence.tracks().size(), 2u);
    EXPECT_STREQ(sequence.tracks()[0]->name(), "Title.wav");
    EXPECT_TRUE(sequence.isStopped()) << "loading starts nothing";
    EXPECT_EQ(sequence.current(), 0);

    // A second load appends.
    std::istringstream more("[MUSIC]\nname=third.wav\nfile=third.wav\n");
    EXPECT_TRUE(sequence.loadPlaylist(more));
    ASSERT_EQ(sequence.tracks().size(), 3u);
    EXPECT_STREQ(sequence.tracks()[2]->name(), "third.wav");
}

// "loop" and "pauseTime" are read like "%d": sign and digits, the rest
// ignored; a value that does not begin with a number counts as 0.
TEST(MusicSequenceLoader, LoopAndPauseTimeAreReadAsLeadingIntegers)
{
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {{"-1", -1}, {"+7", 7}, {"12abc", 12}, {"abc", 0}, {"", 0},
                          {"-", 0},   {"x5", 0}, {"0x10", 0},   {"99999999999", INT_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeSystem system;
        xALMusicSequence sequence(&system);
        std::istringstream playlist(std::string("[MUSIC]\nname=a.wav\nfile=a.wav\nloop=") + c.text +
                                    "\npauseTime=" + c.text + "\n");
        sequence.loadPlaylist(playlist);
        const std::string expected = "a.wav: setLoop " + std::to_string(c.expected) + " " + std::to_string(c.expected);
        EXPECT_NE(std::find(system.log.begin(), system.log.end(), expected), system.log.end()) << joined(system.log);
    }
}

TEST(MusicSequenceLoader, SectionsThatCannotPlayAreSkippedAndFailedSourcesDestroyed)
{
    FakeSystem system;
    xALMusicSequence sequence(&system);
    std::istringstream playlist(
        "[MUSIC]\nfile=noname.wav\n"
        "[MUSIC]\nname=\nfile=empty.wav\n"
        "[MUSIC]\nname=text.txt\nfile=text.txt\n"
        "[MUSIC]\nname=one.wav\nfile=missing-one.wav\n"
        "[MUSIC]\nname=good.wav\nfile=good.wav\n"
        "[MUSIC]\nname=two.ogg\nfile=missing-two.ogg\n");
    EXPECT_TRUE(sequence.loadPlaylist(playlist));
    ASSERT_EQ(sequence.tracks().size(), 1u);
    EXPECT_STREQ(sequence.tracks()[0]->name(), "good.wav");
    const std::string log = joined(system.log);
    EXPECT_NE(log.find("create  3 1\ncreate  3 1\ncreate text.txt 3 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("one.wav: open missing-one.wav\ndestory one.wav\n"), std::string::npos) << log;
    EXPECT_NE(log.find("two.ogg: open missing-two.ogg\ndestory two.ogg\n"), std::string::npos) << log;
    EXPECT_EQ(system.live.size(), 1u);
}

// A playlist saved with a byte-order mark keeps its first section, and a path
// too long for its field is never cut into another one: the section goes, with
// a warning that names it, and the others still load.
TEST(MusicSequenceLoader, ByteOrderMarkAndOverLongValues)
{
    FakeSystem system;
    xALMusicSequence sequence(&system);
    const std::string longPath = "music/" + std::string(278, 'p') + ".ogg";
    std::istringstream playlist("\xEF\xBB\xBF[MUSIC]\nname=first.wav\nfile=first.wav\n"
                                "[MUSIC]\nname=long.ogg\nfile=" + longPath + "\n"
                                "[MUSIC]\nname=last.wav\nfile=last.wav\n");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(sequence.loadPlaylist(playlist));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(sequence.tracks().size(), 2u) << joined(system.log);
    EXPECT_STREQ(sequence.tracks()[0]->name(), "first.wav");
    EXPECT_STREQ(sequence.tracks()[1]->name(), "last.wav");
    EXPECT_EQ(joined(system.log).find("long.ogg"), std::string::npos) << joined(system.log);
    EXPECT_NE(err.find("[MUSIC] section 2 (long.ogg) skipped: the value of file on line 6 is longer than 127 characters"),
              std::string::npos) << err;
}

// Two sections of one name: the second gets the first one's source back. When
// that source then cannot open the second file it must not be destroyed, for
// the first entry still lists it.
TEST(MusicSequenceLoader, ReusedSourceThatFailsToOpenStaysListedAndAlive)
{
    FakeSystem system;
    xALMusicSequence sequence(&system);
    std::istringstream playlist(
        "[MUSIC]\nname=theme.wav\nfile=theme.wav\nloop=2\n"
        "[MUSIC]\nname=theme.wav\nfile=missing.wav\n"
        "[MUSIC]\nname=theme.wav\nfile=theme-b.wav\n");
    EXPECT_TRUE(sequence.loadPlaylist(playlist));
    const std::string log = joined(system.log);
    EXPECT_EQ(log.find("destory"), std::string::npos) << log;
    ASSERT_EQ(sequence.tracks().size(), 2u) << "the failed section adds nothing";
    for (xSoundSource* track : sequence.tracks())
        EXPECT_EQ(system.live.count(static_cast<FakeTrack*>(track)), 1u) << "a listed source was deleted";
    // Registered again after the failed open, as after a good one.
    EXPECT_NE(log.find("theme.wav: open missing.wav\nmanage theme.wav\n"), std::string::npos) << log;
}

TEST(MusicSequenceLoader, StreamsThatYieldNoTrack)
{
    std::ifstream unopened("/nonexistent/list.ini");
    std::istringstream empty("");
    std::istringstream noMusic("[Other]\nname=a.wav\nfile=a.wav\n");
    std::string binary(4096, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 7919u) % 251u);
    std::istringstream binaryIn(binary);
    std::istringstream longLines("[MUSIC]\nname=" + std::string(5000, 'n') + ".wav\n" + std::string(9000, '#') +
                                 "\nfile=" + std::string(3000, 'f') + "\n");
    for (std::istream* in : std::initializer_list<std::istream*>{&unopened, &empty, &noMusic, &binaryIn, &longLines}) {
        FakeSystem system;
        xALMusicSequence sequence(&system);
        EXPECT_TRUE(sequence.loadPlaylist(*in));
        EXPECT_TRUE(sequence.tracks().empty());
        EXPECT_TRUE(system.live.empty());
        ASSERT_GE(system.log.size(), 2u);
        EXPECT_EQ(system.log.front(), "lock");
        EXPECT_EQ(system.log.back(), "unlock");
    }
}

// ---------------------------------------------------------------------------
// The loader with the real system and real WAV sources (null backend).

namespace {

class RealLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        vstest::useNullOutput();
        vskit::WavSpec desc;
        desc.seconds = 0.2;
        wavA = vstest::tempPath("-a.wav");
        wavB = vstest::tempPath("-b.wav");
        notSound = vstest::tempPath(".txt");
        ASSERT_TRUE(vskit::writeFile(wavA, vskit::makeWav(desc)));
        desc.frequencies = {880.0};
        ASSERT_TRUE(vskit::writeFile(wavB, vskit::makeWav(desc)));
        ASSERT_TRUE(vskit::writeFile(notSound, vskit::Bytes{'n', 'o', ' ', 's', 'o', 'u', 'n', 'd'}));
        system = std::make_unique<xALSoundSystem>(false);
        sequence = static_cast<xALMusicSequence*>(system->createMusicSequence());
    }
    void TearDown() override
    {
        system->removeMusicSequence(sequence);
        delete sequence;
        system.reset();
        std::remove(wavA.c_str());
        std::remove(wavB.c_str());
        std::remove(notSound.c_str());
    }
    bool load(const std::string& text)
    {
        std::istringstream in(text);
        return sequence->loadPlaylist(in);
    }
    bool registered(xSoundSource* source) const
    {
        const auto& q = system->stoppedQueue();
        return std::find(q.begin(), q.end(), source) != q.end();
    }

    std::string wavA, wavB, notSound;
    std::unique_ptr<xALSoundSystem> system;
    xALMusicSequence* sequence = nullptr;
};

} // namespace

TEST_F(RealLoader, OnlyTracksThatCanPlayAreAddedAndKeptRegistered)
{
    EXPECT_TRUE(load("[MUSIC]\nname=Missing.wav\nfile=/nonexistent/x.wav\n"
                     "[MUSIC]\nname=text.wav\nfile=" + notSound + "\n"
                     "[MUSIC]\nname=Song.WAV\nfile=" + wavA + "\nloop=2\n"
                     "[MUSIC]\nname=stream.ogg\nfile=/nonexistent/x.ogg\n"
                     "[MUSIC]\nname=noext\nfile=" + wavA + "\n"));
    ASSERT_EQ(sequence->tracks().size(), 1u);
    xSoundSource* track = sequence->tracks()[0];
    EXPECT_STREQ(track->name(), "song.wav");
    EXPECT_EQ(track->getVolume(), system->getMusicVolume());
    EXPECT_FALSE(track->isAutoDelete());
    // The failed sources are gone; the track waits in the stopped queue.
    ASSERT_EQ(system->stoppedQueue().size(), 1u);
    EXPECT_TRUE(registered(track));

    sequence->play();
    system->update(20);
    EXPECT_EQ(track->state(), SOUND_PLAYING);
    ASSERT_EQ(system->staticPlaying().size(), 1u);
}

// The system's destorySource takes the source out of every sequence first.
TEST_F(RealLoader, DestroyedTrackLeavesTheSequence)
{
    ASSERT_TRUE(load("[MUSIC]\nname=a.wav\nfile=" + wavA + "\n[MUSIC]\nname=b.wav\nfile=" + wavB + "\n"));
    ASSERT_EQ(sequence->tracks().size(), 2u);
    xSoundSource* a = sequence->tracks()[0];
    sequence->addSource(a);
    system->destorySource(a);
    ASSERT_EQ(sequence->tracks().size(), 1u);
    EXPECT_STREQ(sequence->tracks()[0]->name(), "b.wav");
    sequence->play();
    system->update(20);
    EXPECT_EQ(sequence->tracks()[0]->state(), SOUND_PLAYING);
}

// The track being heard is deleted, or destroyed through the system: the
// sequence goes on with the next one after its gap, as for a track that ended.
TEST_F(RealLoader, DeletingThePlayingTrackMovesOnAfterTheGap)
{
    for (bool throughSystem : {false, true}) {
        SCOPED_TRACE(throughSystem ? "destorySource" : "delete");
        sequence->removeAllSources();
        ASSERT_TRUE(load("[MUSIC]\nname=a.wav\nfile=" + wavA + "\n[MUSIC]\nname=b.wav\nfile=" + wavB + "\n"));
        ASSERT_EQ(sequence->tracks().size(), 2u);
        xSoundSource* a = sequence->tracks()[0];
        xSoundSource* b = sequence->tracks()[1];
        sequence->setTrackInterval(100);
        sequence->play();
        system->update(20);
        ASSERT_EQ(a->state(), SOUND_PLAYING);
        if (throughSystem)
            system->destorySource(a);
        else
            delete a;
        int ticks = 0;
        while (b->state() != SOUND_PLAYING && ticks < 50) {
            system->update(20);
            ++ticks;
        }
        EXPECT_EQ(b->state(), SOUND_PLAYING);
        EXPECT_EQ(ticks, 5) << "the gap of 100 ms in ticks of 20";
        sequence->stop();
        system->destorySource(b);
    }
}

// Each track starts at the music volume in force when its turn comes, though
// it sat stopped, out of the volume's reach, when the volume was set.
TEST_F(RealLoader, LaterTracksStartAtTheMusicVolumeSetMeanwhile)
{
    ASSERT_TRUE(load("[MUSIC]\nname=a.wav\nfile=" + wavA + "\n[MUSIC]\nname=b.wav\nfile=" + wavB + "\n"));
    ASSERT_EQ(sequence->tracks().size(), 2u);
    xSoundSource* a = sequence->tracks()[0];
    xSoundSource* b = sequence->tracks()[1];
    sequence->play();
    system->update(20);
    ASSERT_EQ(a->state(), SOUND_PLAYING);
    system->setMusicVolume(20);
    EXPECT_EQ(a->getVolume(), 20);
    ASSERT_TRUE(sequence->next());
    system->update(20);
    ASSERT_EQ(b->state(), SOUND_PLAYING);
    EXPECT_EQ(b->getVolume(), 20);
    ALfloat gain = 0.0f;
    alGetSourcef(static_cast<xALSoundStream*>(b)->voice(), AL_GAIN, &gain);
    EXPECT_NEAR(gain, 0.2f, 1e-4f);
}

// Same name twice: the second section reuses the first one's source, which is
// listed twice and must stay registered, or the system would never delete it.
TEST_F(RealLoader, ReusedSourceStaysRegistered)
{
    ASSERT_TRUE(load("[MUSIC]\nname=theme.wav\nfile=" + wavA + "\n[MUSIC]\nname=theme.wav\nfile=" + wavB + "\n"));
    ASSERT_EQ(sequence->tracks().size(), 2u);
    EXPECT_EQ(sequence->tracks()[0], sequence->tracks()[1]);
    EXPECT_TRUE(registered(sequence->tracks()[0]));
    EXPECT_EQ(system->stoppedQueue().size(), 1u);
}

// Same name twice, and the second file cannot be opened: the first track keeps
// its source and its sound.
TEST_F(RealLoader, ReusedSourceThatFailsToOpenKeepsTheFirstTrack)
{
    ASSERT_TRUE(load("[MUSIC]\nname=theme.wav\nfile=" + wavA + "\n"
                     "[MUSIC]\nname=theme.wav\nfile=/nonexistent/theme.wav\n"));
    ASSERT_EQ(sequence->tracks().size(), 1u);
    xSoundSource* track = sequence->tracks()[0];
    EXPECT_TRUE(registered(track));
    sequence->play();
    system->update(20);
    EXPECT_EQ(track->state(), SOUND_PLAYING);
}

// ---------------------------------------------------------------------------
// Heard through the wave backend: a playlist of two WAV tracks, each with its
// own passes and pause, plays them in order with the track interval between.

TEST(MusicSequenceOutput, PlaylistOfTwoTracksPlaysInOrderWithTheGap)
{
    const std::string rendered = vstest::useWaveOutput();
    vskit::WavSpec a;
    a.seconds = 0.3;
    a.frequencies = {440.0};
    vskit::WavSpec b;
    b.seconds = 0.2;
    b.frequencies = {880.0};
    const std::string fileA = vstest::tempPath("-a.wav");
    const std::string fileB = vstest::tempPath("-b.wav");
    ASSERT_TRUE(vskit::writeFile(fileA, vskit::makeWav(a)));
    ASSERT_TRUE(vskit::writeFile(fileB, vskit::makeWav(b)));

    {
        xALSoundSystem system(false);
        auto* sequence = static_cast<xALMusicSequence*>(system.createMusicSequence());
        std::istringstream playlist("[MUSIC]\nname=first.wav\nfile=" + fileA + "\nloop=2\npauseTime=250\n"
                                    "[MUSIC]\nname=second.wav\nfile=" + fileB + "\nloop=2\npauseTime=100\n");
        ASSERT_TRUE(sequence->loadPlaylist(playlist));
        ASSERT_EQ(sequence->tracks().size(), 2u);
        sequence->setTrackInterval(300);
        sequence->setLoopMode(false);
        sequence->play();

        // Real time, ticked by hand: whatever whole milliseconds have passed.
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        auto last = start;
        while (!sequence->isStopped() && Clock::now() - start < std::chrono::seconds(6)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto now = Clock::now();
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
            last += elapsed;
            system.update(static_cast<int>(elapsed.count()));
        }
        EXPECT_TRUE(sequence->isStopped());
        system.removeMusicSequence(sequence);
        delete sequence;
    }  // closing the device finalises the file
    std::remove(fileA.c_str());
    std::remove(fileB.c_str());

    const vskit::WaveFile out = vskit::readWave(rendered);
    ASSERT_TRUE(out.ok()) << out.error;
    vskit::SegmentOptions options;
    options.window = 0.02;
    options.threshold = 0.03;
    options.frequency = 440.0;
    const auto first = vskit::soundingSegments(out, options);
    options.frequency = 880.0;
    const auto second = vskit::soundingSegments(out, options);
    std::remove(rendered.c_str());
    ASSERT_EQ(first.size(), 2u) << vskit::toString(first);
    ASSERT_EQ(second.size(), 2u) << vskit::toString(second);

    // Each pass is heard whole; edges are good to about a window.
    for (const auto& pass : first)
        EXPECT_NEAR(pass.length(), 0.3, 0.04) << vskit::toString(first);
    for (const auto& pass : second)
        EXPECT_NEAR(pass.length(), 0.2, 0.04) << vskit::toString(second);
    // The pauses between passes are each track's own; the interval lies
    // between the tracks. A pass's end is noticed on a tick, so a gap may run
    // a little long, never much short (edges are good to one 20 ms window).
    const std::string heard = vskit::toString(first) + " then " + vskit::toString(second);
    auto expectGap = [&](double gap, double nominal) {
        EXPECT_GE(gap, nominal - 0.04) << heard;
        EXPECT_LE(gap, nominal + 0.1) << heard;
    };
    expectGap(first[1].start - first[0].end, 0.25);
    expectGap(second[1].start - second[0].end, 0.10);
    expectGap(second[0].start - first[1].end, 0.30);
}

TEST_F(RealLoader, OggTrackIsStreamedMusic)
{
    vskit::OggSpec desc;
    desc.seconds = 0.3;
    const std::string ogg = vstest::tempPath(".ogg");
    ASSERT_TRUE(vskit::writeFile(ogg, vskit::makeOgg(desc)));
    ASSERT_TRUE(load("[MUSIC]\nname=Theme.OGG\nfile=" + ogg + "\nloop=-1\n"));
    ASSERT_EQ(sequence->tracks().size(), 1u);
    xSoundSource* track = sequence->tracks()[0];
    EXPECT_EQ(track->type(), SOURCE_STREAMED | SOURCE_MUSIC);
    sequence->play();
    system->update(20);
    EXPECT_EQ(track->state(), SOUND_PLAYING);
    ASSERT_EQ(system->streamedPlaying().size(), 1u);
    EXPECT_EQ(system->streamedPlaying()[0], track);
    std::remove(ogg.c_str());
}
