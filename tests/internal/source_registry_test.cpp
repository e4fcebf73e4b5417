// The source registry: names and type flags decide the kind of source, stopped
// sources are reused, lookups are exact, registration keeps each source once,
// destorySource and setBackgroundMusic leave no stale pointer or voice behind.
#include "internal/effect_helpers.h"

#include "support/AlAccounting.h"

#include "source/OggStreamSource.h"
#include "source/WavStaticSource.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;
using coretest::Ticker;
using coretest::voiceOf;
using List = xALSoundSystem::SourceList;

namespace {

bool holds(const List& list, const xSoundSource* source)
{
    return std::count(list.begin(), list.end(), source) > 0;
}

class SourceRegistry : public ::testing::Test {
protected:
    // OpenAL reads its configuration once per process: each test starts the
    // system itself, with its own cap on sources.
    void start(int sources = 0)
    {
        vstest::useNullOutput(sources);
        m_system = std::make_unique<xALSoundSystem>(false);
    }
    // A registered WAV source with a short tone opened on it.
    xSoundSource* wav(const char* name, double seconds = 0.1, bool manage = true)
    {
        xSoundSource* s = m_system->createSoundSource(name, 0, manage);
        EXPECT_NE(s, nullptr) << name;
        if (s != nullptr) {
            EXPECT_TRUE(s->open(coretest::toneFile(440, seconds).c_str()));
        }
        return s;
    }
    // True when no list of the system and not the background music holds it.
    bool forgotten(const xSoundSource* s) const
    {
        return !holds(m_system->stoppedQueue(), s) && !holds(m_system->staticPlaying(), s) &&
               !holds(m_system->streamedPlaying(), s) && !holds(m_system->waitingQueue(), s) &&
               m_system->getBackgroundMusic() != s;
    }
    std::unique_ptr<xALSoundSystem> m_system;
};

} // namespace

TEST_F(SourceRegistry, NamesDecideTheKindTypeFlagsAndVolume)
{
    start();
    m_system->setFXVolume(45);
    m_system->setMusicVolume(75);
    enum Kind { Wav, Ogg, None };
    struct Case {
        const char* name;
        int type;
        Kind kind;
        const char* stored;
        int storedType;
        int volume;
    };
    const Case cases[] = {
        {"Sounds\\Boom.WAV", 0, Wav, "sounds\\boom.wav", 0, 45},
        {"Sounds/Boom.WAV", 1, Wav, "sounds/boom.wav", 0, 45},
        {"theme.ogg", 2, Ogg, "theme.ogg", 3, 75},
        {"jingle.wav", 3, Wav, "jingle.wav", 2, 75},
        {"track.ogg.wav", 0, Ogg, "track.ogg.wav", 1, 45},
        {"X.WAV.bak", 0x100, Wav, "x.wav.bak", 0x100, 45},  // other bits stay
        {"MiXeD.OgG", 0, Ogg, "mixed.ogg", 1, 45},
        {"Bell.OGA", 2, Ogg, "bell.oga", 3, 75},
        {"chime.oga.wav", 0, Ogg, "chime.oga.wav", 1, 45},
        {"Voice.OPUS", 0, Ogg, "voice.opus", 1, 45},
        {"music/Theme.Flac", 2, Ogg, "music/theme.flac", 3, 75},
        {"shot.MP3", 0, Ogg, "shot.mp3", 1, 45},
        {"take.mp3.wav", 0, Ogg, "take.mp3.wav", 1, 45},
        {"boom.mp", 0, None, nullptr, 0, 0},
        {"readme.txt", 0, None, nullptr, 0, 0},
        {"boom.wa", 0, None, nullptr, 0, 0},
        {"", 0, None, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xSoundSource* s = m_system->createSoundSource(c.name, c.type, true);
        if (c.kind == None) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        if (c.kind == Wav)
            EXPECT_NE(dynamic_cast<xALWavStaticSource*>(s), nullptr);
        else
            EXPECT_NE(dynamic_cast<xALOggStreamSource*>(s), nullptr);
        EXPECT_STREQ(s->name(), c.stored);
        EXPECT_EQ(s->type(), c.storedType);
        EXPECT_EQ(s->getVolume(), c.volume);
        EXPECT_EQ(m_system->stoppedQueue().back(), s);
    }
    EXPECT_EQ(m_system->stoppedQueue().size(), 13u);
    EXPECT_EQ(m_system->createSoundSource(nullptr, 0, true), nullptr);

    // manage false: the host's, in no list.
    xSoundSource* unlisted = m_system->createSoundSource("free.wav", 0, false);
    ASSERT_NE(unlisted, nullptr);
    EXPECT_TRUE(forgotten(unlisted));
    delete unlisted;
}

// A name must fit 127 characters; longer ones give null, and the name is never
// read beyond that even when it has no terminator there.
TEST_F(SourceRegistry, NamesOf128CharactersOrMoreGiveNull)
{
    start();
    const std::string longest = std::string(123, 'a') + ".wav";
    ASSERT_EQ(longest.size(), 127u);
    xSoundSource* s = m_system->createSoundSource(longest.c_str(), 0, true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->name()), longest);

    for (size_t length : {128u, 129u, 300u}) {
        const std::string name = std::string(length - 4, 'b') + ".wav";
        EXPECT_EQ(m_system->createSoundSource(name.c_str(), 0, true), nullptr) << length;
    }
    // 128 bytes and no terminator: an exactly sized block.
    std::unique_ptr<char[]> unterminated(new char[128]);
    std::fill(unterminated.get(), unterminated.get() + 128, 'c');
    std::copy_n(".wav", 4, unterminated.get());
    EXPECT_EQ(m_system->createSoundSource(unterminated.get(), 0, true), nullptr);
    EXPECT_EQ(m_system->stoppedQueue().size(), 1u);
}

TEST_F(SourceRegistry, StoppedSourcesAreReusedForTheSameNameAndTypeOnly)
{
    start();
    xSoundSource* first = m_system->createSoundSource("Boom.wav", 0, true);
    xSoundSource* again = m_system->createSoundSource("BOOM.WAV", 0, true);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(m_system->stoppedQueue().empty());

    m_system->manageSoundSource(first);
    xSoundSource* music = m_system->createSoundSource("boom.wav", SOURCE_MUSIC, true);
    EXPECT_NE(music, first);
    EXPECT_EQ(m_system->stoppedQueue(), (List{first, music}));

    // A source that plays is not reused.
    ASSERT_TRUE(first->open(coretest::toneFile(440, 1.0).c_str()));
    ASSERT_TRUE(first->play(1));
    xSoundSource* other = m_system->createSoundSource("boom.wav", 0, true);
    EXPECT_NE(other, first);
    EXPECT_TRUE(holds(m_system->staticPlaying(), first));
}

// Lookups compare the stored lower-case name exactly, in the stopped queue and
// then the playing lists; unmanage by name takes out every holder.
TEST_F(SourceRegistry, FindAndUnmanageByNameAreExact)
{
    start();
    // Created unregistered, so that none is reused for the next.
    xSoundSource* a = wav("boom.wav", 1.0, false);
    xSoundSource* b = wav("boom.wav", 1.0, false);
    xSoundSource* c = wav("boom.wav", 1.0, false);
    for (xSoundSource* s : {a, b, c})
        m_system->manageSoundSource(s);
    xSoundSource* other = wav("bang.wav", 1.0);
    ASSERT_TRUE(a->play(1));  // a plays, b and c stay stopped
    ASSERT_EQ(m_system->stoppedQueue(), (List{b, c, other}));

    std::vector<xSoundSource*> found{other};
    EXPECT_EQ(m_system->findSoundSources("Boom.wav", found), 0);
    EXPECT_EQ(m_system->findSoundSources("boom", found), 0);
    EXPECT_EQ(m_system->findSoundSources("boom.wav", found), 3);
    EXPECT_EQ(found, (std::vector<xSoundSource*>{other, b, c, a}));
    EXPECT_EQ(m_system->findSoundSources(nullptr, found), 0);

    m_system->unmanageSoundSourceByName("BOOM.WAV");
    EXPECT_EQ(m_system->stoppedQueue().size(), 3u);
    m_system->unmanageSoundSourceByName("boom.wav");
    EXPECT_EQ(m_system->stoppedQueue(), (List{other}));
    EXPECT_TRUE(m_system->staticPlaying().empty());
    // Unmanaged, a keeps playing on its voice; the tick no longer sees it.
    EXPECT_EQ(a->state(), SOUND_PLAYING);
    EXPECT_NE(voiceOf(a), 0u);
    // The host owns them now.
    for (xSoundSource* s : {a, b, c})
        m_system->destorySource(s);
}

// However often a source is registered, it is listed once, so shutdown
// deletes it once.
TEST_F(SourceRegistry, ManageListsASourceOnce)
{
    start();
    xSoundSource* s = wav("once.wav", 1.0, false);
    m_system->manageSoundSource(s);
    m_system->manageSoundSource(s);
    EXPECT_EQ(m_system->stoppedQueue(), (List{s}));

    ASSERT_TRUE(s->play(1));
    m_system->manageSoundSource(s);
    EXPECT_TRUE(m_system->stoppedQueue().empty());
    EXPECT_EQ(m_system->staticPlaying(), (List{s}));

    m_system->unmanageSoundSource(s);
    m_system->manageSoundSource(s);  // holds a voice: back into its playing list
    m_system->manageSoundSource(s);
    EXPECT_EQ(m_system->staticPlaying(), (List{s}));
    m_system->shutdown();  // deletes it, once
}

// destorySource leaves no pointer to the deleted source anywhere, and no voice
// or buffer of it behind, whatever the source was doing.
TEST_F(SourceRegistry, DestroyForgetsTheSourceEverywhere)
{
    start(4);  // three voices besides the music's
    const vstest::AlCounts before = vstest::alCounts();
    xSoundSource* playing[3];
    for (xSoundSource*& p : playing) {
        p = wav("busy.wav", 0.3);
        ASSERT_TRUE(p->play(1));
    }
    xSoundSource* waiting = wav("waiting.wav");
    xSoundSource* waitingToo = wav("waiting2.wav", 1.0);
    EXPECT_FALSE(waiting->play(1));
    EXPECT_FALSE(waitingToo->play(1));
    ASSERT_EQ(m_system->waitingQueue(), (List{waiting, waitingToo}));

    m_system->destorySource(waiting);
    EXPECT_EQ(m_system->waitingQueue(), (List{waitingToo}));

    // A playing one leaves at once; its voice fades the sound out, then goes
    // with its buffer, and the voice so freed starts the one still waiting.
    m_system->destorySource(playing[0]);
    EXPECT_EQ(m_system->staticPlaying(), (List{playing[1], playing[2]}));
    EXPECT_EQ(m_system->leavingVoices().size(), 1u);
    coretest::letFadesPlayOut(*m_system);
    EXPECT_TRUE(m_system->leavingVoices().empty());
    EXPECT_EQ(m_system->staticPlaying(), (List{playing[1], playing[2], waitingToo}));
    EXPECT_TRUE(m_system->waitingQueue().empty());
    EXPECT_EQ(vstest::liveSources(), before.liveSources + 3);
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers + 3);

    // The background music, playing on the music voice.
    xSoundSource* music = m_system->createBackgroundMusic("music.wav", SOURCE_MUSIC);
    ASSERT_TRUE(music->open(coretest::toneFile(220, 2.0).c_str()));
    ASSERT_TRUE(music->play(1));
    m_system->destorySource(music);
    EXPECT_EQ(m_system->getBackgroundMusic(), nullptr);
    EXPECT_TRUE(alIsSource(m_system->musicALSource()));  // still set aside

    // The others finish and retire; the last one is destroyed while it plays.
    Ticker ticker(m_system.get());
    ASSERT_TRUE(ticker.runUntil([&] { return m_system->staticPlaying() == List{waitingToo}; }, 2000));
    EXPECT_EQ(waitingToo->state(), SOUND_PLAYING);
    m_system->destorySource(waitingToo);
    coretest::letFadesPlayOut(*m_system);
    EXPECT_TRUE(m_system->staticPlaying().empty());
    EXPECT_EQ(vstest::liveSources(), before.liveSources);
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers + 2);  // the two retired ones
}

// A destroyed source is no longer a track of any music sequence.
TEST_F(SourceRegistry, DestroyTakesTheSourceOutOfMusicSequences)
{
    start();
    xMusicSequence* sequence = m_system->createMusicSequence();
    ASSERT_NE(sequence, nullptr);
    xSoundSource* doomed = wav("doomed.wav", 0.5);
    xSoundSource* kept = wav("kept.wav", 0.5);
    sequence->addSource(doomed);
    sequence->addSource(kept);
    sequence->addSource(doomed);
    sequence->play();
    Ticker ticker(m_system.get());
    ticker.runFor(100);
    m_system->destorySource(doomed);
    ticker.runFor(100);
    std::ostringstream out;
    sequence->dump(out);
    EXPECT_NE(out.str().find("No.0 name: kept.wav"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("No.1"), std::string::npos) << out.str();
    m_system->removeMusicSequence(sequence);
    delete sequence;
}

// A source made the background music leaves every list; the one it replaces
// gives up the old music voice, so the two never share one OpenAL source.
TEST_F(SourceRegistry, BackgroundMusicLeavesTheListsAndTheOldOneItsVoice)
{
    start();
    xSoundSource* first = wav("first.wav", 2.0);
    ASSERT_TRUE(first->play(1));
    ASSERT_TRUE(holds(m_system->staticPlaying(), first));
    ASSERT_TRUE(m_system->setBackgroundMusic(first));
    EXPECT_EQ(m_system->getBackgroundMusic(), first);
    EXPECT_TRUE(m_system->staticPlaying().empty());
    EXPECT_EQ(voiceOf(first), m_system->musicALSource());
    ASSERT_TRUE(first->play(1));
    EXPECT_TRUE(m_system->staticPlaying().empty());

    xSoundSource* second = wav("second.wav", 2.0);
    ASSERT_TRUE(m_system->setBackgroundMusic(second));
    EXPECT_EQ(m_system->getBackgroundMusic(), second);
    EXPECT_TRUE(m_system->stoppedQueue().empty());
    EXPECT_EQ(voiceOf(first), 0u);
    EXPECT_EQ(voiceOf(second), m_system->musicALSource());
    ASSERT_TRUE(second->play(1));
    // Whatever the old music does now cannot touch the new music's voice.
    first->stop();
    first->setVolume(0);
    EXPECT_EQ(second->state(), SOUND_PLAYING);
    ALfloat gain = 0.0f;
    alGetSourcef(m_system->musicALSource(), AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.6f);

    // Registering the music changes nothing.
    m_system->manageSoundSource(second);
    EXPECT_TRUE(m_system->stoppedQueue().empty() && m_system->staticPlaying().empty());

    // A bad name keeps the current music.
    EXPECT_EQ(m_system->createBackgroundMusic("music.mid", 0), nullptr);
    EXPECT_EQ(m_system->getBackgroundMusic(), second);
    m_system->destorySource(first);
    m_system->destorySource(second);
}
