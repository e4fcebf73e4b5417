// The tick: retirement of finished sources, voices handed to waiting sources in
// queue order, what a stopped source or the background music keeps, and voice
// exhaustion heard through the wave backend.
#include "internal/effect_helpers.h"
#include "internal/reliability_helpers.h"

#include "support/AlAccounting.h"
#include "kit/WaveAnalysis.h"

#include "source/ALSoundStream.h"
#include "source/WavStaticSource.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace VeltoFX::VeltoSound;
using coretest::Ticker;
using coretest::voiceOf;
using List = xALSoundSystem::SourceList;

namespace {

// A source in the shape of the real ones whose passes end when the test says
// so. It can also take a voice for itself during its update, the way another
// source starting in the same tick would, and it reports its close and its
// destruction.
class Scripted final : public xALSoundStream {
public:
    explicit Scripted(xALSoundSystem* system, const char* name = "scripted.wav") : xALSoundStream(system)
    {
        m_name = name;
    }
    ~Scripted() override
    {
        if (destroyed != nullptr)
            *destroyed = true;
        if (m_stolen != 0)
            alDeleteSources(1, &m_stolen);
    }
    bool update(int elapsedMs) override
    {
        ++updates;
        if (stealVoice && m_stolen == 0)
            alGenSources(1, &m_stolen);
        return xALSoundStream::update(elapsedMs);
    }
    bool open(const char*) override { return true; }
    bool openReader(xStreamReader*) override { return true; }
    bool close() override
    {
        ++closes;
        return true;
    }
    bool openMemory(const void*, int) override { return true; }

    bool finishNow = false;
    bool stealVoice = false;
    int updates = 0;
    int closes = 0;
    bool* destroyed = nullptr;

private:
    bool startSound(bool) override { return true; }
    Progress advance() override
    {
        Progress p;
        if (finishNow) {
            finishNow = false;
            m_passesLeft = 1;
            p.playedEverything = true;
        }
        return p;
    }
    bool voiceHasPlayedEverything() override { return false; }

    ALuint m_stolen = 0;
};

class UpdateCycle : public ::testing::Test {
protected:
    // OpenAL reads its configuration once per process, before the device opens.
    void start(int sources = 0, bool wave = false)
    {
        if (wave)
            m_out = vstest::useWaveOutput(sources);
        else
            vstest::useNullOutput(sources);
        m_system = std::make_unique<xALSoundSystem>(false);
        m_ticker = std::make_unique<Ticker>(m_system.get());
    }
    xSoundSource* wav(const char* name, double frequency, double seconds)
    {
        xSoundSource* s = m_system->createSoundSource(name, 0, true);
        EXPECT_NE(s, nullptr) << name;
        if (s != nullptr) {
            EXPECT_TRUE(s->open(coretest::toneFile(frequency, seconds).c_str()));
        }
        return s;
    }
    Scripted* scripted(const char* name = "scripted.wav")
    {
        m_doubles.push_back(std::make_unique<Scripted>(m_system.get(), name));
        return m_doubles.back().get();
    }
    // Hands a double to the system, which then owns it (it may delete it).
    Scripted* registered(const char* name = "scripted.wav")
    {
        auto* s = new Scripted(m_system.get(), name);
        m_system->manageSoundSource(s);
        return s;
    }

    std::string m_out;
    std::unique_ptr<xALSoundSystem> m_system;
    std::unique_ptr<Ticker> m_ticker;
    std::vector<std::unique_ptr<Scripted>> m_doubles;  // host-owned, destroyed before the system
};

bool holds(const List& list, const xSoundSource* source)
{
    return std::count(list.begin(), list.end(), source) > 0;
}

} // namespace

// With sources = 4 (three voices beside the music's), the fourth and fifth
// effects wait; each starts in queue order in the tick that frees a voice, at
// the effects volume set while it waited.
TEST_F(UpdateCycle, ExhaustedVoicesWaitAndStartInQueueOrderAtTheNewVolume)
{
    start(4, true);
    xSoundSource* a = wav("a.wav", 300, 0.3);
    xSoundSource* b = wav("b.wav", 500, 0.9);
    xSoundSource* c = wav("c.wav", 700, 0.9);
    xSoundSource* d = wav("d.wav", 1000, 0.3);
    xSoundSource* e = wav("e.wav", 1400, 0.3);
    m_ticker->runFor(100);
    for (xSoundSource* s : {a, b, c})
        ASSERT_TRUE(s->play(1));
    EXPECT_FALSE(d->play(1));
    EXPECT_FALSE(e->play(1));
    EXPECT_FALSE(d->play(1));  // asked again, it keeps its place
    EXPECT_EQ(m_system->waitingQueue(), (List{d, e}));
    EXPECT_EQ(voiceOf(d), 0u);
    EXPECT_FALSE(holds(m_system->stoppedQueue(), d));
    EXPECT_EQ(m_system->getNumOfMixerChannel(), 24);

    m_ticker->runFor(200);
    m_system->setFXVolume(30);
    EXPECT_EQ(d->getVolume(), 30);
    EXPECT_EQ(e->getVolume(), 30);

    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->waitingQueue().size() < 2; }, 2000));
    EXPECT_EQ(m_system->waitingQueue(), (List{e}));
    EXPECT_EQ(m_system->staticPlaying(), (List{b, c, d}));
    EXPECT_EQ(d->state(), SOUND_PLAYING);
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->waitingQueue().empty(); }, 2000));
    EXPECT_EQ(e->state(), SOUND_PLAYING);
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->staticPlaying().empty(); }, 2000));
    m_ticker->runFor(100);
    m_ticker.reset();
    m_system.reset();

    const vskit::WaveFile wave = vskit::readWave(m_out);
    ASSERT_TRUE(wave.ok()) << wave.error;
    auto tone = [&](double frequency) {
        vskit::SegmentOptions options;
        options.frequency = frequency;
        options.window = 0.04;
        options.threshold = 0.005;
        options.minLength = 0.02;
        const auto parts = vskit::soundingSegments(wave, options);
        EXPECT_EQ(parts.size(), 1u) << frequency << " Hz: " << vskit::toString(parts);
        return parts.empty() ? vskit::Segment{} : parts.front();
    };
    const vskit::Segment heardA = tone(300), heardB = tone(500), heardD = tone(1000), heardE = tone(1400);
    EXPECT_NEAR(heardD.start, heardA.end, 0.07) << "d starts as a ends";
    EXPECT_NEAR(heardE.start, heardD.end, 0.07) << "e starts as d ends";
    EXPECT_GT(heardB.end, heardE.start + 0.15);
    EXPECT_NEAR(heardD.length(), 0.3, 0.06);
    EXPECT_NEAR(heardE.length(), 0.3, 0.06);
    // b at 60 before the change and at 30 after it; d and e, started later,
    // play at 30 like b does then.
    const auto all = vskit::soundingSegments(wave, {});
    ASSERT_FALSE(all.empty());
    const double t0 = all.front().start;  // a, b and c start together
    const double before = vskit::toneLevel(wave, 500, t0 + 0.02, t0 + 0.15);
    const double after = vskit::toneLevel(wave, 500, t0 + 0.3, t0 + 0.6);
    const double levelD = vskit::toneLevel(wave, 1000, heardD.start + 0.07, heardD.end - 0.07);
    const double levelE = vskit::toneLevel(wave, 1400, heardE.start + 0.07, heardE.end - 0.07);
    ASSERT_GT(before, 0.01);
    EXPECT_NEAR(after / before, 0.5, 0.05);
    EXPECT_NEAR(levelD / after, 1.0, 0.1);
    EXPECT_NEAR(levelE / after, 1.0, 0.1);
}

// A waiting source restarted in a tick whose freed voice was taken by someone
// else in the meantime goes to the back of the queue; it is not lost.
TEST_F(UpdateCycle, ARestartThatFindsNoVoiceGoesToTheBack)
{
    start(4);
    Scripted* finisher = registered("finisher.wav");
    Scripted* thief = scripted("thief.wav");
    xSoundSource* other = wav("other.wav", 440, 2.0);
    ASSERT_TRUE(finisher->play(1));
    ASSERT_TRUE(thief->play(1));
    ASSERT_TRUE(other->play(1));
    xSoundSource* w1 = wav("w1.wav", 440, 0.1);
    xSoundSource* w2 = wav("w2.wav", 440, 0.1);
    ASSERT_FALSE(w1->play(1));
    ASSERT_FALSE(w2->play(1));

    finisher->finishNow = true;  // frees a voice ...
    thief->stealVoice = true;    // ... which the next source in the list takes
    m_system->update(20);
    EXPECT_EQ(m_system->waitingQueue(), (List{w2, w1}));
    EXPECT_EQ(voiceOf(w1), 0u);
    EXPECT_TRUE(holds(m_system->stoppedQueue(), finisher));

    m_system->unmanageSoundSource(thief);
    m_system->destorySource(w1);  // waiting sources are the host's
    m_system->destorySource(w2);
}

// Two sources finish in one tick while three wait: the two oldest get the two
// voices, in order, the third stays first. Voices that no retirement freed
// (destorySource, a stopped source) start nobody.
TEST_F(UpdateCycle, OnlyRetirementsHandVoicesToTheOldestWaiting)
{
    start(4);
    Scripted* f1 = registered("f1.wav");
    Scripted* f2 = registered("f2.wav");
    xSoundSource* keep = wav("keep.wav", 440, 3.0);
    for (xSoundSource* s : {static_cast<xSoundSource*>(f1), static_cast<xSoundSource*>(f2), keep})
        ASSERT_TRUE(s->play(1));
    xSoundSource* w1 = wav("w1.wav", 440, 3.0);
    xSoundSource* w2 = wav("w2.wav", 440, 3.0);
    xSoundSource* w3 = wav("w3.wav", 440, 3.0);
    for (xSoundSource* w : {w1, w2, w3})
        ASSERT_FALSE(w->play(1));

    m_system->update(20);  // nothing finished: nobody starts
    EXPECT_EQ(m_system->waitingQueue(), (List{w1, w2, w3}));

    f1->finishNow = true;
    f2->finishNow = true;
    m_system->update(20);
    EXPECT_EQ(m_system->staticPlaying(), (List{keep, w1, w2}));
    EXPECT_EQ(m_system->waitingQueue(), (List{w3}));
    EXPECT_EQ(w1->state(), SOUND_PLAYING);
    EXPECT_EQ(w2->state(), SOUND_PLAYING);
    EXPECT_EQ(m_system->getNumOfMixerChannel(), 24);

    // A stopped source keeps its voice and its place, tick after tick.
    ASSERT_TRUE(w1->stop());
    for (int i = 0; i < 5; ++i)
        m_system->update(20);
    EXPECT_EQ(m_system->staticPlaying(), (List{keep, w1, w2}));
    EXPECT_NE(voiceOf(w1), 0u);
    EXPECT_EQ(w1->state(), SOUND_STOPPED);
    EXPECT_EQ(m_system->waitingQueue(), (List{w3}));

    // A voice freed by destorySource starts nobody either ...
    m_system->destorySource(keep);
    m_system->update(20);
    EXPECT_EQ(m_system->waitingQueue(), (List{w3}));
    EXPECT_EQ(voiceOf(w3), 0u);
    // ... but the host's own play takes it, and a source with a voice waits no
    // more: a later retirement must not restart it in the middle of its sound.
    ASSERT_TRUE(w3->play(1));
    EXPECT_TRUE(m_system->waitingQueue().empty());
    EXPECT_EQ(m_system->staticPlaying(), (List{w1, w2, w3}));
}

// A finished source gives up its voice in the tick; without auto-delete it is
// back in the stopped queue, reusable; with it, closed and deleted.
TEST_F(UpdateCycle, FinishedSourcesAreRetired)
{
    start();
    const vstest::AlCounts before = vstest::alCounts();
    xSoundSource* kept = wav("kept.wav", 440, 0.1);
    xSoundSource* gone = wav("gone.wav", 440, 0.1);
    gone->setAutoDelete(true);
    Scripted* goneDouble = registered("double.wav");
    bool destroyed = false;
    goneDouble->destroyed = &destroyed;
    goneDouble->setAutoDelete(true);
    for (xSoundSource* s : {kept, gone, static_cast<xSoundSource*>(goneDouble)})
        ASSERT_TRUE(s->play(1));
    EXPECT_EQ(vstest::liveSources(), before.liveSources + 3);
    goneDouble->finishNow = true;
    m_system->update(20);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(vstest::liveSources(), before.liveSources + 2);

    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->staticPlaying().empty(); }, 2000));
    EXPECT_EQ(m_system->stoppedQueue(), (List{kept}));
    EXPECT_EQ(kept->state(), SOUND_FINISHED);
    EXPECT_EQ(voiceOf(kept), 0u);
    EXPECT_EQ(vstest::liveSources(), before.liveSources);
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers + 1);  // gone was closed
    EXPECT_EQ(m_system->createSoundSource("kept.wav", 0, true), kept);
    ASSERT_TRUE(kept->play(1));
    EXPECT_EQ(kept->state(), SOUND_PLAYING);
}

// The background music is advanced once per tick, even when it was playing in
// a list before it became the music, and never retired, moved or deleted: not
// even when it finishes with auto-delete set.
TEST_F(UpdateCycle, BackgroundMusicIsAdvancedButNeverRetired)
{
    start();
    Scripted* music = registered("music.wav");
    bool destroyed = false;
    music->destroyed = &destroyed;
    music->setAutoDelete(true);
    ASSERT_TRUE(music->play(1));
    ASSERT_TRUE(holds(m_system->staticPlaying(), music));
    ASSERT_TRUE(m_system->setBackgroundMusic(music));
    ASSERT_TRUE(music->play(1));
    for (int i = 0; i < 5; ++i)
        m_system->update(20);
    EXPECT_EQ(music->updates, 5);

    music->finishNow = true;
    m_system->update(20);
    m_system->update(20);
    EXPECT_EQ(music->state(), SOUND_FINISHED);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(music->closes, 0);
    EXPECT_EQ(m_system->getBackgroundMusic(), music);
    EXPECT_TRUE(m_system->stoppedQueue().empty());
    EXPECT_TRUE(m_system->staticPlaying().empty());
    EXPECT_EQ(voiceOf(music), m_system->musicALSource());
    EXPECT_TRUE(alIsSource(m_system->musicALSource()));
    EXPECT_TRUE(music->play(1));

    // A real WAV as music, heard to its end and still there.
    xSoundSource* theme = m_system->createBackgroundMusic("theme.wav", SOURCE_MUSIC);
    ASSERT_NE(theme, nullptr);
    ASSERT_TRUE(theme->open(coretest::toneFile(220, 0.1).c_str()));
    theme->setAutoDelete(true);
    ASSERT_TRUE(theme->play(1));
    ASSERT_TRUE(m_ticker->runUntil([&] { return theme->state() == SOUND_FINISHED; }, 2000));
    m_ticker->runFor(60);
    EXPECT_EQ(m_system->getBackgroundMusic(), theme);
    EXPECT_TRUE(m_system->stoppedQueue().empty());
    EXPECT_EQ(voiceOf(theme), m_system->musicALSource());
    ASSERT_TRUE(theme->play(1));
    EXPECT_EQ(theme->state(), SOUND_PLAYING);
    m_system->destorySource(theme);
    delete music;
}

// A game that stops its sounds: every stopped auto-delete source is retired at
// the next tick (its fade plays out first), so voices never run out. With
// three voices, twenty looping sounds, each stopped once it plays, all get a
// voice, and none is left behind.
TEST_F(UpdateCycle, StoppedAutoDeleteSourcesAreRetiredAndFreeTheirVoices)
{
    start(4);
    const std::string tone = coretest::toneFile(440, 0.3);
    const vstest::AlCounts before = vstest::alCounts();
    for (int i = 0; i < 20; ++i) {
        xSoundSource* s = m_system->createSoundSource("loop.wav", 0, true);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->open(tone.c_str()));
        s->setAutoDelete(true);
        s->setLoop(-1, 0);
        s->play(1);
        // One that waits is started by a later tick, when a fade has played out.
        ASSERT_TRUE(m_ticker->runUntil([&] { return voiceOf(s) != 0; }, 1000)) << "sound " << i << " never started";
        ASSERT_TRUE(s->stop());
    }
    ASSERT_TRUE(m_ticker->runUntil(
        [&] { return m_system->staticPlaying().empty() && m_system->leavingVoices().empty(); }, 1000));
    EXPECT_TRUE(m_system->waitingQueue().empty());
    EXPECT_TRUE(m_system->stoppedQueue().empty());
    EXPECT_EQ(vstest::liveSources(), before.liveSources);
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers);
}

// A play that finds no free voice takes the one of the source stopped longest
// ago; that source is stopped and voiceless, and gets a voice when it plays.
TEST_F(UpdateCycle, APlayWithoutAFreeVoiceTakesTheVoiceStoppedLongestAgo)
{
    start(4);
    xSoundSource* a = wav("a.wav", 300, 3.0);
    xSoundSource* b = wav("b.wav", 500, 3.0);
    xSoundSource* c = wav("c.wav", 700, 3.0);
    xSoundSource* d = wav("d.wav", 900, 3.0);
    for (xSoundSource* s : {a, b, c})
        ASSERT_TRUE(s->play(1));
    m_ticker->tick();
    ASSERT_TRUE(a->stop());
    ASSERT_TRUE(b->stop());
    coretest::letFadesPlayOut(*m_system);

    const unsigned int voiceOfA = voiceOf(a);
    ASSERT_TRUE(d->play(1));
    EXPECT_EQ(voiceOf(a), 0u);
    EXPECT_NE(voiceOf(b), 0u);
    EXPECT_NE(voiceOf(d), 0u);
    EXPECT_FALSE(alIsSource(voiceOfA) && voiceOf(d) != voiceOfA);  // deleted, or d's now
    EXPECT_EQ(a->state(), SOUND_STOPPED);
    EXPECT_TRUE(holds(m_system->stoppedQueue(), a));
    EXPECT_FALSE(holds(m_system->staticPlaying(), a));
    EXPECT_TRUE(m_system->waitingQueue().empty());
    EXPECT_EQ(coretest::checkLists(*m_system).violations, "");

    ASSERT_TRUE(a->play(1));  // b's voice now: b was stopped before anyone else
    EXPECT_EQ(a->state(), SOUND_PLAYING);
    EXPECT_EQ(voiceOf(b), 0u);
    EXPECT_EQ(c->state(), SOUND_PLAYING);
    EXPECT_EQ(d->state(), SOUND_PLAYING);
    // With no stopped voice left, a play waits as before.
    EXPECT_FALSE(b->play(1));
    EXPECT_EQ(m_system->waitingQueue(), (List{b}));
    m_system->destorySource(b);  // waiting, it is the host's
}

// A source waiting for a voice survives shutdown, whoever owns it, and stays
// in the queue: its host may still call it after startThread, and destroy
// it. Only the system's destruction deletes waiting sources, and only the
// auto-delete ones, which their hosts gave up when they played them; the
// others stay the host's, to be deleted after the system.
TEST_F(UpdateCycle, WaitingSourcesSurviveShutdownAndOnlyAutoDeleteOnesGoWithTheSystem)
{
    start(3);  // the music voice and two
    for (const char* name : {"b1.wav", "b2.wav"})
        ASSERT_TRUE(wav(name, 440, 3.0)->play(1));
    struct Case {
        const char* name;
        bool managed;
        bool autoDelete;  // so deleted with the system
    };
    const Case cases[] = {{"managed.wav", true, false},
                          {"managed-auto.wav", true, true},
                          {"host-auto.wav", false, true},
                          {"host.wav", false, false}};
    // Outlive the test body, as a source that is not deleted here may.
    static bool destroyed[4];
    List waiting;
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        Scripted* s = c.managed ? registered(c.name) : new Scripted(m_system.get(), c.name);
        destroyed[i] = false;
        s->destroyed = &destroyed[i];
        s->setAutoDelete(c.autoDelete);
        EXPECT_FALSE(s->play(1)) << c.name;
        waiting.push_back(s);
    }
    ASSERT_EQ(m_system->waitingQueue(), waiting);

    m_system->shutdown();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(destroyed[i]) << cases[i].name;
        EXPECT_EQ(static_cast<Scripted*>(waiting[i])->closes, 0) << cases[i].name;
    }
    EXPECT_EQ(m_system->waitingQueue(), waiting);
    EXPECT_TRUE(m_system->stoppedQueue().empty());
    EXPECT_TRUE(m_system->staticPlaying().empty());

    // The host's call after the system runs again.
    ASSERT_TRUE(m_system->startThread());
    EXPECT_TRUE(m_system->destorySource(waiting[0]));
    EXPECT_TRUE(destroyed[0]);
    m_ticker.reset();
    m_system.reset();
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(destroyed[i], cases[i].autoDelete) << cases[i].name;
    for (int i = 1; i < 4; ++i)
        if (!cases[i].autoDelete)
            delete waiting[i];
}

// A source stopped while it waits for a voice is not started when one frees
// up: it leaves the queue at the next tick, to the stopped queue, or deleted
// when auto-delete. The next waiting source gets the voice instead.
TEST_F(UpdateCycle, ASourceStoppedWhileItWaitsNeverStarts)
{
    start(3);  // the music voice and two
    Scripted* f1 = registered("f1.wav");
    Scripted* f2 = registered("f2.wav");
    ASSERT_TRUE(f1->play(1));
    ASSERT_TRUE(f2->play(1));
    xSoundSource* stopped = wav("stopped.wav", 440, 1.0);
    Scripted* gone = registered("gone.wav");
    static bool destroyed;  // outlives the test body, as the source may
    destroyed = false;
    gone->destroyed = &destroyed;
    gone->setAutoDelete(true);
    xSoundSource* next = wav("next.wav", 440, 1.0);
    for (xSoundSource* s : {stopped, static_cast<xSoundSource*>(gone), next})
        EXPECT_FALSE(s->play(1));
    ASSERT_TRUE(stopped->stop());
    ASSERT_TRUE(gone->stop());

    f1->finishNow = true;
    m_system->update(20);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(voiceOf(stopped), 0u);
    EXPECT_EQ(stopped->state(), SOUND_STOPPED);
    EXPECT_TRUE(holds(m_system->stoppedQueue(), stopped));
    EXPECT_EQ(next->state(), SOUND_PLAYING);
    EXPECT_TRUE(m_system->waitingQueue().empty());
    EXPECT_EQ(coretest::checkLists(*m_system).violations, "");
    EXPECT_FALSE(stopped->play(1));  // played again, it waits as any play would
    EXPECT_EQ(m_system->waitingQueue(), (List{stopped}));
    m_system->destorySource(stopped);  // waiting, it is the host's
}
