// Passes with a pause between them: heard through the wave backend, each
// pause lasts its own length, not the ticks' count of it, for a WAV and for a
// stream alike, while the state reads stopped in it as it always has; and a
// long pause costs no buffer of its length.
#include "support/AlAccounting.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "source/ALSoundStream.h"
#include "system/ALSoundSystem.h"

#include "core_test_helpers.h"
#include "stream_formats.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

// The largest upload the library has made, through the stand-in below.
ALsizei& largestUpload()
{
    static ALsizei largest = 0;
    return largest;
}

} // namespace

// Stands in front of OpenAL's alBufferData (the test executable exports its
// symbols), records the size and forwards the call.
extern "C" __attribute__((visibility("default"))) void AL_APIENTRY alBufferData(ALuint buffer, ALenum format,
                                                                               const ALvoid* data, ALsizei size,
                                                                               ALsizei frequency)
{
    using Fn = void(AL_APIENTRY*)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "alBufferData"));
    if (real == nullptr)
        std::abort();
    largestUpload() = std::max(largestUpload(), size);
    real(buffer, format, data, size, frequency);
}

namespace {

constexpr double kPassSeconds = 0.2;

struct PauseCase {
    std::string name;
    const char* source;  // the name decides WAV or a stream
    int pauseMs;
    const coretest::StreamFormatInfo* stream = nullptr;  // null: a WAV
};

std::ostream& operator<<(std::ostream& out, const PauseCase& c)
{
    return out << c.name;
}

const coretest::StreamFormatInfo& flacFormat()
{
    static const coretest::StreamFormatInfo flac{coretest::StreamFormat::Flac, "Flac", "a.flac"};
    return flac;
}

// A 440 Hz tone that starts and ends at full level, so that its edges (and
// the silence between passes) are exact to a sample.
vskit::Bytes toneImage(const coretest::StreamFormatInfo* stream)
{
    vskit::ToneSpec tones;
    tones.frequencies = {440};
    tones.seconds = kPassSeconds;
    if (stream != nullptr)
        return coretest::streamImage(stream->format, tones);
    vskit::WavSpec desc;
    desc.frequencies = tones.frequencies;
    desc.seconds = tones.seconds;
    return vskit::makeWav(desc);
}

class PausedPasses : public coretest::SystemTest, public ::testing::WithParamInterface<PauseCase> {};

// setLoop(3, pause): three passes, and between them two silences of the
// pause's length within 5 ms, at the ticks' pace of a game (20 ms), also for
// a pause shorter than a tick; stopped in each pause, playing in each pass.
TEST_P(PausedPasses, EachPauseLastsItsLength)
{
    const PauseCase& c = GetParam();
    useWave();
    start();
    const vskit::Bytes image = toneImage(c.stream);
    const std::string path = vstest::tempPath(c.stream != nullptr ? std::strrchr(c.source, '.') : ".wav");
    ASSERT_TRUE(vskit::writeFile(path, image));
    xSoundSource* s = m_system->createSoundSource(c.source, SOURCE_MUSIC, true);
    ASSERT_NE(s, nullptr);
    s->setVolume(100);
    ASSERT_TRUE(s->open(path.c_str()));
    ASSERT_TRUE(s->setLoop(3, c.pauseMs));
    m_ticker->runFor(100);
    ASSERT_TRUE(s->play(1));
    std::vector<xSoundState> phases;
    ASSERT_TRUE(m_ticker->runUntil(
        [&] {
            const xSoundState st = s->state();
            if (phases.empty() || phases.back() != st)
                phases.push_back(st);
            return st == SOUND_FINISHED;
        },
        3 * 1000 + 3 * c.pauseMs));
    // The last pass may read stopped for the moment before the tick that
    // ends the run. A pause shorter than a tick may fall between two.
    if (phases.size() >= 2 && phases[phases.size() - 2] == SOUND_STOPPED)
        phases.erase(phases.end() - 2);
    if (c.pauseMs >= 50) {
        EXPECT_EQ(phases, (std::vector<xSoundState>{SOUND_PLAYING, SOUND_STOPPED, SOUND_PLAYING, SOUND_STOPPED,
                                                     SOUND_PLAYING, SOUND_FINISHED}));
    }
    m_ticker->runFor(100);

    const vskit::WaveFile wave = heard();
    vskit::SegmentOptions options;
    options.window = 0.002;
    options.minGap = 0.004;
    options.threshold = 0.02;
    const std::vector<vskit::Segment> passes = vskit::soundingSegments(wave, options);
    ASSERT_EQ(passes.size(), 3u) << vskit::toString(passes);
    for (const vskit::Segment& pass : passes)
        EXPECT_NEAR(pass.length(), kPassSeconds, 0.015) << vskit::toString(passes);
    for (std::size_t i = 0; i + 1 < passes.size(); ++i) {
        const double silence = vskit::longestSilence(wave, passes[i].end - 0.01, passes[i + 1].start + 0.01);
        EXPECT_NEAR(silence * 1000.0, c.pauseMs, 5.0) << "pause " << i + 1 << ": " << vskit::toString(passes);
    }
}

std::vector<PauseCase> pauseCases()
{
    std::vector<PauseCase> cases;
    for (int ms : {10, 50, 250, 300, 1000}) {
        cases.push_back({"Wav" + std::to_string(ms), "a.wav", ms});
        cases.push_back({"Flac" + std::to_string(ms), "a.flac", ms, &flacFormat()});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(WavAndStream, PausedPasses, ::testing::ValuesIn(pauseCases()),
                         [](const ::testing::TestParamInfo<PauseCase>& info) { return info.param.name; });

// A pause of ten minutes is no buffer of ten minutes: no upload is larger
// than a quarter of a second of silence (a WAV's) or a chunk (a stream's),
// and the pause reads stopped until it is stopped.
class LongPause : public PausedPasses {};

TEST_P(LongPause, CostsNoBufferOfItsLength)
{
    const PauseCase& c = GetParam();
    start();
    const std::string path = vstest::tempPath(c.stream != nullptr ? std::strrchr(c.source, '.') : ".wav");
    ASSERT_TRUE(vskit::writeFile(path, toneImage(c.stream)));
    xSoundSource* s = m_system->createSoundSource(c.source, SOURCE_MUSIC, true);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->open(path.c_str()));
    ASSERT_TRUE(s->setLoop(-1, c.pauseMs));
    ASSERT_TRUE(s->play(1));
    ASSERT_TRUE(m_ticker->runUntil([&] { return s->state() == SOUND_STOPPED; }, 2000));
    m_ticker->runFor(600);
    EXPECT_EQ(s->state(), SOUND_STOPPED);
    // Mono 16-bit at 44.1 kHz: the sound itself is 0.2 s, a chunk 64 KiB.
    const ALsizei quarterSecond = 44100 / 4 * 2;
    EXPECT_LE(largestUpload(), c.stream != nullptr ? 65536 : quarterSecond);
    ASSERT_TRUE(s->stop());
    m_ticker->runFor(100);
    EXPECT_EQ(s->state(), SOUND_STOPPED);
}

INSTANTIATE_TEST_SUITE_P(WavAndStream, LongPause,
                         ::testing::Values(PauseCase{"Wav", "a.wav", 600000},
                                           PauseCase{"Flac", "a.flac", 600000, &flacFormat()}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) { return info.param.name; });

// ---- what a host may do in the pause --------------------------------------------

enum class InPause { PauseAndResume, Stop, Play, Seek };

struct CallCase {
    std::string name;
    const char* source;
    InPause call;
    const coretest::StreamFormatInfo* stream = nullptr;
};

std::ostream& operator<<(std::ostream& out, const CallCase& c)
{
    return out << c.name;
}

class CallsInThePause : public coretest::SystemTest, public ::testing::WithParamInterface<CallCase> {};

// setLoop(2, 1000) on 0.2 s, and 0.3 s into the pause: a pause holds the
// silence and resume lets the rest of it run (0.3 s held); a stop ends the
// run there; a play starts the sound at once: a stream starts a new run
// (its pause exact again), a WAV is heard once while its pause runs on, and
// when that is over its passes start again; a seek leaves the next pass to
// start at its start: as they always did.
TEST_P(CallsInThePause, BehaveAsTheyAlwaysHave)
{
    const CallCase& c = GetParam();
    useWave();
    start();
    const std::string path = vstest::tempPath(c.stream != nullptr ? std::strrchr(c.source, '.') : ".wav");
    ASSERT_TRUE(vskit::writeFile(path, toneImage(c.stream)));
    xSoundSource* s = m_system->createSoundSource(c.source, SOURCE_MUSIC, true);
    ASSERT_NE(s, nullptr);
    s->setVolume(100);
    ASSERT_TRUE(s->open(path.c_str()));
    ASSERT_TRUE(s->setLoop(2, 1000));
    m_ticker->runFor(100);
    ASSERT_TRUE(s->play(1));
    ASSERT_TRUE(m_ticker->runUntil([&] { return s->state() == SOUND_STOPPED; }, 2000));
    m_ticker->runFor(300);
    EXPECT_EQ(s->state(), SOUND_STOPPED);
    switch (c.call) {
    case InPause::PauseAndResume:
        ASSERT_TRUE(s->pause());
        EXPECT_EQ(s->state(), SOUND_PAUSED);
        m_ticker->runFor(300);
        ASSERT_TRUE(s->resume());
        EXPECT_EQ(s->state(), SOUND_STOPPED);
        break;
    case InPause::Stop:
        ASSERT_TRUE(s->stop());
        break;
    case InPause::Play:
        ASSERT_TRUE(s->play(1));
        break;
    case InPause::Seek:
        EXPECT_EQ(s->time_seek(0.1), c.stream != nullptr);  // a WAV has nowhere to seek
        EXPECT_EQ(s->state(), SOUND_STOPPED);
        break;
    }
    if (c.call == InPause::Stop) {
        m_ticker->runFor(1500);
        EXPECT_EQ(s->state(), SOUND_STOPPED);
    } else {
        EXPECT_TRUE(playToTheEnd(s, 4000));
    }
    m_ticker->runFor(100);

    const vskit::WaveFile wave = heard();
    vskit::SegmentOptions options;
    options.window = 0.005;
    options.minGap = 0.02;
    options.threshold = 0.02;
    const std::vector<vskit::Segment> passes = vskit::soundingSegments(wave, options);
    const std::string heardAs = vskit::toString(passes);
    switch (c.call) {
    case InPause::PauseAndResume:
        ASSERT_EQ(passes.size(), 2u) << heardAs;
        EXPECT_NEAR(passes[1].start - passes[0].end, 1.3, 0.06) << heardAs;
        break;
    case InPause::Stop:
        ASSERT_EQ(passes.size(), 1u) << heardAs;
        break;
    case InPause::Seek:
        // The pause runs its length, and the next pass is whole.
        ASSERT_EQ(passes.size(), 2u) << heardAs;
        EXPECT_NEAR(vskit::longestSilence(wave, passes[0].end - 0.01, passes[1].start + 0.01), 1.0, 0.005) << heardAs;
        break;
    case InPause::Play: {
        // A stream: the new run's two passes. A WAV: its play, then the
        // pause's end starts the run's passes over (the play reloaded them).
        ASSERT_EQ(passes.size(), c.stream != nullptr ? 3u : 4u) << heardAs;
        EXPECT_NEAR(passes[1].start - passes[0].end, 0.3, 0.06) << heardAs;
        const std::size_t last = passes.size() - 1;
        if (c.stream == nullptr) {
            EXPECT_NEAR(passes[2].start - passes[0].end, 1.0, 0.06) << heardAs;  // counted, to the tick
        }
        EXPECT_NEAR(vskit::longestSilence(wave, passes[last - 1].end - 0.01, passes[last].start + 0.01), 1.0, 0.005)
            << heardAs;
        break;
    }
    }
    for (const vskit::Segment& pass : passes)
        EXPECT_NEAR(pass.length(), kPassSeconds, 0.015) << heardAs;
}

std::vector<CallCase> callCases()
{
    std::vector<CallCase> cases;
    const std::pair<const char*, InPause> calls[] = {
        {"PauseAndResume", InPause::PauseAndResume}, {"Stop", InPause::Stop}, {"Play", InPause::Play},
        {"Seek", InPause::Seek}};
    for (const auto& [name, call] : calls) {
        cases.push_back({std::string("Wav") + name, "a.wav", call});
        cases.push_back({std::string("Flac") + name, "a.flac", call, &flacFormat()});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(WavAndStream, CallsInThePause, ::testing::ValuesIn(callCases()),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return info.param.name; });

} // namespace
