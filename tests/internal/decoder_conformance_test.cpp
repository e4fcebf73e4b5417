// Every stream decoder of the table held to the promises of the decoder face
// (source/decoders/Decoder.h) on the same kinds of stream: the whole stream in
// chunks of any size, rewinds, sample-exact seeks from a file and their limits,
// a reader that cannot seek, short reads, comments, a change of layout inside a
// stream, cut and damaged data. The sound kit makes the fixtures; what a format
// owes its reference decoder is checked in that format's own test file. Then
// the table itself: which names make a stream, and what the content picks or
// why it is refused.
#include "decoder_helpers.h"
#include "support/AlConfig.h"

#include "source/FileStreamReader.h"
#include "source/MemStreamReader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace VeltoFX::VeltoSound;
using coretest::decodeAll;
using coretest::Decoded;
using coretest::HostReader;
using coretest::stepsApart;

enum class Kind { Vorbis, Opus, Flac, OggFlac, Mp3 };

struct Row {
    const char* name;   // for the test's name
    const char* entry;  // the decoder that must take it, by its format name
    Kind kind;
    int channels;
    int rate;
    int bits;               // FLAC's sample width
    double seconds;         // long enough to be more than a pipe's replay
    std::size_t frontTag;   // bytes of an ID3v2 tag in front, 0: none
    int laterChannels;      // the layout of a stream joined to it
    int laterRate;
    // How far, in 16-bit steps, a pass after a rewind or a seek, or through
    // a pipe, may lie from the first pass from memory: libmpg123 does not
    // begin a pass after a seek from quite the state it opened with.
    double passSteps;
    // Frames a cut or joined stream may play beyond its parts' own, or a
    // joined one fewer: an MP3 whose LAME tag is not trusted, or a second
    // file's, keeps the encoder's delay and padding and plays the tag's frame,
    // and the first file's tag trims the start of a join.
    long untrimmedFrames;
    // vorbisfile takes the frame after the last as a place to seek to.
    bool seeksToTheEnd;
    // 1 for Ogg FLAC: libFLAC reads the first link of a chained Ogg stream only.
    std::size_t partsOfAJoin;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

constexpr long kMp3Untrimmed = 3 * 1152;

const Row kRows[] = {
    {"VorbisMono", "Ogg Vorbis", Kind::Vorbis, 1, 22050, 16, 10.0, 0, 2, 44100, 0.0, 0, true, 2},
    {"VorbisStereo", "Ogg Vorbis", Kind::Vorbis, 2, 44100, 16, 3.0, 0, 1, 22050, 0.0, 0, true, 2},
    {"Vorbis51", "Ogg Vorbis", Kind::Vorbis, 6, 48000, 16, 2.0, 0, 2, 44100, 0.0, 0, true, 2},
    {"OpusMono", "Opus", Kind::Opus, 1, 48000, 16, 2.0, 0, 2, 48000, 0.0, 0, false, 2},
    {"OpusStereo", "Opus", Kind::Opus, 2, 48000, 16, 2.0, 0, 1, 48000, 0.0, 0, false, 2},
    {"Opus51", "Opus", Kind::Opus, 6, 48000, 16, 2.0, 0, 2, 48000, 0.0, 0, false, 2},
    {"FlacMono16", "FLAC", Kind::Flac, 1, 44100, 16, 2.0, 0, 2, 22050, 0.0, 0, false, 2},
    {"FlacStereo24", "FLAC", Kind::Flac, 2, 96000, 24, 2.0, 0, 1, 44100, 0.0, 0, false, 2},
    {"FlacStereo8", "FLAC", Kind::Flac, 2, 22050, 8, 2.0, 0, 1, 44100, 0.0, 0, false, 2},
    {"FlacMono32", "FLAC", Kind::Flac, 1, 44100, 32, 2.0, 0, 2, 48000, 0.0, 0, false, 2},
    {"Flac51", "FLAC", Kind::Flac, 6, 48000, 24, 2.0, 0, 2, 44100, 0.0, 0, false, 2},
    {"OggFlacMono24", "Ogg FLAC", Kind::OggFlac, 1, 44100, 24, 2.0, 0, 2, 48000, 0.0, 0, false, 1},
    {"OggFlacStereo16", "Ogg FLAC", Kind::OggFlac, 2, 48000, 16, 2.0, 0, 1, 44100, 0.0, 0, false, 1},
    {"Mp3Mono22k", "MP3", Kind::Mp3, 1, 22050, 16, 2.0, 0, 2, 44100, 2.0, kMp3Untrimmed, false, 2},
    {"Mp3Stereo44k", "MP3", Kind::Mp3, 2, 44100, 16, 2.0, 0, 1, 22050, 2.0, kMp3Untrimmed, false, 2},
    // More than a pipe can read again: libmpg123 reads through the tag itself.
    {"Mp3BehindA40KiBTag", "MP3", Kind::Mp3, 2, 44100, 16, 2.0, 40000, 1, 44100, 2.0, kMp3Untrimmed, false, 2},
};

const std::vector<std::string> kComments = {"TITLE=Night Theme", "artist=Some=One", "Title=second", "Mood=calm"};

// An ID3v2.4 tag of `size` bytes, header included, its body padding.
vskit::Bytes id3v2Tag(std::size_t size)
{
    const std::size_t body = size - 10;
    vskit::Bytes tag{'I', 'D', '3', 4, 0, 0};
    for (int shift : {21, 14, 7, 0})
        tag.push_back(static_cast<unsigned char>((body >> shift) & 0x7F));
    tag.resize(size, 0);
    return tag;
}

vskit::Bytes joined(vskit::Bytes a, const vskit::Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A spec of the format's kind with the tones every row plays: a sine of its
// own frequency per channel.
template <typename Spec>
Spec tones(const Row& row, int channels, int rate)
{
    Spec spec;
    spec.channels = channels;
    spec.rate = rate;
    spec.seconds = row.seconds;
    spec.frequencies = {440.0, 660.0, 550.0, 770.0, 880.0, 90.0, 990.0, 1100.0};
    spec.frequencies.resize(static_cast<std::size_t>(channels));
    spec.amplitude = 0.5;
    return spec;
}

vskit::OggSpec vorbis(const Row& row, int channels, int rate, const std::vector<std::string>& comments = {})
{
    vskit::OggSpec spec = tones<vskit::OggSpec>(row, channels, rate);
    spec.quality = 1.0f;
    spec.comments = comments;
    return spec;
}

// The row's format in the given layout, without the front tag.
vskit::Bytes encode(const Row& row, int channels, int rate, const std::vector<std::string>& comments = {})
{
    switch (row.kind) {
    case Kind::Vorbis:
        return vskit::makeOgg(vorbis(row, channels, rate, comments));
    case Kind::Opus: {
        vskit::OpusSpec spec = tones<vskit::OpusSpec>(row, channels, rate);
        spec.comments = comments;
        return vskit::makeOpus(spec);
    }
    case Kind::Flac:
    case Kind::OggFlac: {
        vskit::FlacSpec spec = tones<vskit::FlacSpec>(row, channels, rate);
        spec.bits = row.bits;
        spec.ogg = row.kind == Kind::OggFlac;
        spec.comments = comments;
        return vskit::makeFlac(spec);
    }
    case Kind::Mp3: {
        vskit::Mp3Spec spec = tones<vskit::Mp3Spec>(row, channels, rate);
        spec.kbps = rate < 32000 ? 96 : 256;  // MPEG-2 goes up to 160
        return vskit::makeMp3(spec);
    }
    }
    return {};
}

vskit::Bytes withFrontTag(const Row& row, const vskit::Bytes& bytes)
{
    return row.frontTag == 0 ? bytes : joined(id3v2Tag(row.frontTag), bytes);
}

// Two streams of the row's format and of other layouts, one after the other:
// a chained Ogg file, or what `cat` makes of two files.
vskit::Bytes joinOfTwoLayouts(const Row& row)
{
    if (row.kind == Kind::Vorbis)
        return vskit::makeChainedOgg({vorbis(row, row.channels, row.rate), vorbis(row, row.laterChannels, row.laterRate)});
    return withFrontTag(row, joined(encode(row, row.channels, row.rate), encode(row, row.laterChannels, row.laterRate)));
}

AudioLayout faceLayout(const Row& row, int channels, int rate)
{
    return AudioLayout{channels, rate, row.bits > 16 ? SampleType::Float32 : SampleType::Int16};
}

AudioLayout faceLayout(const Row& row)
{
    return faceLayout(row, row.channels, row.rate);
}

long frames(const Row& row, int rate)
{
    return std::lround(row.seconds * rate);
}

long frames(const Row& row)
{
    return frames(row, row.rate);
}

// A decoder over bytes through the library's memory reader, its file reader,
// or a host's reader; the readers live as long as it does.
enum class Through { Memory, File, Pipe, PipeShortReads, ShortReads };

struct Opened {
    std::unique_ptr<xMemStreamReader> memory;
    std::unique_ptr<xFileStreamReader> file;
    std::unique_ptr<HostReader> host;
    std::unique_ptr<InputReader> input;
    std::unique_ptr<Decoder> decoder;
    std::string why;
};

std::unique_ptr<Opened> open(const vskit::Bytes& bytes, Through through)
{
    auto o = std::make_unique<Opened>();
    const auto size = static_cast<std::int64_t>(bytes.size());
    switch (through) {
    case Through::Memory:
        o->memory = std::make_unique<xMemStreamReader>(bytes.data(), static_cast<int>(bytes.size()));
        o->input = std::make_unique<InputReader>(o->memory.get(), size);
        break;
    case Through::File: {
        const std::string path = vstest::tempPath(".stream");
        EXPECT_TRUE(vskit::writeFile(path, bytes)) << path;
        o->file = std::make_unique<xFileStreamReader>();
        EXPECT_TRUE(o->file->open(path.c_str())) << path;
        o->input = std::make_unique<InputReader>(o->file.get(), size);
        break;
    }
    case Through::Pipe:
    case Through::PipeShortReads:
    case Through::ShortReads:
        o->host = std::make_unique<HostReader>(bytes, through == Through::ShortReads,
                                               through == Through::Pipe ? UINT_MAX : 100u);
        o->input = std::make_unique<InputReader>(o->host.get());
        break;
    }
    o->decoder = openDecoder(*o->input, o->why);
    return o;
}

const char* nameOf(Through through)
{
    switch (through) {
    case Through::Memory: return "from memory";
    case Through::File: return "from a file";
    case Through::Pipe: return "through a pipe";
    case Through::PipeShortReads: return "through a pipe that gives 100 bytes a read";
    case Through::ShortReads: return "through a reader that seeks and gives 100 bytes a read";
    }
    return "";
}

class DecoderConformance : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        bytes = withFrontTag(GetParam(), encode(GetParam(), GetParam().channels, GetParam().rate));
        ASSERT_FALSE(bytes.empty()) << "the kit could not make " << GetParam().name;
    }
    vskit::Bytes bytes;
};

// The content picks the decoder; its first layout, its length and the frames
// of every call agree, and the same frames come whatever the size of the
// chunk a call is given (the least the face allows is 32 bytes).
TEST_P(DecoderConformance, DecodesTheWholeStreamInChunksOfAnySize)
{
    const Row& row = GetParam();
    auto o = open(bytes, Through::Memory);
    ASSERT_TRUE(o->decoder) << o->why;
    Decoder& d = *o->decoder;
    EXPECT_STREQ(d.formatName(), row.entry);
    EXPECT_EQ(d.firstLayout(), faceLayout(row));
    EXPECT_EQ(d.maxChannels(), row.channels);
    EXPECT_TRUE(d.seekable());
    EXPECT_EQ(d.lengthFrames(), frames(row));  // gapless: the frames the encoder was given
    EXPECT_EQ(d.tellFrame(), 0);

    const Decoded whole = decodeAll(d, 65536);
    ASSERT_TRUE(whole.ended) << "decode() did not come to an end";
    EXPECT_EQ(whole.runs, (std::vector<std::pair<AudioLayout, long>>{{faceLayout(row), frames(row)}}));
    EXPECT_EQ(d.tellFrame(), frames(row));
    AudioLayout layout;
    unsigned char chunk[256];
    EXPECT_EQ(d.decode(chunk, sizeof chunk, layout), 0) << "frames after the end";

    for (std::size_t capacity : {std::size_t(32), std::size_t(4099)}) {
        SCOPED_TRACE("chunks of " + std::to_string(capacity) + " bytes");
        auto again = open(bytes, Through::Memory);
        ASSERT_TRUE(again->decoder) << again->why;
        const Decoded pieces = decodeAll(*again->decoder, capacity);
        EXPECT_EQ(pieces.runs, whole.runs);
        EXPECT_TRUE(pieces.samples == whole.samples) << "samples differ";
    }
}

// A seamless next pass: after the end, twice with nothing between, and from
// the middle of a pass.
TEST_P(DecoderConformance, ARewindPlaysTheSameFramesAgain)
{
    const Row& row = GetParam();
    auto o = open(bytes, Through::Memory);
    ASSERT_TRUE(o->decoder) << o->why;
    Decoder& d = *o->decoder;
    const Decoded first = decodeAll(d, 65536);
    ASSERT_EQ(first.frames, frames(row));

    ASSERT_TRUE(d.rewind());
    EXPECT_EQ(d.tellFrame(), 0);
    Decoded pass = decodeAll(d, 65536);
    EXPECT_EQ(pass.frames, first.frames);
    EXPECT_LE(stepsApart(pass.samples, first.samples), row.passSteps);

    ASSERT_TRUE(d.rewind());
    ASSERT_TRUE(d.rewind());
    EXPECT_EQ(d.tellFrame(), 0);
    pass = decodeAll(d, 4099);
    EXPECT_EQ(pass.frames, first.frames);
    EXPECT_LE(stepsApart(pass.samples, first.samples), row.passSteps);

    decodeAll(d, 4099, frames(row) / 2);
    ASSERT_TRUE(d.rewind());
    EXPECT_EQ(d.tellFrame(), 0);
    pass = decodeAll(d, 4099);
    EXPECT_EQ(pass.frames, first.frames);
    EXPECT_LE(stepsApart(pass.samples, first.samples), row.passSteps);
}

// From a file: the next frame after a seek is the one it named, and from there
// on come the frames of a whole pass; a frame the stream does not have, or a
// time outside it, is refused and the position stays.
TEST_P(DecoderConformance, SeeksFromAFileLandOnTheFrameTheyName)
{
    const Row& row = GetParam();
    auto o = open(bytes, Through::File);
    ASSERT_TRUE(o->decoder) << o->why;
    Decoder& d = *o->decoder;
    const Decoded whole = decodeAll(d, 65536);
    const long length = frames(row);
    ASSERT_EQ(whole.frames, length);
    const std::size_t channels = static_cast<std::size_t>(row.channels);
    const auto sampleAt = [channels](long frame) { return static_cast<std::size_t>(frame) * channels; };

    // Inside the first block, on and around the formats' block sizes (576,
    // 1152, 4096), the middle, the last frame, the start.
    for (long n : {1L, 575L, 576L, 577L, 1151L, 1152L, 1153L, 4095L, 4096L, 4097L, length / 2 + 7, length - 1, 0L}) {
        SCOPED_TRACE("seek to frame " + std::to_string(n));
        ASSERT_TRUE(d.seekToFrame(n));
        EXPECT_EQ(d.tellFrame(), n);
        const Decoded tail = decodeAll(d, 65536);
        EXPECT_EQ(tail.frames, length - n);
        EXPECT_LE(stepsApart(tail.samples, whole.samples, sampleAt(n)), row.passSteps);
    }

    ASSERT_TRUE(d.seekToFrame(length / 3));
    const long there = length / 3 + decodeAll(d, 4099, 1000).frames;
    for (std::int64_t bad : {std::int64_t(length) + 1, std::int64_t(length) + 5000, std::int64_t(-1), INT64_MAX})
        EXPECT_FALSE(d.seekToFrame(bad)) << bad;
    for (double bad : {-0.5, row.seconds + 1.0, 1.0e6, 1.0e300, std::nan("")})
        EXPECT_FALSE(d.seekToTime(bad)) << bad;
    EXPECT_EQ(d.tellFrame(), there);
    const Decoded rest = decodeAll(d, 65536);
    EXPECT_EQ(rest.frames, length - there);
    EXPECT_LE(stepsApart(rest.samples, whole.samples, sampleAt(there)), row.passSteps);

    // The frame after the last.
    if (row.seeksToTheEnd) {
        EXPECT_TRUE(d.seekToFrame(length));
        EXPECT_EQ(d.tellFrame(), length);
        EXPECT_EQ(decodeAll(d, 65536).frames, 0);
    } else {
        ASSERT_TRUE(d.seekToFrame(100));
        EXPECT_FALSE(d.seekToFrame(length));
        EXPECT_EQ(d.tellFrame(), 100);
    }

    ASSERT_TRUE(d.seekToTime(0.25));
    const long at = static_cast<long>(std::floor(0.25 * row.rate));
    EXPECT_EQ(d.tellFrame(), at);
    EXPECT_LE(stepsApart(decodeAll(d, 65536).samples, whole.samples, sampleAt(at)), row.passSteps);
}

// A reader that cannot seek plays the stream from its start to its end, the
// frames that memory gives, whether it gives all it is asked for or a little
// at a time; whatever needs a seek says no; the decoder never closes the
// reader, which is its source's.
TEST_P(DecoderConformance, AReaderThatCannotSeekPlaysStartToEndAndRefusesSeeks)
{
    const Row& row = GetParam();
    // More than the reader keeps of the start, so that no seek can be served from it.
    ASSERT_GT(bytes.size(), InputReader::kHeadBytes);
    auto memory = open(bytes, Through::Memory);
    ASSERT_TRUE(memory->decoder) << memory->why;
    const Decoded expected = decodeAll(*memory->decoder, 65536);

    for (Through through : {Through::Pipe, Through::PipeShortReads}) {
        SCOPED_TRACE(nameOf(through));
        auto o = open(bytes, through);
        ASSERT_TRUE(o->decoder) << o->why;
        Decoder& d = *o->decoder;
        EXPECT_STREQ(d.formatName(), row.entry);
        EXPECT_FALSE(d.seekable());
        // Unknown, unless the stream's header says it, as FLAC's does.
        const bool headerSaysLength = row.kind == Kind::Flac || row.kind == Kind::OggFlac;
        EXPECT_EQ(d.lengthFrames(), headerSaysLength ? frames(row) : -1);
        EXPECT_EQ(d.firstLayout(), faceLayout(row));
        const Decoded got = decodeAll(d, 4099);
        EXPECT_TRUE(got.ended);
        EXPECT_EQ(got.runs, expected.runs);
        EXPECT_LE(stepsApart(got.samples, expected.samples), row.passSteps);
        EXPECT_FALSE(d.rewind());
        EXPECT_FALSE(d.seekToFrame(0));
        EXPECT_FALSE(d.seekToFrame(10));
        EXPECT_FALSE(d.seekToTime(0.0));
        EXPECT_FALSE(d.seekToTime(0.1));
        AudioLayout layout;
        unsigned char chunk[256];
        EXPECT_EQ(d.decode(chunk, sizeof chunk, layout), 0) << "frames after the end";
        o->decoder.reset();
        EXPECT_EQ(o->host->closes, 0);
    }
}

// A reader that seeks but gives at most 100 bytes a read: only nothing is its
// end, so the stream decodes and seeks as from memory.
TEST_P(DecoderConformance, ShortReadsDecodeAsWholeReads)
{
    const Row& row = GetParam();
    auto memory = open(bytes, Through::Memory);
    auto o = open(bytes, Through::ShortReads);
    ASSERT_TRUE(memory->decoder) << memory->why;
    ASSERT_TRUE(o->decoder) << o->why;
    EXPECT_TRUE(o->decoder->seekable());
    EXPECT_EQ(o->decoder->lengthFrames(), frames(row));
    const Decoded expected = decodeAll(*memory->decoder, 65536);
    const Decoded got = decodeAll(*o->decoder, 65536);
    EXPECT_EQ(got.runs, expected.runs);
    EXPECT_TRUE(got.samples == expected.samples) << "samples differ";
    const long half = frames(row) / 2;
    ASSERT_TRUE(o->decoder->seekToFrame(half));
    const Decoded tail = decodeAll(*o->decoder, 65536);
    EXPECT_EQ(tail.frames, frames(row) - half);
    EXPECT_LE(stepsApart(tail.samples, expected.samples, static_cast<std::size_t>(half) * row.channels),
              row.passSteps);
}

// Keys match without regard to case, the first of two wins, a value may hold
// '='; an absent, partial, empty or null key gives nothing, and so does any
// key of a format without comments (MP3).
TEST_P(DecoderConformance, CommentsAreFoundWithoutRegardToCase)
{
    const Row& row = GetParam();
    auto o = open(withFrontTag(row, encode(row, row.channels, row.rate, kComments)), Through::Memory);
    ASSERT_TRUE(o->decoder) << o->why;
    const Decoder& d = *o->decoder;
    const bool has = row.kind != Kind::Mp3;
    EXPECT_EQ(d.comment("title"), has ? "Night Theme" : "");
    EXPECT_EQ(d.comment("ARTIST"), has ? "Some=One" : "");
    EXPECT_EQ(d.comment("mood"), has ? "calm" : "");
    for (const char* none : {"TITL", "ALBUM", "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(d.comment(none), "") << (none ? none : "null");
}

// However much room a call has, its frames are of one layout, and each part
// of a join comes under its own.
TEST_P(DecoderConformance, ACallNeverReturnsFramesOfTwoLayouts)
{
    const Row& row = GetParam();
    const vskit::Bytes join = joinOfTwoLayouts(row);
    std::vector<std::pair<AudioLayout, long>> parts = {
        {faceLayout(row), frames(row)},
        {faceLayout(row, row.laterChannels, row.laterRate), frames(row, row.laterRate)}};
    parts.resize(row.partsOfAJoin);
    for (Through through : {Through::Memory, Through::Pipe}) {
        SCOPED_TRACE(nameOf(through));
        auto o = open(join, through);
        ASSERT_TRUE(o->decoder) << o->why;
        const Decoded d = decodeAll(*o->decoder, 1 << 20);
        EXPECT_TRUE(d.ended);
        ASSERT_EQ(d.runs.size(), parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE("part " + std::to_string(i));
            EXPECT_EQ(d.runs[i].first, parts[i].first);
            EXPECT_LE(std::abs(d.runs[i].second - parts[i].second), row.untrimmedFrames)
                << d.runs[i].second << " frames where the part has " << parts[i].second;
        }
    }
}

// Cut anywhere: refused with a reason, or the frames decoded up to an end
// within a bounded number of calls, after which nothing more comes; a longer
// piece plays no fewer frames. After a rewind, a seek lands on its frame or
// fails and leaves the position, and decoding ends again.
TEST_P(DecoderConformance, CutDataEndsInBoundedTime)
{
    const Row& row = GetParam();
    const long length = frames(row);
    const std::size_t step = std::max<std::size_t>(7, bytes.size() / 100);
    for (Through through : {Through::Memory, Through::Pipe}) {
        SCOPED_TRACE(nameOf(through));
        long longest = 0;
        for (std::size_t at = 0; at < bytes.size(); at += at < 300 ? 7 : step) {
            SCOPED_TRACE("cut at byte " + std::to_string(at) + " of " + std::to_string(bytes.size()));
            const vskit::Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(at));
            auto o = open(cut, through);
            if (!o->decoder) {
                EXPECT_FALSE(o->why.empty());
                continue;
            }
            Decoder& d = *o->decoder;
            const Decoded got = decodeAll(d, 4099, -1, 20000);
            ASSERT_TRUE(got.ended) << "a decode that does not end";
            EXPECT_LE(got.frames, length + row.untrimmedFrames);
            EXPECT_GE(got.frames, longest) << "a longer piece played less";
            longest = got.frames;
            AudioLayout layout;
            unsigned char chunk[256];
            EXPECT_EQ(d.decode(chunk, sizeof chunk, layout), 0) << "frames after the end";
            if (through == Through::Pipe || !d.rewind())
                continue;
            // From the middle of a second pass, a seek to a frame the piece
            // may not hold lands on it, or fails and the pass goes on as if
            // it had not been asked.
            Decoded pass = decodeAll(d, 4099, got.frames / 2, 20000);
            const long target = length / 2;
            if (d.seekToFrame(target)) {
                EXPECT_EQ(d.tellFrame(), target);
                const Decoded rest = decodeAll(d, 4099, -1, 20000);
                EXPECT_TRUE(rest.ended);
                EXPECT_LE(stepsApart(rest.samples, got.samples, static_cast<std::size_t>(target) * row.channels),
                          row.passSteps);
            } else {
                EXPECT_EQ(d.tellFrame(), pass.frames) << "a seek that failed moved the stream";
                const Decoded rest = decodeAll(d, 4099, -1, 20000);
                EXPECT_TRUE(rest.ended);
                pass.samples.insert(pass.samples.end(), rest.samples.begin(), rest.samples.end());
                EXPECT_EQ(pass.frames + rest.frames, got.frames);
                EXPECT_LE(stepsApart(pass.samples, got.samples), row.passSteps);
            }
        }
        EXPECT_GT(longest, 0) << "no cut played anything";
    }
}

// Scattered damaged bytes, a block of noise, a run of frame syncs, or the
// middle third gone: decoding ends within a bounded number of calls, with not
// much more sound than the stream holds (damaged headers may claim other
// rates); a seek lands where it says or fails; a rewind plays the first pass
// again.
TEST_P(DecoderConformance, DamagedDataEndsInBoundedTime)
{
    const Row& row = GetParam();
    const long length = frames(row);
    std::mt19937 random(19);
    for (int round = 0; round < 91; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        vskit::Bytes bad = bytes;
        const std::size_t at = random() % bad.size();
        std::int64_t target = static_cast<std::int64_t>(random() % static_cast<unsigned>(length));
        switch (round % 3) {
        case 0:
            for (int h = 0; h < 1 + round % 8; ++h)
                bad[random() % bad.size()] ^= static_cast<unsigned char>(1 + random() % 255);
            break;
        case 1:
            for (std::size_t i = at; i < std::min(bad.size(), at + 700); ++i)
                bad[i] = static_cast<unsigned char>(random());
            break;
        default:
            for (std::size_t i = at; i < std::min(bad.size(), at + 300); ++i)
                bad[i] = 0xFF;
            break;
        }
        if (round == 90) {
            bad = bytes;
            std::fill(bad.begin() + static_cast<long>(bad.size() / 3), bad.begin() + static_cast<long>(bad.size() * 2 / 3), 0);
            target = length / 2;
        }
        const Through through = round % 2 == 0 ? Through::Memory : Through::Pipe;
        auto o = open(bad, through);
        if (!o->decoder) {
            EXPECT_FALSE(o->why.empty());
            continue;
        }
        Decoder& d = *o->decoder;
        const Decoded first = decodeAll(d, 4099, -1, 20000);
        ASSERT_TRUE(first.ended) << "a decode that does not end";
        EXPECT_LE(first.frames, 2 * length);
        if (through == Through::Pipe) {
            EXPECT_FALSE(d.rewind());
            continue;
        }
        if (d.seekToFrame(target)) {
            EXPECT_EQ(d.tellFrame(), target);
        }
        EXPECT_TRUE(decodeAll(d, 4099, -1, 20000).ended);
        if (d.rewind()) {
            const Decoded again = decodeAll(d, 4099, -1, 20000);
            EXPECT_TRUE(again.ended);
            EXPECT_EQ(again.frames, first.frames);
            EXPECT_LE(stepsApart(again.samples, first.samples), row.passSteps) << "the second pass differs";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderConformance, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Every entry of the table has rows above, so that a new format is held to
// the face's promises as soon as it is in the table.
TEST(DecoderTable, EveryEntryHasStreamsInTheSuite)
{
    std::set<std::string> covered;
    for (const Row& row : kRows)
        covered.insert(row.entry);
    for (const DecoderEntry& entry : decoderTable())
        EXPECT_EQ(covered.count(entry.name), 1u) << entry.name << " has no rows in this suite";
}

// Any entry's extension anywhere in the lower-case name makes a stream.
TEST(DecoderTable, TheNamesThatMakeAStream)
{
    const struct {
        const char* name;
        bool streams;
    } cases[] = {
        {"theme.ogg", true},     {"bell.oga", true},     {"voice.opus", true},  {"drums.flac", true},
        {"song.mp3", true},      {"track.ogg.wav", true}, {"x.mp3.txt", true},  {".flac", true},
        {"boom.wav", false},     {"readme.txt", false},  {"theme.og", false},   {"mp3", false},
        {"", false},             {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nameMakesStream(c.name), c.streams) << (c.name ? c.name : "null");
}

// An Ogg page whose first packet starts with `packet`, the rest of 64 bytes zero.
vskit::Bytes oggPageOf(const std::string& packet)
{
    vskit::Bytes page{'O', 'g', 'g', 'S', 0, 2};
    page.resize(26, 0);  // granule, serial, sequence, check sum
    page.push_back(1);   // one segment
    page.push_back(64);
    page.insert(page.end(), packet.begin(), packet.end());
    page.resize(27 + 1 + 64, 0);
    return page;
}

vskit::Bytes text(const std::string& s)
{
    return vskit::Bytes(s.begin(), s.end());
}

TEST(DecoderTable, RefusesWhatNoEntryTakesAndSaysWhatItIs)
{
    vskit::FlacSpec flacSpec;
    flacSpec.seconds = 0.2;
    const vskit::Bytes flac = vskit::makeFlac(flacSpec);
    const vskit::Bytes longTag = id3v2Tag(5000);
    const struct {
        const char* name;
        vskit::Bytes bytes;
        Through through;
        const char* why;
    } cases[] = {
        {"nothing", {}, Through::Memory, "empty"},
        {"a WAV file", vskit::makeWav(vskit::WavSpec{}), Through::Memory,
         "a RIFF WAVE file, not a stream (name it .wav)"},
        {"RIFF, not WAVE", text(std::string("RIFF\x10\0\0\0AVI LIST", 16) + std::string(40, ' ')), Through::Memory,
         "not Ogg Vorbis, Opus, FLAC or MP3"},
        {"text", text("[MUSIC]\ntrack=theme.ogg\n"), Through::Memory, "not Ogg Vorbis, Opus, FLAC or MP3"},
        {"an Ogg page cut in its header", text("OggS\0\2\0\0\0\0"), Through::Memory, "an Ogg stream cut in its first page"},
        {"Ogg Speex", oggPageOf("Speex   "), Through::Memory, "an Ogg stream of Speex, not Vorbis, Opus or FLAC"},
        {"Ogg Theora", oggPageOf("\x80theora"), Through::Pipe, "an Ogg stream of Theora, not Vorbis, Opus or FLAC"},
        {"Ogg of something else", oggPageOf("\x7fPCM"), Through::Memory,
         "an Ogg stream of a codec that is not Vorbis, Opus or FLAC"},
        {"an ID3v2 tag and nothing after it", id3v2Tag(200), Through::Memory, "an ID3v2 tag with no audio after it"},
        {"an ID3v2 tag longer than the data", vskit::Bytes(longTag.begin(), longTag.begin() + 1000), Through::Memory, "an ID3v2 tag that runs past the end of the data"},
        // Behind tags only FLAC is looked for; the rest is the MP3 decoder's,
        // and so is what a pipe cannot look past.
        {"Ogg behind an ID3v2 tag", joined(id3v2Tag(200), vskit::makeOgg(vskit::OggSpec{})), Through::Memory,
         "not an MP3 stream (no MPEG audio frame found)"},
        {"FLAC behind a tag longer than a pipe replays", joined(id3v2Tag(40000), flac), Through::Pipe,
         "not an MP3 stream (no MPEG audio frame found)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = open(c.bytes, c.through);
        EXPECT_FALSE(o->decoder);
        EXPECT_EQ(o->why, c.why);
    }
}

} // namespace
