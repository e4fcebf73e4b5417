// Small helpers shared by the sound-effect tests of the static core: a ticker
// that drives a single-thread system in real time, a peek at a source's voice,
// and WAV fixtures written to temp files.
#ifndef VSTEST_EFFECT_HELPERS_H
#define VSTEST_EFFECT_HELPERS_H

#include "support/AlConfig.h"
#include "support/SoundFixtures.h"

#include "system/ALSoundSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace fxtest {

using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xSoundFXSystem;
using VeltoFX::VeltoSound::xSoundSource;

// The OpenAL source a source holds (m_source), read without widening the
// library's interface: a pointer to a protected member formed in a derived
// class may be applied to any object of the base.
struct VoicePeek : xALSoundSource {
    static unsigned int of(xSoundSource* source)
    {
        return static_cast<xALSoundSource*>(source)->*(&VoicePeek::m_source);
    }
};

inline unsigned int voiceOf(xSoundSource* source)
{
    return VoicePeek::of(source);
}

// Drives a single-thread system about every 20 ms with the whole milliseconds
// measured since the previous tick (the remainder carries over, so no time is
// lost), the way a host's main loop does.
class Ticker {
public:
    using Clock = std::chrono::steady_clock;

    explicit Ticker(xSoundFXSystem* system) : m_system(system), m_last(Clock::now()) {}

    // Forgets the time since the last tick (after a slow set-up step).
    void restart()
    {
        m_last = Clock::now();
        m_carryUs = 0;
    }

    // Sleeps about 20 ms, then runs one tick; returns the milliseconds given.
    int tick()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    xSoundFXSystem* m_system;
    Clock::time_point m_last;
    long long m_carryUs = 0;
};

// A mono 16-bit tone of the given frequency and length in a temp WAV file.
inline std::string toneFile(double frequency, double seconds, double amplitude = 0.25)
{
    vstest::WavSpec spec;
    spec.frequencies = {frequency};
    spec.seconds = seconds;
    spec.amplitude = amplitude;
    const std::string path = vstest::tempPath(".wav");
    EXPECT_TRUE(vstest::writeFile(path, vstest::makeWav(spec))) << path;
    return path;
}

inline vstest::Bytes toneImage(double frequency, double seconds, double amplitude = 0.25)
{
    vstest::WavSpec spec;
    spec.frequencies = {frequency};
    spec.seconds = seconds;
    spec.amplitude = amplitude;
    return vstest::makeWav(spec);
}

} // namespace fxtest

#endif
