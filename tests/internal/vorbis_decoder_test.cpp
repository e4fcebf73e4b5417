// The Vorbis decoder offline against vorbisfile read directly: frame for
// frame in OpenAL's channel order, chained links of other layouts included,
// seeks and a pipe across links, seeks into damage, what it refuses. What
// every decoder promises is checked in decoder_conformance_test.cpp.
#include "decoder_helpers.h"
#include "kit/SoundFixtures.h"

#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"
#include "source/MemStreamReader.h"

#include <vorbis/vorbisfile.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

// Ogg images built in memory are decoded twice, once through the Decoder face and once by
// vorbisfile, and the results must match sample for sample. Both sides are gathered as runs of
// equal layout: reference and inOpenAlOrder make the expected runs, decodeAll the actual ones, and
// expectSame compares them. Every channel of a test tone has its own multiple of 220 Hz, so
// channels in the wrong order cannot pass unnoticed. The images and readers are locals that
// outlive the decoder built on them.
vskit::OggSpec tone(int channels, int rate, double seconds)
{
    vskit::OggSpec sketch;
    sketch.channels = channels;
    sketch.rate = rate;
    sketch.seconds = seconds;
    sketch.amplitude = 0.5;
    for (int c = 0; c < channels; ++c)
        sketch.frequencies.push_back(220.0 * (c + 1));
    return sketch;
}

// One stretch of frames of one layout.
struct Stretch {
    int channels = 0;
    int rate = 0;
    // Interleaved, so the number of frames is samples.size() / channels.
    std::vector<std::int16_t> samples;
};

// What vorbisfile gives for the image from frame `from` on, in Vorbis order,
// runs split where the layout changes.
std::vector<Stretch> reference(const vskit::Bytes& image, std::int64_t from = 0)
{
    std::vector<Stretch> runs;
    // The stream is opened for reading only, so nothing is written through the cast-away const.
    FILE* file = fmemopen(const_cast<unsigned char*>(image.data()), image.size(), "rb");
    OggVorbis_File vf;
    // With OV_CALLBACKS_DEFAULT vorbisfile owns the FILE once the open succeeds, and ov_clear
    // closes it, which is why no fclose follows.
    if (file == nullptr || ov_open_callbacks(file, &vf, nullptr, 0, OV_CALLBACKS_DEFAULT) != 0) {
        ADD_FAILURE() << "vorbisfile refused the image";
        return runs;
    }
    EXPECT_EQ(ov_pcm_seek(&vf, from), 0);
    char buffer[4096];
    for (;;) {
        int link = 0;
        // Asks for little-endian, 2-byte, signed samples. The result is a byte count, and link
        // receives the index of the chained stream it came from.
        const long got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &link);
        // A hole is a gap in the data after which reading can go on. A result of 0 is the end, and
        // any other negative value also stops the loop.
        if (got == OV_HOLE)
            continue;
        if (got <= 0)
            break;
        const vorbis_info* info = ov_info(&vf, link);
        // Neighbouring links with the same layout merge into one run. decodeAll splits by the same
        // rule, so the two lists can be compared one to one.
        if (runs.empty() || runs.back().channels != info->channels || runs.back().rate != info->rate)
            runs.push_back({info->channels, static_cast<int>(info->rate), {}});
        const std::int16_t* s = reinterpret_cast<const std::int16_t*>(buffer);
        runs.back().samples.insert(runs.back().samples.end(), s, s + got / 2);
    }
    ov_clear(&vf);
    return runs;
}

// Vorbis order to OpenAL order, as the face promises (Vorbis I, section 4.3.9).
std::vector<Stretch> inOpenAlOrder(std::vector<Stretch> runs)
{
    // Indexed by channel count: entry c names the Vorbis channel that goes to output c. For six
    // channels, Vorbis has front left, centre, front right, rear left, rear right, LFE, and {0, 2,
    // 1, 5, 3, 4} turns that into front left, front right, centre, LFE, rear left, rear right. The
    // table ends at eight channels.
    static const std::vector<std::vector<int>> order = {
        {}, {0}, {0, 1}, {0, 2, 1}, {0, 1, 2, 3}, {0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4},
        {0, 2, 1, 6, 5, 3, 4}, {0, 2, 1, 7, 5, 6, 3, 4}};
    for (Stretch& run : runs) {
        const std::vector<int>& o = order[static_cast<std::size_t>(run.channels)];
        // A second buffer is needed because entries swap places: for three channels, output 1
        // takes input 2 and output 2 takes input 1, so writing in place would overwrite a sample
        // still to be read.
        std::vector<std::int16_t> out(run.samples.size());
        for (std::size_t f = 0; f < run.samples.size() / run.channels; ++f)
            for (int c = 0; c < run.channels; ++c)
                out[f * run.channels + c] = run.samples[f * run.channels + o[c]];
        run.samples = out;
    }
    return runs;
}

// Reads from wherever the decoder stands to its end, so it serves after a seek or rewind as well,
// and it leaves the decoder at the end.
std::vector<Stretch> decodeAll(Decoder& decoder)
{
    std::vector<Stretch> runs;
    std::vector<std::int16_t> area(2048);
    AudioLayout layout;
    for (;;) {
        // The room is given in bytes (2048 samples, 4096 bytes), while the result counts frames.
        // The layout is filled in on each call because a chained stream can change it midway.
        const long frames = decoder.decode(area.data(), area.size() * 2, layout);
        // An error ends the loop just as the end does, and then shows up in expectSame as missing
        // samples or runs.
        if (frames <= 0)
            break;
        EXPECT_EQ(layout.sample, SampleType::Int16);
        if (runs.empty() || runs.back().channels != layout.channels || runs.back().rate != layout.rate)
            runs.push_back({layout.channels, layout.rate, {}});
        runs.back().samples.insert(runs.back().samples.end(), area.begin(), area.begin() + frames * layout.channels);
    }
    return runs;
}

void expectSame(const std::vector<Stretch>& got, const std::vector<Stretch>& want)
{
    // ASSERT leaves only this function, which is enough to keep the loop from indexing past the
    // shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_EQ(got[i].channels, want[i].channels);
        EXPECT_EQ(got[i].rate, want[i].rate);
        ASSERT_EQ(got[i].samples.size(), want[i].samples.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of both sample
        // vectors.
        EXPECT_TRUE(got[i].samples == want[i].samples) << "samples differ";
    }
}

TEST(VorbisDecoder, FrameForFrameAsVorbisfileInOpenAlOrder)
{
    struct Case {
        const char* what;
        vskit::Bytes image;
    };
    const Case cases[] = {
        {"mono", vskit::makeOgg(tone(1, 22050, 0.7))},
        {"stereo", vskit::makeOgg(tone(2, 44100, 0.5))},
        {"3.0", vskit::makeOgg(tone(3, 44100, 0.3))},
        {"5.1", vskit::makeOgg(tone(6, 48000, 0.3))},
        {"7.1", vskit::makeOgg(tone(8, 44100, 0.3))},
        {"chained: mono 22.05 kHz, stereo 44.1 kHz, mono again",
         vskit::makeChainedOgg({tone(1, 22050, 0.4), tone(2, 44100, 0.5), tone(1, 22050, 0.3)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Stretch> want = inOpenAlOrder(reference(c.image));
        xMemStreamReader memory(c.image.data(), static_cast<int>(c.image.size()));
        InputReader input(&memory, static_cast<std::int64_t>(c.image.size()));
        std::string why;
        std::unique_ptr<Decoder> decoder = openDecoder(input, why);
        ASSERT_NE(decoder, nullptr) << why;
        EXPECT_STREQ(decoder->formatName(), "Ogg Vorbis");
        EXPECT_EQ(decoder->firstLayout().channels, want.front().channels);
        EXPECT_EQ(decoder->firstLayout().rate, want.front().rate);
        std::int64_t total = 0;
        for (const Stretch& r : want)
            total += static_cast<std::int64_t>(r.samples.size()) / r.channels;
        EXPECT_EQ(decoder->lengthFrames(), total);
        expectSame(decodeAll(*decoder), want);
    }
}

// Frames are counted from the start of the whole stream, each link at its own
// rate; a seek by time finds the link the time falls in. A rewind goes back to
// the first link's layout.
TEST(VorbisDecoder, SeeksInAChainedStreamLandAsVorbisfile)
{
    const vskit::Bytes image = vskit::makeChainedOgg({tone(2, 44100, 0.5), tone(1, 22050, 0.5)});
    xMemStreamReader memory(image.data(), static_cast<int>(image.size()));
    InputReader input(&memory, static_cast<std::int64_t>(image.size()));
    std::string why;
    std::unique_ptr<Decoder> decoder = openVorbisDecoder(input, why);
    ASSERT_NE(decoder, nullptr) << why;
    EXPECT_EQ(decoder->maxChannels(), 2);
    // In the first link, at the second's first frame, inside the second.
    for (std::int64_t frame : {std::int64_t{1}, std::int64_t{12345}, std::int64_t{22050}, std::int64_t{30000}}) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(decoder->seekToFrame(frame));
        EXPECT_EQ(decoder->tellFrame(), frame);
        expectSame(decodeAll(*decoder), inOpenAlOrder(reference(image, frame)));
    }
    for (const auto& [seconds, frame] : {std::pair<double, std::int64_t>{0.25, 11025}, {0.75, 22050 + 5512}}) {
        SCOPED_TRACE(seconds);
        ASSERT_TRUE(decoder->seekToTime(seconds));
        EXPECT_EQ(decoder->tellFrame(), frame);
        expectSame(decodeAll(*decoder), inOpenAlOrder(reference(image, frame)));
    }
    EXPECT_FALSE(decoder->seekToTime(1.0));
    ASSERT_TRUE(decoder->rewind());
    expectSame(decodeAll(*decoder), inOpenAlOrder(reference(image)));
}

// Through a pipe each link still comes in its own layout: vorbisfile knows
// only the link it reads.
TEST(VorbisDecoder, AChainedStreamThroughAPipePlaysEveryLink)
{
    const vskit::Bytes image = vskit::makeChainedOgg({tone(2, 44100, 0.3), tone(1, 22050, 0.3)});
    coretest::HostReader pipe(image, false);
    InputReader input(&pipe);
    std::string why;
    std::unique_ptr<Decoder> decoder = openDecoder(input, why);
    ASSERT_NE(decoder, nullptr) << why;
    EXPECT_FALSE(decoder->seekable());
    expectSame(decodeAll(*decoder), inOpenAlOrder(reference(image)));
}

// Where each Ogg page starts.
std::vector<std::size_t> pageStarts(const vskit::Bytes& ogg)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 27 <= ogg.size() && std::memcmp(&ogg[at], "OggS", 4) == 0;) {
        starts.push_back(at);
        const std::size_t segments = ogg[at + 26];
        at += 27 + segments;
        for (std::size_t i = 0; i < segments; ++i)
            at += ogg[starts.back() + 27 + i];
    }
    return starts;
}

// A page whose check sum fails is dropped, and its frames with it: vorbisfile
// says a seek to one of them is done, and stands after the hole (or at the
// end). Every seek lands on its frame or fails and leaves the position, by
// frame and by time; frames after the hole are still reached.
TEST(VorbisDecoder, ASeekIntoFramesThatDamageLostFails)
{
    vskit::Bytes image = vskit::makeOgg(tone(2, 44100, 8.0));
    const std::vector<std::size_t> pages = pageStarts(image);
    ASSERT_GE(pages.size(), 6u);
    image[(pages[pages.size() / 2] + pages[pages.size() / 2 + 1]) / 2] ^= 0x55;

    xMemStreamReader memory(image.data(), static_cast<int>(image.size()));
    InputReader input(&memory, static_cast<std::int64_t>(image.size()));
    std::string why;
    std::unique_ptr<Decoder> decoder = openVorbisDecoder(input, why);
    ASSERT_NE(decoder, nullptr) << why;
    const std::int64_t length = decoder->lengthFrames();
    int refused = 0, landed = 0;
    for (std::int64_t frame = 1000; frame < length; frame += 1000) {
        SCOPED_TRACE(frame);
        std::int64_t before = decoder->tellFrame();
        if (decoder->seekToFrame(frame)) {
            EXPECT_EQ(decoder->tellFrame(), frame);
            ++landed;
        } else {
            EXPECT_EQ(decoder->tellFrame(), before);
            ++refused;
        }
        before = decoder->tellFrame();
        const double seconds = static_cast<double>(frame + 500) / 44100;
        if (decoder->seekToTime(seconds)) {
            EXPECT_EQ(decoder->tellFrame(), static_cast<std::int64_t>(seconds * 44100));
        } else {
            EXPECT_EQ(decoder->tellFrame(), before);
        }
    }
    EXPECT_GT(refused, 0) << "the damage lost no frame";
    EXPECT_GT(landed, refused);
}

TEST(VorbisDecoder, WhatItRefusesAndWhy)
{
    // The first case keeps only the opening 1000 bytes of this valid image: enough to be taken for
    // Vorbis, but not enough for its headers. The two kinds of failure must give different
    // reasons.
    const vskit::Bytes good = vskit::makeOgg(tone(1, 44100, 0.5));
    const struct {
        const char* what;
        vskit::Bytes bytes;
        const char* why;
    } cases[] = {
        {"cut in its headers", vskit::Bytes(good.begin(), good.begin() + 1000), "Vorbis headers cut short or damaged"},
        {"not Ogg", vskit::Bytes(4000, 0x41), "not Ogg Vorbis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        xMemStreamReader memory(c.bytes.data(), static_cast<int>(c.bytes.size()));
        InputReader input(&memory, static_cast<std::int64_t>(c.bytes.size()));
        std::string why;
        EXPECT_EQ(openVorbisDecoder(input, why), nullptr);
        // The reason is compared word for word, so rewording a message in the decoder means
        // changing it here too.
        EXPECT_EQ(why, c.why);
    }
}

} // namespace
