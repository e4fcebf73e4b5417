// Loop points read from comment tags and from a WAV smpl chunk: good loops
// come out in frames, end exclusive; every bad one is ignored with a reason.
#include "source/LoopPoints.h"
#include "source/WavImage.h"

#include "kit/SoundFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace VeltoFX::VeltoSound;

// Checks how loop points are read, checked and reported, from text tags down to raw WAV bytes. Two
// table tests feed loopPointsFromComments and loopPointsFromSampleLoop and compare the resulting
// LoopPoints, whose end is exclusive. The last test builds WAV images in memory, damages or
// reorders their chunks byte by byte, and runs parseWavImage over them. The parser reports a
// loop's last frame as stored, inclusive; turning it into an exclusive end is the job of
// loopPointsFromSampleLoop.
TEST(LoopPoints, FromComments)
{
    struct Case {
        const char* start;
        const char* length;
        const char* end;
        // Length of the sound in frames; -1 means unknown, which lifts the upper bound but still
        // lets a reversed loop be refused.
        long long total;
        bool tagged;
        // Rows with a reason leave these at 0, and they are not compared.
        long long loopStart, loopEnd;  // when valid
        const char* reason;
    };
    // Bounds are judged on the computed end: 900 + 200 = 1100 exceeds 1000 and is refused, while 0
    // + 1000 = 1000 just fits. Digits too many for a 64-bit integer still count as a number, so
    // they are reported as outside the sound.
    const Case cases[] = {
        {"", "", "", 1000, false, 0, 0, ""},
        {"100", "400", "", 1000, true, 100, 500, ""},
        {"100", "", "500", 1000, true, 100, 500, ""},
        {" 100 ", "\t400", "", 1000, true, 100, 500, ""},
        {"100", "400", "2", 1000, true, 100, 500, ""},       // LOOPLENGTH rules
        {"100", "400", "junk", 1000, true, 100, 500, ""},    // a moot LOOPEND is not read
        {"100", "", "", 1000, true, 100, 1000, ""},          // alone: to the end
        {"0", "1000", "", 1000, true, 0, 1000, ""},          // the whole sound
        {"100", "", "1000", -1, true, 100, 1000, ""},        // length unknown
        {"-0", "10", "", 1000, true, 0, 10, ""},
        {"100", "0", "", 1000, true, 0, 0, "empty"},
        {"100", "", "100", 1000, true, 0, 0, "empty"},
        {"500", "", "100", 1000, true, 0, 0, "reversed"},
        {"500", "", "100", -1, true, 0, 0, "reversed"},
        {"900", "200", "", 1000, true, 0, 0, "outside the sound"},
        {"1000", "", "", 1000, true, 0, 0, "outside the sound"},
        {"2000", "", "3000", 1000, true, 0, 0, "outside the sound"},
        {"99999999999999999999999", "1", "", 1000, true, 0, 0, "outside the sound"},
        {"1", "99999999999999999999999", "", 1000, true, 0, 0, "outside the sound"},
        {"abc", "10", "", 1000, true, 0, 0, "LOOPSTART is not a number"},
        {"12abc", "10", "", 1000, true, 0, 0, "LOOPSTART is not a number"},
        {"1.5", "10", "", 1000, true, 0, 0, "LOOPSTART is not a number"},
        {"   ", "10", "", 1000, true, 0, 0, "LOOPSTART is not a number"},
        {"-", "10", "", 1000, true, 0, 0, "LOOPSTART is not a number"},
        {"+5", "10", "", 1000, true, 0, 0, "LOOPSTART is not a number"},
        {"-5", "10", "", 1000, true, 0, 0, "LOOPSTART is negative"},
        {"5", "-10", "", 1000, true, 0, 0, "LOOPLENGTH is negative"},
        {"5", "", "x", 1000, true, 0, 0, "LOOPEND is not a number"},
        {"", "10", "", 1000, true, 0, 0, "LOOPLENGTH without LOOPSTART"},
        {"", "", "10", 1000, true, 0, 0, "LOOPEND without LOOPSTART"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("LOOPSTART=") + c.start + " LOOPLENGTH=" + c.length + " LOOPEND=" + c.end);
        const LoopPoints loop = loopPointsFromComments(c.start, c.length, c.end, c.total);
        EXPECT_EQ(loop.tagged, c.tagged);
        EXPECT_EQ(loop.reason, c.reason);
        // An empty reason alone does not make a loop valid: the first row, with no tags at all,
        // has no reason and no loop either.
        EXPECT_EQ(loop.valid(), c.tagged && *c.reason == '\0');
        if (loop.valid()) {
            EXPECT_EQ(loop.start, c.loopStart);
            EXPECT_EQ(loop.end, c.loopEnd);
        }
    }
}

TEST(LoopPoints, FromASampleLoopTheEndIsInclusive)
{
    struct Case {
        unsigned start, last;
        const char* reason;
    };
    // With the end one past the last frame, 100..100 is a loop of one frame, 100..99 gives end 100
    // and is empty, and 100..50 gives end 51, before its start. For 0xFFFFFFFF that end would wrap
    // to 0 in 32 bits and look reversed.
    const Case cases[] = {
        {100, 499, ""}, {0, 999, ""}, {100, 100, ""}, {100, 99, "empty"}, {100, 50, "reversed"},
        {100, 1000, "outside the sound"}, {0xFFFFFFFFu, 0xFFFFFFFFu, "outside the sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.last));
        const LoopPoints loop = loopPointsFromSampleLoop(c.start, c.last, 1000);
        EXPECT_TRUE(loop.tagged);
        EXPECT_EQ(loop.reason, c.reason);
        if (loop.valid()) {
            EXPECT_EQ(loop.start, c.start);
            // The long long literal widens the sum, so it cannot wrap as unsigned arithmetic
            // would.
            EXPECT_EQ(loop.end, c.last + 1ll);
        }
    }
}

namespace {

vskit::Bytes loopedWav(long long start, long long last)
{
    vskit::WavSpec sketch;
    // 0.1 s at 8000 Hz makes 800 frames, the default count in the parser test's table; change them
    // together.
    sketch.seconds = 0.1;
    sketch.rate = 8000;
    sketch.loopStart = start;
    sketch.loopLast = last;
    return vskit::makeWav(sketch);
}

constexpr std::size_t kHeader = 12 + 8 + 16;  // RIFF, WAVE, the fmt chunk
// Chunk header, fixed fields and one loop record: 68 bytes.
constexpr std::size_t kSmpl = 8 + 36 + 24;

// The image with its smpl chunk (the last one) moved in front of the data.
vskit::Bytes smplFirst(const vskit::Bytes& image)
{
    // Moving the chunk keeps the total length, so the RIFF size stays right.
    vskit::Bytes out(image.begin(), image.begin() + kHeader);
    out.insert(out.end(), image.end() - kSmpl, image.end());
    out.insert(out.end(), image.begin() + kHeader, image.end() - kSmpl);
    return out;
}

} // namespace

TEST(LoopPoints, TheWavParserFindsTheFirstSampleLoopAroundTheData)
{
    struct Case {
        const char* what;
        vskit::Bytes image;
        bool found;
        std::size_t frames = 800;
    };
    vskit::Bytes noLoops = loopedWav(100, 499);
    // The count is the second-last 4-byte fixed field, hence 8 bytes before the 24-byte loop
    // record.
    std::memset(noLoops.data() + noLoops.size() - 24 - 8, 0, 4);  // cSampleLoops
    vskit::Bytes cutShort = loopedWav(100, 499);
    cutShort.resize(cutShort.size() - 4);  // the chunk now runs past the end
    vskit::Bytes shortChunk = loopedWav(100, 499);
    // Overwrites the low byte of the chunk's size, 60 for one loop; the loop's bytes stay in the
    // image, but outside the chunk.
    shortChunk[shortChunk.size() - kSmpl + 4] = 36;  // a header without its loop
    vskit::Bytes placeholder = loopedWav(100, 499);
    // The 68 bytes of the smpl chunk then play as 34 more 16-bit mono frames, 834 in all.
    std::memset(placeholder.data() + kHeader + 4, 0xFF, 4);  // data "to the end": the smpl chunk is samples
    const Case cases[] = {
        {"after the data", loopedWav(100, 499), true},
        {"before the data", smplFirst(loopedWav(100, 499)), true},
        {"without loops", noLoops, false},
        {"cut short", cutShort, false},
        {"too short for a loop", shortChunk, false},
        {"behind a data size left open", placeholder, false, 800 + kSmpl / 2},
        {"none", loopedWav(-1, -1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WavImage wav = parseWavImage(c.image.data(), c.image.size());
        ASSERT_TRUE(wav.ok()) << describeWavProblem(wav);
        // What plays stays the data chunk, whatever follows it.
        EXPECT_EQ(wav.frames, c.frames);
        EXPECT_EQ(wav.hasSampleLoop, c.found);
        if (c.found) {
            EXPECT_EQ(wav.sampleLoopStart, 100u);
            EXPECT_EQ(wav.sampleLoopLast, 499u);
        }
    }
}
