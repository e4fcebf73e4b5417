// What every test of the library's internals may need (namespace coretest, as
// the other helper headers here): a look at the voice a source holds, waiting
// out the fades, a configurable host reader over bytes, a ticker that drives a
// single-thread system in real time the way a host's main loop does, and a
// fixture with one such system per test.
#ifndef CORETEST_CORE_TEST_HELPERS_H
#define CORETEST_CORE_TEST_HELPERS_H

#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"

#include <VeltoSound/VeltoSound.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace coretest {

// The OpenAL source a source holds (its voice), 0 when none.
inline unsigned int voiceOf(VeltoFX::VeltoSound::xSoundSource* source)
{
    return static_cast<VeltoFX::VeltoSound::xALSoundStream*>(source)->voice();
}

// Waits until every voice a heard source gave up has played its fade-out and
// been deleted with its buffers, as the next tick does once the ramp is over.
inline void letFadesPlayOut(VeltoFX::VeltoSound::xALSoundSystem& system)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(system.fadeMs() + 5));
    system.update(0);
}

// A host's reader over a copy of some bytes, starting at position start,
// honest about its end unless told otherwise, and made to fail the ways
// readers do by its public fields:
//   failing     while set, every read delivers nothing (a broken device);
//   failAfter   >= 0: once that many bytes are delivered it goes bad: reads
//               deliver nothing, tell fails and seeks do nothing, as a file
//               reader does after an input error (breakNow: from now on);
//   claimedEnd  when set, its end for a seek from the end, whatever it
//               holds (even before its start); seeks are then held only at 0;
//   tellFails   tell always fails;
//   readExtra   a read that delivers something claims this many bytes more.
class BytesReader final : public xStreamReader {
public:
    explicit BytesReader(vskit::Bytes bytes, int start = 0) : m_bytes(std::move(bytes)), m_pos(start) {}

    unsigned int read(void* dst, unsigned int count) override
    {
        if (failing || broken())
            return 0;
        long long n = std::min<long long>(count, size() - m_pos);
        if (failAfter >= 0)
            n = std::min(n, failAfter - m_delivered);
        if (n <= 0)
            return 0;
        std::memcpy(dst, m_bytes.data() + m_pos, static_cast<std::size_t>(n));
        m_pos += n;
        m_delivered += n;
        return static_cast<unsigned int>(n) + readExtra;
    }
    int seek(int offset, int origin) override
    {
        if (broken() || origin < 0 || origin > 2)
            return 0;
        const long long base = origin == 0 ? 0 : origin == 1 ? m_pos : claimedEnd.value_or(size());
        m_pos = std::max<long long>(0, base + offset);
        if (!claimedEnd)
            m_pos = std::min(m_pos, size());
        return 0;
    }
    int tell() override
    {
        return broken() || tellFails ? -1 : static_cast<int>(std::min<long long>(m_pos, INT_MAX));
    }
    int close() override
    {
        ++closes;
        return 0;
    }
    void breakNow() { failAfter = m_delivered; }
    // Bytes delivered so far.
    long long delivered() const { return m_delivered; }

    bool failing = false;
    long long failAfter = -1;
    std::optional<long long> claimedEnd;
    bool tellFails = false;
    unsigned int readExtra = 0;
    int closes = 0;

private:
    bool broken() const { return failAfter >= 0 && m_delivered >= failAfter; }
    long long size() const { return static_cast<long long>(m_bytes.size()); }

    vskit::Bytes m_bytes;
    long long m_pos;
    long long m_delivered = 0;
};

// Drives a single-thread system about every 20 ms with the whole milliseconds
// measured since the previous tick (the remainder carries over, so no time is
// lost).
class Ticker {
public:
    using Clock = std::chrono::steady_clock;

    explicit Ticker(VeltoFX::VeltoSound::xSoundFXSystem* system) : m_system(system), m_last(Clock::now()) {}

    // Forgets the time since the last tick (after a slow set-up step).
    void restart()
    {
        m_last = Clock::now();
        m_carryUs = 0;
    }

    // Sleeps, then runs one tick; returns the milliseconds given.
    int tick(int sleepMs = 20)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        const Clock::time_point now = Clock::now();
        m_carryUs += std::chrono::duration_cast<std::chrono::microseconds>(now - m_last).count();
        m_last = now;
        const int elapsed = static_cast<int>(m_carryUs / 1000);
        m_carryUs -= static_cast<long long>(elapsed) * 1000;
        m_system->update(elapsed);
        return elapsed;
    }

    // Ticks for about ms milliseconds.
    void runFor(int ms)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end)
            tick();
    }

    // Ticks until done() holds (checked after every tick) or timeoutMs have
    // passed; true when done() held.
    template <typename Done>
    bool runUntil(Done done, int timeoutMs)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            tick();
            if (done())
                return true;
        }
        return false;
    }

private:
    VeltoFX::VeltoSound::xSoundFXSystem* m_system;
    Clock::time_point m_last;
    long long m_carryUs = 0;
};

// One single-thread system per test, rendering to a WAV file when the test
// asks for it before start(), on the null backend otherwise. OpenAL reads its
// configuration once per process, so it is written before the system opens
// the device.
class SystemTest : public ::testing::Test {
protected:
    // The system goes before anything a derived test keeps for its sources
    // (images a stream reads from).
    void TearDown() override
    {
        m_ticker.reset();
        m_system.reset();
    }
    void useWave(const std::string& channels = "stereo") { m_out = vstest::useWaveOutput(0, channels); }
    void start(int sources = 0)
    {
        if (m_out.empty())
            vstest::useNullOutput(sources);
        m_system = std::make_unique<VeltoFX::VeltoSound::xALSoundSystem>(false);
        m_ticker = std::make_unique<Ticker>(m_system.get());
    }
    // Ticks until the source has finished its run; false on a timeout.
    bool playToTheEnd(VeltoFX::VeltoSound::xSoundSource* source, int timeoutMs = 4000)
    {
        return m_ticker->runUntil([&] { return source->state() == VeltoFX::VeltoSound::SOUND_FINISHED; }, timeoutMs);
    }
    // Destroys the system, which closes the device and finalises the file.
    vskit::WaveFile heard()
    {
        m_ticker.reset();
        m_system.reset();
        vskit::WaveFile wave = vskit::readWave(m_out);
        EXPECT_TRUE(wave.ok()) << wave.error;
        return wave;
    }

    std::string m_out;
    std::unique_ptr<VeltoFX::VeltoSound::xALSoundSystem> m_system;
    std::unique_ptr<Ticker> m_ticker;
};

} // namespace coretest

#endif
