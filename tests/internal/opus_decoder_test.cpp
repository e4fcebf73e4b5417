// The Opus decoder offline, against the reference tools of opus-tools: frames
// encoded by opusenc from synthesised WAVs must come out as opusdec decodes
// them to float (within 2 steps of 16 bits), in the face's channel order, the
// same again after a rewind or a seek; cut and damaged files end cleanly.
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "source/FileStreamReader.h"
#include "source/MemStreamReader.h"
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace VeltoFX::VeltoSound;

// Exit status of the program (found on PATH), 127 when it cannot be started.
int runTool(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 127;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a tool of opus-tools; a missing one fails the test by name, so that a
// machine without the package cannot pass by skipping.
void runOpusTool(const std::vector<std::string>& args)
{
    const int status = runTool(args);
    ASSERT_NE(status, 127) << args[0] << " not found: install the Debian package opus-tools";
    ASSERT_EQ(status, 0) << args[0] << " failed";
}

std::string writeTemp(const vskit::Bytes& bytes, const char* suffix)
{
    const std::string path = vstest::tempPath(suffix);
    EXPECT_TRUE(vskit::writeFile(path, bytes)) << path;
    return path;
}

// Encodes a WAV image to an Opus file; returns its path.
std::string encode(const vskit::Bytes& wav, std::vector<std::string> options = {})
{
    const std::string in = writeTemp(wav, ".wav");
    const std::string out = vstest::tempPath(".opus");
    std::vector<std::string> args{"opusenc", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    args.push_back(out);
    runOpusTool(args);
    return out;
}

vskit::WaveFile referenceDecode(const std::string& opusPath)
{
    const std::string out = vstest::tempPath(".wav");
    runOpusTool({"opusdec", "--quiet", "--rate", "48000", "--no-dither", "--float", opusPath, out});
    return vskit::readWave(out);
}

// What a decoder delivered: 16-bit samples, one layout per run of frames.
struct Decoded {
    std::vector<std::int16_t> samples;
    std::vector<std::pair<AudioLayout, long>> runs;  // layout, frames; neighbours differ
    int calls = 0;

    long frames() const
    {
        long n = 0;
        for (const auto& r : runs)
            n += r.second;
        return n;
    }
};

// Decodes until the end (or maxFrames) in chunks of capacityBytes. Every call
// must deliver 16-bit frames of one layout.
Decoded decodeAll(Decoder& decoder, std::size_t capacityBytes = 4099, long maxFrames = -1)
{
    Decoded d;
    std::vector<unsigned char> chunk(capacityBytes);
    while (maxFrames < 0 || d.frames() < maxFrames) {
        AudioLayout layout;
        const long n = decoder.decode(chunk.data(), chunk.size(), layout);
        ++d.calls;
        if (n <= 0 || d.calls > 1000000)
            break;
        EXPECT_EQ(layout.sample, SampleType::Int16);
        EXPECT_LE(static_cast<std::size_t>(n) * layout.frameBytes(), capacityBytes);
        const std::int16_t* s = reinterpret_cast<const std::int16_t*>(chunk.data());
        d.samples.insert(d.samples.end(), s, s + n * layout.channels);
        if (!d.runs.empty() && d.runs.back().first == layout)
            d.runs.back().second += n;
        else
            d.runs.push_back({layout, n});
    }
    return d;
}

// Largest difference in 16-bit steps between our samples and the
// reference's float samples, from reference frame `from` on; the reference
// must hold at least as many samples.
double maxStepsAway(const std::vector<std::int16_t>& ours, const vskit::WaveFile& ref, std::size_t fromSample = 0)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (fromSample + i >= ref.samples.size())
            return 1e9;
        const double r = std::max(-1.0, std::min(1.0, static_cast<double>(ref.samples[fromSample + i])));
        worst = std::max(worst, std::fabs(ours[i] - r * 32768.0));
    }
    return worst;
}

vskit::WaveFile asWave(const std::vector<std::int16_t>& samples, int channels)
{
    vskit::WaveFile w;
    w.channels = channels;
    w.rate = 48000;
    for (std::int16_t s : samples)
        w.samples.push_back(s / 32768.0f);
    return w;
}

// A host reader that cannot seek: a pipe or a network stream.
class PipeReader final : public xStreamReader {
public:
    explicit PipeReader(vskit::Bytes bytes) : m_bytes(std::move(bytes)) {}
    unsigned int read(void* dst, unsigned int count) override
    {
        const std::size_t n = std::min<std::size_t>(count, m_bytes.size() - m_pos);
        if (n > 0)
            std::memcpy(dst, m_bytes.data() + m_pos, n);
        m_pos += n;
        return static_cast<unsigned int>(n);
    }
    int seek(int, int) override { return -1; }
    int tell() override { return -1; }
    int close() override { return 0; }

private:
    vskit::Bytes m_bytes;
    std::size_t m_pos = 0;
};

// The pages of an Ogg image, each with its header.
std::vector<vskit::Bytes> oggPages(const vskit::Bytes& image)
{
    std::vector<vskit::Bytes> pages;
    std::size_t at = 0;
    while (at + 27 <= image.size() && std::memcmp(&image[at], "OggS", 4) == 0) {
        const std::size_t segments = image[at + 26];
        std::size_t size = 27 + segments;
        for (std::size_t s = 0; s < segments && at + 27 + s < image.size(); ++s)
            size += image[at + 27 + s];
        size = std::min(size, image.size() - at);
        pages.emplace_back(image.begin() + at, image.begin() + at + size);
        at += size;
    }
    return pages;
}

struct Fixture {
    const char* name;
    int channels;
    int bits;
    bool isFloat;
    int rate;
    std::vector<double> frequencies;  // per WAV channel, in WAV (= face) order
};

// Each channel its own tone; the LFE of 5.1 and 7.1 low, as it is coded
// with a narrow band.
const Fixture kFixtures[] = {
    {"mono 16-bit 48 kHz", 1, 16, false, 48000, {440}},
    {"stereo 24-bit 44.1 kHz", 2, 24, false, 44100, {440, 660}},
    {"3.0 16-bit 48 kHz", 3, 16, false, 48000, {300, 500, 700}},
    {"5.1 16-bit 48 kHz", 6, 16, false, 48000, {300, 500, 700, 60, 1100, 1300}},
    {"7.1 float 32 kHz", 8, 32, true, 32000, {300, 500, 700, 60, 1100, 1300, 1700, 1900}},
};

TEST(OpusDecoder, MatchesTheReferenceDecoderInTheFaceOrderAcrossRewindsAndSeeks)
{
    for (const Fixture& fx : kFixtures) {
        SCOPED_TRACE(fx.name);
        vskit::WavSpec sketch;
        sketch.channels = fx.channels;
        sketch.bits = fx.bits;
        sketch.isFloat = fx.isFloat;
        sketch.rate = fx.rate;
        sketch.seconds = 1.3;
        sketch.frequencies = fx.frequencies;
        sketch.amplitude = 0.4;
        const std::string opus = encode(vskit::makeWav(sketch));
        const vskit::WaveFile ref = referenceDecode(opus);
        ASSERT_TRUE(ref.ok()) << ref.error;
        ASSERT_EQ(ref.channels, fx.channels);

        xFileStreamReader file;
        ASSERT_TRUE(file.open(opus.c_str()));
        InputReader in(&file);
        std::string why;
        std::unique_ptr<Decoder> dec = openDecoder(in, why);
        ASSERT_TRUE(dec) << why;
        EXPECT_STREQ(dec->formatName(), "Opus");
        EXPECT_EQ(dec->firstLayout(), (AudioLayout{fx.channels, 48000, SampleType::Int16}));
        EXPECT_TRUE(dec->seekable());
        // Gapless: opusenc keeps the input's length, at 48 kHz.
        const long expected = std::lround(sketch.seconds * 48000);
        EXPECT_EQ(dec->lengthFrames(), expected);

        const Decoded whole = decodeAll(*dec);
        ASSERT_EQ(whole.runs.size(), 1u);
        EXPECT_EQ(whole.runs[0].first, dec->firstLayout());
        EXPECT_EQ(whole.frames(), expected);
        EXPECT_EQ(static_cast<std::size_t>(whole.frames()), ref.frames());
        EXPECT_LE(maxStepsAway(whole.samples, ref), 2.0);
        EXPECT_EQ(dec->tellFrame(), expected);

        // Each face channel carries the tone of the WAV channel in its place.
        const vskit::WaveFile ours = asWave(whole.samples, fx.channels);
        for (int c = 0; c < fx.channels; ++c)
            EXPECT_GT(vskit::toneLevel(ours, fx.frequencies[c], 0.3, 1.0, c), 0.25) << "channel " << c;

        // A rewind and seeks give the very frames of the first pass.
        ASSERT_TRUE(dec->rewind());
        EXPECT_EQ(dec->tellFrame(), 0);
        const Decoded again = decodeAll(*dec, 65536);
        EXPECT_TRUE(again.samples == whole.samples);
        for (std::int64_t at : {std::int64_t{1}, std::int64_t{311}, std::int64_t{4800}, std::int64_t{37777},
                                expected - 1}) {
            SCOPED_TRACE(at);
            ASSERT_TRUE(dec->seekToFrame(at));
            EXPECT_EQ(dec->tellFrame(), at);
            Decoded tail = decodeAll(*dec, 8192, 3000);
            const std::size_t from = static_cast<std::size_t>(at) * fx.channels;
            const std::size_t want = std::min<std::size_t>(whole.samples.size() - from, 3000u * fx.channels);
            ASSERT_GE(tail.samples.size(), want);
            tail.samples.resize(want);
            EXPECT_TRUE(std::equal(tail.samples.begin(), tail.samples.end(), whole.samples.begin() + from));
        }
        // Frames that are not there: the position stays.
        ASSERT_TRUE(dec->seekToFrame(100));
        EXPECT_FALSE(dec->seekToFrame(expected));
        EXPECT_FALSE(dec->seekToFrame(-1));
        EXPECT_FALSE(dec->seekToTime(sketch.seconds + 0.01));
        EXPECT_EQ(dec->tellFrame(), 100);
        ASSERT_TRUE(dec->seekToTime(0.5));
        EXPECT_EQ(dec->tellFrame(), 24000);
    }
}

// Two links of other channel counts: no call mixes them, and each link is
// what the reference gives for it alone (pre-skip and end trim per link).
TEST(OpusDecoder, ChainedLinksOfOtherLayoutsComeInCallsOfTheirOwn)
{
    vskit::WavSpec a;
    a.channels = 2;
    a.rate = 48000;
    a.seconds = 0.61;
    a.frequencies = {440, 660};
    vskit::WavSpec b = a;
    b.channels = 1;
    b.seconds = 0.43;
    b.frequencies = {880};
    const std::string first = encode(vskit::makeWav(a), {"--serial", "1"});
    const std::string second = encode(vskit::makeWav(b), {"--serial", "2", "--comment", "PART=two"});
    const vskit::WaveFile refA = referenceDecode(first);
    const vskit::WaveFile refB = referenceDecode(second);
    ASSERT_TRUE(refA.ok() && refB.ok());
    vskit::Bytes chain = vskit::readFile(first);
    const vskit::Bytes tail = vskit::readFile(second);
    chain.insert(chain.end(), tail.begin(), tail.end());
    const long framesA = std::lround(a.seconds * 48000);
    const long framesB = std::lround(b.seconds * 48000);

    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "unseekable" : "seekable");
        xMemStreamReader mem(chain.data(), static_cast<int>(chain.size()));
        PipeReader piped(chain);
        InputReader in(pipe ? static_cast<xStreamReader*>(&piped) : &mem, pipe ? -1 : static_cast<int>(chain.size()));
        std::string why;
        std::unique_ptr<Decoder> dec = openDecoder(in, why);
        ASSERT_TRUE(dec) << why;
        EXPECT_EQ(dec->lengthFrames(), pipe ? -1 : framesA + framesB);
        EXPECT_EQ(dec->comment("part"), "");

        // Room for both links in one call: the change still ends it.
        const Decoded d = decodeAll(*dec, 1 << 20);
        ASSERT_EQ(d.runs.size(), 2u);
        EXPECT_EQ(d.runs[0].first, (AudioLayout{2, 48000, SampleType::Int16}));
        EXPECT_EQ(d.runs[0].second, framesA);
        EXPECT_EQ(d.runs[1].first, (AudioLayout{1, 48000, SampleType::Int16}));
        EXPECT_EQ(d.runs[1].second, framesB);
        const std::vector<std::int16_t> partA(d.samples.begin(), d.samples.begin() + framesA * 2);
        const std::vector<std::int16_t> partB(d.samples.begin() + framesA * 2, d.samples.end());
        EXPECT_LE(maxStepsAway(partA, refA), 2.0);
        EXPECT_LE(maxStepsAway(partB, refB), 2.0);
        EXPECT_EQ(dec->comment("PART"), "two");  // the tags of the link now playing

        if (!pipe) {
            ASSERT_TRUE(dec->seekToFrame(framesA + 100));
            AudioLayout layout;
            std::int16_t chunk[64];
            EXPECT_EQ(dec->decode(chunk, sizeof chunk, layout), 64);
            EXPECT_EQ(layout.channels, 1);
            EXPECT_EQ(chunk[0], partB[100]);
            ASSERT_TRUE(dec->rewind());
            EXPECT_EQ(dec->decode(chunk, sizeof chunk, layout), 32);
            EXPECT_EQ(layout.channels, 2);
            EXPECT_EQ(chunk[0], partA[0]);
        }
    }
}

TEST(OpusDecoder, CommentsAreFoundWithoutRegardToCase)
{
    vskit::WavSpec sketch;
    sketch.seconds = 0.1;
    const std::string opus =
        encode(vskit::makeWav(sketch), {"--title", "Theme", "--artist", "Someone", "--comment", "Mood=calm"});
    const vskit::Bytes bytes = vskit::readFile(opus);
    xMemStreamReader mem(bytes.data(), static_cast<int>(bytes.size()));
    InputReader in(&mem, static_cast<int>(bytes.size()));
    std::string why;
    std::unique_ptr<Decoder> dec = openOpusDecoder(in, why);
    ASSERT_TRUE(dec) << why;
    EXPECT_EQ(dec->comment("title"), "Theme");
    EXPECT_EQ(dec->comment("ARTIST"), "Someone");
    EXPECT_EQ(dec->comment("mood"), "calm");
    EXPECT_EQ(dec->comment("album"), "");
    EXPECT_EQ(dec->comment(""), "");
}

// A pipe plays from start to end, the same frames as a file; it cannot seek,
// and says so instead of pretending.
TEST(OpusDecoder, AnUnseekableReaderPlaysStartToEndAndRefusesSeeks)
{
    vskit::WavSpec sketch;
    sketch.channels = 2;
    sketch.rate = 48000;
    sketch.seconds = 0.9;
    sketch.frequencies = {440, 550};
    const vskit::Bytes bytes = vskit::readFile(encode(vskit::makeWav(sketch)));
    // Larger than the reader keeps of its start, so that no seek can be faked.
    ASSERT_GT(bytes.size(), InputReader::kHeadBytes);

    xMemStreamReader mem(bytes.data(), static_cast<int>(bytes.size()));
    InputReader seekableIn(&mem, static_cast<int>(bytes.size()));
    std::string why;
    std::unique_ptr<Decoder> file = openDecoder(seekableIn, why);
    ASSERT_TRUE(file) << why;
    const Decoded expected = decodeAll(*file);

    PipeReader pipe(bytes);
    InputReader in(&pipe);
    std::unique_ptr<Decoder> dec = openDecoder(in, why);
    ASSERT_TRUE(dec) << why;
    EXPECT_FALSE(dec->seekable());
    EXPECT_EQ(dec->lengthFrames(), -1);
    EXPECT_TRUE(dec->rewind());  // nothing decoded yet: already at the start
    const Decoded d = decodeAll(*dec);
    EXPECT_EQ(d.frames(), 43200);
    EXPECT_TRUE(d.samples == expected.samples);
    EXPECT_FALSE(dec->rewind());
    EXPECT_FALSE(dec->seekToFrame(0));
    EXPECT_FALSE(dec->seekToFrame(10));
    EXPECT_FALSE(dec->seekToTime(0.1));
}

// Cut at many points, or with bytes damaged: refused with a reason, or the
// frames the file holds (those of the whole file, for a cut), then the end;
// never a crash or a decode that does not end.
TEST(OpusDecoder, CutAndDamagedFilesAreRefusedOrDecodedUpToWhatTheyHold)
{
    vskit::WavSpec sketch;
    sketch.channels = 2;
    sketch.rate = 48000;
    sketch.seconds = 0.5;
    sketch.frequencies = {440, 550};
    // Pages of 60 ms, so that a cut leaves whole pages before it.
    const vskit::Bytes good = vskit::readFile(encode(vskit::makeWav(sketch), {"--max-delay", "60"}));
    ASSERT_FALSE(good.empty());
    std::unique_ptr<Decoder> dec;
    std::string why;
    xMemStreamReader whole(good.data(), static_cast<int>(good.size()));
    InputReader wholeIn(&whole, static_cast<int>(good.size()));
    dec = openOpusDecoder(wholeIn, why);
    ASSERT_TRUE(dec) << why;
    const Decoded full = decodeAll(*dec);

    const auto check = [&](const vskit::Bytes& bytes, bool pipe, bool cut) {
        xMemStreamReader mem(bytes.data(), static_cast<int>(bytes.size()));
        PipeReader piped(bytes);
        InputReader in(pipe ? static_cast<xStreamReader*>(&piped) : &mem, pipe ? -1 : static_cast<int>(bytes.size()));
        std::string reason;
        std::unique_ptr<Decoder> d = openOpusDecoder(in, reason);
        if (!d) {
            EXPECT_FALSE(reason.empty());
            return 0L;
        }
        const Decoded got = decodeAll(*d, 4099, full.frames() * 4);
        EXPECT_LT(got.calls, 1000) << "a decode that does not end";
        AudioLayout layout;
        std::int16_t chunk[64];
        EXPECT_EQ(d->decode(chunk, sizeof chunk, layout), 0) << "frames after the end";
        if (cut) {
            EXPECT_LE(got.frames(), full.frames());
            const std::size_t n = std::min(got.samples.size(), full.samples.size());
            EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.begin() + n, full.samples.begin()));
        }
        d->rewind();
        decodeAll(*d, 4099, 2000);
        return got.frames();
    };

    long lastCutFrames = 0;
    for (std::size_t at = 0; at < good.size(); at += 37) {
        SCOPED_TRACE("cut at " + std::to_string(at));
        const vskit::Bytes cut(good.begin(), good.begin() + at);
        const long seekable = check(cut, false, true);
        const long piped = check(cut, true, true);
        EXPECT_EQ(seekable, piped);
        EXPECT_GE(seekable, lastCutFrames) << "a longer piece holds no fewer frames";
        lastCutFrames = seekable;
    }
    EXPECT_GT(lastCutFrames, full.frames() * 9 / 10);

    // Whole pages lost, repeated or out of order: their positions and the
    // frames decoded part ways, and a seek lands where it says or fails.
    const std::vector<vskit::Bytes> pages = oggPages(good);
    ASSERT_GE(pages.size(), 6u);
    const auto join = [&](const std::vector<std::size_t>& order) {
        vskit::Bytes out;
        for (std::size_t i : order)
            out.insert(out.end(), pages[i].begin(), pages[i].end());
        return out;
    };
    std::vector<std::size_t> dropped, repeated, swapped;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i != 3)
            dropped.push_back(i);
        repeated.push_back(i);
        if (i == 3)
            repeated.push_back(i);
        swapped.push_back(i == 3 ? 4 : i == 4 ? 3 : i);
    }
    for (const auto& order : {dropped, repeated, swapped}) {
        const vskit::Bytes bytes = join(order);
        xMemStreamReader mem(bytes.data(), static_cast<int>(bytes.size()));
        InputReader in(&mem, static_cast<int>(bytes.size()));
        std::unique_ptr<Decoder> d = openOpusDecoder(in, why);
        if (!d)
            continue;
        check(bytes, true, false);
        for (std::int64_t at : {std::int64_t{0}, std::int64_t{3000}, std::int64_t{9000}, std::int64_t{20000}}) {
            if (d->seekToFrame(at)) {
                EXPECT_EQ(d->tellFrame(), at);
                decodeAll(*d, 4099, 1000);
            }
        }
    }

    std::mt19937 random(19);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("damage round " + std::to_string(round));
        vskit::Bytes bad = good;
        const int hits = 1 + static_cast<int>(random() % 8);
        for (int h = 0; h < hits; ++h)
            bad[random() % bad.size()] ^= static_cast<unsigned char>(1 + random() % 255);
        check(bad, round % 2 == 1, false);
    }
}

} // namespace
