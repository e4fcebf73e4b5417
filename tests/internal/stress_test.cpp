// Host threads against the update thread. Four workers create, open (file,
// memory, reader), play, pause, resume, stop, seek, close and destroy sources,
// fire auto-delete effects, change volumes and the listener, manage and
// unmanage, find, dump, run lock()/unlock() batches and create, steer and
// remove music sequences loaded from playlists; a controller suspends and
// resumes the update thread (also from inside the lock), churns the
// background music and asks for the thread again. Afterwards: the lists'
// invariants, every voice and buffer accounted for, the system destroyed
// while the other threads are idle, and nothing left in OpenAL.
//
// Run once with plenty of voices and once with six (voice exhaustion: most
// plays wait). VELTOSOUND_STRESS_SECONDS sets the length (default 3 s).
#include "internal/reliability_helpers.h"

#include "support/AlAccounting.h"

#include "music/ALMusicSequence.h"
#include "source/MemStreamReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace VeltoFX::VeltoSound;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWorkers = 4;
constexpr std::size_t kMaxOwned = 10;

// Lets the threads that have finished wait, alive and idle, until released.
class Gate {
public:
    void arrive()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this, count] { return m_arrived >= count; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

using OpCounts = std::map<std::string, long>;

// One host thread. It owns the sources it creates (names of its own, so that
// reuse of a stopped source never hands it another thread's), the readers
// behind them and at most one music sequence; effects it fires with
// auto-delete are the system's from the play on and never touched again.
class Worker {
public:
    Worker(int index, xALSoundSystem& system, const coretest::Fixtures& fixtures)
        : m_index(index), m_system(system), m_fx(fixtures), m_rng(0x5eed + static_cast<unsigned>(index))
    {
    }

    void run(const std::atomic<bool>& stop)
    {
        while (!stop.load(std::memory_order_relaxed))
            oneOp(false);
    }

    // Destroys what it owns: its sources and its music sequence with its tracks.
    void cleanUp()
    {
        removeSequence();
        while (!m_owned.empty())
            destroyOwned(m_owned.size() - 1);
    }

    const OpCounts& counts() const { return m_counts; }

private:
    using ReaderPtr = std::unique_ptr<xStreamReader, void (*)(xStreamReader*)>;
    struct Owned {
        xSoundSource* source = nullptr;
        ReaderPtr reader{nullptr, destroyReader};  // behind an openReader; outlives the stream
    };
    // Readers have no virtual destructor: delete each through its own class.
    static void destroyReader(xStreamReader* reader)
    {
        if (auto* host = dynamic_cast<coretest::BytesReader*>(reader))
            delete host;
        else
            delete static_cast<xMemStreamReader*>(reader);
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    void count(const char* op) { ++m_counts[op]; }
    std::string name(const char* what, int k, bool ogg) const
    {
        return "t" + std::to_string(m_index) + "-" + what + std::to_string(k) + (ogg ? ".ogg" : ".wav");
    }
    const vskit::Bytes& image(bool ogg, bool alt) const
    {
        return ogg ? (alt ? m_fx.oggStereo : m_fx.oggMono) : (alt ? m_fx.wavStereo : m_fx.wavShort);
    }
    const std::string& path(bool ogg, bool alt) const
    {
        return ogg ? (alt ? m_fx.oggStereoPath : m_fx.oggMonoPath) : (alt ? m_fx.wavStereoPath : m_fx.wavShortPath);
    }

    void oneOp(bool insideBatch)
    {
        const int roll = pick(100);
        if (roll < 12)
            createAndOpen();
        else if (roll < 45)
            actOnOwned();
        else if (roll < 52 && !m_owned.empty())
            destroyOwned(static_cast<std::size_t>(pick(static_cast<int>(m_owned.size()))));
        else if (roll < 64)
            fireAndForget();
        else if (roll < 74 && !insideBatch)
            sequenceOp();
        else if (roll < 92)
            systemOp();
        else if (!insideBatch)
            lockedBatch();
    }

    void createAndOpen()
    {
        // A bounded number of sources per thread, so that voices run out only
        // where the cap says they should.
        if (m_owned.size() >= kMaxOwned)
            destroyOwned(static_cast<std::size_t>(pick(static_cast<int>(m_owned.size()))));
        const bool ogg = pick(2) == 0;
        const bool alt = pick(2) == 0;
        // Stereo streams as music: as effects they are folded to mono, with a
        // debugger message each time.
        const int flags = pick(4) | (ogg && alt ? SOURCE_MUSIC : 0);
        xSoundSource* source = m_system.createSoundSource(name("s", pick(4), ogg).c_str(), flags, pick(4) != 0);
        ASSERT_NE(source, nullptr);
        count("create");
        auto it = std::find_if(m_owned.begin(), m_owned.end(), [source](const Owned& o) { return o.source == source; });
        if (it == m_owned.end()) {
            m_owned.push_back(Owned{source, ReaderPtr(nullptr, destroyReader)});
            it = m_owned.end() - 1;
        } else {
            count("create (reused a stopped source)");
        }
        std::unique_ptr<xStreamReader, void (*)(xStreamReader*)> reader(nullptr, destroyReader);
        bool opened = false;
        const int variant = pick(3);
        switch (variant) {
        case 0:
            opened = source->open(path(ogg, alt).c_str());
            break;
        case 1:
            opened = static_cast<xALSoundSource*>(source)->openMemory(image(ogg, alt).data(), static_cast<int>(image(ogg, alt).size()));
            break;
        default:
            // A stream takes the library's own memory reader; a WAV source a
            // host's reader, since the memory reader's end stands one byte
            // short of the image and the WAV source reads only to that end.
            if (ogg)
                reader.reset(new xMemStreamReader(image(ogg, alt).data(), static_cast<int>(image(ogg, alt).size())));
            else
                reader.reset(new coretest::BytesReader(image(ogg, alt)));
            opened = source->openReader(reader.get());
            break;
        }
        EXPECT_TRUE(opened) << source->name() << " from " << (variant == 0 ? "file" : variant == 1 ? "memory" : "reader");
        count("open");
        // The source now reads from the new reader, or from none: the old one
        // can go.
        it->reader = std::move(reader);
    }

    void actOnOwned()
    {
        if (m_owned.empty()) {
            createAndOpen();
            return;
        }
        xSoundSource* s = m_owned[static_cast<std::size_t>(pick(static_cast<int>(m_owned.size())))].source;
        switch (pick(16)) {
        case 0:
        case 1:
        case 2: count(s->play(1) ? "play" : "play (waits for a voice)"); break;
        case 3: s->pause(); count("pause"); break;
        case 4: s->resume(); count("resume"); break;
        case 5: s->stop(); count("stop"); break;
        case 6: s->time_seek(pick(50) / 100.0); count("time_seek"); break;
        case 7: s->setVolume(pick(151)); count("setVolume (source)"); break;
        case 8: s->setLoop(pick(4) - 1, pick(40)); count("setLoop"); break;
        case 9: {
            const float xyz[3] = {pick(9) - 4.0f, 0.0f, pick(9) - 4.0f};
            s->setPosition(xyz);
            count("setPosition");
            break;
        }
        case 10: s->state(); s->getVolume(); s->isAutoDelete(); count("state"); break;
        case 11: m_system.manageSoundSource(s); count("manage"); break;
        case 12: m_system.unmanageSoundSource(s); count("unmanage"); break;
        case 13: m_system.unmanageSoundSourceByName(s->name()); count("unmanageByName"); break;
        case 14: {
            std::vector<xSoundSource*> found;
            m_system.findSoundSources(s->name(), found);
            count("find");
            break;
        }
        default: s->close(); count("close"); break;
        }
    }

    void destroyOwned(std::size_t at)
    {
        // A host may hand a source back through the system or simply delete
        // it, whatever it is doing at that moment.
        if (pick(2) == 0) {
            EXPECT_TRUE(m_system.destorySource(m_owned[at].source));
            count("destroy");
        } else {
            delete m_owned[at].source;
            count("delete");
        }
        m_owned.erase(m_owned.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void fireAndForget()
    {
        // At most one effect per thread every 10 ms, as a game fires them: the
        // voices run out under the low cap, not under the high one.
        const Clock::time_point now = Clock::now();
        if (now - m_lastEffect < std::chrono::milliseconds(10)) {
            systemOp();
            return;
        }
        m_lastEffect = now;
        const bool ogg = pick(3) == 0;
        const bool alt = !ogg && pick(2) == 0;
        xSoundSource* s = m_system.createSoundSource(name("fx", pick(3), ogg).c_str(), 0, pick(2) == 0);
        ASSERT_NE(s, nullptr);
        const bool opened = pick(2) == 0
            ? static_cast<xALSoundSource*>(s)->openMemory(image(ogg, alt).data(), static_cast<int>(image(ogg, alt).size()))
            : s->open(path(ogg, alt).c_str());
        if (!opened) {
            ADD_FAILURE() << "effect did not open";
            m_system.destorySource(s);
            return;
        }
        s->setAutoDelete(true);
        s->setLoop(1 + pick(2), pick(30));
        count(s->play(1) ? "fire effect" : "fire effect (waits for a voice)");
    }

    std::string playlist()
    {
        std::ostringstream text;
        text << "# thread " << m_index << "\n";
        text << "[MUSIC]\nname=" << name("m", 0, true) << "\nfile=" << m_fx.oggMonoPath << "\nloop=" << 1 + pick(2)
             << "\npauseTime=20\n";
        text << "[MUSIC]\nname=" << name("m", 1, false) << "\nfile=" << m_fx.wavShortPath << "\n";
        text << "[MUSIC]\nname=" << name("m", 2, true) << "\nfile=" << m_fx.oggMonoPath << ".missing\n";
        text << "[MUSIC]\nname=" << name("m", 3, true) << "\nfile=" << m_fx.oggStereoPath << "\n";
        return text.str();
    }

    void sequenceOp()
    {
        if (m_sequence == nullptr) {
            m_sequence = m_system.createMusicSequence();
            ASSERT_NE(m_sequence, nullptr);
            std::istringstream in(playlist());
            m_sequence->loadPlaylist(in);
            m_sequence->setTrackInterval(10);
            m_sequence->play();
            count("sequence create+load+play");
            return;
        }
        switch (pick(10)) {
        case 0: m_sequence->play(); count("sequence play"); break;
        case 1: m_sequence->stop(); count("sequence stop"); break;
        case 2: m_sequence->pause(); count("sequence pause"); break;
        case 3: m_sequence->resume(); count("sequence resume"); break;
        case 4: m_sequence->next(); count("sequence next"); break;
        case 5: m_sequence->previous(); count("sequence previous"); break;
        case 6: {
            std::ostringstream out;
            m_sequence->dump(out);
            count("sequence dump");
            break;
        }
        case 7: {
            std::istringstream in(playlist());
            m_sequence->loadPlaylist(in);
            count("sequence load again");
            break;
        }
        case 8: m_sequence->setLoopMode(pick(2) == 0); count("sequence loop mode"); break;
        default: removeSequence(); count("sequence remove"); break;
        }
    }

    void removeSequence()
    {
        if (m_sequence == nullptr)
            return;
        std::vector<xSoundSource*> tracks;
        {
            SoundLockGuard guard(g_soundLock);
            tracks = static_cast<xALMusicSequence*>(m_sequence)->tracks();
        }
        std::sort(tracks.begin(), tracks.end());
        tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
        // Deleting a sequence takes it out of the system's list by itself.
        if (pick(2) == 0)
            m_system.removeMusicSequence(m_sequence);
        // Registered tracks: the thread's own names, so no other thread has them.
        for (xSoundSource* track : tracks) {
            if (pick(2) == 0)
                m_system.destorySource(track);
            else
                delete track;
        }
        delete m_sequence;
        m_sequence = nullptr;
    }

    void systemOp()
    {
        switch (pick(8)) {
        case 0: m_system.setFXVolume(pick(151)); count("setFXVolume"); break;
        case 1: m_system.setMusicVolume(pick(151)); count("setMusicVolume"); break;
        case 2: m_system.setVolume(50 + pick(101)); count("setVolume"); break;
        case 3: {
            const float nine[9] = {pick(5) - 2.0f, 0, 0, 0, 0, -1, 0, 1, 0};
            m_system.setListener(nine);
            count("setListener");
            break;
        }
        case 4: {
            std::ostringstream out;
            m_system.dump(out);
            count("dump");
            break;
        }
        case 5: {
            // Another thread's names: looking is harmless, the owner decides.
            std::vector<xSoundSource*> found;
            const int other = pick(kWorkers);
            m_system.findSoundSources(("t" + std::to_string(other) + "-s0.ogg").c_str(), found);
            count("find (another thread's name)");
            break;
        }
        case 6: m_system.getNumOfMixerChannel(); m_system.getBackgroundMusic(); count("getters"); break;
        default: m_system.getFXVolume(); m_system.getMusicVolume(); m_system.getVolume(); count("getters"); break;
        }
    }

    void lockedBatch()
    {
        m_system.lock();
        const int n = 2 + pick(4);
        for (int i = 0; i < n; ++i)
            oneOp(true);
        // The listener block is read under the lock, as a host must.
        const float* listener = m_system.getListener();
        EXPECT_TRUE(std::isfinite(listener[0]) && std::isfinite(listener[8]));
        m_system.unlock();
        count("lock/unlock batch");
    }

    int m_index;
    xALSoundSystem& m_system;
    const coretest::Fixtures& m_fx;
    std::mt19937 m_rng;
    std::vector<Owned> m_owned;
    xMusicSequence* m_sequence = nullptr;
    Clock::time_point m_lastEffect;
    OpCounts m_counts;
};

// Suspends and resumes the update thread, churns the background music and
// asks for the thread again.
class Controller {
public:
    Controller(xALSoundSystem& system, const coretest::Fixtures& fixtures) : m_system(system), m_fx(fixtures) {}

    void run(const std::atomic<bool>& stop)
    {
        while (!stop.load(std::memory_order_relaxed)) {
            switch (pick(6)) {
            case 0:
                EXPECT_TRUE(m_system.suspendThread());
                if (pick(2) == 0) {
                    EXPECT_TRUE(m_system.suspendThread());  // nested
                    EXPECT_TRUE(m_system.resumeThread());
                }
                sleepMs(pick(3));
                EXPECT_TRUE(m_system.resumeThread());
                ++m_counts["suspend/resume"];
                break;
            case 1:
                // Suspending while holding the lock must not wait for a tick.
                m_system.lock();
                EXPECT_TRUE(m_system.suspendThread());
                m_system.unlock();
                sleepMs(1);
                EXPECT_TRUE(m_system.resumeThread());
                ++m_counts["suspend inside lock/resume"];
                break;
            case 2:
                EXPECT_TRUE(m_system.startThread());
                ++m_counts["startThread (already running)"];
                break;
            default:
                backgroundMusic();
                break;
            }
            sleepMs(1);
        }
        dropMusic();
    }

    const OpCounts& counts() const { return m_counts; }

private:
    static void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    void backgroundMusic()
    {
        if (m_music == nullptr) {
            m_music = m_system.createBackgroundMusic("ctl-bg.ogg", SOURCE_MUSIC);
            ASSERT_NE(m_music, nullptr);
            static_cast<xALSoundSource*>(m_music)->openMemory(m_fx.oggStereo.data(), static_cast<int>(m_fx.oggStereo.size()));
            m_music->setLoop(-1, 0);
            m_music->play(1);
            ++m_counts["background music create+play"];
            return;
        }
        switch (pick(4)) {
        case 0: dropMusic(); ++m_counts["background music destroy"]; break;
        case 1: m_system.setBackgroundMusic(m_music); ++m_counts["background music set again"]; break;
        case 2: m_music->pause(); m_music->resume(); ++m_counts["background music pause/resume"]; break;
        default: m_music->play(1); ++m_counts["background music replay"]; break;
        }
    }

    void dropMusic()
    {
        if (m_music != nullptr && pick(2) == 0)
            m_system.destorySource(m_music);
        else
            delete m_music;  // playing on the music voice, or not
        m_music = nullptr;
    }

    xALSoundSystem& m_system;
    const coretest::Fixtures& m_fx;
    std::mt19937 m_rng{0xc0ffee};
    xSoundSource* m_music = nullptr;
    OpCounts m_counts;
};

class Stress : public ::testing::TestWithParam<int> {};

TEST_P(Stress, HostThreadsAgainstTheUpdateThread)
{
    const int voiceCap = GetParam();
    vstest::useNullOutput(voiceCap);
    const coretest::Fixtures fixtures;
    const vstest::AlCounts before = vstest::alCounts();
    auto system = std::make_unique<xALSoundSystem>(true);
    ASSERT_TRUE(system->hasUpdateThread());

    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.push_back(std::make_unique<Worker>(i, *system, fixtures));
    Controller controller(*system, fixtures);

    std::atomic<bool> stop{false};
    Gate idle;
    std::vector<std::thread> threads;
    for (auto& worker : workers) {
        threads.emplace_back([&, w = worker.get()] {
            w->run(stop);
            w->cleanUp();
            idle.arrive();
        });
    }
    threads.emplace_back([&] {
        controller.run(stop);
        idle.arrive();
    });

    const double seconds = coretest::secondsFromEnv("VELTOSOUND_STRESS_SECONDS", 3.0);
    const unsigned long ticksBefore = system->threadTicks();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    idle.waitFor(kWorkers + 1);
    EXPECT_GT(system->threadTicks(), ticksBefore) << "the update thread never ticked";

    OpCounts total = controller.counts();
    for (auto& worker : workers)
        for (const auto& entry : worker->counts())
            total[entry.first] += entry.second;
    long ops = 0;
    std::ostringstream summary;
    for (const auto& entry : total) {
        ops += entry.second;
        summary << "  " << entry.first << ": " << entry.second << "\n";
    }
    std::cout << kWorkers << " workers + 1 controller, " << seconds << " s, " << voiceCap << " voices: " << ops
              << " operations\n" << summary.str();
    RecordProperty("operations", static_cast<int>(ops));

    // Only fired effects are left, playing out or waiting for a voice; each is
    // in one list, and OpenAL holds exactly their voices and buffers plus the
    // voice set aside for the music.
    {
        SoundLockGuard guard(g_soundLock);
        const coretest::ListReport report = coretest::checkLists(*system);
        EXPECT_EQ(report.violations, "");
        for (xSoundSource* s : report.listed)
            EXPECT_NE(std::string(s->name()).find("-fx"), std::string::npos) << s->name() << " outlived its owner";
        const vstest::AlCounts now = vstest::alCounts();
        EXPECT_EQ(now.liveSources - before.liveSources, report.voiced + 1);
        EXPECT_EQ(now.liveBuffers - before.liveBuffers, report.buffers);
    }

    // Nothing is stuck: the effects that hold a voice play out and are
    // deleted, and each voice they free restarts a waiting one.
    auto playingNow = [&] {
        SoundLockGuard guard(g_soundLock);
        std::set<xSoundSource*> now(system->streamedPlaying().begin(), system->streamedPlaying().end());
        now.insert(system->staticPlaying().begin(), system->staticPlaying().end());
        return now;
    };
    auto waitingNow = [&] {
        SoundLockGuard guard(g_soundLock);
        return system->waitingQueue().size();
    };
    const std::set<xSoundSource*> playingAtStop = playingNow();
    const std::size_t waitingAtStop = waitingNow();
    auto allLeft = [&] {
        const std::set<xSoundSource*> now = playingNow();
        return std::none_of(playingAtStop.begin(), playingAtStop.end(), [&](xSoundSource* s) { return now.count(s) != 0; });
    };
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (!allLeft() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(allLeft()) << "effects still playing long after their run should have ended";
    EXPECT_LE(waitingNow(), waitingAtStop - std::min(waitingAtStop, playingAtStop.size()))
        << "freed voices did not restart waiting effects";

    // Waiting effects are the host's: destroy them. What still plays ends by
    // itself, and then only the music voice is left.
    {
        SoundLockGuard guard(g_soundLock);
        const std::vector<xSoundSource*> waiting = system->waitingQueue();
        for (xSoundSource* s : waiting)
            system->destorySource(s);
    }
    deadline = Clock::now() + std::chrono::seconds(5);
    while (!playingNow().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(playingNow().empty());
    EXPECT_EQ(vstest::alCounts().liveSources - before.liveSources, 1u);

    // The library still works: a new effect gets a voice, plays out and is
    // deleted.
    xSoundSource* last = system->createSoundSource("after.wav", 0, true);
    ASSERT_TRUE(static_cast<xALSoundSource*>(last)->openMemory(fixtures.wavShort.data(), static_cast<int>(fixtures.wavShort.size())));
    last->setAutoDelete(true);
    EXPECT_TRUE(last->play(1)) << "no voice free after the stress";
    deadline = Clock::now() + std::chrono::seconds(5);
    while (!playingNow().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(playingNow().empty());
    EXPECT_EQ(vstest::alCounts().liveSources - before.liveSources, 1u);

    // Destroyed while the host threads are alive and idle; then they leave.
    system.reset();
    idle.open();
    for (std::thread& t : threads)
        t.join();
    const vstest::AlCounts after = vstest::alCounts();
    EXPECT_EQ(after.liveSources, before.liveSources);
    EXPECT_EQ(after.liveBuffers, before.liveBuffers);
}

INSTANTIATE_TEST_SUITE_P(Voices, Stress, ::testing::Values(256, 6),
                         [](const ::testing::TestParamInfo<int>& info) { return "cap" + std::to_string(info.param); });

} // namespace
