// The sound system's life: construction in both thread modes, the update
// thread's rhythm and elapsed times, thread controls, shutdown, several systems
// in one process, and a machine without an audio device.
#include "support/AlConfig.h"
#include "busy_hosts.h"

#include "music/ALMusicSequence.h"
#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

using namespace VeltoFX::VeltoSound;
using Clock = std::chrono::steady_clock;

namespace {

// Counts its ticks. Made the background music, it is advanced by every tick of
// the system and never retired, so it sees the system's rhythm directly.
class TickCounter final : public xALSoundStream {
public:
    explicit TickCounter(xALSoundSystem* system) : xALSoundStream(system) {}
    bool update(int elapsedMs) override
    {
        ticks.fetch_add(1);
        elapsedTotal.fetch_add(elapsedMs);
        int seen = maxElapsed.load();
        while (elapsedMs > seen && !maxElapsed.compare_exchange_weak(seen, elapsedMs)) {
        }
        const long long now = nowUs();
        const long long gap = now - lastTickUs.exchange(now);
        long long widest = maxGapUs.load();
        while (gap > widest && !maxGapUs.compare_exchange_weak(widest, gap)) {
        }
        return true;
    }
    bool open(const char*) override { return false; }
    bool openReader(xStreamReader*) override { return false; }
    bool close() override { return true; }
    bool openMemory(const void*, int) override { return false; }
    bool startSound(bool) override { return false; }
    Progress advance() override { return {}; }
    bool voiceHasPlayedEverything() override { return false; }

    std::atomic<int> ticks{0};
    std::atomic<long> elapsedTotal{0};
    std::atomic<int> maxElapsed{0};
    // The longest wall-clock time between two ticks since resetGaps.
    std::atomic<long long> lastTickUs{nowUs()};
    std::atomic<long long> maxGapUs{0};
    void resetGaps()
    {
        lastTickUs = nowUs();
        maxGapUs = 0;
    }
    static long long nowUs()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    }
};

// The system goes first (members die in reverse order), so that its thread
// never ticks a deleted counter.
struct Counted {
    std::unique_ptr<TickCounter> counter;
    std::unique_ptr<xALSoundSystem> system;
};

Counted countedSystem(bool multiThread)
{
    Counted c;
    c.system = std::make_unique<xALSoundSystem>(multiThread);
    c.counter = std::make_unique<TickCounter>(c.system.get());
    EXPECT_TRUE(c.system->setBackgroundMusic(c.counter.get()));
    return c;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int threadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Runs f on another thread and fails the test if it has not returned in time,
// so that a deadlock shows as a failure instead of a hung test run.
template <typename F>
void finishesWithin(int seconds, F f)
{
    auto done = std::async(std::launch::async, f);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(seconds)), std::future_status::ready) << "deadlock";
    done.get();
}

} // namespace

TEST(SoundSystemLifecycle, NewSystemHasDefaultsAndOneReservedVoice)
{
    vstest::useNullOutput();
    xALSoundSystem system(false);
    EXPECT_FALSE(system.hasUpdateThread());
    EXPECT_EQ(system.getFXVolume(), 60);
    EXPECT_EQ(system.getMusicVolume(), 60);
    EXPECT_EQ(system.getVolume(), 100);
    EXPECT_EQ(system.getNumOfMixerChannel(), 24);
    EXPECT_TRUE(alIsSource(system.musicALSource()));
    EXPECT_EQ(system.getBackgroundMusic(), nullptr);
    // OpenAL's default listener: at the origin, looking down -z, up +y.
    const float expected[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
    const float* listener = system.getListener();
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(listener[i], expected[i]) << "float " << i;
}

TEST(SoundSystemLifecycle, SingleThreadSystemNeverTicksByItself)
{
    vstest::useNullOutput();
    Counted c = countedSystem(false);
    sleepMs(150);
    EXPECT_EQ(c.counter->ticks.load(), 0);
    EXPECT_FALSE(c.system->suspendThread());
    EXPECT_FALSE(c.system->resumeThread());
    c.system->update(20);
    EXPECT_EQ(c.counter->ticks.load(), 1);
    EXPECT_EQ(c.counter->elapsedTotal.load(), 20);
}

TEST(SoundSystemLifecycle, UpdateThreadTicksAboutEvery20msAndLosesNoTime)
{
    vstest::useNullOutput();
    Counted c = countedSystem(true);
    ASSERT_TRUE(c.system->hasUpdateThread());
    const int ticks0 = c.counter->ticks.load();
    const long elapsed0 = c.counter->elapsedTotal.load();
    const auto t0 = Clock::now();
    sleepMs(1000);
    const int ticks = c.counter->ticks.load() - ticks0;
    const long elapsed = c.counter->elapsedTotal.load() - elapsed0;
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // 20 ms sleep plus the tick: about 45 a second; a loaded machine gives fewer.
    EXPECT_GE(ticks, 15);
    EXPECT_LE(ticks, 55);
    // Every millisecond reaches some tick: the sum follows the wall clock.
    EXPECT_NEAR(static_cast<double>(elapsed), wall, 120.0);
}

// Four host threads that play and stop streams every millisecond keep taking
// the lock; the library's thread must still get it for every tick, so that
// passes, pauses and the look at the device keep their time.
TEST(SoundSystemLifecycle, TicksKeepTheirPaceWhileHostThreadsKeepTakingTheLock)
{
    vstest::useNullOutput();
    Counted c = countedSystem(true);
    vskit::WavSpec sketch;
    sketch.seconds = 0.2;
    const vskit::Bytes image = vskit::makeWav(sketch);
    auto* effect = static_cast<xALSoundSource*>(c.system->createSoundSource("paced.wav", 0, true));
    ASSERT_TRUE(effect->openMemory(image.data(), static_cast<int>(image.size())));
    effect->setLoop(3, 200);

    coretest::BusyHosts busy(c.system.get(), 4);
    sleepMs(200);
    c.counter->resetGaps();
    const int ticks0 = c.counter->ticks.load();
    const auto t0 = Clock::now();
    ASSERT_TRUE(effect->play(1));
    // Three passes of 0.2 s and two pauses of 0.2 s: 1.0 s, and as much as a
    // tick more per pass end and per pause end, which round to the tick.
    while (effect->state() != SOUND_FINISHED && Clock::now() - t0 < std::chrono::seconds(5))
        sleepMs(2);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const int ticks = c.counter->ticks.load() - ticks0;
    const double widestGapMs = c.counter->maxGapUs.load() / 1000.0;
    busy.stop();
    std::printf("busy hosts: %ld calls; the run took %.3f s; %d ticks, at most %.1f ms apart\n", busy.calls(),
                took, ticks, widestGapMs);
    EXPECT_EQ(effect->state(), SOUND_FINISHED);
    EXPECT_GT(took, 0.95);
    EXPECT_LT(took, 1.3);
    // About 45 a second when idle; generous for a loaded machine.
    EXPECT_GE(ticks, static_cast<int>(took * 15));
    EXPECT_LT(widestGapMs, 150.0);
}

TEST(SoundSystemLifecycle, StartThreadTwiceMakesOneThread)
{
    vstest::useNullOutput();
    Counted c = countedSystem(false);
    const int before = threadCount();
    EXPECT_TRUE(c.system->startThread());
    const int withOne = threadCount();
    EXPECT_TRUE(c.system->startThread());
    EXPECT_EQ(threadCount(), withOne);
    EXPECT_EQ(withOne, before + 1);
    sleepMs(200);
    EXPECT_GT(c.counter->ticks.load(), 0);
}

TEST(SoundSystemLifecycle, SuspensionsNestAndStopTicksUntilMatched)
{
    vstest::useNullOutput();
    Counted c = countedSystem(true);
    EXPECT_TRUE(c.system->resumeThread());  // without a suspension: harmless
    EXPECT_TRUE(c.system->suspendThread());
    EXPECT_TRUE(c.system->suspendThread());
    const int frozen = c.counter->ticks.load();
    sleepMs(200);
    EXPECT_EQ(c.counter->ticks.load(), frozen) << "ticked while suspended";
    EXPECT_TRUE(c.system->resumeThread());
    sleepMs(200);
    EXPECT_EQ(c.counter->ticks.load(), frozen) << "one resume undid two suspensions";
    c.counter->maxElapsed = 0;
    EXPECT_TRUE(c.system->resumeThread());
    sleepMs(200);
    EXPECT_GT(c.counter->ticks.load(), frozen);
    // The suspended time is not lost: the first tick after it carries it.
    EXPECT_GE(c.counter->maxElapsed.load(), 300);
}

TEST(SoundSystemLifecycle, SuspendFromAnotherThreadWhileTheHostHoldsTheLock)
{
    vstest::useNullOutput();
    Counted c = countedSystem(true);
    finishesWithin(5, [&] {
        c.system->lock();
        std::thread other([&] { EXPECT_TRUE(c.system->suspendThread()); });
        other.join();
        c.system->unlock();
    });
    const int frozen = c.counter->ticks.load();
    sleepMs(150);
    EXPECT_EQ(c.counter->ticks.load(), frozen);
    c.system->resumeThread();
}

TEST(SoundSystemLifecycle, ShutdownThenStartThreadRunsAgain)
{
    vstest::useNullOutput();
    Counted c = countedSystem(true);
    xSoundSource* registered = c.system->createSoundSource("a.wav", 0, true);
    ASSERT_NE(registered, nullptr);
    ASSERT_EQ(c.system->stoppedQueue().size(), 1u);

    c.system->shutdown();
    EXPECT_FALSE(c.system->hasUpdateThread());
    EXPECT_TRUE(c.system->stoppedQueue().empty());  // deleted with the shutdown
    const int after = c.counter->ticks.load();
    sleepMs(100);
    EXPECT_EQ(c.counter->ticks.load(), after);

    EXPECT_TRUE(c.system->startThread());
    sleepMs(200);
    EXPECT_GT(c.counter->ticks.load(), after);
    EXPECT_EQ(c.system->getBackgroundMusic(), c.counter.get());  // the host's, untouched
}

TEST(SoundSystemLifecycle, ShutdownLeavesNoSequenceHoldingADeletedTrack)
{
    vstest::useNullOutput();
    xALSoundSystem system(false);
    xMusicSequence* sequence = system.createMusicSequence();
    xSoundSource* track = system.createSoundSource("track.wav", 3, true);
    ASSERT_NE(track, nullptr);
    sequence->addSource(track);
    sequence->addSource(track);
    sequence->play();
    system.shutdown();
    EXPECT_TRUE(static_cast<xALMusicSequence*>(sequence)->tracks().empty());
    system.update(20);  // the sequence must not touch the deleted track
    system.update(20);
    system.removeMusicSequence(sequence);
    delete sequence;
}

TEST(SoundSystemLifecycle, ShutdownAndDestructionNeverDeadlockUnderTheHostsLock)
{
    vstest::useNullOutput();
    finishesWithin(10, [] {
        auto* system = new xALSoundSystem(true);
        system->lock();
        system->lock();
        system->shutdown();
        EXPECT_FALSE(system->hasUpdateThread());
        EXPECT_TRUE(system->startThread());
        delete system;  // the lock is process-wide and outlives the system
        g_soundLock.unlock();
        g_soundLock.unlock();
    });
}

TEST(SoundSystemLifecycle, DestroyWhileAnotherThreadHoldsTheLockBriefly)
{
    vstest::useNullOutput();
    finishesWithin(10, [] {
        auto* system = new xALSoundSystem(true);
        std::thread holder([] {
            SoundLockGuard guard(g_soundLock);
            sleepMs(100);
        });
        sleepMs(10);
        delete system;
        holder.join();
    });
}

TEST(SoundSystemLifecycle, TwoSystemsShareTheDeviceAndTheLastClosesIt)
{
    vstest::useNullOutput();
    auto first = std::make_unique<xALSoundSystem>(true);
    auto second = std::make_unique<xALSoundSystem>(true);
    ASSERT_NE(alcGetCurrentContext(), nullptr);
    EXPECT_TRUE(alIsSource(first->musicALSource()));
    EXPECT_TRUE(alIsSource(second->musicALSource()));
    EXPECT_NE(first->musicALSource(), second->musicALSource());

    // One lock for both: holding it through one keeps the other's thread out.
    TickCounter counter(second.get());
    ASSERT_TRUE(second->setBackgroundMusic(&counter));
    sleepMs(100);
    first->lock();
    const int frozen = counter.ticks.load();
    sleepMs(150);
    EXPECT_EQ(counter.ticks.load(), frozen);
    first->unlock();

    first.reset();
    ASSERT_NE(alcGetCurrentContext(), nullptr) << "the first system closed the second one's device";
    sleepMs(100);
    EXPECT_GT(counter.ticks.load(), frozen);
    ALuint voice = 0;
    alGenSources(1, &voice);
    EXPECT_TRUE(alIsSource(voice));
    alDeleteSources(1, &voice);

    second.reset();
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

TEST(SoundSystemLifecycle, WithoutAnAudioDeviceEverythingFailsQuietly)
{
    // A configuration naming no usable backend: no device can be opened.
    const std::string conf = vstest::tempPath(".alsoftrc");
    std::ofstream(conf) << "[general]\ndrivers = nosuchbackend\n";
    setenv("ALSOFT_CONF", conf.c_str(), 1);

    xALSoundSystem system(true);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_EQ(system.getVolume(), 100);
    xSoundSource* source = system.createSoundSource("boom.wav", 0, true);
    ASSERT_NE(source, nullptr);
    EXPECT_FALSE(source->open("/nonexistent.wav"));
    EXPECT_FALSE(source->play(1));  // nothing opened: refused, it does not wait
    EXPECT_TRUE(system.waitingQueue().empty());
    system.setVolume(50);
    system.setFXVolume(30);
    const float listener[9] = {1, 2, 3, 0, 0, -1, 0, 1, 0};
    system.setListener(listener);
    system.update(20);
    EXPECT_EQ(system.getListener()[2], 3.0f);
    system.destorySource(source);
    EXPECT_TRUE(system.waitingQueue().empty());
}
