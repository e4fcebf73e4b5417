// The Ogg Vorbis stream source as it is heard: the three opens, uploads, runs
// of passes, chained streams, short streams, ticks on time and late, seeking
// and replaying, and retirement by the tick.
#include "internal/ogg_test_helpers.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace coretest;

namespace {

// Every alBufferData call the library makes, through the stand-in below.
struct Upload {
    ALenum format;
    ALsizei size;
    ALsizei frequency;
};

std::vector<Upload>& uploads()
{
    static std::vector<Upload> list;
    return list;
}

} // namespace

// Stands in front of OpenAL's alBufferData (the test executable exports its
// symbols; the build hides them unless told otherwise), records the upload and
// forwards it.
extern "C" __attribute__((visibility("default"))) void AL_APIENTRY alBufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size,
                                                 ALsizei frequency)
{
    using Fn = void(AL_APIENTRY*)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "alBufferData"));
    if (real == nullptr)
        std::abort();
    if (size > 0)
        uploads().push_back({format, size, frequency});
    real(buffer, format, data, size, frequency);
}

namespace {

class OggStream : public OggTest {
protected:
    xALOggStreamSource* openedMemory(vskit::Bytes image, int type, const char* name = "test.ogg")
    {
        const vskit::Bytes& kept = keep(std::move(image));
        xALOggStreamSource* source = create(type, name);
        EXPECT_TRUE(source->openMemory(kept.data(), static_cast<int>(kept.size())));
        return source;
    }
    double level(const vskit::WaveFile& wave, double frequency, const vskit::Segment& s, int channel = vskit::kMix)
    {
        return vskit::toneLevel(wave, frequency, s.start + 0.05, s.end - 0.05, channel);
    }
};

TEST_F(OggStream, NothingWorksBeforeOpenAndAfterClose)
{
    start();
    xALOggStreamSource* source = create(SOURCE_MUSIC);
    EXPECT_EQ(source->state(), SOUND_NOT_OPENED);
    EXPECT_FALSE(source->play(1));
    EXPECT_FALSE(source->stop());
    EXPECT_FALSE(source->pause());
    EXPECT_FALSE(source->resume());
    EXPECT_FALSE(source->time_seek(0.0));
    EXPECT_FALSE(source->update(20));
    EXPECT_EQ(m_system->waitingQueue().size(), 0u);
    EXPECT_EQ(m_system->streamedPlaying().size(), 0u);

    const vskit::Bytes image = vskit::makeOgg(tone(1, {440}, 0.5));
    ASSERT_TRUE(source->openMemory(image.data(), static_cast<int>(image.size())));
    // Opened, never played: stopped, and a tick changes nothing.
    EXPECT_EQ(source->state(), SOUND_STOPPED);
    EXPECT_TRUE(source->update(20));
    EXPECT_EQ(source->state(), SOUND_STOPPED);
    EXPECT_TRUE(source->close());
    EXPECT_EQ(source->state(), SOUND_NOT_OPENED);
    EXPECT_FALSE(source->play(1));
    EXPECT_FALSE(source->update(20));
    // It can be opened again.
    ASSERT_TRUE(source->openMemory(image.data(), static_cast<int>(image.size())));
    EXPECT_TRUE(source->play(1));
    EXPECT_EQ(source->state(), SOUND_PLAYING);
}

TEST_F(OggStream, FileMemoryImageAndHostReaderSoundTheSame)
{
    useWave();
    start();
    const vskit::Bytes image = vskit::makeOgg(tone(2, {440, 660}, 0.6));
    const std::string path = oggFile(image);
    BytesReader reader(image);
    xALOggStreamSource* fromFile = create(SOURCE_MUSIC, "file.ogg");
    xALOggStreamSource* fromMemory = create(SOURCE_MUSIC, "memory.ogg");
    xALOggStreamSource* fromReader = create(SOURCE_MUSIC, "reader.ogg");
    ASSERT_TRUE(fromFile->open(path.c_str()));
    ASSERT_TRUE(fromMemory->openMemory(image.data(), static_cast<int>(image.size())));
    ASSERT_TRUE(fromReader->openReader(&reader));
    for (xALOggStreamSource* source : {fromFile, fromMemory, fromReader}) {
        ASSERT_TRUE(source->play(1));
        EXPECT_TRUE(playToTheEnd(source)) << source->name();
        m_ticker->runFor(200);
    }
    fromReader->close();
    EXPECT_EQ(reader.closes, 1);
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 3u) << vskit::toString(parts);
    for (const vskit::Segment& s : parts) {
        SCOPED_TRACE(vskit::toString({s}));
        EXPECT_NEAR(s.length(), 0.6, 0.03);
        EXPECT_NEAR(vskit::dominantFrequency(wave, s.start + 0.05, s.end - 0.05, 0), 440, 2);
        EXPECT_NEAR(vskit::dominantFrequency(wave, s.start + 0.05, s.end - 0.05, 1), 660, 2);
        EXPECT_NEAR(level(wave, 440, s, 0), level(wave, 440, parts[0], 0), 0.01);
        EXPECT_NEAR(level(wave, 660, s, 1), level(wave, 660, parts[0], 1), 0.01);
    }
}

// What OpenAL is given: each stream at its own rate, mono where the stream is
// mono or the source is an effect, stereo for stereo music, full chunks and
// then a shorter last one; the debugger message once per source that opens a
// stream of several channels as an effect.
TEST_F(OggStream, UploadFormatsAndTheTwoChannelEffectMessage)
{
    start();
    struct Case {
        int channels;
        int rate;
        int type;
        ALenum format;
        std::vector<ALsizei> sizes;  // the uploads of play: two chunks, or one
        bool message;
    };
    const Case cases[] = {
        // 1.0 s of mono: 88200 bytes, a full chunk and the rest.
        {1, 44100, 0, AL_FORMAT_MONO16, {65536, 22664}, false},
        {1, 22050, SOURCE_MUSIC, AL_FORMAT_MONO16, {44100}, false},
        {2, 44100, SOURCE_MUSIC, AL_FORMAT_STEREO16, {65536, 65536}, false},
        // Decoded 65536 bytes a chunk, mixed to mono at the stream's own rate.
        {2, 44100, 0, AL_FORMAT_MONO16, {32768, 32768}, true},
        {2, 32000, 0, AL_FORMAT_MONO16, {32768, 31232}, true},
    };
    // The system's own words, and what they mean, on a line of the source's.
    const std::string message = "VeltoSound: effect.ogg: 一个双声道的ogg文件被用于3D音效 (a stream of 2 channels "
                                "played as a positional effect: it is mixed down to mono, since only mono sounds "
                                "are placed in space)\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate << ", type " << c.type);
        const vskit::Bytes image = vskit::makeOgg(tone(c.channels, {440, 660}, 1.0, c.rate));
        xALOggStreamSource* source = create(c.type, c.type ? "music.ogg" : "effect.ogg");
        testing::internal::CaptureStderr();
        ASSERT_TRUE(source->openMemory(image.data(), static_cast<int>(image.size())));
        uploads().clear();
        ASSERT_TRUE(source->play(1));
        // Single-thread mode: the host's update decodes both chunks and starts
        // the voice with the first; the next update queues the second.
        m_system->update(0);
        m_system->update(0);
        const std::vector<Upload> made = uploads();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, c.message ? message : std::string());
        ASSERT_EQ(made.size(), c.sizes.size());
        for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i].format, c.format) << i;
            EXPECT_EQ(made[i].frequency, c.rate) << i;
            EXPECT_EQ(made[i].size, c.sizes[i]) << i;
        }
        ALint queued = 0;
        alGetSourcei(voiceOf(source), AL_BUFFERS_QUEUED, &queued);
        EXPECT_EQ(queued, static_cast<ALint>(c.sizes.size()));
        // Said once per source: opened again, nothing more.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(source->openMemory(image.data(), static_cast<int>(image.size())));
        ASSERT_TRUE(source->openMemory(image.data(), static_cast<int>(image.size())));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string());
        m_system->destorySource(source);
    }
}

TEST_F(OggStream, StereoMusicKeepsItsChannelsApart)
{
    useWave();
    start();
    xALOggStreamSource* source = openedMemory(vskit::makeOgg(tone(2, {440, 1320}, 0.6)), SOURCE_MUSIC);
    ASSERT_TRUE(source->play(1));
    EXPECT_TRUE(playToTheEnd(source));
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    // A stereo buffer reaches a stereo device unchanged.
    EXPECT_NEAR(level(wave, 440, parts[0], 0), 0.5, 0.05);
    EXPECT_NEAR(level(wave, 1320, parts[0], 1), 0.5, 0.05);
    EXPECT_LT(level(wave, 440, parts[0], 1), 0.01);
    EXPECT_LT(level(wave, 1320, parts[0], 0), 0.01);
}

// Uploaded as one channel at twice the rate, a device at the stream's rate
// would hear only the left channel; the mix carries both, at their pitch.
TEST_F(OggStream, StereoEffectIsHeardAsAMixOfBothChannels)
{
    useWave();
    start();
    xALOggStreamSource* source = openedMemory(vskit::makeOgg(tone(2, {440, 1320}, 0.6)), 0);
    ASSERT_TRUE(source->play(1));
    EXPECT_TRUE(playToTheEnd(source));
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    EXPECT_NEAR(parts[0].length(), 0.6, 0.03);
    // (L + R) / 2 through a centred mono voice: 0.5 * 0.5 * 0.5956 per tone,
    // the same in both outputs.
    for (int channel : {0, 1}) {
        EXPECT_NEAR(level(wave, 440, parts[0], channel), 0.149, 0.02) << channel;
        EXPECT_NEAR(level(wave, 1320, parts[0], channel), 0.149, 0.02) << channel;
    }
    EXPECT_NEAR(vskit::dominantFrequency(wave, parts[0].start + 0.05, parts[0].end - 0.05, 0, 40, 800), 440, 2);
    EXPECT_NEAR(vskit::dominantFrequency(wave, parts[0].start + 0.05, parts[0].end - 0.05, 0, 800, 4000), 1320, 3);
}

TEST_F(OggStream, ThreePassesWithPausesThenFinishedAndRetired)
{
    useWave();
    start();
    xALOggStreamSource* source = openedMemory(vskit::makeOgg(tone(1, {440}, 0.3)), 0);
    source->setLoop(3, 300);
    ASSERT_TRUE(source->play(1));
    EXPECT_EQ(m_system->streamedPlaying().size(), 1u);
    // Follow the state tick by tick: playing, stopped (pause), playing, ...
    std::vector<xSoundState> runs{SOUND_PLAYING};
    const bool done = m_ticker->runUntil(
        [&] {
            const xSoundState s = source->state();
            if (s != runs.back())
                runs.push_back(s);
            return s == SOUND_FINISHED;
        },
        3000);
    ASSERT_TRUE(done);
    const std::vector<xSoundState> expected{SOUND_PLAYING, SOUND_STOPPED, SOUND_PLAYING, SOUND_STOPPED,
                                            SOUND_PLAYING, SOUND_FINISHED};
    EXPECT_EQ(runs, expected);
    // The tick that saw the end retired the source to the stopped queue.
    EXPECT_EQ(m_system->streamedPlaying().size(), 0u);
    ASSERT_EQ(m_system->stoppedQueue().size(), 1u);
    EXPECT_EQ(m_system->stoppedQueue()[0], source);
    EXPECT_EQ(voiceOf(source), 0u);

    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 3u) << vskit::toString(parts);
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_NEAR(parts[i].length(), 0.3, 0.03) << vskit::toString(parts);
        if (i > 0) {
            const double gap = parts[i].start - parts[i - 1].end;
            // The mixer starts and stops voices on its own period (about 23 ms),
            // so an edge may land a period early on a loaded machine.
            EXPECT_GT(gap, 0.24) << vskit::toString(parts);
            EXPECT_LT(gap, 0.45) << vskit::toString(parts);
        }
    }
}

// A chain ends where its last link ends, not where the first link's length
// says; every link is heard in its own channel count and rate.
TEST_F(OggStream, ChainedStreamPlaysEveryLinkAndFinishes)
{
    useWave();
    start();
    // A short first link (shorter than a chunk), then a long one; then a mono
    // 22050 Hz link followed by a stereo 44100 Hz link.
    const vskit::Bytes shortThenLong = vskit::makeChainedOgg({tone(1, {500}, 0.05), tone(1, {1500}, 0.6)});
    const vskit::Bytes monoThenStereo =
        vskit::makeChainedOgg({tone(1, {500}, 0.4, 22050), tone(2, {1500, 2500}, 0.4)});
    xALOggStreamSource* first = openedMemory(shortThenLong, SOURCE_MUSIC, "first.ogg");
    ASSERT_TRUE(first->play(1));
    ASSERT_TRUE(playToTheEnd(first, 2000));
    m_ticker->runFor(300);
    xALOggStreamSource* second = openedMemory(monoThenStereo, SOURCE_MUSIC, "second.ogg");
    ASSERT_TRUE(second->play(1));
    ASSERT_TRUE(playToTheEnd(second, 2000));
    const vskit::WaveFile wave = heard();

    // The chains are 0.3 s apart; the voice may pause for a tick or two where
    // the second one changes format (longer in a sanitizer's build), which
    // must not split it.
    vskit::SegmentOptions chains;
    chains.threshold = 0.02;
    chains.window = 0.01;
    chains.minGap = 0.1;
    const std::vector<vskit::Segment> parts = vskit::soundingSegments(wave, chains);
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    // First chain: 0.05 s of 500 Hz straight into 0.6 s of 1500 Hz.
    EXPECT_NEAR(parts[0].length(), 0.65, 0.03) << vskit::toString(parts);
    EXPECT_GT(vskit::toneLevel(wave, 500, parts[0].start, parts[0].start + 0.05), 0.1);
    EXPECT_NEAR(vskit::dominantFrequency(wave, parts[0].start + 0.1, parts[0].end - 0.05), 1500, 3);
    // Second chain: each link at its own pitch and length; the voice may pause
    // for a tick where the format changes.
    const std::vector<vskit::Segment> low = segments(wave, 500);
    const std::vector<vskit::Segment> high = segments(wave, 1500, 0);
    ASSERT_EQ(low.size(), 2u) << vskit::toString(low);
    ASSERT_EQ(high.size(), 2u) << vskit::toString(high);
    EXPECT_NEAR(low[1].length(), 0.4, 0.03) << vskit::toString(low);
    EXPECT_NEAR(high[1].length(), 0.4, 0.03) << vskit::toString(high);
    EXPECT_GE(high[1].start, low[1].end - 0.02);
    EXPECT_LT(high[1].start - low[1].end, 0.1);
    EXPECT_NEAR(vskit::dominantFrequency(wave, low[1].start + 0.05, low[1].end - 0.05), 500, 2);
    EXPECT_NEAR(vskit::dominantFrequency(wave, high[1].start + 0.05, high[1].end - 0.05, 0), 1500, 3);
    EXPECT_NEAR(vskit::dominantFrequency(wave, high[1].start + 0.05, high[1].end - 0.05, 1), 2500, 3);
}

// A stream shorter than one chunk fills one buffer only; it is queued alone
// and heard from its first sample to its last.
TEST_F(OggStream, StreamsShorterThanAChunkAreHeardWhole)
{
    useWave();
    start();
    struct Case {
        int channels;
        int type;
    };
    const Case cases[] = {{1, 0}, {2, SOURCE_MUSIC}, {2, 0}};
    for (const Case& c : cases) {
        xALOggStreamSource* source = openedMemory(vskit::makeOgg(tone(c.channels, {660}, 0.3)), c.type,
                                                  c.type ? "music.ogg" : "effect.ogg");
        ASSERT_TRUE(source->play(1));
        EXPECT_TRUE(playToTheEnd(source, 1500)) << c.channels << " channels, type " << c.type;
        m_ticker->runFor(200);
    }
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 3u) << vskit::toString(parts);
    for (const vskit::Segment& s : parts)
        EXPECT_NEAR(s.length(), 0.3, 0.02) << vskit::toString(parts);
}

TEST_F(OggStream, NoUnderrunAtTwentyMillisecondTicks)
{
    useWave();
    start();
    // Stereo: a chunk lasts 0.37 s, the shortest a 44.1 kHz stream has.
    xALOggStreamSource* source = openedMemory(vskit::makeOgg(tone(2, {440, 440}, 2.5)), SOURCE_MUSIC);
    ASSERT_TRUE(source->play(1));
    EXPECT_TRUE(playToTheEnd(source, 4000));
    const vskit::WaveFile wave = heard();
    vskit::SegmentOptions options;
    options.threshold = 0.05;
    options.window = 0.005;
    options.minGap = 0.001;  // any silent window splits the sound
    const std::vector<vskit::Segment> parts = vskit::soundingSegments(wave, options);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    EXPECT_NEAR(parts[0].length(), 2.5, 0.02);
}

// The host stalls for longer than the two queued chunks last: the voice runs
// dry, and the next tick refills and restarts it where the stream stood. A
// pause and resume in between must not replay the chunks already played.
TEST_F(OggStream, LateTickIsFollowedByRecovery)
{
    useWave();
    start();
    xALOggStreamSource* source = openedMemory(vskit::makeOgg(tone(2, {440, 440}, 1.5)), SOURCE_MUSIC);
    ASSERT_TRUE(source->play(1));
    m_ticker->runFor(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(source->state(), SOUND_PLAYING);  // the pass is still under way
    ASSERT_TRUE(source->pause());
    ASSERT_TRUE(source->resume());
    EXPECT_TRUE(playToTheEnd(source, 3000));
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    // Everything that was queued played, then nothing, then the rest: no
    // chunk lost, none played twice.
    EXPECT_GT(parts[1].start - parts[0].end, 0.2) << vskit::toString(parts);
    EXPECT_NEAR(parts[0].length() + parts[1].length(), 1.5, 0.04) << vskit::toString(parts);
}

TEST_F(OggStream, SeekDuringPlaybackIntoTheNextLinkIsHeardAtOnce)
{
    useWave();
    start();
    // 1.5 s of 500 Hz, then 1.5 s of 1500 Hz; stereo chunks last 0.37 s.
    const vskit::Bytes image = vskit::makeChainedOgg({tone(2, {500, 500}, 1.5), tone(2, {1500, 1500}, 1.5)});
    xALOggStreamSource* source = openedMemory(image, SOURCE_MUSIC);
    ASSERT_TRUE(source->play(1));
    m_ticker->runFor(100);
    ASSERT_TRUE(source->time_seek(2.0));
    EXPECT_TRUE(playToTheEnd(source, 3000));
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> low = segments(wave, 500);
    const std::vector<vskit::Segment> high = segments(wave, 1500);
    ASSERT_EQ(low.size(), 1u) << vskit::toString(low);
    ASSERT_EQ(high.size(), 1u) << vskit::toString(high);
    // The 0.1 s heard before the seek and its ramp, not the two chunks queued
    // (0.74 s); then the last second of the stream, in the other link.
    EXPECT_LT(low[0].length(), 0.2) << vskit::toString(low);
    EXPECT_NEAR(high[0].length(), 1.0, 0.03) << vskit::toString(high);
    EXPECT_NEAR(high[0].start, low[0].end, 0.03);
}

// What a host may call while a seek's ramp plays (before the tick that
// replaces the queue), heard: a stop is silent, a pause holds and its resume
// goes on at the new place, a second seek wins, a play starts over from the
// beginning (400 Hz again); a seek while paused moves only what follows the
// paused audio, which plays out first, as it always did (with the step where
// it ends). Three seconds of 400, 800 and 1200 Hz, one a second; no click.
enum class AfterSeek { Stop, PauseAndResume, SeekAgain, Play, SeekWhilePaused };

struct AfterSeekCase {
    const char* name;
    AfterSeek then;
    std::vector<double> heardAfter;  // in order, after the 400 Hz of the start (a repeat of it counts once)
    double lowSeconds;               // of 400 Hz heard in all; a paused voice plays what it holds
};

void PrintTo(const AfterSeekCase& c, std::ostream* out)
{
    *out << c.name;
}

class OggSeekThen : public OggStream, public ::testing::WithParamInterface<AfterSeekCase> {};

TEST_P(OggSeekThen, KeepsItsMeaningDuringTheRamp)
{
    const AfterSeekCase& c = GetParam();
    useWave();
    start();
    vskit::OggSpec desc = tone(2, {400, 400}, 3.0);
    desc.changes = {{1.0, {800, 800}}, {2.0, {1200, 1200}}};
    xALOggStreamSource* source = openedMemory(vskit::makeOgg(desc), SOURCE_MUSIC);
    ASSERT_TRUE(source->play(1));
    m_ticker->runFor(200);
    if (c.then == AfterSeek::SeekWhilePaused) {
        ASSERT_TRUE(source->pause());
        m_ticker->runFor(100);
    }
    ASSERT_TRUE(source->time_seek(2.2 + 0.25 / 1200));
    switch (c.then) {
    case AfterSeek::Stop:
        ASSERT_TRUE(source->stop());
        EXPECT_EQ(source->state(), SOUND_STOPPED);
        break;
    case AfterSeek::PauseAndResume:
        ASSERT_TRUE(source->pause());
        EXPECT_EQ(source->state(), SOUND_PAUSED);
        m_ticker->runFor(300);
        EXPECT_EQ(source->state(), SOUND_PAUSED);
        ASSERT_TRUE(source->resume());
        break;
    case AfterSeek::SeekAgain:
        ASSERT_TRUE(source->time_seek(1.2 + 0.25 / 800));
        break;
    case AfterSeek::Play:
        ASSERT_TRUE(source->play(1));
        break;
    case AfterSeek::SeekWhilePaused:
        m_ticker->runFor(100);
        ASSERT_TRUE(source->resume());
        break;
    }
    if (c.then == AfterSeek::Stop)
        m_ticker->runFor(400);
    else
        EXPECT_TRUE(playToTheEnd(source, 4000));
    m_ticker->runFor(100);
    const vskit::WaveFile wave = heard();
    std::vector<std::pair<double, double>> heardTones;  // start, frequency
    for (double hz : {400.0, 800.0, 1200.0})
        for (const vskit::Segment& part : segments(wave, hz))
            heardTones.push_back({part.start, hz});
    std::sort(heardTones.begin(), heardTones.end());
    std::vector<double> order;  // a tone heard again at once counts once
    for (const auto& t : heardTones)
        if (order.empty() || order.back() != t.second)
            order.push_back(t.second);
    std::vector<double> expected{400};
    expected.insert(expected.end(), c.heardAfter.begin(), c.heardAfter.end());
    const bool ramped = c.then != AfterSeek::SeekWhilePaused;
    if (ramped) {
        EXPECT_EQ(order, expected);
    } else {
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.back(), 1200);
    }
    double low = 0.0;
    for (const vskit::Segment& part : segments(wave, 400))
        low += part.length();
    EXPECT_NEAR(low, c.lowSeconds, 0.07);
    const std::vector<vskit::Segment> all = segments(wave);
    ASSERT_FALSE(all.empty());
    EXPECT_LT(vskit::peak(wave, all.back().end + 0.01, wave.seconds()), 0.001) << "sound after the end";
    double toneStep = 0.0;
    for (const vskit::Segment& part : all)
        toneStep = std::max(toneStep, vskit::largestStep(wave, part.start + 0.05, part.end - 0.05, 0));
    if (ramped) {
        EXPECT_LT(vskit::largestStep(wave, 0.0, wave.seconds(), 0), toneStep * 1.15 + 0.002) << "a click";
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, OggSeekThen,
                         ::testing::Values(AfterSeekCase{"Stop", AfterSeek::Stop, {}, 0.2},
                                           AfterSeekCase{"PauseAndResume", AfterSeek::PauseAndResume, {1200}, 0.2},
                                           AfterSeekCase{"SeekAgain", AfterSeek::SeekAgain, {800, 1200}, 0.2},
                                           AfterSeekCase{"Play", AfterSeek::Play, {800, 1200}, 1.2},
                                           // the two chunks queued at 0.2 s
                                           AfterSeekCase{"SeekWhilePaused", AfterSeek::SeekWhilePaused, {1200}, 0.74}),
                         [](const ::testing::TestParamInfo<AfterSeekCase>& info) { return std::string(info.param.name); });

// play in the pause between two passes starts a new run there and then; the
// pause of the old run does not cut it short later.
TEST_F(OggStream, PlayDuringThePauseBetweenPassesStartsANewRun)
{
    useWave();
    start();
    xALOggStreamSource* source = openedMemory(vskit::makeOgg(tone(2, {440, 440}, 0.6)), SOURCE_MUSIC);
    source->setLoop(2, 400);
    ASSERT_TRUE(source->play(1));
    ASSERT_TRUE(m_ticker->runUntil([&] { return source->state() == SOUND_STOPPED; }, 1500));
    m_ticker->runFor(100);
    ASSERT_TRUE(source->play(1));
    EXPECT_TRUE(playToTheEnd(source, 2500));
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 3u) << vskit::toString(parts);
    for (const vskit::Segment& s : parts)
        EXPECT_NEAR(s.length(), 0.6, 0.03) << vskit::toString(parts);
    EXPECT_NEAR(parts[2].start - parts[1].end, 0.4, 0.06) << vskit::toString(parts);
}

TEST_F(OggStream, PlayWhilePlayingRestartsFromTheBeginning)
{
    useWave();
    start();
    const vskit::Bytes image = vskit::makeChainedOgg({tone(2, {500, 500}, 0.5), tone(2, {1500, 1500}, 1.0)});
    xALOggStreamSource* source = openedMemory(image, SOURCE_MUSIC);
    ASSERT_TRUE(source->play(1));
    m_ticker->runFor(800);  // into the 1500 Hz link
    ASSERT_TRUE(source->play(1));
    EXPECT_TRUE(playToTheEnd(source, 3000));
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> low = segments(wave, 500);
    const std::vector<vskit::Segment> high = segments(wave, 1500);
    ASSERT_EQ(low.size(), 2u) << vskit::toString(low);
    ASSERT_EQ(high.size(), 2u) << vskit::toString(high);
    EXPECT_NEAR(low[1].length(), 0.5, 0.03) << vskit::toString(low);
    EXPECT_NEAR(high[1].length(), 1.0, 0.03) << vskit::toString(high);
    // The restart cuts the first run short at once; the new run starts with the
    // next update, which decodes its first chunk (a tick, later under load).
    EXPECT_NEAR(low[1].start, high[0].end, 0.06);
}

TEST_F(OggStream, PauseHoldsThePassAndResumeContinuesIt)
{
    useWave();
    start();
    xALOggStreamSource* source = openedMemory(vskit::makeOgg(tone(2, {440, 440}, 1.0)), SOURCE_MUSIC);
    ASSERT_TRUE(source->play(1));
    m_ticker->runFor(300);
    ASSERT_TRUE(source->pause());
    EXPECT_EQ(source->state(), SOUND_PAUSED);
    m_ticker->runFor(500);  // longer than the queue lasts: nothing may play or end
    EXPECT_EQ(source->state(), SOUND_PAUSED);
    ASSERT_TRUE(source->resume());
    EXPECT_EQ(source->state(), SOUND_PLAYING);
    EXPECT_TRUE(playToTheEnd(source, 2000));
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    EXPECT_NEAR(parts[1].start - parts[0].end, 0.5, 0.06) << vskit::toString(parts);
    // Nothing replayed, nothing lost: a replayed chunk would add 0.37 s. The
    // edges of the two parts each move by up to a mixer period.
    EXPECT_NEAR(parts[0].length() + parts[1].length(), 1.0, 0.06) << vskit::toString(parts);
}

TEST_F(OggStream, StopHoldsUntilPlayStartsOver)
{
    start();
    xALOggStreamSource* source = openedMemory(vskit::makeOgg(tone(1, {440}, 1.0)), 0);
    ASSERT_TRUE(source->play(1));
    m_ticker->runFor(100);
    ASSERT_TRUE(source->stop());
    EXPECT_EQ(source->state(), SOUND_STOPPED);
    m_ticker->runFor(200);
    // Stopped with its voice and nothing queued; the tick leaves it alone.
    EXPECT_EQ(source->state(), SOUND_STOPPED);
    EXPECT_EQ(m_system->streamedPlaying().size(), 1u);
    ALint queued = -1;
    alGetSourcei(voiceOf(source), AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);
    ASSERT_TRUE(source->play(1));
    EXPECT_EQ(source->state(), SOUND_PLAYING);
    EXPECT_TRUE(playToTheEnd(source, 2000));
}

// Closed while it plays, even with auto-delete set: the next tick moves it to
// the stopped queue instead of deleting it.
TEST_F(OggStream, ClosedStreamInAPlayingListGoesToTheStoppedQueue)
{
    start();
    xALOggStreamSource* source = openedMemory(vskit::makeOgg(tone(1, {440}, 1.0)), 0);
    source->setAutoDelete(true);
    ASSERT_TRUE(source->play(1));
    m_ticker->tick();
    ASSERT_TRUE(source->close());
    EXPECT_EQ(source->state(), SOUND_NOT_OPENED);
    m_ticker->tick();
    EXPECT_EQ(m_system->streamedPlaying().size(), 0u);
    ASSERT_EQ(m_system->stoppedQueue().size(), 1u);
    EXPECT_EQ(m_system->stoppedQueue()[0], source);
    EXPECT_EQ(voiceOf(source), 0u);
    EXPECT_EQ(source->state(), SOUND_NOT_OPENED);
}

// As the background music a stream plays on the voice the system set aside,
// is advanced by every tick and is never retired, finished or closed.
TEST_F(OggStream, BackgroundMusicStreamPlaysOnTheMusicVoice)
{
    start();
    xSoundSource* music = m_system->createBackgroundMusic("theme.ogg", SOURCE_MUSIC);
    ASSERT_NE(music, nullptr);
    const vskit::Bytes& image = keep(vskit::makeOgg(tone(2, {440, 660}, 0.3)));
    ASSERT_TRUE(static_cast<xALSoundSource*>(music)->openMemory(image.data(), static_cast<int>(image.size())));
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(music->play(1));
        EXPECT_EQ(voiceOf(music), m_system->musicALSource());
        EXPECT_TRUE(playToTheEnd(music, 1500)) << "run " << run;
        m_ticker->tick();
        EXPECT_EQ(m_system->getBackgroundMusic(), music);
        EXPECT_EQ(voiceOf(music), m_system->musicALSource());
        EXPECT_TRUE(m_system->streamedPlaying().empty());
        EXPECT_TRUE(m_system->stoppedQueue().empty());
    }
    ASSERT_TRUE(music->close());
    m_ticker->tick();
    EXPECT_EQ(m_system->getBackgroundMusic(), music);
    EXPECT_TRUE(m_system->stoppedQueue().empty());
    m_system->destorySource(music);
}

} // namespace
