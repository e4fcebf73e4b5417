// The FLAC decoder (native and Ogg FLAC) against the reference tools: files
// encoded with `flac` from synthesised WAVs, decoded with `flac -d`, and
// compared sample for sample with what the decoder delivers through an
// InputReader, whole and from seeks; streams of other widths and rates joined;
// ID3v2 tags in front; what it refuses; what a cut file still plays. What
// every decoder promises is checked in decoder_conformance_test.cpp.
#include "decoder_helpers.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "source/FileStreamReader.h"
#include "source/MemStreamReader.h"
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

// --- Fixtures made with the reference tools ---

void put16(vskit::Bytes& out, unsigned v)
{
    out.push_back(v & 0xff);
    out.push_back((v >> 8) & 0xff);
}

void put32(vskit::Bytes& out, std::uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A chirp per channel under some noise, so that every bit of the samples
// moves, with the two extreme sample values early on: what a scaling slip
// gets wrong. More than two channels or 16 bits are written as
// WAVE_FORMAT_EXTENSIBLE with the usual speaker mask, as the encoder wants.
vskit::Bytes noisyChirpWav(int channels, int bits, int rate, long frames)
{
    static const std::uint32_t masks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    const int bytes = bits / 8;
    const bool extensible = channels > 2 || bits > 16;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * channels * bytes);
    vskit::Bytes out;
    auto tag = [&out](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF");
    put32(out, 4 + 8 + (extensible ? 40 : 16) + 8 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    put32(out, extensible ? 40 : 16);
    put16(out, extensible ? 0xFFFE : 1);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * channels * bytes);
    put16(out, channels * bytes);
    put16(out, bits);
    if (extensible) {
        put16(out, 22);
        put16(out, bits);
        put32(out, masks[channels]);
        put32(out, 1);  // PCM subformat
        const unsigned char guid[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        out.insert(out.end(), guid, guid + 12);
    }
    tag("data");
    put32(out, dataBytes);
    const double top = std::ldexp(1.0, bits - 1);
    std::mt19937 random(static_cast<unsigned>(channels * 100 + bits));
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    for (long i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i) / rate;
            const double f = 200.0 * (c + 1) + 3000.0 * t;
            double v = 0.7 * std::sin(2.0 * M_PI * f * t) + noise(random);
            long long s = std::llround(v * (top - 1.0));
            if (i == 50 + c)
                s = static_cast<long long>(top) - 1;
            if (i == 60 + c)
                s = -static_cast<long long>(top);
            if (bits == 8)
                s += 128;  // 8-bit WAV samples are unsigned
            for (int b = 0; b < bytes; ++b)
                out.push_back(static_cast<unsigned char>((static_cast<unsigned long long>(s) >> (8 * b)) & 0xff));
        }
    }
    return out;
}

bool haveFlacTool()
{
    return std::system("command -v flac >/dev/null 2>&1") == 0;
}

#define REQUIRE_FLAC_TOOL()                                                                                   \
    do {                                                                                                     \
        if (!haveFlacTool())                                                                                 \
            FAIL() << "the reference tool `flac` is missing: install the Debian package flac (make deps-test)"; \
    } while (0)

struct Encoded {
    vskit::Bytes image;         // the encoded file
    std::string path;
    vskit::WaveFile reference;  // what `flac -d` makes of it
};

// Encodes the WAV with `flac` and the extra options, decodes the result with
// `flac -d`. Failures are reported; the returned image is empty then.
Encoded encodeAndReference(const vskit::Bytes& wav, const std::string& options, bool ogg)
{
    Encoded e;
    const std::string in = vstest::tempPath(".wav");
    e.path = vstest::tempPath(ogg ? ".oga" : ".flac");
    const std::string ref = vstest::tempPath("-reference.wav");
    if (!vskit::writeFile(in, wav)) {
        ADD_FAILURE() << "cannot write " << in;
        return e;
    }
    const std::string encode = "flac --silent --force " + std::string(ogg ? "--ogg " : "") + options + " -o '" +
                               e.path + "' '" + in + "'";
    if (std::system(encode.c_str()) != 0) {
        ADD_FAILURE() << "the encoder failed: " << encode;
        return e;
    }
    const std::string decode = "flac --silent --force --decode " + std::string(ogg ? "--ogg " : "") + "-o '" + ref +
                               "' '" + e.path + "'";
    if (std::system(decode.c_str()) != 0) {
        ADD_FAILURE() << "the reference decoder failed: " << decode;
        return e;
    }
    e.reference = vskit::readWave(ref);
    if (!e.reference.ok())
        ADD_FAILURE() << "reference decode unreadable: " << e.reference.error;
    e.image = vskit::readFile(e.path);
    std::remove(in.c_str());
    std::remove(ref.c_str());
    return e;
}

// --- Reading through the decoder ---

// An image behind the library's memory reader, as a stream source sets it up.
struct MemoryInput {
    explicit MemoryInput(const vskit::Bytes& image)
        : reader(image.data(), static_cast<int>(image.size())), input(&reader, static_cast<std::int64_t>(image.size()))
    {
    }
    xMemStreamReader reader;
    InputReader input;
};

struct Decoded {
    std::vector<float> samples;  // interleaved, -1..1
    std::vector<AudioLayout> layouts;  // of every call that returned frames
    long frames = 0;
};

// Decodes up to maxFrames (all by default) in calls of capacityBytes, or
// less for the last frames wanted (which must fill 32 bytes).
Decoded decodeFrames(Decoder& decoder, std::size_t capacityBytes, long maxFrames = -1)
{
    Decoded d;
    std::vector<unsigned char> chunk(capacityBytes);
    // A bound far above any fixture, so that a decoder that never ends fails
    // the test instead of hanging it.
    for (int calls = 0; calls < 1000000 && (maxFrames < 0 || d.frames < maxFrames); ++calls) {
        AudioLayout layout;
        std::size_t room = chunk.size();
        if (maxFrames >= 0)
            room = std::min<std::size_t>(room, (maxFrames - d.frames) * decoder.firstLayout().frameBytes());
        const long n = decoder.decode(chunk.data(), room, layout);
        if (n <= 0)
            return d;
        EXPECT_LE(static_cast<std::size_t>(n) * layout.frameBytes(), room);
        d.layouts.push_back(layout);
        const long take = maxFrames < 0 ? n : std::min(n, maxFrames - d.frames);
        const std::size_t count = static_cast<std::size_t>(take) * layout.channels;
        if (layout.sample == SampleType::Int16) {
            const std::int16_t* s = reinterpret_cast<const std::int16_t*>(chunk.data());
            for (std::size_t i = 0; i < count; ++i)
                d.samples.push_back(s[i] / 32768.0f);
        } else {
            const float* s = reinterpret_cast<const float*>(chunk.data());
            d.samples.insert(d.samples.end(), s, s + count);
        }
        d.frames += take;
    }
    if (maxFrames < 0 || d.frames < maxFrames)
        ADD_FAILURE() << "decode() never came to an end";
    return d;
}

// The largest difference, in steps of a 16-bit sample, between what was
// decoded and the reference from frame `from` on; the lengths must agree.
double maxDifference(const Decoded& got, const vskit::WaveFile& reference, long from = 0)
{
    const std::size_t start = static_cast<std::size_t>(from) * reference.channels;
    if (start > reference.samples.size() || got.samples.size() != reference.samples.size() - start) {
        ADD_FAILURE() << "decoded " << got.samples.size() << " samples from frame " << from << ", the reference has "
                      << reference.samples.size() - std::min(start, reference.samples.size());
        return 1e9;
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < got.samples.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(got.samples[i]) - reference.samples[start + i]) * 32768.0);
    return worst;
}

// The granule position (frames up to its end) of the Ogg page before the last.
long granuleBeforeLastPage(const vskit::Bytes& ogg)
{
    long before = -1, last = -1;
    for (std::size_t at = 0; at + 27 <= ogg.size();) {
        if (std::memcmp(&ogg[at], "OggS", 4) != 0) {
            ADD_FAILURE() << "no Ogg page at byte " << at;
            return -1;
        }
        long granule = 0;
        for (int b = 7; b >= 0; --b)
            granule = granule * 256 + ogg[at + 6 + b];
        before = last;
        last = granule;
        const std::size_t segments = ogg[at + 26];
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments && at + 27 + i < ogg.size(); ++i)
            body += ogg[at + 27 + i];
        at += 27 + segments + body;
    }
    return before;
}

// --- The fixtures ---

struct Fixture {
    const char* name;
    int channels, bits, rate;
    long frames;
    bool ogg;
    const char* options;
};

const Fixture kFixtures[] = {
    {"mono 16-bit", 1, 16, 44100, 30000, false, ""},
    {"stereo 16-bit", 2, 16, 48000, 40000, false, ""},
    {"stereo 8-bit", 2, 8, 22050, 15000, false, ""},
    {"stereo 24-bit", 2, 24, 96000, 40000, false, ""},
    {"mono 32-bit", 1, 32, 44100, 20000, false, ""},
    {"5.1 24-bit", 6, 24, 48000, 20000, false, ""},
    {"7.1 16-bit", 8, 16, 44100, 20000, false, ""},
    {"stereo 16-bit, short blocks, every method tried", 2, 16, 44100, 20000, false, "--blocksize=576 -8 -e -p"},
    {"Ogg FLAC stereo 16-bit", 2, 16, 44100, 30000, true, ""},
    {"Ogg FLAC 5.1 24-bit", 6, 24, 48000, 20000, true, ""},
};

AudioLayout layoutOf(const Fixture& f)
{
    AudioLayout l;
    l.channels = f.channels;
    l.rate = f.rate;
    l.sample = f.bits > 16 ? SampleType::Float32 : SampleType::Int16;
    return l;
}

} // namespace

// Whole streams, then from seeks on and around block boundaries: every sample
// as the reference decoder gives it (lossless: exactly).
TEST(FlacDecoder, DecodesWhatTheReferenceDecoderGivesWholeAndFromSeeks)
{
    REQUIRE_FLAC_TOOL();
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const Encoded e = encodeAndReference(noisyChirpWav(f.channels, f.bits, f.rate, f.frames), f.options, f.ogg);
        ASSERT_FALSE(e.image.empty());
        ASSERT_EQ(e.reference.frames(), static_cast<std::size_t>(f.frames));

        MemoryInput in(e.image);
        std::string why;
        std::unique_ptr<Decoder> decoder = openDecoder(in.input, why);  // the content picks the decoder
        ASSERT_TRUE(decoder) << why;
        EXPECT_STREQ(decoder->formatName(), f.ogg ? "Ogg FLAC" : "FLAC");
        EXPECT_EQ(decoder->firstLayout(), layoutOf(f));
        EXPECT_EQ(decoder->lengthFrames(), f.frames);

        const Decoded whole = decodeFrames(*decoder, 65536);
        EXPECT_EQ(maxDifference(whole, e.reference), 0.0);
        for (const AudioLayout& l : whole.layouts)
            EXPECT_EQ(l, layoutOf(f));

        // Around the blocks of 576 and of 4096 (the encoder's default) frames.
        for (long n : {1L, 575L, 576L, 577L, 4095L, 4096L, 4097L, f.frames / 2 + 7, f.frames - 1}) {
            SCOPED_TRACE("seek to frame " + std::to_string(n));
            ASSERT_TRUE(decoder->seekToFrame(n));
            EXPECT_EQ(maxDifference(decodeFrames(*decoder, 65536), e.reference, n), 0.0);
        }
    }
}

// Streams one after another in one file (what `cat` makes of two): libFLAC
// reads on through the second stream's headers, and its frames come in their
// own layout, of another sample width too, as the reference decodes each.
TEST(FlacDecoder, JoinedStreamsOfOtherWidthsAndRatesDecodeAsTheReference)
{
    REQUIRE_FLAC_TOOL();
    const Fixture parts[] = {
        {"stereo 16-bit", 2, 16, 44100, 10000, false, ""},
        {"mono 24-bit", 1, 24, 22050, 7000, false, ""},
        {"stereo 16-bit at 8 kHz", 2, 16, 8000, 3000, false, ""},
    };
    vskit::Bytes joined;
    std::vector<float> reference;
    std::vector<std::pair<AudioLayout, long>> expected;  // layout, frames
    for (const Fixture& f : parts) {
        const Encoded e = encodeAndReference(noisyChirpWav(f.channels, f.bits, f.rate, f.frames), "", false);
        ASSERT_FALSE(e.image.empty());
        joined.insert(joined.end(), e.image.begin(), e.image.end());
        reference.insert(reference.end(), e.reference.samples.begin(), e.reference.samples.end());
        expected.emplace_back(layoutOf(f), f.frames);
    }
    for (std::size_t capacity : {std::size_t(65536), std::size_t(1000)}) {
        SCOPED_TRACE("chunks of " + std::to_string(capacity) + " bytes");
        MemoryInput in(joined);
        std::string why;
        std::unique_ptr<Decoder> decoder = openFlacDecoder(in.input, why);
        ASSERT_TRUE(decoder) << why;
        EXPECT_EQ(decoder->firstLayout(), layoutOf(parts[0]));
        std::vector<std::pair<AudioLayout, long>> got;
        std::vector<float> samples;
        std::vector<unsigned char> chunk(capacity);
        AudioLayout layout;
        for (long n; (n = decoder->decode(chunk.data(), chunk.size(), layout)) > 0;) {
            if (got.empty() || got.back().first != layout)
                got.emplace_back(layout, 0);
            got.back().second += n;
            for (long i = 0; i < n * layout.channels; ++i)
                samples.push_back(layout.sample == SampleType::Int16
                                      ? reinterpret_cast<const std::int16_t*>(chunk.data())[i] / 32768.0f
                                      : reinterpret_cast<const float*>(chunk.data())[i]);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(samples, reference);
    }
}

// An ID3v2 tag as taggers write it in front of any file: a body of `body`
// bytes (its size sync-safe, seven bits a byte), and with footer the 10-byte
// copy of the header that version 4 allows after it.
vskit::Bytes id3v2Tag(std::size_t body, bool footer = false)
{
    vskit::Bytes tag{'I', 'D', '3', 4, 0, static_cast<unsigned char>(footer ? 0x10 : 0)};
    for (int shift : {21, 14, 7, 0})
        tag.push_back(static_cast<unsigned char>((body >> shift) & 0x7F));
    const char frame[] = "TIT2\0\0\0\x06\0\0\x03Night";
    tag.insert(tag.end(), frame, frame + std::min(body, sizeof frame - 1));
    tag.resize(10 + body, 0);  // the rest is padding
    if (footer) {
        vskit::Bytes copy(tag.begin(), tag.begin() + 10);
        copy[0] = '3', copy[1] = 'D', copy[2] = 'I';
        tag.insert(tag.end(), copy.begin(), copy.end());
    }
    return tag;
}

vskit::Bytes joined(std::initializer_list<vskit::Bytes> parts)
{
    vskit::Bytes all;
    for (const vskit::Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Some taggers put an ID3v2 tag in front of a FLAC file: the content past the
// tag decides, so it plays as FLAC, sample for sample and seeking as without
// the tag; what follows a tag in front of an MP3 is still MP3. A tag whose size
// runs past the end is refused, with the reason.
TEST(FlacDecoder, LooksPastAnId3v2TagInFront)
{
    REQUIRE_FLAC_TOOL();
    const Encoded e = encodeAndReference(noisyChirpWav(2, 16, 44100, 30000), "", false);
    ASSERT_FALSE(e.image.empty());
    // A body of 1000 bytes: its sync-safe size (0x07 0x68) read as a plain
    // number would be 1896.
    const struct {
        const char* name;
        vskit::Bytes image;
    } tagged[] = {
        {"a tag", joined({id3v2Tag(1000), e.image})},
        {"a tag with a footer", joined({id3v2Tag(1000, true), e.image})},
        {"two tags", joined({id3v2Tag(1000), id3v2Tag(20), e.image})},
        {"a tag larger than a pipe's replay", joined({id3v2Tag(40000), e.image})},
    };
    for (const auto& c : tagged) {
        SCOPED_TRACE(c.name);
        MemoryInput in(c.image);
        std::string why;
        std::unique_ptr<Decoder> decoder = openDecoder(in.input, why);
        ASSERT_TRUE(decoder) << why;
        EXPECT_STREQ(decoder->formatName(), "FLAC");
        EXPECT_EQ(decoder->lengthFrames(), 30000);
        EXPECT_EQ(maxDifference(decodeFrames(*decoder, 65536), e.reference), 0.0);
        for (long n : {12345L, 0L, 29999L}) {
            ASSERT_TRUE(decoder->seekToFrame(n)) << n;
            EXPECT_EQ(maxDifference(decodeFrames(*decoder, 65536), e.reference, n), 0.0) << n;
        }
        if (c.image.size() - e.image.size() < InputReader::kHeadBytes) {
            coretest::HostReader pipe(c.image, false);
            InputReader piped(&pipe);
            decoder = openDecoder(piped, why);
            ASSERT_TRUE(decoder) << "through a pipe: " << why;
            EXPECT_STREQ(decoder->formatName(), "FLAC");
            EXPECT_EQ(maxDifference(decodeFrames(*decoder, 65536), e.reference), 0.0);
        }
    }

    vskit::Mp3Spec m;
    m.seconds = 0.3;
    const vskit::Bytes mp3 = vskit::makeMp3(m);
    for (const vskit::Bytes& image : {joined({id3v2Tag(1000), mp3}), joined({id3v2Tag(1000, true), mp3})}) {
        MemoryInput in(image);
        std::string why;
        std::unique_ptr<Decoder> decoder = openDecoder(in.input, why);
        ASSERT_TRUE(decoder) << why;
        EXPECT_STREQ(decoder->formatName(), "MP3");
    }

    // Sizes that point past the end, or at nothing after the tag.
    vskit::Bytes pastTheEnd = joined({id3v2Tag(1000), e.image});
    pastTheEnd.resize(500);
    // A size of 256 MiB in front of what a pipe can still replay.
    const vskit::Bytes huge = joined({vskit::Bytes{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F},
                                      vskit::Bytes(e.image.begin(), e.image.begin() + 2000)});
    for (const vskit::Bytes& image : {pastTheEnd, huge, id3v2Tag(200)}) {
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(std::to_string(image.size()) + " bytes" + (pipe ? " through a pipe" : ""));
            coretest::HostReader pipeReader(image, false);
            MemoryInput in(image);
            InputReader piped(&pipeReader);
            std::string why;
            EXPECT_FALSE(openDecoder(pipe ? piped : in.input, why));
            EXPECT_NE(why.find("ID3v2 tag"), std::string::npos) << why;
        }
    }
}

// Content that is not FLAC, or breaks off in its headers, is refused with
// the reason.
TEST(FlacDecoder, RefusesWhatIsNotAFlacStream)
{
    const vskit::Bytes ogg = vskit::makeOgg(vskit::OggSpec{});
    const struct {
        const char* name;
        vskit::Bytes image;
        const char* why;
    } cases[] = {
        {"empty", {}, "not a FLAC stream"},
        {"a RIFF WAVE file", vskit::makeWav(vskit::WavSpec{}), "not a FLAC stream"},
        {"Ogg Vorbis", ogg, "not an Ogg FLAC stream"},
        {"an Ogg page cut short", vskit::Bytes(ogg.begin(), ogg.begin() + 20), "cut in its headers"},
        {"the marker only", {'f', 'L', 'a', 'C'}, "cut in its headers"},
        {"the marker and a metadata block that claims more than there is",
         {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22, 0x10, 0x00}, "cut in its headers"},
    };
    for (const auto& c : cases) {
        MemoryInput in(c.image);
        std::string why;
        EXPECT_FALSE(openFlacDecoder(in.input, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

// A file cut anywhere is refused at open because it is cut in its headers, or
// decodes exactly the frames before the cut, keeping every whole frame (in
// Ogg, every whole page), and refuses a seek to a frame past the cut.
TEST(FlacDecoder, CutFilesDecodeTheFramesTheyHold)
{
    REQUIRE_FLAC_TOOL();
    for (bool ogg : {false, true}) {
        SCOPED_TRACE(ogg ? "Ogg FLAC" : "FLAC");
        const Encoded e = encodeAndReference(noisyChirpWav(2, 16, 8000, 4000), "--blocksize=576", ogg);
        ASSERT_FALSE(e.image.empty());
        int opened = 0;
        long longest = 0;
        for (std::size_t cut = 4; cut < e.image.size(); cut += cut < 200 ? 1 : 37) {
            SCOPED_TRACE("cut at byte " + std::to_string(cut));
            const vskit::Bytes image(e.image.begin(), e.image.begin() + cut);
            MemoryInput in(image);
            std::string why;
            std::unique_ptr<Decoder> decoder = openFlacDecoder(in.input, why);
            if (!decoder) {
                EXPECT_EQ(why, "cut in its headers");
                continue;
            }
            ++opened;
            Decoded first = decodeFrames(*decoder, 4096);
            ASSERT_LE(first.samples.size(), e.reference.samples.size());
            ASSERT_TRUE(std::equal(first.samples.begin(), first.samples.end(), e.reference.samples.begin()));
            longest = std::max(longest, first.frames);
            // The stream information still says 4000 frames: one the cut took
            // is refused.
            if (first.frames > 0 && first.frames < 3999) {
                EXPECT_FALSE(decoder->seekToFrame(3999));
            }
        }
        EXPECT_GT(opened, 0);
        // The last cuts lose only the frame they cut, or in Ogg the frames of
        // the page they cut: everything up to the page before it is kept.
        EXPECT_GE(longest, ogg ? granuleBeforeLastPage(e.image) : 4000 - 4000 % 576);
    }
}
