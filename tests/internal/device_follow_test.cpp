// The output going away under real playback: a private sound server with two
// null sinks (support/PulseServer.h), OpenAL Soft's pulse backend at its
// defaults, and the sinks' monitors recorded. The test drives the tick itself;
// the server plays in real time, so edges and lengths have wide margins.
#include "core_test_helpers.h"

#include "support/PulseServer.h"
#include "system/SoundLock.h"

#include <AL/alc.h>
#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <cstdio>
#include <time.h>

using namespace VeltoFX::VeltoSound;
using Clock = std::chrono::steady_clock;

namespace {
// Opens of an output made while the opening thread held g_soundLock: every
// call would wait for the sound server meanwhile.
std::atomic<int> g_opensUnderTheLock{0};
} // namespace

extern "C" ALCdevice* alcOpenDevice(const ALCchar* name)
{
    using Real = ALCdevice* (*)(const ALCchar*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "alcOpenDevice"));
    if (g_soundLock.heldByCallingThread())
        ++g_opensUnderTheLock;
    return real(name);
}

namespace {

// The stream tells where it is by its pitch: one second of each of these
// tones, in order, as the links of a chained Ogg file.
const std::vector<double> kLinkTones = {400.0, 500.0, 630.0, 800.0, 1000.0, 1260.0};
const double kSeconds = static_cast<double>(kLinkTones.size());
constexpr double kWindow = 0.1;

double since(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration<double>(t - t0).count();
}

// What a recording heard, window by window: the link whose tone sounds in
// it, or -1 for silence (or anything else).
struct Heard {
    std::vector<int> links;  // per window of kWindow seconds
    int first() const
    {
        for (int link : links)
            if (link >= 0)
                return link;
        return -1;
    }
    int last() const
    {
        for (auto it = links.rbegin(); it != links.rend(); ++it)
            if (*it >= 0)
                return *it;
        return -1;
    }
    // Seconds from the start of the recording to the first sound.
    double onset() const
    {
        for (std::size_t i = 0; i < links.size(); ++i)
            if (links[i] >= 0)
                return static_cast<double>(i) * kWindow;
        return -1.0;
    }
    // The sound up to the first silence after it began, as links, in order.
    std::vector<int> firstRun() const
    {
        std::vector<int> run;
        bool begun = false;
        for (int link : links) {
            if (link < 0 && begun)
                break;
            if (link >= 0) {
                begun = true;
                if (run.empty() || run.back() != link)
                    run.push_back(link);
            }
        }
        return run;
    }
    std::string describe() const
    {
        std::string text;
        for (int link : links)
            text += link < 0 ? '.' : static_cast<char>('0' + link);
        return text;
    }
};

Heard analyse(const vskit::WaveFile& wave)
{
    Heard heard;
    for (double t = 0.0; t + kWindow <= wave.seconds(); t += kWindow) {
        int link = -1;
        if (vskit::rms(wave, t, t + kWindow) > 0.03) {
            const double pitch = vskit::dominantFrequency(wave, t, t + kWindow);
            for (std::size_t i = 0; i < kLinkTones.size(); ++i)
                if (std::abs(pitch - kLinkTones[i]) < 0.04 * kLinkTones[i])
                    link = static_cast<int>(i);
        }
        heard.links.push_back(link);
    }
    return heard;
}

// Every link from the first to the last, each once, in order.
bool consecutive(const std::vector<int>& run)
{
    for (std::size_t i = 1; i < run.size(); ++i)
        if (run[i] != run[i - 1] + 1)
            return false;
    return true;
}

// After the loss the stream went on where it was heard: from the link being
// heard or the next (a chunk never spans two links), or with the end of the
// link before when the chunk heard again was its last; not from the start;
// with no more than half a second of any link missing; and then to its end.
void expectGoesOn(const Heard& before, const Heard& after)
{
    const std::vector<int> runA = before.firstRun();
    const std::vector<int> runB = after.firstRun();
    const std::string both = before.describe() + "\n" + after.describe();
    EXPECT_GE(runA.back(), 1) << "the loss came too early to tell: " << both;
    EXPECT_GE(runB.front(), runA.back() - 1) << both;
    EXPECT_LE(runB.front(), runA.back() + 1) << both;
    if (runB.front() == runA.back() - 1) {
        const long again = std::count(after.links.begin(), after.links.end(), runB.front());
        EXPECT_LE(again * kWindow, 0.4 + 1e-9) << "more than a chunk heard again: " << both;
    }
    for (int link = 0; link < runB.front(); ++link) {
        const long windows = std::count(before.links.begin(), before.links.end(), link);
        EXPECT_GE(windows * kWindow, 0.5 - 1e-9) << "link " << link << " cut short: " << both;
    }
    EXPECT_TRUE(consecutive(runB)) << both;
}

class DeviceFollowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vstest::pulseAvailable())
            GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed";
        m_server = std::make_unique<vstest::PulseServer>();
        ASSERT_TRUE(m_server->ok()) << m_server->error();
        m_server->useFromOpenAL();
        std::vector<vskit::OggSpec> links;
        for (double tone : kLinkTones) {
            vskit::OggSpec sketch;
            sketch.channels = 2;
            sketch.seconds = 1.0;
            sketch.frequencies = {tone};
            sketch.amplitude = 0.4;
            links.push_back(sketch);
        }
        m_ogg = vskit::makeChainedOgg(links);
    }
    void TearDown() override
    {
        m_ticker.reset();
        m_system.reset();
        m_server.reset();
    }
    xSoundSource* startStream()
    {
        m_system = std::make_unique<xALSoundSystem>(false);
        m_ticker = std::make_unique<coretest::Ticker>(m_system.get());
        xSoundSource* music = m_system->createSoundSource("theme.ogg", SOURCE_STREAMED | SOURCE_MUSIC, true);
        EXPECT_TRUE(static_cast<xALSoundSource*>(music)->openMemory(m_ogg.data(), static_cast<int>(m_ogg.size())));
        music->setVolume(100);
        return music;
    }
    bool lost()
    {
        SoundLockGuard guard(g_soundLock);
        return m_system->deviceLost();
    }

    std::unique_ptr<vstest::PulseServer> m_server;
    vskit::Bytes m_ogg;
    std::unique_ptr<xALSoundSystem> m_system;
    std::unique_ptr<coretest::Ticker> m_ticker;
};

// A user's configuration that pins the stream to its sink: the server can
// neither move it nor rescue it, and a removed sink ends it, which the
// library follows by opening the new default.
TEST_F(DeviceFollowTest, ARemovedSinkLeavesTheToneOnTheOtherToItsEnd)
{
    m_server->useFromOpenAL("allow-moves = false\n");
    vstest::MonitorRecording a(*m_server, "sink_a");
    vstest::MonitorRecording b(*m_server, "sink_b");
    xSoundSource* music = startStream();
    m_ticker->restart();
    const Clock::time_point t0 = Clock::now();

    ASSERT_TRUE(music->play(1));
    m_ticker->runFor(300);
    EXPECT_FALSE(m_server->moveOurStream("sink_b")) << "the user's setting wins over the library's";
    // Long enough for sink_a to have played into the second link, however
    // late the null sink began.
    m_ticker->runFor(3000);
    ASSERT_TRUE(m_server->removeSink("sink_a"));
    const Clock::time_point removedAt = Clock::now();
    // The library's part: a new device within a tick or two of the loss.
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->deviceChanges() > 0; }, 3000));
    const double reopened = since(removedAt, Clock::now());
    EXPECT_LT(reopened, 1.0) << "a new device " << reopened << " s after the removal";
    ASSERT_TRUE(m_ticker->runUntil([&] { return music->state() == SOUND_FINISHED; }, 12000));
    const double finished = since(t0, Clock::now());
    m_system.reset();
    const vskit::WaveFile onA = a.stop();
    const vskit::WaveFile onB = b.stop();
    ASSERT_TRUE(onA.ok()) << onA.error;
    ASSERT_TRUE(onB.ok()) << onB.error;

    // Both recordings began together, before the play, so their windows
    // line up. What sink_a had until it went, then all of the rest on sink_b.
    // sink_a's recorder is moved to another sink when sink_a goes: what it
    // has after the removal is not sink_a's.
    Heard before = analyse(onA);
    before.links.resize(std::min(before.links.size(),
                                 static_cast<std::size_t>(since(a.began(), removedAt) / kWindow)));
    const Heard after = analyse(onB);
    const std::vector<int> runA = before.firstRun();
    const std::vector<int> runB = after.firstRun();
    ASSERT_FALSE(runA.empty()) << before.describe();
    ASSERT_FALSE(runB.empty()) << after.describe();
    EXPECT_EQ(runA.front(), 0) << before.describe();
    expectGoesOn(before, after);
    EXPECT_EQ(runB.back(), static_cast<int>(kLinkTones.size()) - 1) << after.describe();
    EXPECT_EQ(after.last(), runB.back()) << "one unbroken run: " << after.describe();
    // Heard on sink_b within a second; the recording tells the onset to a window.
    const double heardAgain = since(removedAt, b.began()) + after.onset();
    std::printf("device follow: new device %.3f s, sound on sink_b %.2f s after the removal\n", reopened, heardAgain);
    EXPECT_LT(heardAgain, 1.0 + kWindow) << "sound back on the other sink " << heardAgain << " s after the removal";
    EXPECT_GT(finished, kSeconds) << "finished before it was heard";
}

TEST_F(DeviceFollowTest, ARestartedServerGetsTheRestOfTheStream)
{
    vstest::MonitorRecording first(*m_server, "sink_a");
    xSoundSource* music = startStream();
    m_ticker->restart();
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(music->play(1));
    m_ticker->runFor(3000);
    ASSERT_TRUE(m_server->kill());
    const double killed = since(t0, Clock::now());
    m_ticker->runFor(2000);
    EXPECT_TRUE(lost());
    EXPECT_EQ(music->state(), SOUND_PLAYING) << "nothing finishes while the server is away";
    ASSERT_TRUE(m_server->start());
    const Clock::time_point restarted = Clock::now();
    vstest::MonitorRecording second(*m_server, "sink_a");
    // The library looks for an output four times a second; the recording's
    // start above held the ticks for 0.3 s.
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->deviceChanges() > 0; }, 3000));
    const double reopened = since(restarted, Clock::now());
    EXPECT_LT(reopened, 1.0) << "a new device " << reopened << " s after the server came back";
    ASSERT_TRUE(m_ticker->runUntil([&] { return music->state() == SOUND_FINISHED; }, 12000));
    const double finished = since(restarted, Clock::now());
    m_system.reset();
    const vskit::WaveFile onFirst = first.stop();
    const vskit::WaveFile onSecond = second.stop();
    ASSERT_TRUE(onSecond.ok()) << onSecond.error;

    const Heard before = analyse(onFirst);
    const Heard after = analyse(onSecond);
    const std::vector<int> runA = before.firstRun();
    const std::vector<int> runB = after.firstRun();
    ASSERT_FALSE(runA.empty()) << before.describe();
    ASSERT_FALSE(runB.empty()) << after.describe();
    expectGoesOn(before, after);
    EXPECT_EQ(runB.back(), static_cast<int>(kLinkTones.size()) - 1) << after.describe();
    // Within a second, told to a window of the recording.
    const double back = since(restarted, second.began()) + after.onset();
    std::printf("device follow: new device %.3f s, sound %.2f s after the server came back\n", reopened, back);
    EXPECT_LT(back, 1.0 + kWindow) << "sound back " << back << " s after the server";
    EXPECT_GT(finished, kSeconds - killed - 0.5) << "finished before the rest was heard";
}

// A game's view of a restart: the library's own thread, music playing, a host
// thread asking the state all the time. The music reads SOUND_PLAYING
// throughout; no call waits for the output to be opened, which happens off
// the lock; the debug output says the loss once and the return once.
TEST_F(DeviceFollowTest, ARestartReadsPlayingThroughoutAndKeepsNoCallWaiting)
{
    m_system = std::make_unique<xALSoundSystem>(true);
    xSoundSource* music = m_system->createSoundSource("theme.ogg", SOURCE_STREAMED | SOURCE_MUSIC, true);
    ASSERT_TRUE(static_cast<xALSoundSource*>(music)->openMemory(m_ogg.data(), static_cast<int>(m_ogg.size())));
    music->setLoop(-1, 0);
    ASSERT_TRUE(music->play(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::atomic<bool> done{false};
    std::atomic<int> notPlaying{0};
    std::atomic<long> reads{0};
    std::atomic<double> slowestMs{0.0};
    std::thread host([&] {
        while (!done.load()) {
            const Clock::time_point c0 = Clock::now();
            const xSoundState state = music->state();
            const double ms = since(c0, Clock::now()) * 1000.0;
            if (ms > slowestMs.load())
                slowestMs = ms;
            if (state != SOUND_PLAYING)
                ++notPlaying;
            ++reads;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto changes = [&] {
        SoundLockGuard guard(g_soundLock);
        return m_system->deviceChanges();
    };
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m_server->kill());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(m_server->start());
    const Clock::time_point restarted = Clock::now();
    while (changes() == 0 && since(restarted, Clock::now()) < 3.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double reopened = since(restarted, Clock::now());
    // The return is said once the new output has stayed a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    done = true;
    host.join();
    const std::string said = testing::internal::GetCapturedStderr();
    const auto count = [&](const char* what) {
        int n = 0;
        for (std::size_t at = said.find(what); at != std::string::npos; at = said.find(what, at + 1))
            ++n;
        return n;
    };
    std::printf("device follow: %ld reads, %d not playing, slowest %.2f ms, new device %.3f s after the restart\n",
                reads.load(), notPlaying.load(), slowestMs.load(), reopened);
    EXPECT_EQ(changes(), 1u);
    EXPECT_EQ(notPlaying.load(), 0);
    EXPECT_EQ(g_opensUnderTheLock.load(), 0) << "an output opened with every call waiting";
    // Generous for a loaded machine: an open under the lock takes several
    // milliseconds through this server, and tens through others.
    EXPECT_LT(slowestMs.load(), 20.0);
    EXPECT_EQ(count("audio device was lost"), 1) << said;
    EXPECT_EQ(count("audio device is back"), 1) << said;
}

// Effects fired while the server is away keep their time: those that have
// ended by its return are not heard then, all at once over the music (nor
// does OpenAL's limiter then hold the music down).
TEST_F(DeviceFollowTest, EffectsFiredDuringAnOutageAreNotHeardInAHeapAtTheReturn)
{
    constexpr double kMusicHz = 400.0;
    constexpr double kEffectHz = 1000.0;
    vskit::OggSpec tune;
    tune.seconds = 14.0;
    tune.frequencies = {kMusicHz};
    tune.amplitude = 0.3;
    m_ogg = vskit::makeOgg(tune);
    vskit::WavSpec boom;
    boom.seconds = 0.3;
    boom.frequencies = {kEffectHz};
    boom.amplitude = 0.9;
    const vskit::Bytes boomImage = vskit::makeWav(boom);

    vstest::MonitorRecording first(*m_server, "sink_a");
    xSoundSource* music = startStream();
    m_ticker->restart();
    ASSERT_TRUE(music->play(1));
    m_ticker->runFor(2000);
    ASSERT_TRUE(m_server->kill());
    m_ticker->runFor(300);
    ASSERT_TRUE(lost());
    for (int i = 0; i < 8; ++i) {
        auto* effect = static_cast<xALSoundSource*>(m_system->createSoundSource("boom.wav", 0, true));
        ASSERT_TRUE(effect->openMemory(boomImage.data(), static_cast<int>(boomImage.size())));
        effect->setAutoDelete(true);
        effect->setVolume(100);
        EXPECT_TRUE(effect->play(1));
        m_ticker->runFor(250);
    }
    // The last has ended by the clock before the server is back.
    m_ticker->runFor(600);
    ASSERT_TRUE(m_server->start());
    vstest::MonitorRecording second(*m_server, "sink_a");
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->deviceChanges() > 0; }, 3000));
    m_ticker->runFor(2500);
    EXPECT_EQ(music->state(), SOUND_PLAYING);
    m_system.reset();
    const vskit::WaveFile before = first.stop();
    const vskit::WaveFile after = second.stop();
    ASSERT_TRUE(before.ok()) << before.error;
    ASSERT_TRUE(after.ok()) << after.error;

    double onset = -1.0;
    for (double t = 0.0; t + kWindow <= after.seconds() && onset < 0.0; t += kWindow / 2)
        if (vskit::toneLevel(after, kMusicHz, t, t + kWindow) > 0.1)
            onset = t;
    ASSERT_GE(onset, 0.0) << "no music after the return";
    ASSERT_GT(after.seconds(), onset + 1.5);
    const double musicBefore = vskit::toneLevel(before, kMusicHz, 1.0, 1.8);
    const double musicAfter = vskit::toneLevel(after, kMusicHz, onset + 0.4, onset + 1.4);
    double boomAtReturn = 0.0;
    for (double t = 0.0; t + kWindow <= after.seconds(); t += kWindow / 2)
        boomAtReturn = std::max(boomAtReturn, vskit::toneLevel(after, kEffectHz, t, t + kWindow));
    const double peakAfter = vskit::peak(after, 0.0, after.seconds());
    const double shiftDb = 20.0 * std::log10(musicAfter / musicBefore);
    std::printf("device follow: effects at the return %.4f, music %.3f before and %.3f after (%+.2f dB), peak %.3f\n",
                boomAtReturn, musicBefore, musicAfter, shiftDb, peakAfter);
    EXPECT_GT(musicBefore, 0.1);
    EXPECT_LT(boomAtReturn, 0.02) << "effects heard when the server came back";
    EXPECT_LT(peakAfter, 0.5);
    EXPECT_LT(std::abs(shiftDb), 0.5);
}

// A sanitizer's runtime and instrumented code cost several times more.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kCpuShare = 0.05;
#else
constexpr double kCpuShare = 0.01;
#endif

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

TEST_F(DeviceFollowTest, NoServerCostsNothingAndShutsDownCleanly)
{
    m_system = std::make_unique<xALSoundSystem>(true);
    xSoundSource* music = m_system->createSoundSource("theme.ogg", SOURCE_STREAMED | SOURCE_MUSIC, true);
    ASSERT_TRUE(static_cast<xALSoundSource*>(music)->openMemory(m_ogg.data(), static_cast<int>(m_ogg.size())));
    ASSERT_TRUE(music->play(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(m_server->kill());
    for (int i = 0; i < 100 && !lost(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(lost());
    // A choice made meanwhile waits for an output, at no cost either.
    ASSERT_TRUE(m_system->setOutput("Sink B"));

    const double cpu0 = cpuSeconds();
    const Clock::time_point t0 = Clock::now();
    double slowestCall = 0.0;
    while (since(t0, Clock::now()) < 3.0) {
        const Clock::time_point c0 = Clock::now();
        music->setVolume(90);
        EXPECT_EQ(music->state(), SOUND_PLAYING);
        slowestCall = std::max(slowestCall, since(c0, Clock::now()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double cpu = cpuSeconds() - cpu0;
    const double wall = since(t0, Clock::now());
    std::printf("device follow: %.2f %% CPU without a server\n", 100.0 * cpu / wall);
    EXPECT_LT(cpu / wall, kCpuShare) << cpu << " s of CPU in " << wall << " s without a server";
    EXPECT_LT(slowestCall, 0.1);

    const Clock::time_point d0 = Clock::now();
    m_system.reset();
    EXPECT_LT(since(d0, Clock::now()), 1.0);
}

// ---- The player's output ----

std::string inUse(xSoundFXSystem* system)
{
    std::string name;
    system->getOutputInUse(name);
    return name;
}

std::vector<int> drainEvents(xSoundFXSystem* system)
{
    std::vector<int> events;
    for (int event = system->pollOutputEvent(); event != OUTPUT_EVENT_NONE; event = system->pollOutputEvent())
        events.push_back(event);
    return events;
}

std::string describeEvents(const std::vector<int>& events)
{
    std::string text;
    for (int event : events)
        text += event == OUTPUT_LOST ? "lost " : event == OUTPUT_BACK ? "back " : event == OUTPUT_CHANGED ? "changed " : "? ";
    return text;
}

// The default changed under a playing stream: heard on the new default
// within 1.5 s, going on from where it was, to its end. The server moves a
// stream it may move at once; the library opens the new default either way.
void followTheNewDefault(DeviceFollowTest& test, vstest::PulseServer& server, const std::function<xSoundSource*()>& start,
                         const std::function<xALSoundSystem*()>& system, coretest::Ticker*& ticker)
{
    (void)test;
    vstest::MonitorRecording a(server, "sink_a");
    vstest::MonitorRecording b(server, "sink_b");
    xSoundSource* music = start();
    ASSERT_TRUE(ticker->runUntil([&] { return inUse(system()) == "Sink A"; }, 2000)) << inUse(system());
    std::vector<std::string> outputs;
    system()->getOutputs(outputs);
    ASSERT_EQ(outputs, (std::vector<std::string>{"Sink A", "Sink B"}));
    ticker->restart();
    ASSERT_TRUE(music->play(1));
    ticker->runFor(2500);
    ASSERT_TRUE(server.setDefaultSink("sink_b"));
    const Clock::time_point changedAt = Clock::now();
    ASSERT_TRUE(ticker->runUntil([&] { return inUse(system()) == "Sink B"; }, 3000)) << inUse(system());
    const Clock::time_point swappedAt = Clock::now();
    const double moved = since(changedAt, swappedAt);
    ASSERT_TRUE(ticker->runUntil([&] { return music->state() == SOUND_FINISHED; }, 12000));
    const std::vector<int> events = drainEvents(system());
    const vskit::WaveFile onA = a.stop();
    const vskit::WaveFile onB = b.stop();
    ASSERT_TRUE(onA.ok()) << onA.error;
    ASSERT_TRUE(onB.ok()) << onB.error;

    Heard before = analyse(onA);
    // A pinned stream plays on the old default until the library moves it.
    before.links.resize(std::min(before.links.size(),
                                 static_cast<std::size_t>(since(a.began(), swappedAt) / kWindow)));
    const Heard after = analyse(onB);
    const std::vector<int> runA = before.firstRun();
    const std::vector<int> runB = after.firstRun();
    ASSERT_FALSE(runA.empty()) << before.describe();
    ASSERT_FALSE(runB.empty()) << after.describe();
    expectGoesOn(before, after);
    EXPECT_EQ(runB.back(), static_cast<int>(kLinkTones.size()) - 1) << after.describe();
    std::printf("output: before %s\noutput: after  %s\n", before.describe().c_str(), after.describe().c_str());
    const double heard = since(changedAt, b.began()) + after.onset();
    std::printf("output: the library on the new default %.3f s, sound there %.2f s after the change\n", moved, heard);
    EXPECT_LT(heard, 1.5) << "sound on the new default " << heard << " s after the change";
    EXPECT_EQ(events, std::vector<int>{OUTPUT_CHANGED}) << describeEvents(events);
}

TEST_F(DeviceFollowTest, ANewDefaultTakesTheToneAlong)
{
    coretest::Ticker* ticker = nullptr;
    followTheNewDefault(*this, *m_server, [&] {
        xSoundSource* music = startStream();
        ticker = m_ticker.get();
        return music;
    }, [&] { return m_system.get(); }, ticker);
}

TEST_F(DeviceFollowTest, ANewDefaultTakesAPinnedStreamAlong)
{
    m_server->useFromOpenAL("allow-moves = false\n");
    coretest::Ticker* ticker = nullptr;
    followTheNewDefault(*this, *m_server, [&] {
        xSoundSource* music = startStream();
        ticker = m_ticker.get();
        return music;
    }, [&] { return m_system.get(); }, ticker);
}

// An idle game makes no stream come and go in the desktop's mixer (OpenAL
// Soft's pulse backend connects one for each listing of the outputs): the
// only stream of the process is the game's own. Its names are OpenAL's, also
// for sinks of one description ("#2" after the default's).
struct IdleCase {
    std::vector<std::pair<std::string, std::string>> addedSinks;  // name, description
    const char* defaultSink;
    std::vector<std::string> outputs;
};

void staysQuietWhenIdle(vstest::PulseServer& server, const IdleCase& c, std::unique_ptr<xALSoundSystem>& system,
                        std::unique_ptr<coretest::Ticker>& ticker)
{
    for (const auto& sink : c.addedSinks)
        ASSERT_TRUE(server.addSink(sink.first, sink.second));
    ASSERT_TRUE(server.setDefaultSink(c.defaultSink));
    system = std::make_unique<xALSoundSystem>(false);
    ticker = std::make_unique<coretest::Ticker>(system.get());
    std::vector<std::string> outputs;
    ASSERT_TRUE(ticker->runUntil([&] {
        system->getOutputs(outputs);
        return outputs == c.outputs;
    }, 3000)) << ::testing::PrintToString(outputs);
    ticker->runFor(1000);
    vstest::ServerEvents events(server);
    ticker->runFor(3000);
    const int streams = server.ourStreams();
    const std::vector<std::string> said = events.stop();
    std::string told;
    int comeAndGone = 0;
    for (const std::string& line : said) {
        told += line + "\n";
        comeAndGone += line.find("'new' on sink-input") != std::string::npos;
    }
    std::printf("output: %d streams came and went in 3 s of an idle system\n", comeAndGone);
    EXPECT_EQ(comeAndGone, 0) << told;
    EXPECT_EQ(streams, 1) << "the game's own stream, and no other";
    system->getOutputs(outputs);
    EXPECT_EQ(outputs, c.outputs);
    EXPECT_EQ(inUse(system.get()), c.outputs.front());
}

TEST_F(DeviceFollowTest, AnIdleSystemShowsNoStreamButItsOwn)
{
    staysQuietWhenIdle(*m_server, {{}, "sink_a", {"Sink A", "Sink B"}}, m_system, m_ticker);
}

TEST_F(DeviceFollowTest, AnIdleSystemShowsNoStreamButItsOwnWithSinksOfOneName)
{
    staysQuietWhenIdle(*m_server,
                       {{{"sink_c", "Sink B"}, {"sink_d", "Sink B #2"}}, "sink_c",
                        {"Sink B", "Sink A", "Sink B #2", "Sink B #2 #2"}},
                       m_system, m_ticker);
}

// A server is there, but OpenAL plays through another backend: its outputs
// are OpenAL's, whatever the server says.
TEST_F(DeviceFollowTest, TheServersWordIsNotTakenForAnotherBackend)
{
    ASSERT_FALSE(vstest::useNullOutput().empty());
    m_system = std::make_unique<xALSoundSystem>(false);
    m_ticker = std::make_unique<coretest::Ticker>(m_system.get());
    std::vector<std::string> outputs;
    m_system->getOutputs(outputs);
    ASSERT_EQ(outputs, std::vector<std::string>{"No Output"});
    m_ticker->runFor(1000);
    ASSERT_TRUE(m_server->addSink("sink_c", "Sink C"));
    ASSERT_TRUE(m_server->setDefaultSink("sink_c"));
    m_ticker->runFor(2000);
    m_system->getOutputs(outputs);
    EXPECT_EQ(outputs, std::vector<std::string>{"No Output"});
    EXPECT_EQ(inUse(m_system.get()), "No Output");
    EXPECT_EQ(drainEvents(m_system.get()), std::vector<int>{});
}

// A chosen sink taken away and put back (a headset unplugged and plugged in):
// the sound goes to the default meanwhile and back to the chosen one. A
// stream the server may move is moved by it; a pinned one is lost and
// followed. Either way the host reads what happened, once each.
struct ChosenCase {
    const char* pulseLines;
    std::vector<int> events;
};

void chosenGoesAndComesBack(DeviceFollowTest* test, vstest::PulseServer& server, const ChosenCase& c,
                            const std::function<xSoundSource*()>& start, const std::function<xALSoundSystem*()>& system,
                            coretest::Ticker*& ticker)
{
    (void)test;
    server.useFromOpenAL(c.pulseLines);
    xSoundSource* music = start();
    music->setLoop(-1, 0);
    ASSERT_TRUE(ticker->runUntil([&] {
        std::vector<std::string> names;
        return system()->getOutputs(names) == 2;
    }, 2000));
    ASSERT_TRUE(system()->setOutput("Sink B"));
    ASSERT_TRUE(ticker->runUntil([&] { return inUse(system()) == "Sink B"; }, 2000)) << inUse(system());
    EXPECT_EQ(drainEvents(system()), std::vector<int>{OUTPUT_CHANGED});

    vstest::MonitorRecording a(server, "sink_a");
    std::unique_ptr<vstest::MonitorRecording> b = std::make_unique<vstest::MonitorRecording>(server, "sink_b");
    ticker->restart();
    ASSERT_TRUE(music->play(1));
    ticker->runFor(1500);
    const vskit::WaveFile onB = b->stop();
    b.reset();
    ASSERT_TRUE(server.removeSink("sink_b"));
    const Clock::time_point removedAt = Clock::now();
    ASSERT_TRUE(ticker->runUntil([&] { return inUse(system()) == "Sink A"; }, 4000)) << inUse(system());
    const double fellBack = since(removedAt, Clock::now());
    ticker->runFor(1500);
    ASSERT_TRUE(server.addSink("sink_b", "Sink B"));
    const Clock::time_point addedAt = Clock::now();
    vstest::MonitorRecording b2(server, "sink_b");
    ASSERT_TRUE(ticker->runUntil([&] { return inUse(system()) == "Sink B"; }, 3000)) << inUse(system());
    const double cameBack = since(addedAt, Clock::now());
    ticker->runFor(1500);
    const std::vector<int> events = drainEvents(system());
    const vskit::WaveFile onA = a.stop();
    const vskit::WaveFile onB2 = b2.stop();
    ASSERT_TRUE(onA.ok() && onB.ok() && onB2.ok()) << onA.error << onB.error << onB2.error;

    const auto loud = [](const vskit::WaveFile& wave, double from, double to) {
        from = std::max(0.0, from);
        to = std::min(wave.seconds(), to);
        return to > from ? vskit::rms(wave, from, to) : 0.0;
    };
    const double aRemoved = since(a.began(), removedAt);
    const double aAdded = since(a.began(), addedAt);
    std::printf("output: on the default %.2f s after the chosen sink went, back on it %.2f s after it returned\n",
                fellBack, cameBack);
    EXPECT_GT(loud(onB, 0.5, onB.seconds()), 0.05) << "the chosen sink played before it went";
    // The recordings place a removal to within a few tens of milliseconds.
    EXPECT_LT(loud(onA, 0.0, aRemoved - 0.2), 0.01) << "the default played while the chosen sink was there";
    EXPECT_GT(loud(onA, aRemoved + fellBack + 0.3, aAdded), 0.05) << "nothing on the default meanwhile";
    EXPECT_LT(loud(onA, aAdded + cameBack + 0.5, onA.seconds()), 0.01) << "still on the default after the return";
    EXPECT_GT(loud(onB2, since(b2.began(), addedAt) + cameBack + 0.3, onB2.seconds()), 0.05)
        << "nothing on the chosen sink after its return";
    EXPECT_EQ(events, c.events) << describeEvents(events);
}

TEST_F(DeviceFollowTest, AChosenSinkGoesAndComesBackWithTheSound)
{
    coretest::Ticker* ticker = nullptr;
    chosenGoesAndComesBack(this, *m_server, {"", {OUTPUT_CHANGED, OUTPUT_CHANGED}}, [&] {
        xSoundSource* music = startStream();
        ticker = m_ticker.get();
        return music;
    }, [&] { return m_system.get(); }, ticker);
}

TEST_F(DeviceFollowTest, AChosenSinkGoesAndComesBackWithAPinnedStream)
{
    coretest::Ticker* ticker = nullptr;
    chosenGoesAndComesBack(this, *m_server, {"allow-moves = false\n", {OUTPUT_LOST, OUTPUT_BACK, OUTPUT_CHANGED}}, [&] {
        xSoundSource* music = startStream();
        ticker = m_ticker.get();
        return music;
    }, [&] { return m_system.get(); }, ticker);
}

// The player moves the game's stream in the desktop's mixer, with OpenAL
// Soft at its defaults: the server moves it, nothing of it is lost, and the
// library keeps its device.
TEST_F(DeviceFollowTest, ThePlayerMovesTheStreamWithoutAGap)
{
    vstest::MonitorRecording a(*m_server, "sink_a");
    vstest::MonitorRecording b(*m_server, "sink_b");
    xSoundSource* music = startStream();
    m_ticker->restart();
    ASSERT_TRUE(music->play(1));
    m_ticker->runFor(2000);
    ASSERT_TRUE(m_server->moveOurStream("sink_b")) << "the server refused to move the stream";
    const Clock::time_point movedAt = Clock::now();
    ASSERT_TRUE(m_ticker->runUntil([&] { return music->state() == SOUND_FINISHED; }, 12000));
    m_ticker->runFor(300);
    EXPECT_EQ(m_system->deviceChanges(), 0u) << "the library opened another output";
    m_system.reset();
    const vskit::WaveFile onA = a.stop();
    const vskit::WaveFile onB = b.stop();
    ASSERT_TRUE(onA.ok()) << onA.error;
    ASSERT_TRUE(onB.ok()) << onB.error;

    // What each sink played, in steps of a few milliseconds: the whole
    // stream once, less at most a mix period (1024 frames) at the move.
    constexpr double kStep = 0.005;
    const auto sounding = [&](const vskit::WaveFile& wave, double& first, double& last) {
        double total = 0.0;
        first = -1.0;
        for (double t = 0.0; t + kStep <= wave.seconds(); t += kStep) {
            if (vskit::rms(wave, t, t + kStep) > 0.05) {
                total += kStep;
                if (first < 0.0)
                    first = t;
                last = t + kStep;
            }
        }
        return total;
    };
    double aFirst = 0.0, aLast = 0.0, bFirst = 0.0, bLast = 0.0;
    const double onAFor = sounding(onA, aFirst, aLast);
    const double onBFor = sounding(onB, bFirst, bLast);
    ASSERT_GE(aFirst, 0.0);
    ASSERT_GE(bFirst, 0.0);
    const double mixPeriod = 1024.0 / 44100.0;
    const double missing = kSeconds - (onAFor + onBFor);
    const double gap = since(a.began(), b.began()) + bFirst - aLast;
    std::printf("output: moved by the player, %.3f s on sink_a, %.3f s on sink_b, %.3f s missing, "
                "%.3f s between the last sound on one and the first on the other\n",
                onAFor, onBFor, missing, gap);
    EXPECT_GT(since(a.began(), movedAt), aLast - 0.2) << "sink_a played on after the move";
    EXPECT_LT(missing, mixPeriod + 2 * kStep) << "sound lost at the move";
    EXPECT_LT(onAFor + onBFor, kSeconds + 0.05) << "sound heard twice";
}

} // namespace
