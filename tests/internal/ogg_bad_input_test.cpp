// Bad input to the Ogg Vorbis stream source: data it cannot open, streams that
// break off before or during playback, readers that fail, seeks to times the
// stream does not have, and opening again over an open stream. Each ends in a
// false result or a pass that ends; nothing is left open, allocated or stuck.
#include "internal/ogg_test_helpers.h"

#include "support/AlAccounting.h"

#include <cmath>
#include <limits>
#include <random>
#include <unistd.h>
#include <vector>

using namespace coretest;

namespace {

class OggBadInput : public OggTest {
protected:
    // The image with the middle third of its audio pages scrambled.
    static vskit::Bytes scrambledMiddle(vskit::Bytes image)
    {
        const size_t audio = audioStart(image);
        const size_t third = (image.size() - audio) / 3;
        for (size_t i = audio + third; i < audio + 2 * third; ++i)
            image[i] ^= 0x5A;
        return image;
    }
    // Where the audio starts: the third page (the headers take two).
    static size_t audioStart(const vskit::Bytes& image)
    {
        for (size_t i = 0, pages = 0; i + 4 <= image.size(); ++i)
            if (std::memcmp(&image[i], "OggS", 4) == 0 && ++pages == 3)
                return i;
        ADD_FAILURE() << "no audio page";
        return image.size();
    }
    // Cut in the middle of the audio pages.
    static vskit::Bytes cutInTheMiddle(const vskit::Bytes& image)
    {
        const size_t audio = audioStart(image);
        return vskit::Bytes(image.begin(), image.begin() + audio + (image.size() - audio) / 2);
    }
    // Header pages followed by noise: it opens, but yields no sound.
    static vskit::Bytes headersThenNoise()
    {
        vskit::Bytes image = vskit::makeOgg(tone(1, {440}, 1.0));
        image.resize(audioStart(image));
        std::mt19937 random(7);
        for (int i = 0; i < 20000; ++i)
            image.push_back(static_cast<unsigned char>(random()));
        return image;
    }
    double heardLength(const vskit::WaveFile& wave)
    {
        const std::vector<vskit::Segment> parts = segments(wave);
        double total = 0.0;
        for (const vskit::Segment& s : parts)
            total += s.length();
        return total;
    }
};

TEST_F(OggBadInput, DataThatCannotBeDecodedOpensNothing)
{
    start();
    const size_t buffersBefore = vstest::liveBuffers();
    const vskit::Bytes good = vskit::makeOgg(tone(1, {440}, 1.0));
    std::mt19937 random(3);
    vskit::Bytes garbage(8192);
    for (unsigned char& b : garbage)
        b = static_cast<unsigned char>(random());
    vskit::WavSpec wav;
    struct Case {
        const char* what;
        vskit::Bytes bytes;
    };
    const Case cases[] = {
        {"garbage", garbage},
        {"a WAV image", vskit::makeWav(wav)},
        {"one byte", {0x4F}},
        {"the first page only", vskit::Bytes(good.begin(), good.begin() + 58)},
        {"cut inside the headers", vskit::Bytes(good.begin(), good.begin() + 1000)},
    };
    xALOggStreamSource* source = create(SOURCE_MUSIC);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each open first closes the good stream opened before it.
        ASSERT_TRUE(source->openMemory(good.data(), static_cast<int>(good.size())));
        EXPECT_FALSE(source->openMemory(c.bytes.data(), static_cast<int>(c.bytes.size())));
        EXPECT_EQ(source->state(), SOUND_NOT_OPENED);
        EXPECT_FALSE(source->play(1));

        BytesReader reader(c.bytes);
        EXPECT_FALSE(source->openReader(&reader));
        EXPECT_EQ(reader.closes, 0);  // a failed open leaves the reader alone
        EXPECT_EQ(source->state(), SOUND_NOT_OPENED);

        const std::string path = oggFile(c.bytes);
        EXPECT_FALSE(source->open(path.c_str()));
        EXPECT_EQ(source->state(), SOUND_NOT_OPENED);
        EXPECT_EQ(vstest::liveBuffers(), buffersBefore);
    }
    EXPECT_FALSE(source->openMemory(good.data(), 0));
    EXPECT_FALSE(source->openMemory(nullptr, 100));
    EXPECT_FALSE(source->openReader(nullptr));
    EXPECT_FALSE(source->open("/nonexistent/sound.ogg"));
    EXPECT_FALSE(source->open(nullptr));
    EXPECT_EQ(source->state(), SOUND_NOT_OPENED);
    EXPECT_FALSE(source->update(20));
    EXPECT_EQ(vstest::liveBuffers(), buffersBefore);
    EXPECT_EQ(m_system->stoppedQueue().size(), 1u);
    EXPECT_EQ(m_system->streamedPlaying().size(), 0u);
}

// Cut off, scrambled in the middle, or nothing but noise after the headers:
// what can be decoded is heard, and the run ends, even an endless one.
TEST_F(OggBadInput, BrokenStreamsPlayWhatTheyHaveAndEnd)
{
    useWave();
    start();
    // One page per packet (a chain of one link), so that a cut or a scramble
    // leaves whole pages on either side.
    const vskit::Bytes whole = vskit::makeChainedOgg({tone(1, {440}, 2.0)});
    struct Case {
        const char* what;
        vskit::Bytes bytes;
        int loops;
        double minHeard, maxHeard;
    };
    const Case cases[] = {
        {"cut in the middle", cutInTheMiddle(whole), 1, 0.6, 1.4},
        {"middle third scrambled", scrambledMiddle(whole), 1, 0.8, 1.8},
        {"noise after the headers, endless loop", headersThenNoise(), -1, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vskit::Bytes& image = keep(c.bytes);
        xALOggStreamSource* source = create(0, "broken.ogg");
        ASSERT_TRUE(source->openMemory(image.data(), static_cast<int>(image.size())));
        source->setLoop(c.loops, 0);
        ASSERT_TRUE(source->play(1));
        EXPECT_TRUE(playToTheEnd(source, 2500));
        m_ticker->tick();
        EXPECT_EQ(m_system->streamedPlaying().size(), 0u);
        m_system->destorySource(source);
        m_ticker->runFor(200);
    }
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_GE(parts[i].length(), cases[i].minHeard) << cases[i].what;
        EXPECT_LE(parts[i].length(), cases[i].maxHeard) << cases[i].what;
    }
}

// The file shrinks while it plays (another program truncates it): the reads
// come up short, the decoder reports the end, and the run finishes.
TEST_F(OggBadInput, FileCutOffDuringPlaybackEndsThePass)
{
    start();
    // Long and dense enough (stereo, at the highest quality: about 30 KB a
    // second) that what the file stream and the decoder have read ahead when
    // it is cut plays for a fraction of a second only.
    vskit::OggSpec desc = tone(2, {440, 660}, 20.0);
    desc.quality = 1.0f;
    const std::string path = oggFile(vskit::makeOgg(desc));
    xALOggStreamSource* source = create(SOURCE_MUSIC);
    ASSERT_TRUE(source->open(path.c_str()));
    ASSERT_TRUE(source->play(1));
    m_ticker->runFor(100);
    ASSERT_EQ(truncate(path.c_str(), 4000), 0);
    // Far sooner than the 20 seconds the stream promised: what was queued
    // (two chunks, 0.74 s) and what had been read ahead.
    EXPECT_TRUE(playToTheEnd(source, 2500));
    m_ticker->tick();
    EXPECT_EQ(m_system->stoppedQueue().size(), 1u);
}

TEST_F(OggBadInput, HostReaderThatFailsDuringPlaybackEndsThePass)
{
    start();
    BytesReader reader(vskit::makeOgg(tone(2, {440, 660}, 5.0)));
    xALOggStreamSource* source = create(SOURCE_MUSIC);
    ASSERT_TRUE(source->openReader(&reader));
    ASSERT_TRUE(source->play(1));
    m_ticker->runFor(100);
    reader.failing = true;
    EXPECT_TRUE(playToTheEnd(source, 2500));
    // play starts over from the beginning, which the reader cannot give.
    ASSERT_TRUE(source->play(1));
    EXPECT_TRUE(playToTheEnd(source, 1000));
    EXPECT_EQ(reader.closes, 0);
    source->close();
    EXPECT_EQ(reader.closes, 1);
    EXPECT_EQ(source->state(), SOUND_NOT_OPENED);
}

TEST_F(OggBadInput, SeekToATimeTheStreamDoesNotHave)
{
    useWave();
    start();
    // Stereo, so that the two queued chunks hold 0.74 s of the second.
    xALOggStreamSource* source = create(SOURCE_MUSIC);
    const vskit::Bytes& image = keep(vskit::makeOgg(tone(2, {440, 440}, 1.0)));
    ASSERT_TRUE(source->openMemory(image.data(), static_cast<int>(image.size())));
    ASSERT_TRUE(source->play(1));
    m_ticker->tick();
    for (double t : {-0.5, -1e-9, 1.0, 2.0, 1e12, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(source->time_seek(t)) << t;
        EXPECT_EQ(source->state(), SOUND_PLAYING) << t;
    }
    // The failed seeks moved nothing: the whole second is heard.
    EXPECT_TRUE(playToTheEnd(source, 2000));
    m_ticker->runFor(200);
    // A seek close to the end: what the two ticks before it played, the ramp
    // out, then the last 0.1 s (not the 0.74 s the two chunks queued hold).
    ASSERT_TRUE(source->play(1));
    m_ticker->tick();  // decodes both chunks, queues the first
    m_ticker->tick();  // queues the second
    EXPECT_TRUE(source->time_seek(0.9));
    EXPECT_TRUE(playToTheEnd(source, 2000));
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    EXPECT_NEAR(parts[0].length(), 1.0, 0.03) << vskit::toString(parts);
    EXPECT_GT(parts[1].length(), 0.1 - 0.01) << vskit::toString(parts);
    EXPECT_LT(parts[1].length(), 0.1 + 0.08) << vskit::toString(parts);
}

// Opening over an open stream closes it first: its buffers are deleted, its
// reader is closed, and nothing is left behind after the last close.
TEST_F(OggBadInput, OpeningAgainClosesTheOpenStreamFirst)
{
    start();
    const size_t buffersBefore = vstest::liveBuffers();
    const vskit::Bytes image = vskit::makeOgg(tone(1, {440}, 1.0));
    const std::string path = oggFile(image);
    BytesReader first(image), second(image);
    xALOggStreamSource* source = create(0);
    ASSERT_TRUE(source->openReader(&first));
    EXPECT_EQ(vstest::liveBuffers(), buffersBefore + 2);
    ASSERT_TRUE(source->openReader(&second));
    EXPECT_EQ(first.closes, 1);
    EXPECT_EQ(vstest::liveBuffers(), buffersBefore + 2);
    ASSERT_TRUE(source->open(path.c_str()));
    EXPECT_EQ(second.closes, 1);
    ASSERT_TRUE(source->openMemory(image.data(), static_cast<int>(image.size())));
    EXPECT_EQ(vstest::liveBuffers(), buffersBefore + 2);

    // Reopened while it plays: stopped, keeping its voice and its place, and
    // the next play plays the new stream.
    ASSERT_TRUE(source->play(1));
    m_ticker->tick();
    ASSERT_TRUE(source->open(path.c_str()));
    EXPECT_EQ(source->state(), SOUND_STOPPED);
    m_ticker->tick();
    EXPECT_EQ(m_system->streamedPlaying().size(), 1u);
    EXPECT_EQ(source->state(), SOUND_STOPPED);
    ASSERT_TRUE(source->play(1));
    EXPECT_EQ(source->state(), SOUND_PLAYING);

    source->close();
    coretest::letFadesPlayOut(*m_system);
    EXPECT_EQ(vstest::liveBuffers(), buffersBefore);
}

// A host that deletes an open source without closing it: the decoder and the
// source's own reader are freed (AddressSanitizer's leak check sees it), and a
// host's reader is closed, once.
TEST_F(OggBadInput, DeletingAnOpenSourceFreesTheDecoderAndClosesTheHostReaderOnce)
{
    start();
    const vskit::Bytes image = vskit::makeOgg(tone(2, {440, 660}, 1.0));
    BytesReader reader(image);
    xSoundSource* fromReader = m_system->createSoundSource("reader.ogg", 0, false);
    xSoundSource* fromMemory = m_system->createSoundSource("memory.ogg", 0, false);
    xSoundSource* fromFile = m_system->createSoundSource("file.ogg", 0, false);
    ASSERT_TRUE(fromReader->openReader(&reader));
    ASSERT_TRUE(static_cast<xALSoundSource*>(fromMemory)->openMemory(image.data(), static_cast<int>(image.size())));
    ASSERT_TRUE(fromFile->open(oggFile(image).c_str()));
    delete fromReader;
    delete fromMemory;
    delete fromFile;
    EXPECT_EQ(reader.closes, 1);
}

// A finished auto-delete stream is closed and deleted by the tick, its
// buffers and voice with it.
TEST_F(OggBadInput, FinishedAutoDeleteStreamLeavesNothingBehind)
{
    start();
    const vstest::AlCounts before = vstest::alCounts();
    const vskit::Bytes image = vskit::makeOgg(tone(2, {440, 660}, 0.3));
    xALOggStreamSource* source = create(SOURCE_MUSIC);
    ASSERT_TRUE(source->openMemory(image.data(), static_cast<int>(image.size())));
    source->setAutoDelete(true);
    ASSERT_TRUE(source->play(1));
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->streamedPlaying().empty(); }, 2000));
    EXPECT_EQ(m_system->stoppedQueue().size(), 0u);
    EXPECT_EQ(vstest::liveBuffers(), before.liveBuffers);
    EXPECT_EQ(vstest::liveSources(), before.liveSources);
}

} // namespace
