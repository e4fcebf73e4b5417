// The static WAV source: loading from a file, a memory image and a reader,
// what a run of passes sounds like through the wave backend, pause and resume,
// close while playing, and bad input of every kind.
#include "internal/effect_helpers.h"

#include "support/AlAccounting.h"
#include "support/WaveAnalysis.h"

#include "source/WavStaticSource.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace VeltoFX::VeltoSound;
using fxtest::Ticker;

namespace {

using coretest::BytesReader;


// A reader that tells lies: its end is reported at claimedEnd whatever it
// holds, tell() may fail, and read may claim more than it was asked for.
class LyingReader final : public xStreamReader {
public:
    LyingReader(vstest::Bytes bytes, long long claimedEnd, bool tellFails = false, unsigned int readExtra = 0)
        : m_bytes(std::move(bytes)), m_claimedEnd(claimedEnd), m_tellFails(tellFails), m_readExtra(readExtra)
    {
    }
    unsigned int read(void* dst, unsigned int count) override
    {
        const long long left = static_cast<long long>(m_bytes.size()) - m_pos;
        const unsigned int n = left <= 0 ? 0 : std::min<unsigned int>(count, static_cast<unsigned int>(left));
        std::memcpy(dst, m_bytes.data() + (left <= 0 ? 0 : m_pos), n);
        m_pos += n;
        return n == 0 ? 0 : n + m_readExtra;
    }
    int seek(int offset, int origin) override
    {
        const long long base = origin == 0 ? 0 : origin == 1 ? m_pos : m_claimedEnd;
        m_pos = std::max<long long>(0, base + offset);
        return 0;
    }
    int tell() override { return m_tellFails ? -1 : static_cast<int>(std::min<long long>(m_pos, INT_MAX)); }
    int close() override { return 0; }

private:
    vstest::Bytes m_bytes;
    long long m_claimedEnd;
    bool m_tellFails;
    unsigned int m_readExtra;
    long long m_pos = 0;
};

class WavSource : public coretest::SystemTest {
protected:
    xALWavStaticSource* create(const char* name)
    {
        auto* source = dynamic_cast<xALWavStaticSource*>(m_system->createSoundSource(name, 0, true));
        EXPECT_NE(source, nullptr) << name;
        return source;
    }
};

// Segments of one tone, split at silences of 20 ms or more.
std::vector<vstest::Segment> passesOf(const vstest::WaveFile& wave, double frequency = 0.0)
{
    vstest::SegmentOptions options;
    options.window = 0.005;
    options.minGap = 0.015;
    options.minLength = 0.02;
    options.frequency = frequency;
    if (frequency > 0.0) {
        options.window = 0.02;
        options.minGap = 0.03;
    }
    return vstest::soundingSegments(wave, options);
}

// The process's peak virtual memory size in kB, -1 when unknown.
long vmPeakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmPeak:", 0) == 0)
            return std::stol(line.substr(7));
    return -1;
}

ALint bufferSize(ALuint buffer)
{
    ALint size = -1;
    alGetBufferi(buffer, AL_SIZE, &size);
    return size;
}

} // namespace

TEST_F(WavSource, NewSourceIsStoppedAndCannotSeek)
{
    start();
    xALWavStaticSource* s = create("new.wav");
    EXPECT_EQ(s->state(), SOUND_STOPPED);
    EXPECT_EQ(s->buffer(), 0u);
    EXPECT_FALSE(s->time_seek(1.0));
    EXPECT_TRUE(s->update(20));
    EXPECT_EQ(s->state(), SOUND_STOPPED);
}

// Each way of opening gives the sound it was given: the right pitch, the right
// length, in the order played. The reader is read from where it stands.
TEST_F(WavSource, FileMemoryAndReaderEachPlayTheirTone)
{
    useWave();
    start();
    vstest::WavSpec stereo8;
    stereo8.channels = 2;
    stereo8.bits = 8;
    stereo8.frequencies = {440.0};
    stereo8.seconds = 0.25;
    stereo8.amplitude = 0.25;
    vstest::Bytes prefixed = {'j', 'u', 'n', 'k', '!', '!', '!'};
    const vstest::Bytes image550 = fxtest::toneImage(550, 0.25);
    prefixed.insert(prefixed.end(), image550.begin(), image550.end());

    xALWavStaticSource* fromFile = create("file.wav");
    xALWavStaticSource* fromMemory = create("memory.wav");
    xALWavStaticSource* fromReader = create("reader.wav");
    xALWavStaticSource* fromPlacedReader = create("placed.wav");
    ASSERT_TRUE(fromFile->open(fxtest::toneFile(330, 0.25).c_str()));
    const vstest::Bytes image = vstest::makeWav(stereo8);
    ASSERT_TRUE(fromMemory->openMemory(image.data(), static_cast<int>(image.size())));
    BytesReader reader(fxtest::toneImage(660, 0.25));
    ASSERT_TRUE(fromReader->openReader(&reader));
    BytesReader placed(prefixed, 7);
    ASSERT_TRUE(fromPlacedReader->openReader(&placed));

    m_ticker->runFor(100);
    for (xALWavStaticSource* s : {fromFile, fromMemory, fromReader, fromPlacedReader}) {
        ASSERT_TRUE(s->play(1));
        ASSERT_TRUE(playToTheEnd(s));
        m_ticker->runFor(100);
    }
    const vstest::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 4u) << vstest::toString(parts);
    const double expected[] = {330, 440, 660, 550};
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_NEAR(parts[i].length(), 0.25, 0.03) << i << ": " << vstest::toString(parts);
        EXPECT_NEAR(vstest::dominantFrequency(wave, parts[i].start, parts[i].end), expected[i], 3.0) << i;
    }
}

TEST_F(WavSource, OpenTwiceRefillsTheBufferAndCloseThenOpenMakesANewOne)
{
    start();
    xALWavStaticSource* s = create("refill.wav");
    const vstest::AlCounts before = vstest::alCounts();
    ASSERT_TRUE(s->open(fxtest::toneFile(440, 0.1).c_str()));
    const ALuint first = s->buffer();
    ASSERT_TRUE(alIsBuffer(first));
    const vstest::Bytes longer = fxtest::toneImage(440, 0.2);
    ASSERT_TRUE(s->openMemory(longer.data(), static_cast<int>(longer.size())));
    EXPECT_EQ(s->buffer(), first);
    EXPECT_EQ(bufferSize(first), 2 * 8820);
    EXPECT_EQ(vstest::alCounts().buffersGenerated - before.buffersGenerated, 1u);

    EXPECT_TRUE(s->close());
    EXPECT_FALSE(alIsBuffer(first));
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers);
    ASSERT_TRUE(s->open(fxtest::toneFile(440, 0.1).c_str()));
    EXPECT_TRUE(alIsBuffer(s->buffer()));
    EXPECT_EQ(bufferSize(s->buffer()), 2 * 4410);
    EXPECT_TRUE(s->close());
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers);
}

// Nothing that is not a whole RIFF WAVE sound loads, nothing is read outside
// the bytes given, and the source keeps what it held and stays usable.
TEST_F(WavSource, BadInputFailsAndLeavesTheSourceAsItWas)
{
    start();
    struct Case {
        const char* what;
        vstest::Bytes bytes;
        int size;  // the size given to openMemory; -1: the whole image
    };
    auto broken = [](vstest::WavSpec::Fault fault) {
        vstest::WavSpec desc;
        desc.seconds = 0.05;
        desc.fault = fault;
        return vstest::makeWav(desc);
    };
    const vstest::Bytes good = fxtest::toneImage(440, 0.05);
    const std::string text = "not a sound at all, just some text\n";
    const std::vector<Case> cases = {
        {"empty", {}, -1},
        {"three bytes", {'R', 'I', 'F'}, -1},
        {"text", vstest::Bytes(text.begin(), text.end()), -1},
        {"header cut in the fmt chunk", broken(vstest::WavSpec::Fault::TruncatedHeader), -1},
        {"RIFX magic", broken(vstest::WavSpec::Fault::WrongMagic), -1},
        {"data chunk promises twice its bytes", broken(vstest::WavSpec::Fault::ShortData), -1},
        {"compressed format", broken(vstest::WavSpec::Fault::NotPcm), -1},
        {"whole image, half the size given", good, static_cast<int>(good.size() / 2)},
        {"whole image, 40 bytes given", good, 40},
        {"whole image, negative size", good, -5},
    };

    xALWavStaticSource* s = create("bad.wav");
    ASSERT_TRUE(s->open(fxtest::toneFile(440, 0.1).c_str()));
    const ALuint buffer = s->buffer();
    const ALint held = bufferSize(buffer);
    const size_t buffers = vstest::liveBuffers();
    xALWavStaticSource* fresh = create("fresh.wav");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int size = c.size == -1 ? static_cast<int>(c.bytes.size()) : c.size;
        // An exactly sized heap copy, so that a read past its end is caught.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.bytes.empty() ? 1 : c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        for (xALWavStaticSource* target : {s, fresh}) {
            EXPECT_FALSE(target->openMemory(exact.get(), size));
            if (c.size == -1) {
                const std::string path = vstest::tempPath(".wav");
                ASSERT_TRUE(vstest::writeFile(path, c.bytes));
                EXPECT_FALSE(target->open(path.c_str()));
                BytesReader reader(c.bytes);
                EXPECT_FALSE(target->openReader(&reader));
            }
        }
    }
    // Files that are no sound, whatever their name says.
    const std::string raw = vstest::tempPath(".raw");
    ASSERT_TRUE(vstest::writeFile(raw, vstest::Bytes(text.begin(), text.end())));
    const std::string dir = vstest::tempPath(".wav");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    for (const std::string& path : {std::string("/nonexistent/boom.wav"), raw, dir}) {
        EXPECT_FALSE(s->open(path.c_str())) << path;
        EXPECT_FALSE(fresh->open(path.c_str())) << path;
    }
    EXPECT_FALSE(s->open(nullptr));
    EXPECT_FALSE(s->openMemory(nullptr, 100));
    EXPECT_FALSE(s->openReader(nullptr));

    EXPECT_EQ(s->buffer(), buffer);
    EXPECT_EQ(bufferSize(buffer), held);
    EXPECT_EQ(fresh->buffer(), 0u);
    EXPECT_EQ(vstest::liveBuffers(), buffers);
    // Still usable: plays its old sound to the end.
    ASSERT_TRUE(s->play(1));
    EXPECT_TRUE(playToTheEnd(s));
}

// The library never reads OpenAL's error state, and the loader refuses to run
// while an error is pending: a play that found every voice taken must not make
// the next open fail.
TEST_F(WavSource, OpensAfterAPlayFoundNoVoice)
{
    start(2);  // one voice besides the music's
    xALWavStaticSource* busy = create("busy.wav");
    ASSERT_TRUE(busy->open(fxtest::toneFile(440, 1.0).c_str()));
    ASSERT_TRUE(busy->play(1));
    const vstest::Bytes image = fxtest::toneImage(440, 0.1);
    xALWavStaticSource* next = create("next.wav");
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        xALWavStaticSource* waiting = create("waiting.wav");
        EXPECT_FALSE(waiting->play(1));
        BytesReader reader(image);
        EXPECT_TRUE(way == 0   ? next->open(fxtest::toneFile(440, 0.1).c_str())
                    : way == 1 ? next->openMemory(image.data(), static_cast<int>(image.size()))
                               : next->openReader(&reader));
        m_system->destorySource(waiting);
    }
}

// A reader's idea of its own size is not trusted: a negative or failing
// answer, a size far beyond what it holds, or reads that claim more than
// asked neither fail unsafely nor load anything the reader did not deliver.
TEST_F(WavSource, ReadersThatLieAboutTheirSize)
{
    start();
    const vstest::Bytes good = fxtest::toneImage(440, 0.1);
    const long long real = static_cast<long long>(good.size());
    xALWavStaticSource* s = create("liar.wav");

    LyingReader tellFails(good, real, true);
    EXPECT_FALSE(s->openReader(&tellFails));
    LyingReader endBeforeStart(good, -100);
    EXPECT_FALSE(s->openReader(&endBeforeStart));
    LyingReader endAtStart(good, 0);
    EXPECT_FALSE(s->openReader(&endAtStart));
    LyingReader claimsHalf(good, real / 2);
    EXPECT_FALSE(s->openReader(&claimsHalf));
    LyingReader overReads(good, real, false, 4096);
    EXPECT_FALSE(s->openReader(&overReads));
    // Holding 100 bytes, it claims nearly 2 GiB: no block of that size is
    // ever taken (the process's peak address space shows it).
    LyingReader claimsNearly2GiB(vstest::Bytes(good.begin(), good.begin() + 100), INT_MAX - 1);
    const long peakBefore = vmPeakKb();
    EXPECT_FALSE(s->openReader(&claimsNearly2GiB));
    EXPECT_LT(vmPeakKb() - peakBefore, 256 * 1024) << "kB of address space taken";
    EXPECT_EQ(s->buffer(), 0u);

    // Too big a claim for what it holds still loads what it delivers.
    LyingReader claimsMore(good, 4 * real);
    EXPECT_TRUE(s->openReader(&claimsMore));
    EXPECT_EQ(bufferSize(s->buffer()), 2 * 4410);
}

// setLoop(2, 400): the sound, about 400 ms of silence reported as stopped, the
// sound again, then finished; the finished source is retired.
TEST_F(WavSource, TwoPassesWithAPauseBetween)
{
    useWave();
    start();
    xALWavStaticSource* s = create("twice.wav");
    ASSERT_TRUE(s->open(fxtest::toneFile(440, 0.25).c_str()));
    ASSERT_TRUE(s->setLoop(2, 400));
    m_ticker->runFor(100);
    ASSERT_TRUE(s->play(1));
    std::vector<xSoundState> states;
    ASSERT_TRUE(m_ticker->runUntil(
        [&] {
            states.push_back(s->state());
            return states.back() == SOUND_FINISHED;
        },
        3000));
    // playing, stopped during the pause, playing, finished: nothing else
    std::vector<xSoundState> phases;
    for (xSoundState st : states)
        if (phases.empty() || phases.back() != st)
            phases.push_back(st);
    EXPECT_EQ(phases, (std::vector<xSoundState>{SOUND_PLAYING, SOUND_STOPPED, SOUND_PLAYING, SOUND_FINISHED}));
    EXPECT_EQ(m_system->stoppedQueue(), (xALSoundSystem::SourceList{s}));
    EXPECT_EQ(fxtest::voiceOf(s), 0u);
    m_ticker->runFor(300);

    const vstest::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 2u) << vstest::toString(parts);
    EXPECT_NEAR(parts[0].length(), 0.25, 0.03);
    EXPECT_NEAR(parts[1].length(), 0.25, 0.03);
    // The pause plus the tick that notices the end of the pass.
    EXPECT_NEAR(parts[1].start - parts[0].end, 0.42, 0.07) << vstest::toString(parts);
}

// setLoop(-1, 0): pass after pass with no silence between them, until stop;
// the state reads playing throughout and the stopped source keeps its voice.
TEST_F(WavSource, EndlessLoopRepeatsUntilStopped)
{
    useWave();
    start();
    xALWavStaticSource* s = create("endless.wav");
    ASSERT_TRUE(s->open(fxtest::toneFile(440, 0.2).c_str()));
    ASSERT_TRUE(s->setLoop(-1, 0));
    m_ticker->runFor(100);
    ASSERT_TRUE(s->play(1));
    int notPlaying = 0;
    m_ticker->runUntil(
        [&] {
            notPlaying += s->state() != SOUND_PLAYING;
            return false;
        },
        1000);
    EXPECT_EQ(notPlaying, 0);
    ASSERT_TRUE(s->stop());
    EXPECT_EQ(s->state(), SOUND_STOPPED);
    m_ticker->runFor(400);
    EXPECT_EQ(s->state(), SOUND_STOPPED);
    EXPECT_EQ(m_system->staticPlaying(), (xALSoundSystem::SourceList{s}));
    EXPECT_NE(fxtest::voiceOf(s), 0u);

    const vstest::WaveFile wave = heard();
    const auto parts = vstest::soundingSegments(wave, {});
    // One unbroken sound from play to stop, nothing after.
    ASSERT_EQ(parts.size(), 1u) << vstest::toString(parts);
    EXPECT_NEAR(parts.back().end - parts.front().start, 1.0, 0.08) << vstest::toString(parts);
    EXPECT_LT(vstest::rms(wave, parts.back().end + 0.05, wave.seconds()), 0.001);
}

// pause holds the sound where it is and resume plays the rest of it.
TEST_F(WavSource, PauseHoldsAndResumeGoesOn)
{
    useWave();
    start();
    xALWavStaticSource* s = create("paused.wav");
    ASSERT_TRUE(s->open(fxtest::toneFile(440, 0.5).c_str()));
    m_ticker->runFor(100);
    ASSERT_TRUE(s->play(1));
    m_ticker->runFor(150);
    ASSERT_TRUE(s->pause());
    m_ticker->runFor(300);
    EXPECT_EQ(s->state(), SOUND_PAUSED);
    ASSERT_TRUE(s->resume());
    EXPECT_EQ(s->state(), SOUND_PLAYING);
    ASSERT_TRUE(playToTheEnd(s));

    const vstest::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 2u) << vstest::toString(parts);
    // Nothing of the sound is lost; the declicked pause and resume ramp over a
    // mixing period each, partly below the level that counts as sound.
    EXPECT_NEAR(parts[0].length() + parts[1].length(), 0.5, 0.07) << vstest::toString(parts);
    EXPECT_NEAR(parts[1].start - parts[0].end, 0.3, 0.06) << vstest::toString(parts);
}

// Paused in the silence between two passes, a source stays silent when
// resumed until the rest of that silence has run out.
TEST_F(WavSource, ResumeInThePauseBetweenPassesKeepsItSilent)
{
    useWave();
    start();
    xALWavStaticSource* s = create("gap.wav");
    ASSERT_TRUE(s->open(fxtest::toneFile(440, 0.2).c_str()));
    ASSERT_TRUE(s->setLoop(2, 500));
    m_ticker->runFor(100);
    ASSERT_TRUE(s->play(1));
    ASSERT_TRUE(m_ticker->runUntil([&] { return s->state() == SOUND_STOPPED; }, 2000));
    m_ticker->runFor(100);
    ASSERT_TRUE(s->pause());
    m_ticker->runFor(300);
    ASSERT_TRUE(s->resume());
    EXPECT_EQ(s->state(), SOUND_STOPPED);
    ASSERT_TRUE(playToTheEnd(s));

    const vstest::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 2u) << vstest::toString(parts);
    EXPECT_NEAR(parts[1].length(), 0.2, 0.03) << vstest::toString(parts);
    // 500 ms of pause, 300 of them held by pause.
    EXPECT_NEAR(parts[1].start - parts[0].end, 0.8, 0.08) << vstest::toString(parts);
}

// close while the sound plays silences it and releases its buffer; the source
// can be opened and played again.
TEST_F(WavSource, CloseWhilePlayingReleasesTheBuffer)
{
    useWave();
    start();
    xALWavStaticSource* s = create("closed.wav");
    const size_t buffers = vstest::liveBuffers();
    ASSERT_TRUE(s->open(fxtest::toneFile(440, 1.0).c_str()));
    const ALuint buffer = s->buffer();
    m_ticker->runFor(100);
    ASSERT_TRUE(s->play(1));
    m_ticker->runFor(200);
    ASSERT_TRUE(s->close());
    EXPECT_NE(s->state(), SOUND_PLAYING);
    // The buffer goes once the voice has faded it out.
    m_ticker->runFor(300);
    EXPECT_FALSE(alIsBuffer(buffer));
    EXPECT_EQ(vstest::liveBuffers(), buffers);

    ASSERT_TRUE(s->open(fxtest::toneFile(660, 0.2).c_str()));
    ASSERT_TRUE(s->play(1));
    ASSERT_TRUE(playToTheEnd(s));
    m_ticker->runFor(100);

    const vstest::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 2u) << vstest::toString(parts);
    EXPECT_NEAR(parts[0].length(), 0.2, 0.05) << vstest::toString(parts);
    EXPECT_NEAR(vstest::dominantFrequency(wave, parts[1].start, parts[1].end), 660, 3);
}
