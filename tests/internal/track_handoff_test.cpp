// A playlist's change of track on one voice, cancelled while the next track's
// first chunks are queued on the voice of the one ending: whatever goes away
// or changes (the sequence, either track, the gap, the system), nothing
// crashes, no OpenAL call fails, the buffers left on the other voice are
// deleted once it lets go of them, and every source and buffer made is
// deleted in the end. Scripted ticks of a single-thread system, on the null
// backend.
#include "support/AlAccounting.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"

#include "music/ALMusicSequence.h"
#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"

#include "core_test_helpers.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

struct Pair {
    xALSoundSystem* system;
    xALMusicSequence* sequence;
    xSoundSource* ending;    // null once the action deleted it
    xSoundSource* follower;  // likewise
    const vskit::Bytes* image;          // the follower's
    std::vector<xSoundSource*> hostOwned;  // unmanaged by the action: the test deletes them
};

enum class Outcome {
    PlaysOut,     // the list plays to its end: the sequence stops by itself
    HeldStopped,  // the current track was stopped behind the sequence's back: it waits on it
};

struct CancelCase {
    const char* what;
    std::function<void(Pair&)> act;
    Outcome outcome;
    bool destroysSystem = false;
    // A closed WAV is stopped, not "not opened": the sequence waits on it.
    bool heldWhenAWavFollows = false;
};

// The follower's kind: a stream's chunks, or a WAV's own buffers, ride on the
// ending stream's voice.
class TrackHandoffCancel : public coretest::SystemTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(TrackHandoffCancel, EveryCancelDuringTheOverlapIsClean)
{
    vskit::OggSpec sketch;
    sketch.seconds = 0.8;  // two chunks: the second holds the end
    const vskit::Bytes ogg = vskit::makeOgg(sketch);
    vskit::WavSpec wavSketch;
    wavSketch.seconds = 0.8;
    const vskit::Bytes wav = vskit::makeWav(wavSketch);
    const bool wavFollows = GetParam() == "Wav";
    const vskit::Bytes& image = wavFollows ? wav : ogg;
    const CancelCase cases[] = {
        {"nothing: the follower takes the voice over", [](Pair&) {}, Outcome::PlaysOut},
        {"the sequence stopped", [](Pair& p) { p.sequence->stop(); }, Outcome::HeldStopped},
        {"the sequence paused and resumed",
         [](Pair& p) {
             p.sequence->pause();
             p.sequence->resume();
         },
         Outcome::PlaysOut},
        {"next", [](Pair& p) { p.sequence->next(); }, Outcome::PlaysOut},
        {"previous", [](Pair& p) { p.sequence->previous(); }, Outcome::PlaysOut},
        {"a gap set above 0", [](Pair& p) { p.sequence->setTrackInterval(200); }, Outcome::PlaysOut},
        {"the follower removed from the sequence", [](Pair& p) { p.sequence->removeSource(p.follower); },
         Outcome::PlaysOut},
        {"every track removed", [](Pair& p) { p.sequence->removeAllSources(); }, Outcome::HeldStopped},
        {"the ending track stopped", [](Pair& p) { p.ending->stop(); }, Outcome::HeldStopped},
        {"the ending track played again", [](Pair& p) { p.ending->play(1); }, Outcome::PlaysOut},
        {"the ending track closed", [](Pair& p) { p.ending->close(); }, Outcome::PlaysOut},
        {"the ending track reopened",
         [&ogg](Pair& p) { static_cast<xALSoundSource*>(p.ending)->openMemory(ogg.data(), static_cast<int>(ogg.size())); },
         Outcome::HeldStopped},
        {"the ending track destroyed",
         [](Pair& p) {
             p.system->destorySource(p.ending);
             p.ending = nullptr;
         },
         Outcome::PlaysOut},
        {"the ending track unmanaged",
         [](Pair& p) {
             p.system->unmanageSoundSource(p.ending);
             p.hostOwned.push_back(p.ending);
         },
         Outcome::HeldStopped},
        {"the follower stopped", [](Pair& p) { p.follower->stop(); }, Outcome::PlaysOut},
        {"the follower played", [](Pair& p) { p.follower->play(1); }, Outcome::PlaysOut},
        {"the follower closed", [](Pair& p) { p.follower->close(); }, Outcome::PlaysOut, false, true},
        {"the follower reopened",
         [](Pair& p) {
             static_cast<xALSoundSource*>(p.follower)->openMemory(p.image->data(), static_cast<int>(p.image->size()));
         },
         Outcome::PlaysOut},
        {"the follower's passes changed", [](Pair& p) { p.follower->setLoop(2, 0); }, Outcome::PlaysOut},
        {"the follower destroyed",
         [](Pair& p) {
             p.system->destorySource(p.follower);
             p.follower = nullptr;
         },
         Outcome::PlaysOut},
        {"the follower unmanaged",
         [](Pair& p) {
             p.system->unmanageSoundSource(p.follower);
             p.hostOwned.push_back(p.follower);
         },
         Outcome::PlaysOut},
        {"the system destroyed", [](Pair&) {}, Outcome::PlaysOut, true},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.what);
        const vstest::AlCounts before = vstest::alCounts();
        start();
        Pair p{m_system.get(), nullptr, nullptr, nullptr, &image, {}};
        p.sequence = static_cast<xALMusicSequence*>(m_system->createMusicSequence());
        for (const char* name : {"ending.ogg", wavFollows ? "follower.wav" : "follower.ogg"}) {
            const vskit::Bytes& bytes = p.ending == nullptr ? ogg : image;
            xSoundSource* track = m_system->createSoundSource(name, xALMusicSequence::kTrackType, true);
            ASSERT_TRUE(static_cast<xALSoundSource*>(track)->openMemory(bytes.data(), static_cast<int>(bytes.size())));
            p.sequence->addSource(track);
            (p.ending == nullptr ? p.ending : p.follower) = track;
        }
        p.sequence->setLoopMode(false);
        p.sequence->setTrackInterval(0);
        p.sequence->play();
        ASSERT_TRUE(m_ticker->runUntil([&] { return p.sequence->handoff().riding(); }, 3000))
            << "the follower's first chunks never went onto the ending track's voice";
        EXPECT_EQ(p.ending->state(), SOUND_PLAYING);
        EXPECT_EQ(p.follower->state(), SOUND_STOPPED) << "it has no voice of its own yet";

        if (c.destroysSystem) {
            // (No context is left to ask for errors.)
            m_ticker.reset();
            m_system.reset();
            delete p.sequence;
        } else {
            c.act(p);
            EXPECT_EQ(alGetError(), AL_NO_ERROR) << "from the action";
            EXPECT_FALSE(p.sequence->handoff().riding() && std::string(c.what).find("nothing") == std::string::npos)
                << "the action did not end the handoff";
            if (c.outcome == Outcome::PlaysOut && !(wavFollows && c.heldWhenAWavFollows)) {
                EXPECT_TRUE(m_ticker->runUntil([&] { return p.sequence->isStopped(); }, 6000))
                    << "the list did not play out";
            } else {
                m_ticker->runFor(1500);
                for (xSoundSource* track : {p.ending, p.follower}) {
                    if (track != nullptr) {
                        EXPECT_NE(track->state(), SOUND_PLAYING);
                    }
                }
            }
            coretest::letFadesPlayOut(*m_system);
            EXPECT_EQ(alGetError(), AL_NO_ERROR) << "while it played on";
            EXPECT_FALSE(p.sequence->handoff().armed());
            m_system->removeMusicSequence(p.sequence);
            delete p.sequence;
            // A track the host took back keeps its voice, and what is left on
            // it, until the host deletes it.
            for (xSoundSource* track : p.hostOwned)
                delete track;
            coretest::letFadesPlayOut(*m_system);
            EXPECT_TRUE(m_system->strandedBuffers().empty()) << m_system->strandedBuffers().size() << " buffers left";
            EXPECT_EQ(alGetError(), AL_NO_ERROR);
            m_ticker.reset();
            m_system.reset();
        }
        const vstest::AlCounts after = vstest::alCounts();
        EXPECT_EQ(after.liveSources, before.liveSources);
        EXPECT_EQ(after.liveBuffers, before.liveBuffers);
    }
}

class TrackHandoff : public coretest::SystemTest {};

// A cancel leaves the stream's chunks on the other voice and takes two new
// buffers; when OpenAL has none to give, the stream's plays are refused, with
// a line that says why, and no OpenAL call fails; once OpenAL has buffers
// again, the next play makes them and the stream plays.
TEST_F(TrackHandoff, AStreamGivenNoNewBuffersAfterACancelRefusesToPlayUntilItGetsThem)
{
    vskit::OggSpec sketch;
    sketch.seconds = 0.8;
    const vskit::Bytes ogg = vskit::makeOgg(sketch);
    start();
    auto* sequence = static_cast<xALMusicSequence*>(m_system->createMusicSequence());
    xSoundSource* follower = nullptr;
    for (const char* name : {"ending.ogg", "follower.ogg"}) {
        follower = m_system->createSoundSource(name, xALMusicSequence::kTrackType, true);
        ASSERT_TRUE(static_cast<xALSoundSource*>(follower)->openMemory(ogg.data(), static_cast<int>(ogg.size())));
        sequence->addSource(follower);
    }
    sequence->setLoopMode(false);
    sequence->setTrackInterval(0);
    sequence->play();
    ASSERT_TRUE(m_ticker->runUntil([&] { return sequence->handoff().riding(); }, 3000));

    vstest::failBufferGeneration(true);
    follower->stop();  // calls the handoff off
    ASSERT_FALSE(sequence->handoff().riding());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(follower->play(1));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("VeltoSound: follower.ogg: cannot play: OpenAL has no buffer"), std::string::npos) << said;
    EXPECT_NE(follower->state(), SOUND_PLAYING);
    m_ticker->runFor(100);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);

    vstest::failBufferGeneration(false);
    sequence->stop();
    ASSERT_TRUE(follower->play(1));
    EXPECT_TRUE(playToTheEnd(follower));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    m_system->removeMusicSequence(sequence);
    delete sequence;
}

INSTANTIATE_TEST_SUITE_P(Followers, TrackHandoffCancel, ::testing::Values("Ogg", "Wav"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
