// The MP3 decoder against the reference tools: files made with `lame` from
// synthesised tones (CBR, VBR, free format, MPEG-2, with and without the LAME
// tag, behind ID3v2 tags), decoded by `mpg123 -w` and by the decoder, sample
// for sample, from memory, through a pipe and from seeks; gapless lengths; the
// open's scan read a block at a time; what holds no audio; what a cut file
// plays. What every decoder promises is checked in
// decoder_conformance_test.cpp.
#include "decoder_helpers.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "source/MemStreamReader.h"
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace VeltoFX::VeltoSound;
using Samples = std::vector<std::int16_t>;

bool haveTool(const char* tool)
{
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// A test that needs a reference tool fails, naming the package, when it is missing.
#define REQUIRE_TOOL(tool, package)                                                                     \
    do {                                                                                                \
        if (!haveTool(tool))                                                                            \
            FAIL() << "`" tool "` is missing: install the Debian package " package " (make deps-test)"; \
    } while (0)

struct Encoded {
    vskit::Bytes mp3;
    long sourceFrames = 0;  // frames of the WAV the encoder was given
    Samples reference;      // what `mpg123 -w` decodes from mp3
    Samples ungapped;       // the same with the encoder's delay and padding kept
    int channels = 0;
    int rate = 0;
};

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Encodes a two-tone WAV (a different pair per channel) with lame and decodes
// the result with mpg123.
Samples readSamples(const std::string& path, int* channels = nullptr, int* rate = nullptr)
{
    const vskit::WaveFile wave = vskit::readWave(path);
    Samples s;
    if (!wave.ok())
        return s;
    if (channels)
        *channels = wave.channels;
    if (rate)
        *rate = wave.rate;
    s.reserve(wave.samples.size());
    for (float v : wave.samples)
        s.push_back(static_cast<std::int16_t>(std::lround(v * 32768.0f)));
    return s;
}

// An ID3v2.4 tag of `size` bytes of padding: what a tag with cover art looks
// like to a decoder that skips it.
vskit::Bytes paddingTag(std::size_t size)
{
    const std::size_t body = size - 10;
    vskit::Bytes tag{'I', 'D', '3', 4, 0, 0};
    for (int shift : {21, 14, 7, 0})
        tag.push_back(static_cast<unsigned char>((body >> shift) & 0x7F));
    tag.resize(size, 0);
    return tag;
}

// frontTag > 0: an ID3v2 tag of that many bytes goes in front of lame's output.
Encoded encode(int channels, int rate, double seconds, const std::string& lameOptions, std::size_t frontTag = 0)
{
    Encoded e;
    vskit::WavSpec w;
    w.channels = channels;
    w.rate = rate;
    w.seconds = seconds;
    w.frequencies = {440.0, 660.0};
    w.amplitude = 0.6;
    const vskit::Bytes wav = vskit::makeWav(w);
    e.sourceFrames = static_cast<long>(std::lround(seconds * rate));
    const std::string in = vstest::tempPath("-in.wav");
    const std::string mp3 = vstest::tempPath(".mp3");
    const std::string out = vstest::tempPath("-ref.wav");
    if (!vskit::writeFile(in, wav))
        return e;
    if (!run("lame --quiet " + lameOptions + " '" + in + "' '" + mp3 + "'"))
        return e;
    if (frontTag > 0) {
        vskit::Bytes tagged = paddingTag(frontTag);
        const vskit::Bytes plain = vskit::readFile(mp3);
        tagged.insert(tagged.end(), plain.begin(), plain.end());
        if (plain.empty() || !vskit::writeFile(mp3, tagged))
            return e;
    }
    if (!run("mpg123 -q -w '" + out + "' '" + mp3 + "'"))
        return e;
    e.reference = readSamples(out, &e.channels, &e.rate);
    if (!run("mpg123 -q --no-gapless -w '" + out + "' '" + mp3 + "'"))
        return e;
    e.ungapped = readSamples(out);
    e.mp3 = vskit::readFile(mp3);
    std::remove(in.c_str());
    std::remove(mp3.c_str());
    std::remove(out.c_str());
    return e;
}

// A decoder over a byte image through the library's memory reader, or a pipe.
struct Opened {
    std::unique_ptr<xMemStreamReader> memory;
    std::unique_ptr<coretest::HostReader> pipe;
    std::unique_ptr<InputReader> input;
    std::unique_ptr<Decoder> decoder;
    std::string why;
};

std::unique_ptr<Opened> openImage(const vskit::Bytes& bytes, bool pipe = false)
{
    auto o = std::make_unique<Opened>();
    if (pipe) {
        o->pipe = std::make_unique<coretest::HostReader>(bytes, false);
        o->input = std::make_unique<InputReader>(o->pipe.get());
    } else {
        const int size = static_cast<int>(bytes.size());
        o->memory = std::make_unique<xMemStreamReader>(bytes.data(), size);
        o->input = std::make_unique<InputReader>(o->memory.get(), size);
    }
    o->decoder = openDecoder(*o->input, o->why);
    return o;
}

// Decodes to the end in calls of a size that does not divide a frame's 1152
// samples. Every call keeps to the expected layout, or with none expected (a
// damaged file whose frame headers change) to one that MP3 can have. A stream
// that does not end within maxCalls fails the test.
Samples decodeToEnd(Decoder& decoder, const AudioLayout* expected, long maxCalls = 100000)
{
    Samples all;
    std::int16_t chunk[1000 * 2];
    for (long call = 0; call < maxCalls; ++call) {
        AudioLayout layout;
        const long frames = decoder.decode(chunk, sizeof chunk, layout);
        if (frames <= 0)
            return all;
        if (expected) {
            EXPECT_EQ(layout, *expected);
        } else {
            EXPECT_TRUE(layout.channels == 1 || layout.channels == 2) << layout.channels;
            EXPECT_TRUE(layout.rate >= 8000 && layout.rate <= 48000) << layout.rate;
            EXPECT_EQ(layout.sample, SampleType::Int16);
        }
        EXPECT_LE(static_cast<std::size_t>(frames * layout.frameBytes()), sizeof chunk);
        all.insert(all.end(), chunk, chunk + frames * layout.channels);
    }
    ADD_FAILURE() << "decode() did not reach an end";
    return all;
}

// The largest difference between the samples, or a failure text when the
// counts differ.
::testing::AssertionResult matches(const Samples& got, const Samples& want, std::size_t from, int channels)
{
    if (from > want.size())
        return ::testing::AssertionFailure() << "start beyond the reference";
    const std::size_t n = want.size() - from;
    if (got.size() != n)
        return ::testing::AssertionFailure()
               << got.size() / channels << " frames where the reference has " << n / channels;
    int worst = 0;
    std::size_t first = n, last = 0, count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int d = std::abs(int(got[i]) - int(want[from + i]));
        worst = std::max(worst, d);
        if (d > 2) {
            first = std::min(first, i);
            last = i;
            ++count;
        }
    }
    if (count > 0)
        return ::testing::AssertionFailure() << count << " samples differ, by up to " << worst << ", in frames "
                                             << first / channels << " to " << last / channels << " of "
                                             << n / channels;
    return ::testing::AssertionSuccess();
}

struct Fixture {
    const char* name;
    int channels;
    int rate;
    const char* lame;
    bool tagged;  // carries the LAME/Xing tag that makes the decode gapless
    std::size_t frontTag;
};

void PrintTo(const Fixture& f, std::ostream* os)
{
    *os << f.name;
}

const Fixture kFixtures[] = {
    {"mono 44.1 kHz CBR", 1, 44100, "-b 96", true, 0},
    {"stereo 44.1 kHz CBR", 2, 44100, "-b 128", true, 0},
    {"stereo 44.1 kHz VBR", 2, 44100, "-V 2", true, 0},
    {"mono 48 kHz VBR", 1, 48000, "-V 5", true, 0},
    {"stereo 48 kHz CBR, ID3v2 and ID3v1 tags", 2, 48000, "-b 160 --add-id3v2 --tt Title --ta Artist", true, 0},
    // Longer than the bytes a reader that cannot seek keeps for a second look.
    {"mono 44.1 kHz VBR behind a 40 KiB ID3v2 tag", 1, 44100, "-V 4", true, 40000},
    {"mono 22.05 kHz (MPEG-2) CBR", 1, 22050, "-b 64", true, 0},
    {"mono 44.1 kHz free format", 1, 44100, "--freeformat -b 200", true, 0},
    {"stereo 44.1 kHz CBR without the LAME tag", 2, 44100, "-b 128 -t", false, 0},
};

class Mp3Fixtures : public ::testing::TestWithParam<Fixture> {
protected:
    void SetUp() override
    {
        if (!haveTool("lame"))
            GTEST_FAIL() << "`lame` is missing: install the Debian package lame (make deps-test)";
        if (!haveTool("mpg123"))
            GTEST_FAIL() << "`mpg123` is missing: install the Debian package mpg123 (make deps-test)";
        const Fixture& f = GetParam();
        m = encode(f.channels, f.rate, 0.7, f.lame, f.frontTag);
        ASSERT_FALSE(m.mp3.empty()) << "lame or mpg123 failed for " << f.name;
        ASSERT_EQ(m.channels, f.channels);
        ASSERT_EQ(m.rate, f.rate);
        layout.channels = f.channels;
        layout.rate = f.rate;
        layout.sample = SampleType::Int16;
    }
    Encoded m;
    AudioLayout layout;
};

TEST_P(Mp3Fixtures, DecodesAsTheReferenceFromMemoryThroughAPipeAndFromSeeks)
{
    auto o = openImage(m.mp3);
    ASSERT_NE(o->decoder, nullptr) << o->why;
    Decoder& d = *o->decoder;
    EXPECT_STREQ(d.formatName(), "MP3");
    EXPECT_EQ(d.firstLayout(), layout);
    const long refFrames = static_cast<long>(m.reference.size()) / m.channels;
    EXPECT_EQ(d.lengthFrames(), refFrames);
    if (GetParam().tagged) {  // the encoder's delay and padding are gone
        EXPECT_EQ(refFrames, m.sourceFrames);
    }
    EXPECT_TRUE(matches(decodeToEnd(d, &layout), m.reference, 0, m.channels));

    // Inside the first frame, on and around frame boundaries, the middle, the last frame.
    const long targets[] = {1, 575, 1152, 1153, 3 * 1152 - 1, refFrames / 2, refFrames - 1, 0};
    for (long n : targets) {
        SCOPED_TRACE("seek to frame " + std::to_string(n));
        ASSERT_TRUE(d.seekToFrame(n));
        EXPECT_TRUE(matches(decodeToEnd(d, &layout), m.reference, n * m.channels, m.channels));
    }

    // Not scanned, nor peeked at the end: gapless from the LAME tag alone.
    auto piped = openImage(m.mp3, true);
    ASSERT_NE(piped->decoder, nullptr) << piped->why;
    EXPECT_EQ(piped->decoder->firstLayout(), layout);
    EXPECT_TRUE(matches(decodeToEnd(*piped->decoder, &layout), m.reference, 0, m.channels));
}

INSTANTIATE_TEST_SUITE_P(Encoded, Mp3Fixtures, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The open's scan for the exact length reads the stream a block at a time,
// not a frame header and then a frame body a call (a file read so cost two
// hours of MP3 a quarter of a second).
TEST(Mp3Reading, TheScanReadsInBlocks)
{
    vskit::Mp3Spec spec;
    spec.channels = 1;
    spec.kbps = 64;
    spec.seconds = 20.0;  // about 770 frames of 208 bytes
    const vskit::Bytes mp3 = vskit::makeMp3(spec);
    ASSERT_FALSE(mp3.empty());
    const long frames = static_cast<long>(mp3.size() / 208);
    coretest::HostReader reader(mp3, true);
    InputReader input(&reader, static_cast<std::int64_t>(mp3.size()));
    std::string why;
    std::unique_ptr<Decoder> decoder = openDecoder(input, why);
    ASSERT_NE(decoder, nullptr) << why;
    EXPECT_LT(reader.reads, frames / 4) << "reads for " << frames << " frames";
    EXPECT_EQ(decoder->lengthFrames(), std::lround(spec.seconds * spec.rate));
}

// Whatever the bytes, the decoder refuses them with a reason or decodes what
// they hold and ends; from memory a rewind then plays the same again.
long decodeOrRefuse(const vskit::Bytes& bytes, bool pipe, bool damaged, std::string* why = nullptr,
                    Samples* out = nullptr)
{
    auto o = openImage(bytes, pipe);
    if (why)
        *why = o->why;
    if (!o->decoder) {
        EXPECT_FALSE(o->why.empty());
        return -1;
    }
    const AudioLayout first = o->decoder->firstLayout();
    const AudioLayout* expected = damaged ? nullptr : &first;
    Samples s = decodeToEnd(*o->decoder, expected, 20000);
    if (pipe) {
        EXPECT_FALSE(o->decoder->rewind());
    } else {
        // However damaged, a second pass plays what the first did, within
        // rounding: libmpg123 does not begin a rewound pass from quite the
        // state it opened with (measured: a few samples 1 LSB apart).
        EXPECT_TRUE(o->decoder->rewind());
        EXPECT_TRUE(matches(decodeToEnd(*o->decoder, expected, 20000), s, 0, first.channels))
            << "the second pass differs";
    }
    const long frames = static_cast<long>(s.size()) / first.channels;
    if (out)
        *out = std::move(s);
    return frames;
}

TEST(Mp3BadInput, RefusesWhatHoldsNoAudio)
{
    // The first frame of a lame file is the LAME/Xing tag, which holds no audio.
    REQUIRE_TOOL("lame", "lame");
    REQUIRE_TOOL("mpg123", "mpg123");
    const Encoded e = encode(2, 44100, 0.3, "-b 128");
    ASSERT_FALSE(e.mp3.empty());
    const vskit::Bytes tagFrameOnly(e.mp3.begin(), e.mp3.begin() + 417);  // 128 kbit/s at 44.1 kHz

    std::mt19937 random(19);
    vskit::Bytes noiseAfterSync{0xFF, 0xFB, 0x90, 0x64};
    for (int i = 0; i < 6000; ++i)
        noiseAfterSync.push_back(static_cast<unsigned char>(random()));

    const struct {
        const char* name;
        vskit::Bytes bytes;
    } cases[] = {
        {"zero bytes", {}},
        {"a frame header alone", {0xFF, 0xFB, 0x90, 0x64}},
        {"an ID3v2 header alone", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}},
        {"an ID3v2 tag that claims more than the file", {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 'T', 'I'}},
        {"the LAME tag frame alone", tagFrameOnly},
        {"a frame sync before noise", noiseAfterSync},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool pipe : {false, true}) {
            std::string why;
            EXPECT_EQ(decodeOrRefuse(c.bytes, pipe, false, &why), -1) << (pipe ? "through a pipe" : "from memory");
        }
    }
}

TEST(Mp3BadInput, CutFilesPlayWhatTheyHold)
{
    REQUIRE_TOOL("lame", "lame");
    REQUIRE_TOOL("mpg123", "mpg123");
    const Encoded e = encode(2, 44100, 0.5, "-V 4");
    ASSERT_FALSE(e.mp3.empty());
    long previous = 0;
    for (std::size_t cut = 0; cut < e.mp3.size(); cut += 211) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(e.mp3.size()));
        const vskit::Bytes bytes(e.mp3.begin(), e.mp3.begin() + cut);
        for (bool pipe : {false, true}) {
            Samples got;
            const long frames = decodeOrRefuse(bytes, pipe, false, nullptr, &got);
            if (frames < 0)
                continue;
            // What a cut file plays is the start of what the whole file
            // plays. Once the scan finds fewer frames than the LAME tag
            // promised, the tag is not trusted and the encoder's delay stays;
            // a pipe is not scanned, and ends where the data does.
            const Samples& whole = pipe ? e.reference : e.ungapped;
            const Samples head(whole.begin(), whole.begin() + std::min(got.size(), whole.size()));
            EXPECT_TRUE(matches(got, head, 0, 2)) << (pipe ? "through a pipe" : "from memory");
            if (!pipe) {
                EXPECT_GE(frames, previous) << "a longer cut played less";
                previous = frames;
            }
        }
    }
    EXPECT_GT(previous, e.sourceFrames / 2);
}

} // namespace
