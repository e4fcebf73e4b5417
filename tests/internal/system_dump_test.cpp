// The system's diagnostic dump: the exact text of each line and the labels of
// the three state tables. Test-double sources report whatever state the test
// gives them and are put into the lists through the system's own operations.
#include "support/AlConfig.h"

#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

// These constants are compared byte for byte with the dump, so the spelling "infomation" and the
// repeated "begin dump" in the closing line are part of the expected text. Correcting them here
// alone would make the tests fail.
const char kFirstLine[] = "++++++++SoundEffect System begin dump infomation+++++++++++++++\n";
const char kSecondLine[] = "VeltoSound over OpenAL: thread mode, background music, then the four source lists\n";
const char kLastLine[] = "++++++++end SoundEffect System begin dump infomation+++++++++++++++\n";

// Reports the state it is told. With a voice of its own, manageSoundSource
// puts it into the playing list of its kind; without, into the stopped queue.
class StateDouble final : public xALSoundStream {
public:
    StateDouble(xALSoundSystem* system, const std::string& name, int type, bool withVoice)
        : xALSoundStream(system)
    {
        m_name = name;
        // SOURCE_STREAMED in the type decides between the two playing lists. SOURCE_MUSIC does
        // not: below, s1.ogg with both flags is listed as streamed, and w1.wav with SOURCE_MUSIC
        // alone as non-streamed.
        m_type = type;
        // alGenSources needs a current OpenAL context, so the system must be constructed before a
        // double that has a voice.
        if (withVoice)
            alGenSources(1, &m_source);
    }
    // The state is just the public field, so a test can change the label between two dumps without
    // playing anything or moving the source to another list.
    xSoundState state() override { return reported; }
    bool update(int) override { return true; }
    bool openMemory(const void*, int) override { return false; }
    bool open(const char*) override { return false; }
    bool openReader(xStreamReader*) override { return false; }
    bool close() override { return true; }
    bool startSound(bool) override { return false; }
    Progress advance() override { return {}; }
    bool voiceHasPlayedEverything() override { return false; }

    xSoundState reported = SOUND_STOPPED;
};

std::string dumpOf(xSoundFXSystem& system)
{
    std::ostringstream out;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(system.dump(out));
    return out.str();
}

// getline drops each newline and adds no empty entry after the last one, so eight terminated lines
// give eight strings. A missing final newline would go unnoticed here; only the whole-text
// comparisons catch it.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(SystemDump, FreshSingleThreadSystemWritesEightLines)
{
    // Has to come before the system is constructed, since OpenAL reads its configuration before
    // the device opens.
    vstest::useNullOutput();
    xALSoundSystem system(false);
    EXPECT_EQ(dumpOf(system), std::string(kFirstLine) + kSecondLine +
                                  "Single thread used\n"
                                  " 0 streamed sound source in playing\n"
                                  " 0 non-streamed sound source in playing\n"
                                  " 0 stoped sound source in queue\n"
                                  " 0 waiting sound source in queue\n" +
                                  kLastLine);

    // A failed stream takes no text, and the dump still reports success.
    std::ostringstream failed;
    // With badbit set, each insertion does nothing, and under the default exception mask nothing
    // throws.
    failed.setstate(std::ios::badbit);
    EXPECT_TRUE(system.dump(failed));
    EXPECT_TRUE(failed.str().empty());
}

TEST(SystemDump, MultiThreadSystemSaysSo)
{
    vstest::useNullOutput();
    xALSoundSystem system(true);
    ASSERT_TRUE(system.hasUpdateThread());
    const std::vector<std::string> lines = linesOf(dumpOf(system));
    // Fatal, because the index below would be out of bounds on a shorter dump.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2], "Multi-thread used");
}

TEST(SystemDump, EveryListWithNamesAndStates)
{
    vstest::useNullOutput();
    // Host-owned doubles outlive the system; the listed ones are the system's.
    auto system = std::make_unique<xALSoundSystem>(false);
    auto music = std::make_unique<StateDouble>(system.get(), "music.ogg", SOURCE_STREAMED | SOURCE_MUSIC, false);
    auto waiting = std::make_unique<StateDouble>(system.get(), "wait.wav", 0, false);
    // The system owns the source once manageSoundSource has it, so nothing here deletes it. The
    // order of the calls gives the numbers in the dump: s0.ogg becomes no.0 and s1.ogg no.1.
    auto listed = [&](const char* name, int type, bool voice, xSoundState state) {
        auto* source = new StateDouble(system.get(), name, type, voice);
        source->reported = state;
        system->manageSoundSource(source);
        return source;
    };
    listed("s0.ogg", SOURCE_STREAMED, true, SOUND_PLAYING);
    // The playing lists have no label for a finished source and print the state's number instead,
    // hence ":3" in the expected text.
    listed("s1.ogg", SOURCE_STREAMED | SOURCE_MUSIC, true, SOUND_FINISHED);
    listed("w0.wav", 0, true, SOUND_PAUSED);
    listed("w1.wav", SOURCE_MUSIC, true, SOUND_STOPPED);
    listed("q0.wav", 0, false, SOUND_FINISHED);
    // Having no voice puts it in the stopped queue even though it reports playing, a state that
    // table labels as unknown.
    listed("q1.ogg", SOURCE_STREAMED, false, SOUND_PLAYING);
    // The music is set without being managed, so it gets a line of its own and the streamed count
    // stays at 2.
    ASSERT_TRUE(system->setBackgroundMusic(music.get()));
    music->reported = SOUND_PLAYING;
    // A waiting entry ends after the name, so the state this double reports never shows.
    system->addToWaitingQueue(waiting.get());
    ASSERT_EQ(system->streamedPlaying().size(), 2u);
    ASSERT_EQ(system->staticPlaying().size(), 2u);
    ASSERT_EQ(system->stoppedQueue().size(), 2u);

    EXPECT_EQ(dumpOf(*system), std::string(kFirstLine) + kSecondLine +
                                   "Single thread used\n"
                                   "     -->Background Music is setted. name:music.ogg <playing>\n"
                                   " 2 streamed sound source in playing\n"
                                   "     -->playing stream no.0 name:s0.ogg <in playing>\n"
                                   "     -->playing stream no.1 name:s1.ogg <state unkwon :3>\n"
                                   " 2 non-streamed sound source in playing\n"
                                   "     -->playing static sound source no.0 name:w0.wav <in paused>\n"
                                   "     -->playing static sound source no.1 name:w1.wav <in stoped>\n"
                                   " 2 stoped sound source in queue\n"
                                   "     -->stopped sSound source no.0 name:q0.wav <playing finish>\n"
                                   "     -->stopped sSound source no.1 name:q1.ogg <state unkwon>\n"
                                   " 1 waiting sound source in queue\n"
                                   "     --> waiting Sound source  no.0 name:wait.wav\n" +
                                   kLastLine);
    // Locals are destroyed in reverse order, so without this reset the waiting source and the
    // music would go first, while the system still refers to both.
    system.reset();
}

// Each table has its own labels: the background music (A), the two playing
// lists (B) and the stopped queue (C).
TEST(SystemDump, LabelsOfTheThreeTables)
{
    // The state is an int so that a row can hold 7, which every table reports as unknown. The
    // playing column serves both the streamed and the static list.
    struct Row {
        int state;
        const char* music;
        const char* playing;
        const char* stopped;
    };
    const Row rows[] = {
        {SOUND_PLAYING, " <playing>", " <in playing>", " <state unkwon>"},
        {SOUND_NOT_OPENED, " <not opened>", " <not opened>", " <not opened>"},
        {SOUND_PAUSED, " <in paused>", " <in paused>", " <in paused>"},
        {SOUND_FINISHED, " <playing finish>", " <state unkwon :3>", " <playing finish>"},
        {SOUND_STOPPED, " <in stoped>", " <in stoped>", " <in stoped>"},
        {7, " <state unkwon>", " <state unkwon :7>", " <state unkwon>"},
    };

    vstest::useNullOutput();
    auto system = std::make_unique<xALSoundSystem>(false);
    auto music = std::make_unique<StateDouble>(system.get(), "m.ogg", SOURCE_STREAMED, false);
    ASSERT_TRUE(system->setBackgroundMusic(music.get()));
    auto* stream = new StateDouble(system.get(), "s.ogg", SOURCE_STREAMED, true);
    auto* still = new StateDouble(system.get(), "w.wav", 0, true);
    auto* stopped = new StateDouble(system.get(), "q.wav", 0, false);
    for (StateDouble* s : {stream, still, stopped})
        system->manageSoundSource(s);

    // The same four sources serve every row: no tick runs in between, so they stay in their lists
    // and only the labels change.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        for (StateDouble* s : {music.get(), stream, still, stopped})
            s->reported = static_cast<xSoundState>(row.state);
        const std::vector<std::string> lines = linesOf(dumpOf(*system));
        // The eight lines of an empty system plus four entries: the music at 3, then each count
        // followed by its single source, at 5, 7 and 9. The waiting count is at 10 and the closing
        // line at 11.
        ASSERT_EQ(lines.size(), 12u);
        EXPECT_EQ(lines[3], std::string("     -->Background Music is setted. name:m.ogg") + row.music);
        EXPECT_EQ(lines[5], std::string("     -->playing stream no.0 name:s.ogg") + row.playing);
        EXPECT_EQ(lines[7], std::string("     -->playing static sound source no.0 name:w.wav") + row.playing);
        EXPECT_EQ(lines[9], std::string("     -->stopped sSound source no.0 name:q.wav") + row.stopped);
    }
    // Deletes the three managed doubles while the music, still owned by the test, is alive.
    system.reset();
}
