// What every stream format plays like once opened, heard through the wave
// backend: each channel where OpenAL's order puts it, a several-channel
// stream as an effect mixed to one mono voice, deep FLAC samples kept as
// float, time_seek landing where asked, the same sound from a file, a memory
// image and a host's reader, and cut files. The seam and stop behaviour of every
// format is in seamless_passes_test and declicked_stops_test.
#include "core_test_helpers.h"
#include "stream_formats.h"

#include <AL/al.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <string>
#include <vector>

using namespace coretest;
using namespace VeltoFX::VeltoSound;

namespace {

const StreamFormatInfo& formatOf(StreamFormat format)
{
    for (const StreamFormatInfo& f : streamFormats())
        if (f.format == format)
            return f;
    return streamFormats().front();
}

std::string named(const char* stem, const StreamFormatInfo& f)
{
    return stem + std::string(std::strrchr(f.source, '.'));
}

class StreamFormatTest : public SystemTest {
protected:
    xSoundSource* create(const std::string& name, int type)
    {
        xSoundSource* source = m_system->createSoundSource(name.c_str(), type, true);
        EXPECT_NE(source, nullptr) << name << " does not make a stream";
        if (source != nullptr)
            source->setVolume(100);
        return source;
    }
    // Opens an image kept alive for the test (a stream reads it until closed).
    xSoundSource* openedMemory(const std::string& name, int type, vskit::Bytes image)
    {
        m_images.push_back(std::move(image));
        xSoundSource* source = create(name, type);
        if (source != nullptr) {
            const vskit::Bytes& kept = m_images.back();
            EXPECT_TRUE(static_cast<xALSoundSource*>(source)->openMemory(kept.data(), static_cast<int>(kept.size())))
                << name;
        }
        return source;
    }
    // Where the output sounds, or where it carries the given tone.
    std::vector<vskit::Segment> segments(const vskit::WaveFile& wave, double frequency = 0.0)
    {
        vskit::SegmentOptions options;
        options.threshold = frequency > 0.0 ? 0.05 : 0.02;
        options.window = 0.01;
        options.minGap = 0.03;
        options.frequency = frequency;
        return vskit::soundingSegments(wave, options);
    }
    // The one stretch of sound a run left, or a failure.
    vskit::Segment onlySegment(const vskit::WaveFile& wave)
    {
        const std::vector<vskit::Segment> parts = segments(wave);
        EXPECT_EQ(parts.size(), 1u) << vskit::toString(parts);
        return parts.empty() ? vskit::Segment{} : parts.front();
    }

    std::list<vskit::Bytes> m_images;
};

// ---- where each channel is heard ---------------------------------------------

// One tone per speaker (the LFE's low, as codecs keep it).
double toneOf(const std::string& speaker)
{
    static const std::pair<const char*, double> tones[] = {{"FL", 300}, {"C", 500},  {"FR", 700}, {"RL", 900},
                                                           {"RR", 1100}, {"LFE", 120}, {"SL", 1300}, {"SR", 1500},
                                                           {"M", 440},  {"L", 300},   {"R", 700}};
    for (const auto& [name, hz] : tones)
        if (speaker == name)
            return hz;
    return 0.0;
}

struct LayoutCase {
    const char* name;
    StreamFormat format;
    int type;  // SOURCE_MUSIC or 0 (an effect)
    const char* device;
    std::vector<std::string> speakers;  // the stream's channels in its own order
    std::vector<std::vector<int>> heardOn;  // per stream channel: the outputs it must be heard on
};

void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class StreamLayouts : public StreamFormatTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(StreamLayouts, EachChannelOnItsOwnOutputs)
{
    const LayoutCase& c = GetParam();
    useWave(c.device);
    start();
    vskit::ToneSpec tones;
    tones.channels = static_cast<int>(c.speakers.size());
    tones.seconds = 1.0;
    for (const std::string& s : c.speakers)
        tones.frequencies.push_back(toneOf(s));
    tones.frequencies.erase(tones.frequencies.begin());  // the default's 440
    const StreamFormatInfo& f = formatOf(c.format);
    xSoundSource* source = openedMemory(named("layout", f), c.type, streamImage(c.format, tones));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->play(1));
    ASSERT_TRUE(playToTheEnd(source));
    const vskit::WaveFile wave = heard();
    const vskit::Segment sound = onlySegment(wave);
    // At its own rate: a second long.
    EXPECT_NEAR(sound.length(), 1.0, 0.05);
    for (size_t ch = 0; ch < c.speakers.size(); ++ch) {
        const double hz = tones.frequencies[ch];
        SCOPED_TRACE(testing::Message() << "stream channel " << ch << " (" << c.speakers[ch] << ", " << hz << " Hz)");
        std::vector<double> level(static_cast<size_t>(wave.channels));
        for (int out = 0; out < wave.channels; ++out)
            level[static_cast<size_t>(out)] = vskit::toneLevel(wave, hz, sound.start + 0.1, sound.end - 0.1, out);
        double weakest = 1e9;
        for (int out : c.heardOn[ch])
            weakest = std::min(weakest, level[static_cast<size_t>(out)]);
        EXPECT_GT(weakest, 0.05);
        for (int out = 0; out < wave.channels; ++out) {
            const auto& on = c.heardOn[ch];
            if (std::find(on.begin(), on.end(), out) == on.end()) {
                EXPECT_LT(level[static_cast<size_t>(out)], weakest / 2.5) << "also on output " << out;
            }
        }
        if (c.heardOn[ch] == std::vector<int>{0, 1}) {
            EXPECT_NEAR(level[0] / level[1], 1.0, 0.1) << "not in the middle";
        }
    }
}

// On a 5.1 device the outputs are FL FR C LFE RL RR, and OpenAL Soft puts a
// 5.1 buffer's centre on front left and right; on a stereo device 0 is left.
const std::vector<std::vector<int>> kVorbisOrder51{{0}, {0, 1}, {1}, {4}, {5}, {3}};  // FL C FR RL RR LFE
const std::vector<std::vector<int>> kWavOrder51{{0}, {1}, {0, 1}, {3}, {4}, {5}};     // FL FR C LFE RL RR

// On a 7.1 device: FL FR C LFE RL RR SL SR.
const std::vector<std::vector<int>> kVorbisOrder71{{0}, {0, 1}, {1}, {6}, {7}, {4}, {5}, {3}};  // FL C FR SL SR RL RR LFE
const std::vector<std::vector<int>> kWavOrder71{{0}, {1}, {0, 1}, {3}, {4}, {5}, {6}, {7}};     // FL FR C LFE RL RR SL SR

INSTANTIATE_TEST_SUITE_P(
    Formats, StreamLayouts,
    ::testing::Values(
        LayoutCase{"OpusMono", StreamFormat::Opus, SOURCE_MUSIC, "stereo", {"M"}, {{0, 1}}},
        LayoutCase{"OpusStereo", StreamFormat::Opus, SOURCE_MUSIC, "stereo", {"L", "R"}, {{0}, {1}}},
        LayoutCase{"OpusFiveOne", StreamFormat::Opus, SOURCE_MUSIC, "5.1", {"FL", "C", "FR", "RL", "RR", "LFE"},
                   kVorbisOrder51},
        LayoutCase{"FlacMono", StreamFormat::Flac, SOURCE_MUSIC, "stereo", {"M"}, {{0, 1}}},
        LayoutCase{"FlacStereo", StreamFormat::Flac, SOURCE_MUSIC, "stereo", {"L", "R"}, {{0}, {1}}},
        LayoutCase{"FlacFiveOne", StreamFormat::Flac, SOURCE_MUSIC, "5.1", {"FL", "FR", "C", "LFE", "RL", "RR"},
                   kWavOrder51},
        LayoutCase{"OpusSevenOne", StreamFormat::Opus, SOURCE_MUSIC, "7.1",
                   {"FL", "C", "FR", "SL", "SR", "RL", "RR", "LFE"}, kVorbisOrder71},
        LayoutCase{"FlacSevenOne", StreamFormat::Flac, SOURCE_MUSIC, "7.1",
                   {"FL", "FR", "C", "LFE", "RL", "RR", "SL", "SR"}, kWavOrder71},
        LayoutCase{"OggFlacFiveOne", StreamFormat::OggFlac, SOURCE_MUSIC, "5.1", {"FL", "FR", "C", "LFE", "RL", "RR"},
                   kWavOrder51},
        LayoutCase{"Mp3Stereo", StreamFormat::Mp3, SOURCE_MUSIC, "stereo", {"L", "R"}, {{0}, {1}}},
        // A stereo stream played as an effect is one mono voice in the middle.
        LayoutCase{"OggStereoEffect", StreamFormat::Vorbis, 0, "stereo", {"L", "R"}, {{0, 1}, {0, 1}}},
        LayoutCase{"OpusStereoEffect", StreamFormat::Opus, 0, "stereo", {"L", "R"}, {{0, 1}, {0, 1}}},
        LayoutCase{"FlacStereoEffect", StreamFormat::Flac, 0, "stereo", {"L", "R"}, {{0, 1}, {0, 1}}},
        LayoutCase{"OggFlacStereoEffect", StreamFormat::OggFlac, 0, "stereo", {"L", "R"}, {{0, 1}, {0, 1}}},
        LayoutCase{"Mp3StereoEffect", StreamFormat::Mp3, 0, "stereo", {"L", "R"}, {{0, 1}, {0, 1}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// ---- deep FLAC samples --------------------------------------------------------

class DeepFlac : public StreamFormatTest, public ::testing::WithParamInterface<std::pair<StreamFormat, int>> {};

// A channel 2^15 below the other is a sine of a few steps at 24 bits and
// nothing at 16: heard at its level, the samples reached OpenAL as float.
TEST_P(DeepFlac, KeepsItsPrecisionAsFloat)
{
    const auto [format, bits] = GetParam();
    useWave();
    start();
    if (!alIsExtensionPresent("AL_EXT_FLOAT32"))
        GTEST_SKIP() << "OpenAL takes no float buffers here";
    vskit::ToneSpec tones;
    tones.channels = 2;
    tones.seconds = 0.6;
    tones.amplitude = 0.25;
    tones.frequencies = {440.0, 660.0};
    tones.gains = {1.0, 1.0 / 32768.0};
    xSoundSource* source = openedMemory(named("deep", formatOf(format)), SOURCE_MUSIC, streamImage(format, tones, bits));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->play(1));
    ASSERT_TRUE(playToTheEnd(source));
    const vskit::WaveFile wave = heard();
    const vskit::Segment sound = onlySegment(wave);
    const double loud = vskit::toneLevel(wave, 440.0, sound.start + 0.05, sound.end - 0.05, 0);
    const double quiet = vskit::toneLevel(wave, 660.0, sound.start + 0.05, sound.end - 0.05, 1);
    EXPECT_GT(loud, 0.05);
    EXPECT_NEAR(quiet / loud, 1.0 / 32768.0, 0.1 / 32768.0) << quiet << " against " << loud;
}

INSTANTIATE_TEST_SUITE_P(Widths, DeepFlac,
                         ::testing::Values(std::make_pair(StreamFormat::Flac, 24), std::make_pair(StreamFormat::Flac, 32),
                                           std::make_pair(StreamFormat::OggFlac, 24)),
                         [](const ::testing::TestParamInfo<std::pair<StreamFormat, int>>& info) {
                             return std::string(formatOf(info.param.first).name) + std::to_string(info.param.second);
                         });

// ---- every format: seek and readers -------------------------------------------

class EveryStreamFormat : public StreamFormatTest, public ::testing::WithParamInterface<StreamFormatInfo> {};

// 1.5 s of 500 Hz, then 1.5 s of 1500 Hz, seeked to 2 s early in its play:
// what was queued before plays out, then exactly the last second.
TEST_P(EveryStreamFormat, TimeSeekLandsWhereAsked)
{
    const StreamFormatInfo& f = GetParam();
    useWave();
    start();
    vskit::ToneSpec tones;
    tones.channels = 2;  // chunks of 0.37 s: the two queued are well under the first tone
    tones.seconds = 3.0;
    tones.frequencies = {500};
    tones.changeAt = 1.5;
    tones.laterFrequencies = {1500};
    xSoundSource* source = openedMemory(named("seek", f), SOURCE_MUSIC, streamImage(f.format, tones));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->play(1));
    m_ticker->runFor(100);
    ASSERT_TRUE(source->time_seek(2.0));
    ASSERT_TRUE(playToTheEnd(source, 4000));
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> low = segments(wave, 500);
    const std::vector<vskit::Segment> high = segments(wave, 1500);
    ASSERT_EQ(low.size(), 1u) << vskit::toString(low);
    ASSERT_EQ(high.size(), 1u) << vskit::toString(high);
    EXPECT_LT(low[0].length(), 1.3) << "the seek was not heard: " << vskit::toString(low);
    EXPECT_NEAR(high[0].length(), 1.0, 0.03) << vskit::toString(high);
    EXPECT_NEAR(high[0].start, low[0].end, 0.03);
}

// ---- a seek is heard at once --------------------------------------------------

struct SeekCase {
    const char* name;
    StreamFormat format;
    int channels;
    int bits;  // FLAC's sample width
};

void PrintTo(const SeekCase& c, std::ostream* out)
{
    *out << c.name;
}

class SeekHeard : public StreamFormatTest, public ::testing::WithParamInterface<SeekCase> {};

double secondsSince(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// 1 s of 500 Hz, then 1 s of 1500 Hz, seeked from the low tone to 1.2 s: the
// low tone ramps out and the high one is heard within 50 ms of the call (two
// ticks at a game's pace and the mixing period), whatever the chunks already
// queued hold, ramped in, with no step that neither tone makes, and then
// exactly the 0.8 s left after 1.2 s.
TEST_P(SeekHeard, WithinTwoTicksAndWithoutAClick)
{
    const SeekCase& c = GetParam();
    useWave();
    start();
    // The wave backend renders in real time from the device's opening, here.
    const auto opened = std::chrono::steady_clock::now();
    vskit::ToneSpec tones;
    tones.channels = c.channels;
    tones.seconds = 2.0;
    tones.frequencies = {500};
    tones.changeAt = 1.0;
    tones.laterFrequencies = {1500};
    xSoundSource* source = openedMemory(named("seek", formatOf(c.format)), SOURCE_MUSIC, streamImage(c.format, tones, c.bits));
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->play(1));
    m_ticker->runFor(300);
    // Right after a tick: the next two ticks are all a seek may take.
    m_ticker->tick();
    const double callAt = secondsSince(opened);
    // A quarter cycle past 1.2 s: the high tone lands on its crest.
    ASSERT_TRUE(source->time_seek(1.2 + 0.25 / 1500));
    EXPECT_EQ(source->state(), SOUND_PLAYING);
    m_ticker->tick();
    m_ticker->tick();
    // A loaded machine may tick late: the bound moves with the ticks.
    const double lateTicks = std::max(0.0, secondsSince(opened) - callAt - 0.045);
    ASSERT_TRUE(playToTheEnd(source, 2000));
    m_ticker->runFor(100);
    const vskit::WaveFile wave = heard();

    const std::vector<vskit::Segment> high = segments(wave, 1500);
    ASSERT_EQ(high.size(), 1u) << vskit::toString(high);
    // Where the high tone reaches half its level, in 10 ms windows 1 ms apart.
    const double full = vskit::toneLevel(wave, 1500, high[0].start + 0.1, high[0].end - 0.1);
    double heardAt = -1.0;
    for (double t = callAt - 0.05; t < high[0].end && heardAt < 0.0; t += 0.001)
        if (vskit::toneLevel(wave, 1500, t - 0.005, t + 0.005) > 0.5 * full)
            heardAt = t;
    ASSERT_GE(heardAt, 0.0);
    EXPECT_LT(heardAt - callAt, 0.050 + lateTicks) << "heard " << (heardAt - callAt) * 1000 << " ms after the call";
    EXPECT_GT(vskit::toneLevel(wave, 500, callAt - 0.1, callAt - 0.03), 0.1) << "the low tone did not play up to the call";

    // The low tone ramps out, the high one ramps in: no step beyond the tones' own.
    double toneStep = 0.0;
    for (int ch = 0; ch < wave.channels; ++ch)
        toneStep = std::max(toneStep, vskit::largestStep(wave, heardAt + 0.1, heardAt + 0.3, ch));
    for (int ch = 0; ch < wave.channels; ++ch)
        EXPECT_LT(vskit::largestStep(wave, callAt - 0.05, heardAt + 0.05, ch), toneStep * 1.15 + 0.002) << "a click";

    // Nothing of the queued low tone after the new place; all of the rest.
    EXPECT_NEAR(high[0].length(), 0.8, 0.03) << vskit::toString(high);
    EXPECT_LT(vskit::toneLevel(wave, 500, heardAt + 0.02, heardAt + 0.7), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SeekHeard,
    ::testing::Values(SeekCase{"OggMono", StreamFormat::Vorbis, 1, 16}, SeekCase{"OggStereo", StreamFormat::Vorbis, 2, 16},
                      SeekCase{"OpusMono", StreamFormat::Opus, 1, 16}, SeekCase{"OpusStereo", StreamFormat::Opus, 2, 16},
                      SeekCase{"FlacMono", StreamFormat::Flac, 1, 16}, SeekCase{"FlacStereo", StreamFormat::Flac, 2, 16},
                      SeekCase{"Flac24Mono", StreamFormat::Flac, 1, 24}, SeekCase{"Flac24Stereo", StreamFormat::Flac, 2, 24},
                      SeekCase{"OggFlacStereo", StreamFormat::OggFlac, 2, 16}, SeekCase{"Mp3Mono", StreamFormat::Mp3, 1, 16},
                      SeekCase{"Mp3Stereo", StreamFormat::Mp3, 2, 16}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

TEST_P(EveryStreamFormat, FileMemoryImageAndHostReaderSoundTheSame)
{
    const StreamFormatInfo& f = GetParam();
    useWave();
    start();
    vskit::ToneSpec tones;
    tones.channels = 2;
    tones.seconds = 0.6;
    tones.frequencies = {440, 660};
    const vskit::Bytes image = streamImage(f.format, tones);
    const std::string path = vstest::tempPath(std::strrchr(f.source, '.'));
    ASSERT_TRUE(vskit::writeFile(path, image));
    BytesReader reader(image);
    xSoundSource* fromFile = create(named("file", f), SOURCE_MUSIC);
    xSoundSource* fromMemory = openedMemory(named("memory", f), SOURCE_MUSIC, image);
    xSoundSource* fromReader = create(named("reader", f), SOURCE_MUSIC);
    ASSERT_TRUE(fromFile && fromMemory && fromReader);
    ASSERT_TRUE(fromFile->open(path.c_str()));
    ASSERT_TRUE(fromReader->openReader(&reader));
    for (xSoundSource* source : {fromFile, fromMemory, fromReader}) {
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
        for (int ch = 0; ch < 2; ++ch) {
            const double hz = tones.frequencies[static_cast<size_t>(ch)];
            EXPECT_NEAR(vskit::dominantFrequency(wave, s.start + 0.05, s.end - 0.05, ch), hz, 2);
            EXPECT_NEAR(vskit::toneLevel(wave, hz, s.start + 0.05, s.end - 0.05, ch),
                        vskit::toneLevel(wave, hz, parts[0].start + 0.05, parts[0].end - 0.05, ch), 0.01);
        }
    }
}

// A file cut in the middle plays the part it holds and finishes; a few bytes
// of its start are refused, or play nothing and finish: never a crash or a
// stream that plays on. (Ogg Vorbis, whose pages of a steady tone hold seconds
// each, has finer-cut cases of its own in ogg_bad_input_test.)
class CutStreams : public EveryStreamFormat {};

TEST_P(CutStreams, PlayWhatTheyHoldAndEnd)
{
    const StreamFormatInfo& f = GetParam();
    useWave();
    start();
    // Sizes of a 1 s and a 3 s tone tell the headers' bytes from a second's:
    // the 3 s one is cut after about 1.5 s of its audio.
    vskit::ToneSpec tones;
    tones.seconds = 1.0;
    const double oneSecond = static_cast<double>(streamImage(f.format, tones).size());
    tones.seconds = 3.0;
    const vskit::Bytes image = streamImage(f.format, tones);
    const double perSecond = (static_cast<double>(image.size()) - oneSecond) / 2.0;
    const auto cut = static_cast<long>(oneSecond - perSecond + 1.5 * perSecond);
    xSoundSource* half = openedMemory(named("half", f), SOURCE_MUSIC, vskit::Bytes(image.begin(), image.begin() + cut));
    ASSERT_NE(half, nullptr);
    ASSERT_TRUE(half->play(1));
    EXPECT_TRUE(playToTheEnd(half, 4000));
    m_ticker->runFor(300);
    xSoundSource* start = create(named("start", f), SOURCE_MUSIC);
    ASSERT_NE(start, nullptr);
    m_images.emplace_back(image.begin(), image.begin() + 20);
    if (static_cast<xALSoundSource*>(start)->openMemory(m_images.back().data(), 20) && start->play(1)) {
        EXPECT_TRUE(playToTheEnd(start, 2000));
    }
    m_ticker->runFor(100);
    const vskit::WaveFile wave = heard();
    const std::vector<vskit::Segment> parts = segments(wave);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    // Ogg pages of Opus hold up to a second.
    EXPECT_GT(parts[0].length(), 0.5) << vskit::toString(parts);
    EXPECT_LT(parts[0].length(), 2.0) << vskit::toString(parts);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryStreamFormat, ::testing::ValuesIn(streamFormats()),
                         [](const ::testing::TestParamInfo<StreamFormatInfo>& info) { return std::string(info.param.name); });

std::vector<StreamFormatInfo> allButVorbis()
{
    std::vector<StreamFormatInfo> formats = streamFormats();
    formats.erase(formats.begin());
    return formats;
}

INSTANTIATE_TEST_SUITE_P(Formats, CutStreams, ::testing::ValuesIn(allButVorbis()),
                         [](const ::testing::TestParamInfo<StreamFormatInfo>& info) { return std::string(info.param.name); });

} // namespace
