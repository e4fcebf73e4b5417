// The Opus decoder offline, against the reference tools of opus-tools: frames
// encoded by opusenc from synthesised WAVs must come out as opusdec decodes
// them to float (within 2 steps of 16 bits), at 48 kHz whatever the input's
// rate, in the face's channel order; chained links of other layouts; a cut
// file plays the start of the whole; pages lost, repeated or out of order
// never misplace a seek. What every decoder promises is checked in
// decoder_conformance_test.cpp.
#include "decoder_helpers.h"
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

TEST(OpusDecoder, MatchesTheReferenceDecoderInTheFaceOrder)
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
        // Gapless: opusenc keeps the input's length, at 48 kHz.
        const long expected = std::lround(sketch.seconds * 48000);
        EXPECT_EQ(dec->lengthFrames(), expected);

        const Decoded whole = decodeAll(*dec);
        ASSERT_EQ(whole.runs.size(), 1u);
        EXPECT_EQ(whole.runs[0].first, dec->firstLayout());
        EXPECT_EQ(whole.frames(), expected);
        EXPECT_EQ(static_cast<std::size_t>(whole.frames()), ref.frames());
        EXPECT_LE(maxStepsAway(whole.samples, ref), 2.0);

        // Each face channel carries the tone of the WAV channel in its place.
        const vskit::WaveFile ours = asWave(whole.samples, fx.channels);
        for (int c = 0; c < fx.channels; ++c)
            EXPECT_GT(vskit::toneLevel(ours, fx.frequencies[c], 0.3, 1.0, c), 0.25) << "channel " << c;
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
        coretest::HostReader piped(chain, false);
        InputReader in(pipe ? static_cast<xStreamReader*>(&piped) : &mem, pipe ? -1 : static_cast<int>(chain.size()));
        std::string why;
        std::unique_ptr<Decoder> dec = openDecoder(in, why);
        ASSERT_TRUE(dec) << why;
        EXPECT_EQ(dec->lengthFrames(), pipe ? -1 : framesA + framesB);
        EXPECT_EQ(dec->comment("part"), "");
        EXPECT_TRUE(dec->rewind());  // nothing decoded yet: already at the start, even through a pipe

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

// Pages of 60 ms, so that a cut leaves whole pages before it.
vskit::Bytes shortPagedOpus()
{
    vskit::WavSpec sketch;
    sketch.channels = 2;
    sketch.rate = 48000;
    sketch.seconds = 0.5;
    sketch.frequencies = {440, 550};
    return vskit::readFile(encode(vskit::makeWav(sketch), {"--max-delay", "60"}));
}

// The frames decoded from bytes through memory or a pipe; -1 when refused.
Decoded decodeThrough(const vskit::Bytes& bytes, bool pipe, bool* refused)
{
    xMemStreamReader mem(bytes.data(), static_cast<int>(bytes.size()));
    coretest::HostReader piped(bytes, false);
    InputReader in(pipe ? static_cast<xStreamReader*>(&piped) : &mem, pipe ? -1 : static_cast<int>(bytes.size()));
    std::string why;
    std::unique_ptr<Decoder> d = openOpusDecoder(in, why);
    *refused = !d;
    return d ? decodeAll(*d, 4099, 1000000) : Decoded();
}

// Cut at many points: what opens plays the start of the whole file, the same
// frames from memory as through a pipe, and the last cuts nearly all of it.
TEST(OpusDecoder, ACutFilePlaysTheStartOfTheWholeFile)
{
    const vskit::Bytes good = shortPagedOpus();
    ASSERT_FALSE(good.empty());
    bool refused = false;
    const Decoded full = decodeThrough(good, false, &refused);
    ASSERT_FALSE(refused);
    long lastCutFrames = 0;
    for (std::size_t at = 0; at < good.size(); at += 37) {
        SCOPED_TRACE("cut at " + std::to_string(at));
        const vskit::Bytes cut(good.begin(), good.begin() + at);
        const Decoded fromMemory = decodeThrough(cut, false, &refused);
        const Decoded piped = decodeThrough(cut, true, &refused);
        EXPECT_LE(fromMemory.frames(), full.frames());
        const std::size_t n = std::min(fromMemory.samples.size(), full.samples.size());
        EXPECT_TRUE(std::equal(fromMemory.samples.begin(), fromMemory.samples.begin() + n, full.samples.begin()));
        EXPECT_TRUE(piped.samples == fromMemory.samples);
        lastCutFrames = fromMemory.frames();
    }
    EXPECT_GT(lastCutFrames, full.frames() * 9 / 10);
}

// Whole pages lost, repeated or out of order: their positions and the frames
// decoded part ways, and a seek lands where it says or fails.
TEST(OpusDecoder, LostRepeatedOrSwappedPagesNeverMisplaceASeek)
{
    const vskit::Bytes good = shortPagedOpus();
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
    int opened = 0;
    for (const auto& order : {dropped, repeated, swapped}) {
        const vskit::Bytes bytes = join(order);
        bool refused = false;
        EXPECT_LT(decodeThrough(bytes, true, &refused).calls, 1000) << "a decode that does not end";
        xMemStreamReader mem(bytes.data(), static_cast<int>(bytes.size()));
        InputReader in(&mem, static_cast<int>(bytes.size()));
        std::string why;
        std::unique_ptr<Decoder> d = openOpusDecoder(in, why);
        if (!d)
            continue;
        ++opened;
        for (std::int64_t at : {std::int64_t{0}, std::int64_t{3000}, std::int64_t{9000}, std::int64_t{20000}}) {
            const std::int64_t before = d->tellFrame();
            if (d->seekToFrame(at)) {
                EXPECT_EQ(d->tellFrame(), at);
                decodeAll(*d, 4099, 1000);
            } else {
                EXPECT_EQ(d->tellFrame(), before);
            }
        }
    }
    EXPECT_GT(opened, 0);
}

} // namespace
