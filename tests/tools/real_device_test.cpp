// The player and the demo on a real output: a private sound server with two
// null sinks (support/PulseServer.h), OpenAL Soft's pulse backend at its
// defaults, the sinks' monitors recorded; and the demo's options for one.
#include "ToolRun.h"

#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"
#include "support/AlConfig.h"
#include "support/PulseServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class VeltoplayDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vstest::pulseAvailable())
            GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed";
        m_server = std::make_unique<vstest::PulseServer>();
        ASSERT_TRUE(m_server->ok()) << m_server->error();
        m_server->useFromOpenAL();
    }
    // A tone that ends sharply, so that a cut end shows in its length.
    std::string tone(double seconds)
    {
        vskit::WavSpec sketch;
        sketch.seconds = seconds;
        sketch.amplitude = 0.5;
        const std::string path = vstest::tempPath(".wav");
        EXPECT_TRUE(vskit::writeFile(path, vskit::makeWav(sketch)));
        return path;
    }
    static std::vector<vskit::Segment> sounding(const vskit::WaveFile& wave)
    {
        vskit::SegmentOptions options;
        options.threshold = 0.02;
        options.window = 0.005;
        options.minGap = 0.1;
        return vskit::soundingSegments(wave, options);
    }
    vstest::RunSpec player(const std::string& file, double timeout = 60.0)
    {
        vstest::RunSpec sketch;
        sketch.args = {VELTOPLAY_PATH, file};
        sketch.timeoutSeconds = timeout;
        return sketch;
    }

    std::unique_ptr<vstest::PulseServer> m_server;
};

TEST_F(VeltoplayDevice, TheEndOfTheLastSoundIsHeardBeforeTheDeviceCloses)
{
    vstest::MonitorRecording a(*m_server, "sink_a");
    const vstest::RunResult result = vstest::run(player(tone(1.0)));
    ASSERT_EQ(result.status, 0) << result.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const vskit::WaveFile heard = a.stop();
    ASSERT_TRUE(heard.ok()) << heard.error;
    const std::vector<vskit::Segment> parts = sounding(heard);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    // Closed at once when OpenAL has mixed the end, the server drops the last
    // 35-57 ms it holds (0.955 s heard, typically). The recording of a loaded
    // machine may lose some 30 ms of its own, so the line sits just above the
    // cut rather than at the whole second.
    EXPECT_GT(parts[0].length(), 0.965) << vskit::toString(parts);
}

TEST_F(VeltoplayDevice, ARemovedSinkIsFollowedAndTheRestPlaysOnTheOther)
{
    vstest::MonitorRecording b(*m_server, "sink_b");
    vstest::Child child(player(tone(4.0)));
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(m_server->removeSink("sink_a"));
    const vstest::RunResult result = child.wait();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const vskit::WaveFile heard = b.stop();
    ASSERT_TRUE(heard.ok()) << heard.error;
    const std::vector<vskit::Segment> parts = sounding(heard);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    // The rest of the tone, from where it was: some 2.5 s of the 4, however
    // late the null sink began (a WAV goes on at the time the ticks counted).
    EXPECT_GT(parts[0].length(), 1.5) << vskit::toString(parts);
    EXPECT_LT(parts[0].length(), 3.2) << vskit::toString(parts);
}

TEST_F(VeltoplayDevice, NoDeviceComingBackIsAFailureThatSaysSo)
{
    vstest::Child child(player(tone(4.0), 40.0));
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(m_server->kill());
    const Clock::time_point killed = Clock::now();
    const vstest::RunResult result = child.wait();
    const double took = std::chrono::duration<double>(Clock::now() - killed).count();
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("the audio device went away"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("waiting up to 10 s"), std::string::npos) << result.out;
    EXPECT_LT(took, 15.0);
}

// The demo on a device keeps the user's OpenAL configuration and adds only
// its voice cap: here the user's configuration sends the device to a file.
TEST(DemoOptions, OnADeviceTheUsersConfigurationStaysInForce)
{
    const std::string material = vstest::tempPath(".material");
    ASSERT_EQ(vstest::run(vstest::RunSpec{{DEMO_MATERIAL_PATH, material}, {}, "", 30}).status, 0);
    const std::string outDir = vstest::tempPath(".demo");
    ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
    const std::string usersFile = vstest::useWaveOutput();  // names itself in ALSOFT_CONF
    const vstest::RunResult r = vstest::run(vstest::RunSpec{{DEMO_PATH, "--device", material, outDir}, {}, "", 60});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("chime.wav: asks for a voice, but all 4 are taken"), std::string::npos) << r.out;
    const vskit::WaveFile heard = vskit::readWave(usersFile);
    ASSERT_TRUE(heard.ok()) << "the user's output was not used: " << heard.error;
    EXPECT_GT(vskit::rms(heard, 0.0, heard.seconds()), 0.01);
}

TEST(DemoOptions, HelpIsPrintedAndAnUnknownOptionRefused)
{
    const vstest::RunResult help = vstest::run(vstest::RunSpec{{DEMO_PATH, "--help"}, {}, "", 10});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("usage: veltosound-demo"), std::string::npos) << help.out;
    const vstest::RunResult bad = vstest::run(vstest::RunSpec{{DEMO_PATH, "--loud"}, {}, "", 10});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown option --loud"), std::string::npos) << bad.err;
}

} // namespace
