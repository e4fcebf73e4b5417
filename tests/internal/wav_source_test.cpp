// The static WAV source: loading from a file, a memory image and a reader,
// what a run of passes sounds like through the wave backend, pause and resume,
// close while playing, and bad input of every kind.
#include "internal/effect_helpers.h"

#include "support/AlAccounting.h"
#include "kit/WaveAnalysis.h"

#include "source/WavImage.h"
#include "source/WavStaticSource.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <functional>
#include <cstring>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace VeltoFX::VeltoSound;
using coretest::Ticker;

namespace {

using coretest::BytesReader;


// A reader that tells lies: its end is reported at claimedEnd whatever it
// holds, tell() may fail, and read may claim more than it was asked for.
BytesReader lyingReader(vskit::Bytes bytes, long long claimedEnd, bool tellFails = false, unsigned int readExtra = 0)
{
    BytesReader reader(std::move(bytes));
    reader.claimedEnd = claimedEnd;
    reader.tellFails = tellFails;
    reader.readExtra = readExtra;
    return reader;
}

class WavSource : public coretest::SystemTest {
protected:
    xALWavStaticSource* create(const char* name)
    {
        auto* source = dynamic_cast<xALWavStaticSource*>(m_system->createSoundSource(name, 0, true));
        EXPECT_NE(source, nullptr) << name;
        return source;
    }
    // The prelude of the tests that listen to one source: the mix goes to a
    // WAV file, and the source holds a 440 Hz tone of the given length.
    xALWavStaticSource* listenTo(const char* name, double seconds)
    {
        useWave();
        start();
        xALWavStaticSource* source = create(name);
        EXPECT_TRUE(source != nullptr && source->open(coretest::toneFile(440, seconds).c_str())) << name;
        return source;
    }
    // Plays after 100 ms of ticks, so that the rendered file opens in silence.
    bool playAfterSilence(xALWavStaticSource* source)
    {
        m_ticker->runFor(100);
        return source->play(1);
    }
};

// Segments of one tone, split at silences of 20 ms or more.
std::vector<vskit::Segment> passesOf(const vskit::WaveFile& wave, double frequency = 0.0)
{
    vskit::SegmentOptions options;
    options.window = 0.005;
    options.minGap = 0.015;
    options.minLength = 0.02;
    options.frequency = frequency;
    if (frequency > 0.0) {
        options.window = 0.02;
        options.minGap = 0.03;
    }
    return vskit::soundingSegments(wave, options);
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

// A host's reader over bytes whose first read waits, holding the load inside
// openReader, until the test lets it go.
class GatedReader final : public xStreamReader {
public:
    explicit GatedReader(vskit::Bytes bytes) : m_inner(std::move(bytes)) {}

    unsigned int read(void* dst, unsigned int count) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_inside = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        return m_inner.read(dst, count);
    }
    int seek(int offset, int origin) override { return m_inner.seek(offset, origin); }
    int tell() override { return m_inner.tell(); }
    int close() override { return m_inner.close(); }

    void waitUntilInside()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int closes() const { return m_inner.closes; }

private:
    coretest::BytesReader m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_released = false;
};

// A reader over bytes that misbehaves in one chosen way. A pipe cannot tell
// or seek and gives at most 1000 bytes a read. Closed, it reads nothing more.
class UnrulyReader final : public xStreamReader {
public:
    enum class Way { Honest, SeekFails, TellFails, Pipe, ReadThrows, TellThrows, SeekThrows, CloseThrows };
    UnrulyReader(vskit::Bytes bytes, Way way) : m_inner(std::move(bytes)), m_way(way) {}

    unsigned int read(void* dst, unsigned int count) override
    {
        if (m_way == Way::ReadThrows)
            throw std::runtime_error("read");
        if (closes > 0)
            return 0;
        return m_inner.read(dst, m_way == Way::Pipe ? std::min(count, 1000u) : count);
    }
    int seek(int offset, int origin) override
    {
        if (m_way == Way::SeekThrows)
            throw std::runtime_error("seek");
        return m_way == Way::SeekFails || m_way == Way::Pipe || closes > 0 ? -1 : m_inner.seek(offset, origin);
    }
    int tell() override
    {
        if (m_way == Way::TellThrows)
            throw std::runtime_error("tell");
        return m_way == Way::TellFails || m_way == Way::Pipe ? -1 : m_inner.tell();
    }
    int close() override
    {
        ++closes;
        if (m_way == Way::CloseThrows)
            throw std::runtime_error("close");
        return 0;
    }

    int closes = 0;

private:
    coretest::BytesReader m_inner;
    Way m_way;
};

// A 24-bit stereo WAV file of the given seconds at 48 kHz (a 440 Hz tone,
// one second of it repeated), written without holding it in memory.
bool writeLongWav(const std::string& path, int seconds)
{
    vskit::WavSpec desc;
    desc.channels = 2;
    desc.bits = 24;
    desc.rate = 48000;
    desc.seconds = 1.0;
    desc.amplitude = 0.25;
    const vskit::Bytes second = vskit::makeWav(desc);
    vskit::Bytes header(second.begin(), second.begin() + 44);
    const std::uint32_t data = static_cast<std::uint32_t>(second.size() - 44) * static_cast<std::uint32_t>(seconds);
    for (int b = 0; b < 4; ++b) {
        header[4 + b] = static_cast<unsigned char>((data + 36) >> (8 * b));
        header[40 + b] = static_cast<unsigned char>(data >> (8 * b));
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    for (int i = 0; i < seconds; ++i)
        out.write(reinterpret_cast<const char*>(second.data() + 44), static_cast<std::streamsize>(second.size() - 44));
    return static_cast<bool>(out);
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
    vskit::WavSpec stereo8;
    stereo8.channels = 2;
    stereo8.bits = 8;
    stereo8.frequencies = {440.0};
    stereo8.seconds = 0.25;
    stereo8.amplitude = 0.25;
    vskit::Bytes prefixed = {'j', 'u', 'n', 'k', '!', '!', '!'};
    const vskit::Bytes image550 = coretest::toneImage(550, 0.25);
    prefixed.insert(prefixed.end(), image550.begin(), image550.end());

    xALWavStaticSource* fromFile = create("file.wav");
    xALWavStaticSource* fromMemory = create("memory.wav");
    xALWavStaticSource* fromReader = create("reader.wav");
    xALWavStaticSource* fromPlacedReader = create("placed.wav");
    ASSERT_TRUE(fromFile->open(coretest::toneFile(330, 0.25).c_str()));
    const vskit::Bytes image = vskit::makeWav(stereo8);
    ASSERT_TRUE(fromMemory->openMemory(image.data(), static_cast<int>(image.size())));
    BytesReader reader(coretest::toneImage(660, 0.25));
    ASSERT_TRUE(fromReader->openReader(&reader));
    BytesReader placed(prefixed, 7);
    ASSERT_TRUE(fromPlacedReader->openReader(&placed));

    m_ticker->runFor(100);
    for (xALWavStaticSource* s : {fromFile, fromMemory, fromReader, fromPlacedReader}) {
        ASSERT_TRUE(s->play(1));
        ASSERT_TRUE(playToTheEnd(s));
        m_ticker->runFor(100);
    }
    const vskit::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 4u) << vskit::toString(parts);
    const double expected[] = {330, 440, 660, 550};
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_NEAR(parts[i].length(), 0.25, 0.03) << i << ": " << vskit::toString(parts);
        EXPECT_NEAR(vskit::dominantFrequency(wave, parts[i].start, parts[i].end), expected[i], 3.0) << i;
    }
}

// A load fills a buffer of its own outside the lock and swaps it in: the
// second open replaces the first one's buffer, which is deleted.
TEST_F(WavSource, OpenTwiceReplacesTheBufferAndCloseThenOpenMakesANewOne)
{
    start();
    xALWavStaticSource* s = create("refill.wav");
    const vstest::AlCounts before = vstest::alCounts();
    ASSERT_TRUE(s->open(coretest::toneFile(440, 0.1).c_str()));
    const ALuint first = s->buffer();
    ASSERT_TRUE(alIsBuffer(first));
    const vskit::Bytes longer = coretest::toneImage(440, 0.2);
    ASSERT_TRUE(s->openMemory(longer.data(), static_cast<int>(longer.size())));
    EXPECT_TRUE(alIsBuffer(s->buffer()));
    EXPECT_EQ(bufferSize(s->buffer()), 2 * 8820);
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers + 1);
    const ALuint second = s->buffer();

    EXPECT_TRUE(s->close());
    EXPECT_FALSE(alIsBuffer(second));
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers);
    ASSERT_TRUE(s->open(coretest::toneFile(440, 0.1).c_str()));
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
        vskit::Bytes bytes;
        int size;  // the size given to openMemory; -1: the whole image
    };
    auto broken = [](vskit::WavSpec::Fault fault) {
        vskit::WavSpec desc;
        desc.seconds = 0.05;
        desc.fault = fault;
        return vskit::makeWav(desc);
    };
    const vskit::Bytes good = coretest::toneImage(440, 0.05);
    const std::string text = "not a sound at all, just some text\n";
    const std::vector<Case> cases = {
        {"empty", {}, -1},
        {"three bytes", {'R', 'I', 'F'}, -1},
        {"text", vskit::Bytes(text.begin(), text.end()), -1},
        {"header cut in the fmt chunk", broken(vskit::WavSpec::Fault::TruncatedHeader), -1},
        {"RIFX magic", broken(vskit::WavSpec::Fault::WrongMagic), -1},
        {"compressed format", broken(vskit::WavSpec::Fault::NotPcm), -1},
        {"whole image, 40 bytes given", good, 40},
        {"whole image, negative size", good, -5},
    };

    xALWavStaticSource* s = create("bad.wav");
    ASSERT_TRUE(s->open(coretest::toneFile(440, 0.1).c_str()));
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
                ASSERT_TRUE(vskit::writeFile(path, c.bytes));
                EXPECT_FALSE(target->open(path.c_str()));
                BytesReader reader(c.bytes);
                EXPECT_FALSE(target->openReader(&reader));
            }
        }
    }
    // Files that are no sound, whatever their name says.
    const std::string raw = vstest::tempPath(".raw");
    ASSERT_TRUE(vskit::writeFile(raw, vskit::Bytes(text.begin(), text.end())));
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

    // A size short of the image bounds what is read: the whole frames inside
    // it load, like those of a file cut short.
    const int half = static_cast<int>(good.size() / 2) | 1;
    std::unique_ptr<unsigned char[]> exact(new unsigned char[half]);
    std::copy(good.begin(), good.begin() + half, exact.get());
    ASSERT_TRUE(fresh->openMemory(exact.get(), half));
    EXPECT_EQ(bufferSize(fresh->buffer()), (half - 44) / 2 * 2);
}

// WAV files as other tools write them: sizes left at a placeholder by a
// writer that streamed, WAVE_FORMAT_EXTENSIBLE, 24/32-bit integer and float
// samples, a file cut short. Each is heard at its pitch, at the level of the
// plain 16-bit file of its channel count, for as long as its whole frames
// last; file, memory and reader take turns.
TEST_F(WavSource, FormsOtherToolsWriteEachPlayAtTheirPitchLevelAndLength)
{
    useWave();
    start();
    struct Case {
        const char* what;
        std::function<void(vskit::WavSpec&)> change;
        double seconds; // heard
        std::size_t keep = 0; // > 0: the image is cut to this many bytes
    };
    auto bits = [](int n, bool isFloat = false, bool extensible = false) {
        return [=](vskit::WavSpec& d) {
            d.bits = n;
            d.isFloat = isFloat;
            d.extensible = extensible;
        };
    };
    auto stated = [](long long sizes) { return [=](vskit::WavSpec& d) { d.statedSizes = sizes; }; };
    auto stereo = [](std::function<void(vskit::WavSpec&)> more) {
        return [=](vskit::WavSpec& d) {
            d.channels = 2;
            more(d);
        };
    };
    const std::vector<Case> cases = {
        {"16-bit, the reference for mono", bits(16), 0.25},
        {"16-bit, sizes 0x7ffff000", stated(0x7ffff000), 0.25},
        {"16-bit, sizes 0", stated(0), 0.25},
        {"16-bit, sizes 0xFFFFFFFF", stated(0xFFFFFFFF), 0.25},
        {"24-bit", bits(24), 0.25},
        {"32-bit integer", bits(32), 0.25},
        {"32-bit float at 22050 Hz", [](vskit::WavSpec& d) { d.bits = 32; d.isFloat = true; d.rate = 22050; }, 0.25},
        {"extensible PCM 16", bits(16, false, true), 0.25},
        {"extensible PCM 24 at 48000 Hz", [](vskit::WavSpec& d) { d.bits = 24; d.extensible = true; d.rate = 48000; }, 0.25},
        {"extensible float", bits(32, true, true), 0.25},
        {"data chunk promises twice what follows", [](vskit::WavSpec& d) { d.fault = vskit::WavSpec::Fault::ShortData; }, 0.25},
        // 44 bytes of header, then 0.15 s of 16-bit frames and one byte more.
        {"image cut in its data chunk, inside a frame", bits(16), 0.15, 44 + 2 * 6615 + 1},
        {"16-bit, the reference for stereo", stereo(bits(16)), 0.25},
        {"stereo 24-bit extensible", stereo(bits(24, false, true)), 0.25},
        {"stereo float, cut inside a frame", stereo(bits(32, true)), 0.15, 44 + 8 * 6615 + 5},
        // Long enough to be converted in place a slice at a time (from a file
        // and from a reader): a slice that overran the next would be heard.
        {"stereo 24-bit, over a second", stereo([](vskit::WavSpec& d) { d.bits = 24; d.seconds = 1.2; }), 1.2},
        {"32-bit integer, over a second", [](vskit::WavSpec& d) { d.bits = 32; d.seconds = 1.2; }, 1.2},
    };
    std::vector<xALWavStaticSource*> sources;
    std::vector<std::vector<double>> tones;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        vskit::WavSpec desc;
        desc.seconds = 0.25;
        desc.amplitude = 0.25;
        desc.frequencies = {300.0 + 40.0 * i, 900.0 + 40.0 * i};
        c.change(desc);
        vskit::Bytes image = vskit::makeWav(desc);
        if (c.keep > 0)
            image.resize(c.keep);
        xALWavStaticSource* s = create(("form" + std::to_string(i) + ".wav").c_str());
        BytesReader reader(image);
        const std::string path = vstest::tempPath(".wav");
        ASSERT_TRUE(vskit::writeFile(path, image));
        ASSERT_TRUE(i % 3 == 0   ? s->openMemory(image.data(), static_cast<int>(image.size()))
                    : i % 3 == 1 ? s->open(path.c_str())
                                 : s->openReader(&reader));
        sources.push_back(s);
        tones.push_back(std::vector<double>(desc.frequencies.begin(), desc.frequencies.begin() + desc.channels));
    }
    m_ticker->runFor(100);
    for (xALWavStaticSource* s : sources) {
        ASSERT_TRUE(s->play(1));
        ASSERT_TRUE(playToTheEnd(s));
        m_ticker->runFor(100);
    }
    const vskit::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), cases.size()) << vskit::toString(parts);
    double reference[2][2] = {}; // [channels - 1][output channel]
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const vskit::Segment& part = parts[i];
        EXPECT_NEAR(part.length(), cases[i].seconds, 0.03) << vskit::toString(parts);
        const bool isStereo = tones[i].size() == 2;
        for (int channel = 0; channel < 2; ++channel) {
            // A mono sound is heard in both output channels; a stereo one keeps
            // each of its channels on its side.
            const double f = tones[i][isStereo ? channel : 0];
            EXPECT_NEAR(vskit::dominantFrequency(wave, part.start, part.end, channel), f, 3.0) << channel;
            const double level = vskit::toneLevel(wave, f, part.start + 0.02, part.end - 0.02, channel);
            double& ref = reference[isStereo][channel];
            if (ref == 0.0)
                ref = level;
            EXPECT_NEAR(level, ref, 0.05 * ref) << channel;
        }
    }
    EXPECT_GT(reference[0][0], 0.05);
    EXPECT_GT(reference[1][0], 0.05);
}

// Codings and headers that still do not load: every way of opening fails,
// and the parser says what the file is.
TEST_F(WavSource, RefusedFormsFailWithTheirReason)
{
    start();
    struct Case {
        std::function<void(vskit::WavSpec&)> change;
        std::string reason;
    };
    using Form = vskit::WavSpec;
    const std::vector<Case> cases = {
        {[](Form& d) { d.formatTag = 0x11; }, "IMA ADPCM (format 0x0011), not PCM or float"},
        {[](Form& d) { d.formatTag = 0x02; }, "Microsoft ADPCM (format 0x0002), not PCM or float"},
        {[](Form& d) { d.formatTag = 0x06; d.bits = 8; }, "A-law (format 0x0006), not PCM or float"},
        {[](Form& d) { d.formatTag = 0x07; d.bits = 8; }, "mu-law (format 0x0007), not PCM or float"},
        {[](Form& d) { d.fault = Form::Fault::NotPcm; }, "MPEG layer 3 (format 0x0055), not PCM or float"},
        {[](Form& d) { d.formatTag = 0x1234; }, "an unknown coding (format 0x1234), not PCM or float"},
        {[](Form& d) { d.formatTag = 0x06; d.extensible = true; }, "WAVE_FORMAT_EXTENSIBLE of A-law (subformat 0x0006), not PCM or float"},
        {[](Form& d) { d.fault = Form::Fault::NoDataChunk; }, "no data chunk"},
        {[](Form& d) { d.fault = Form::Fault::TruncatedHeader; }, "no whole fmt chunk before the data"},
        {[](Form& d) { d.fault = Form::Fault::WrongMagic; }, "not a RIFF WAVE file"},
        {[](Form& d) { d.channels = 0; }, "zero channels"},
        {[](Form& d) { d.channels = 6; }, "6 channels (only mono and stereo load)"},
        {[](Form& d) { d.rate = 0; }, "rate 0"},
        {[](Form& d) { d.rate = 1000001; d.seconds = 0.001; }, "rate 1000001 Hz (at most 1000000)"},
        {[](Form& d) { d.bits = 0; }, "PCM of 0 bits per sample"},
        {[](Form& d) { d.bits = 64; d.isFloat = true; }, "float of 64 bits per sample"},
        {[](Form& d) { d.seconds = 0.0; }, "no whole sample frame in the data chunk"},
    };
    xALWavStaticSource* s = create("refused.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        vskit::WavSpec desc;
        desc.seconds = 0.05;
        c.change(desc);
        const vskit::Bytes image = vskit::makeWav(desc);
        EXPECT_EQ(describeWavProblem(parseWavImage(image.data(), image.size())), c.reason);
        EXPECT_FALSE(s->openMemory(image.data(), static_cast<int>(image.size())));
        const std::string path = vstest::tempPath(".wav");
        ASSERT_TRUE(vskit::writeFile(path, image));
        // The debug output names the file and the reason.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(s->open(path.c_str()));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(path), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s->open("/nonexistent/refused.wav"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("/nonexistent/refused.wav"), std::string::npos) << said;
    EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;
    // An extensible subformat that is not one of the standard GUIDs.
    vskit::WavSpec desc;
    desc.extensible = true;
    vskit::Bytes odd = vskit::makeWav(desc);
    odd[50] ^= 0xff; // inside the GUID's fixed tail
    EXPECT_EQ(describeWavProblem(parseWavImage(odd.data(), odd.size())),
              "WAVE_FORMAT_EXTENSIBLE of an unknown subformat, not PCM or float");
    EXPECT_FALSE(s->openMemory(odd.data(), static_cast<int>(odd.size())));
    EXPECT_EQ(s->buffer(), 0u);
}

// Where OpenAL takes float, 24-bit samples keep the bits that 16-bit would
// lose: a channel 2^-15 of the other's level (a quarter of a 16-bit step) is
// heard at that level, not as silence or as the square of a truncation.
TEST_F(WavSource, DeepSamplesKeepTheirPrecision)
{
    useWave();
    start();
    if (!alIsExtensionPresent("AL_EXT_FLOAT32"))
        GTEST_SKIP() << "OpenAL takes no float buffers here";
    vskit::WavSpec desc;
    desc.channels = 2;
    desc.bits = 24;
    desc.seconds = 0.4;
    desc.amplitude = 0.25;
    desc.frequencies = {440.0, 660.0};
    vskit::Bytes image = vskit::makeWav(desc);
    // The right channel scaled down by 2^15 in place: a sine of 64 steps.
    for (std::size_t at = 44 + 3; at + 3 <= image.size(); at += 6) {
        const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(image[at]) << 8 |
                                                         static_cast<std::uint32_t>(image[at + 1]) << 16 |
                                                         static_cast<std::uint32_t>(image[at + 2]) << 24) / 256;
        const std::uint32_t scaled = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v / 32768.0)));
        for (int b = 0; b < 3; ++b)
            image[at + b] = static_cast<unsigned char>(scaled >> (8 * b));
    }
    xALWavStaticSource* s = create("deep.wav");
    ASSERT_TRUE(s->openMemory(image.data(), static_cast<int>(image.size())));
    ALint bits = 0;
    alGetBufferi(s->buffer(), AL_BITS, &bits);
    EXPECT_EQ(bits, 32);
    m_ticker->runFor(100);
    ASSERT_TRUE(s->play(1));
    ASSERT_TRUE(playToTheEnd(s));
    m_ticker->runFor(100);

    const vskit::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    const double loud = vskit::toneLevel(wave, 440.0, parts[0].start + 0.02, parts[0].end - 0.02, 0);
    const double quiet = vskit::toneLevel(wave, 660.0, parts[0].start + 0.02, parts[0].end - 0.02, 1);
    EXPECT_GT(loud, 0.05);
    EXPECT_NEAR(quiet / loud, 1.0 / 32768.0, 0.1 / 32768.0) << quiet << " against " << loud;
}

// The library never reads OpenAL's error state, and the loader refuses to run
// while an error is pending: a play that found every voice taken must not make
// the next open fail.
TEST_F(WavSource, OpensAfterAPlayFoundNoVoice)
{
    start(2);  // one voice besides the music's
    xALWavStaticSource* busy = create("busy.wav");
    ASSERT_TRUE(busy->open(coretest::toneFile(440, 1.0).c_str()));
    ASSERT_TRUE(busy->play(1));
    const vskit::Bytes image = coretest::toneImage(440, 0.1);
    xALWavStaticSource* next = create("next.wav");
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        xALWavStaticSource* waiting = create("waiting.wav");
        EXPECT_FALSE(waiting->play(1));
        BytesReader reader(image);
        EXPECT_TRUE(way == 0   ? next->open(coretest::toneFile(440, 0.1).c_str())
                    : way == 1 ? next->openMemory(image.data(), static_cast<int>(image.size()))
                               : next->openReader(&reader));
        m_system->destorySource(waiting);
    }
}

// A reader's idea of its own size is not trusted: a negative, empty or
// failing answer (the reader is then read to its end), a size far beyond
// what it holds, or reads that claim more than asked neither fail unsafely
// nor load anything the reader did not deliver.
TEST_F(WavSource, ReadersThatLieAboutTheirSize)
{
    start();
    const vskit::Bytes good = coretest::toneImage(440, 0.1);
    const long long real = static_cast<long long>(good.size());
    xALWavStaticSource* s = create("liar.wav");

    BytesReader tellFails = lyingReader(good, real, true);
    BytesReader endBeforeStart = lyingReader(good, -100);
    BytesReader endAtStart = lyingReader(good, 0);
    for (BytesReader* sizeless : {&tellFails, &endBeforeStart, &endAtStart}) {
        EXPECT_TRUE(s->openReader(sizeless));
        EXPECT_EQ(bufferSize(s->buffer()), 2 * 4410);
    }
    BytesReader overReads = lyingReader(good, real, false, 4096);
    EXPECT_FALSE(s->openReader(&overReads));
    // Holding 100 bytes, it claims nearly 2 GiB: no block of that size is
    // ever taken (the process's peak address space shows it), and the 28
    // frames it holds load.
    BytesReader claimsNearly2GiB = lyingReader(vskit::Bytes(good.begin(), good.begin() + 100), INT_MAX - 1);
    const long peakBefore = vmPeakKb();
    EXPECT_TRUE(s->openReader(&claimsNearly2GiB));
    EXPECT_LT(vmPeakKb() - peakBefore, 256 * 1024) << "kB of address space taken";
    EXPECT_EQ(bufferSize(s->buffer()), 56);

    // Too big a claim for what it holds still loads what it delivers, too
    // small a claim what it claims.
    BytesReader claimsMore = lyingReader(good, 4 * real);
    EXPECT_TRUE(s->openReader(&claimsMore));
    EXPECT_EQ(bufferSize(s->buffer()), 2 * 4410);
    BytesReader claimsHalf = lyingReader(good, real / 2);
    EXPECT_TRUE(s->openReader(&claimsHalf));
    EXPECT_EQ(bufferSize(s->buffer()), static_cast<int>(real / 2 - 44) / 2 * 2);
}

// A large file (about 100 MB, 24-bit, so converted to float too) loads on a
// thread of its own while another thread's calls, each taking the lock, go
// through at once: the load holds the lock only to swap buffers. Before, it
// held the lock for the whole read and conversion (over 400 ms here).
TEST_F(WavSource, ALargeFileLoadsWithoutHoldingUpOtherCalls)
{
    start();
    const std::string path = vstest::tempPath("-long.wav");
    struct RemoveAfter {
        std::string path;
        ~RemoveAfter() { std::remove(path.c_str()); }
    } removeAfter{path};
    const int seconds = 350;
    ASSERT_TRUE(writeLongWav(path, seconds));
    xALWavStaticSource* s = create("long.wav");
    xALWavStaticSource* other = create("other.wav");
    ASSERT_TRUE(other->open(coretest::toneFile(440, 0.1).c_str()));

    std::atomic<bool> done{false};
    bool opened = false;
    std::thread loader([&] {
        opened = s->open(path.c_str());
        done = true;
    });
    using Clock = std::chrono::steady_clock;
    double longestMs = 0.0;
    int calls = 0;
    while (!done) {
        const Clock::time_point before = Clock::now();
        other->state();
        m_system->getVolume();
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loader.join();
    ASSERT_TRUE(opened);
    const ALint samples = seconds * 48000 * 2;
    EXPECT_EQ(bufferSize(s->buffer()), samples * (alIsExtensionPresent("AL_EXT_FLOAT32") ? 4 : 2));
    EXPECT_GT(calls, 5) << "the load was over before it could be watched";
    // Generous for a loaded machine: the old figure was several times this.
    EXPECT_LT(longestMs, 100.0) << "ms the longest call waited, of " << calls;
}

// What other threads do to a source while a load runs outside the lock (held
// inside the reader's first read): calls go through meanwhile; the load that
// finishes last decides what the source holds; a source deleted, or whose
// system went away, takes nothing, and nothing leaks. The reader is never
// closed: it stays the host's.
TEST_F(WavSource, WhatHappensWhileALoadIsInFlight)
{
    start();
    const vskit::Bytes image = coretest::toneImage(440, 0.3);
    const ALint loadedSize = 2 * 13230;
    struct Case {
        const char* what;
        std::function<void(xALWavStaticSource*& s)> meanwhile;
        bool opens;
        int liveBuffersAfter;  // beside those before the case
    };
    const std::vector<Case> cases = {
        {"nothing", [](xALWavStaticSource*&) {}, true, 0},
        {"a play", [](xALWavStaticSource*& s) { EXPECT_TRUE(s->play(1)); }, true, 0},
        {"a close, then an open that is over first",
         [](xALWavStaticSource*& s) {
             EXPECT_TRUE(s->close());
             EXPECT_TRUE(s->open(coretest::toneFile(440, 0.1).c_str()));
         },
         true, 0},
        {"the source destroyed",
         [this](xALWavStaticSource*& s) {
             m_system->destorySource(s);
             s = nullptr;
         },
         false, -1},
        {"the system destroyed",
         [this](xALWavStaticSource*&) {
             m_ticker.reset();
             m_system.reset();
         },
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_system);
        // Host-owned, so that it outlives the system in the last case.
        auto* s = static_cast<xALWavStaticSource*>(m_system->createSoundSource("inflight.wav", 0, false));
        ASSERT_TRUE(s->open(coretest::toneFile(440, 0.1).c_str()));
        const std::size_t liveBefore = vstest::liveBuffers();
        GatedReader reader(image);
        bool opened = !c.opens;
        std::thread loader([&] { opened = s->openReader(&reader); });
        reader.waitUntilInside();
        auto probe = std::async(std::launch::async, [this] { return m_system->getVolume(); });
        if (probe.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            reader.release();
            loader.join();
            FAIL() << "the lock is held while the reader is read";
        }
        xALWavStaticSource* target = s;
        c.meanwhile(target);
        reader.release();
        loader.join();
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(reader.closes(), 0);
        if (!m_system) {
            EXPECT_EQ(s->buffer(), 0u);
            delete s;
            break;
        }
        EXPECT_EQ(static_cast<long long>(vstest::liveBuffers()),
                  static_cast<long long>(liveBefore) + c.liveBuffersAfter);
        if (target != nullptr) {
            EXPECT_EQ(bufferSize(target->buffer()), loadedSize);
            // The sound it took plays.
            m_ticker->runFor(60);
            EXPECT_TRUE(target->play(1));
            EXPECT_TRUE(playToTheEnd(target));
            delete target;
        }
    }
}

// The source reads a host's reader whole at open and leaves it open: it stays
// the host's, which may rewind it and open another source from it. A reader
// that cannot seek or tell (a pipe) is read to its end, a few bytes at a
// time; one that throws gives a clear false, and no exception leaves the
// library.
TEST_F(WavSource, AHostsReaderIsReadToItsEndAndStaysTheHosts)
{
    start();
    // Over 64 KiB, so that a reader of unknown size grows the block.
    const vskit::Bytes image = coretest::toneImage(440, 1.0);
    const ALint loadedSize = 2 * 44100;
    using Way = UnrulyReader::Way;
    const struct {
        const char* what;
        Way way;
        bool opens;
    } cases[] = {
        {"honest", Way::Honest, true},
        {"seek fails", Way::SeekFails, true},
        {"tell fails", Way::TellFails, true},
        {"a pipe", Way::Pipe, true},
        {"read throws", Way::ReadThrows, false},
        {"tell throws", Way::TellThrows, false},
        {"seek throws", Way::SeekThrows, false},
        {"close throws", Way::CloseThrows, true},
    };
    xALWavStaticSource* s = create("unruly.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(s->close());
        UnrulyReader reader(image, c.way);
        EXPECT_EQ(s->openReader(&reader), c.opens);
        EXPECT_EQ(reader.closes, 0);
        if (c.opens)
            EXPECT_EQ(bufferSize(s->buffer()), loadedSize);
        else
            EXPECT_EQ(s->buffer(), 0u);
    }

    UnrulyReader reader(image, Way::Honest);
    xALWavStaticSource* second = create("second.wav");
    ASSERT_TRUE(s->openReader(&reader));
    ASSERT_EQ(reader.seek(0, 0), 0);
    ASSERT_TRUE(second->openReader(&reader));
    EXPECT_EQ(bufferSize(second->buffer()), loadedSize);
    EXPECT_EQ(reader.closes, 0);
    ASSERT_TRUE(second->play(1));
    EXPECT_TRUE(playToTheEnd(second));
}

// setLoop(2, 400): the sound, about 400 ms of silence reported as stopped, the
// sound again, then finished; the finished source is retired.
TEST_F(WavSource, TwoPassesWithAPauseBetween)
{
    xALWavStaticSource* s = listenTo("twice.wav", 0.25);
    ASSERT_TRUE(s->setLoop(2, 400));
    ASSERT_TRUE(playAfterSilence(s));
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
    EXPECT_EQ(coretest::voiceOf(s), 0u);
    m_ticker->runFor(300);

    const vskit::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    EXPECT_NEAR(parts[0].length(), 0.25, 0.03);
    EXPECT_NEAR(parts[1].length(), 0.25, 0.03);
    // The pause, queued on the voice as silence.
    EXPECT_NEAR(parts[1].start - parts[0].end, 0.40, 0.07) << vskit::toString(parts);
}

// setLoop(-1, 0): pass after pass with no silence between them, until stop;
// the state reads playing throughout and the stopped source keeps its voice.
TEST_F(WavSource, EndlessLoopRepeatsUntilStopped)
{
    xALWavStaticSource* s = listenTo("endless.wav", 0.2);
    ASSERT_TRUE(s->setLoop(-1, 0));
    ASSERT_TRUE(playAfterSilence(s));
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
    EXPECT_NE(coretest::voiceOf(s), 0u);

    const vskit::WaveFile wave = heard();
    const auto parts = vskit::soundingSegments(wave, {});
    // One unbroken sound from play to stop, nothing after.
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    EXPECT_NEAR(parts.back().end - parts.front().start, 1.0, 0.08) << vskit::toString(parts);
    EXPECT_LT(vskit::rms(wave, parts.back().end + 0.05, wave.seconds()), 0.001);
}

// setLoop(-1, 300): pass after pass, each followed by its silence, until stop.
TEST_F(WavSource, EndlessLoopWithAPauseHasItsSilences)
{
    xALWavStaticSource* s = listenTo("endless-gaps.wav", 0.2);
    ASSERT_TRUE(s->setLoop(-1, 300));
    ASSERT_TRUE(playAfterSilence(s));
    // Three passes (0, 0.5 and 1.0 s); stopped in the third pause (a late
    // tick may have started a fourth).
    m_ticker->runFor(1400);
    ASSERT_TRUE(s->stop());
    m_ticker->runFor(200);

    const vskit::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_GE(parts.size(), 3u) << vskit::toString(parts);
    ASSERT_LE(parts.size(), 4u) << vskit::toString(parts);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        EXPECT_NEAR(parts[i].length(), 0.2, 0.03) << vskit::toString(parts);
        // The pause, queued on the voice as silence.
        EXPECT_NEAR(parts[i + 1].start - parts[i].end, 0.30, 0.07) << vskit::toString(parts);
    }
}

// A static sound played again in the pause between its passes is heard at
// once, and reads playing while it is, though the pause runs on.
TEST_F(WavSource, APlayInThePauseBetweenPassesReadsPlaying)
{
    start();
    xALWavStaticSource* s = create("replayed.wav");
    ASSERT_TRUE(s->open(coretest::toneFile(440, 0.3).c_str()));
    ASSERT_TRUE(s->setLoop(2, 1000));
    ASSERT_TRUE(s->play(1));
    ASSERT_TRUE(m_ticker->runUntil([&] { return s->state() == SOUND_STOPPED; }, 2000));
    m_ticker->runFor(100);
    EXPECT_EQ(s->state(), SOUND_STOPPED);  // the pause: silent
    ASSERT_TRUE(s->play(1));
    EXPECT_EQ(s->state(), SOUND_PLAYING);
    m_ticker->runFor(100);
    EXPECT_EQ(s->state(), SOUND_PLAYING);
    ASSERT_TRUE(m_ticker->runUntil([&] { return s->state() == SOUND_STOPPED; }, 2000));
}

// A play with nothing opened, never or since close, is refused at once: it
// does not wait, take a voice or leave the stopped queue.
TEST_F(WavSource, PlayWithNothingOpenedIsRefused)
{
    start();
    xALWavStaticSource* s = create("empty.wav");
    EXPECT_FALSE(s->play(1));
    EXPECT_EQ(coretest::voiceOf(s), 0u);
    EXPECT_TRUE(m_system->waitingQueue().empty());
    EXPECT_EQ(m_system->stoppedQueue(), (xALSoundSystem::SourceList{s}));
    EXPECT_EQ(s->state(), SOUND_STOPPED);

    ASSERT_TRUE(s->open(coretest::toneFile(440, 0.5).c_str()));
    ASSERT_TRUE(s->play(1));
    ASSERT_TRUE(s->close());
    m_ticker->runFor(100);
    EXPECT_FALSE(s->play(1));
    EXPECT_NE(s->state(), SOUND_PLAYING);
    EXPECT_TRUE(m_system->staticPlaying().empty());
}

// pause holds the sound where it is and resume plays the rest of it.
TEST_F(WavSource, PauseHoldsAndResumeGoesOn)
{
    xALWavStaticSource* s = listenTo("paused.wav", 0.5);
    ASSERT_TRUE(playAfterSilence(s));
    m_ticker->runFor(150);
    ASSERT_TRUE(s->pause());
    m_ticker->runFor(300);
    EXPECT_EQ(s->state(), SOUND_PAUSED);
    ASSERT_TRUE(s->resume());
    EXPECT_EQ(s->state(), SOUND_PLAYING);
    ASSERT_TRUE(playToTheEnd(s));

    const vskit::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    // Nothing of the sound is lost; the declicked pause and resume ramp over a
    // mixing period each, partly below the level that counts as sound.
    EXPECT_NEAR(parts[0].length() + parts[1].length(), 0.5, 0.07) << vskit::toString(parts);
    EXPECT_NEAR(parts[1].start - parts[0].end, 0.3, 0.06) << vskit::toString(parts);
}

// Paused in the silence between two passes, a source stays silent when
// resumed until the rest of that silence has run out.
TEST_F(WavSource, ResumeInThePauseBetweenPassesKeepsItSilent)
{
    xALWavStaticSource* s = listenTo("gap.wav", 0.2);
    ASSERT_TRUE(s->setLoop(2, 500));
    ASSERT_TRUE(playAfterSilence(s));
    ASSERT_TRUE(m_ticker->runUntil([&] { return s->state() == SOUND_STOPPED; }, 2000));
    m_ticker->runFor(100);
    ASSERT_TRUE(s->pause());
    m_ticker->runFor(300);
    ASSERT_TRUE(s->resume());
    EXPECT_EQ(s->state(), SOUND_STOPPED);
    ASSERT_TRUE(playToTheEnd(s));

    const vskit::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    EXPECT_NEAR(parts[1].length(), 0.2, 0.03) << vskit::toString(parts);
    // 500 ms of pause, 300 of them held by pause.
    EXPECT_NEAR(parts[1].start - parts[0].end, 0.8, 0.08) << vskit::toString(parts);
}

// close while the sound plays silences it and releases its buffer; the source
// can be opened and played again.
TEST_F(WavSource, CloseWhilePlayingReleasesTheBuffer)
{
    useWave();
    start();
    xALWavStaticSource* s = create("closed.wav");
    const size_t buffers = vstest::liveBuffers();
    ASSERT_TRUE(s->open(coretest::toneFile(440, 1.0).c_str()));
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

    ASSERT_TRUE(s->open(coretest::toneFile(660, 0.2).c_str()));
    ASSERT_TRUE(s->play(1));
    ASSERT_TRUE(playToTheEnd(s));
    m_ticker->runFor(100);

    const vskit::WaveFile wave = heard();
    const auto parts = passesOf(wave);
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    EXPECT_NEAR(parts[0].length(), 0.2, 0.05) << vskit::toString(parts);
    EXPECT_NEAR(vskit::dominantFrequency(wave, parts[1].start, parts[1].end), 660, 3);
}
