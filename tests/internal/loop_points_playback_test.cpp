// Sounds that carry a loop play, through the wave backend, exactly what their
// samples cut at the loop points make: the intro and the loop, the loop again
// for every middle pass, and the loop and the ending for the last; an endless
// run loops between the points until it is stopped. A loop the file gets
// wrong is ignored: the whole sound loops, and so does an MP3's, whose tags
// carry no loop that is read. Each run is compared sample for sample with
// the file's own samples (a WAV, and a FLAC stream made of it by `flac`),
// with vorbisfile's decode of it (an Ogg Vorbis stream) or with the
// library's own decoder's run through the whole file (Opus, heard at its
// 48 kHz, and MP3), so a sample dropped, repeated or silent at any seam
// fails.
#include "support/AlAccounting.h"
#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include "source/MemStreamReader.h"
#include "source/WavStaticSource.h"
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"
#include "system/ALSoundSystem.h"

#include "core_test_helpers.h"

#include <vorbis/vorbisfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

constexpr int kRate = 44100;
// The sound: 330 Hz, then 440 Hz from 0.2 s, then 550 Hz from 0.5 s to its
// end at 0.7 s. Loops begin and end inside the tones, so a wrong cut shows in
// the output, and whatever plays at a seam is heard against the exact samples.
constexpr long kSecondTone = 8820;
constexpr long kThirdTone = 22050;
constexpr long kFrames = 30870;

// The same three tones for an encoder, at a rate of its own.
vskit::ToneSpec threeTonesAt(int rate)
{
    vskit::ToneSpec tones;
    tones.rate = rate;
    tones.seconds = 0.7;
    tones.frequencies = {330.0};
    tones.changeAt = 0.2;
    tones.laterFrequencies = {440.0};
    tones.changes = {vskit::ToneChange{0.5, {550.0}}};
    return tones;
}

// Channel 0 of what the library's decoder makes of the whole image, straight
// through from its start.
std::vector<float> decodeWhole(const vskit::Bytes& image)
{
    std::vector<float> out;
    xMemStreamReader memory(image.data(), static_cast<int>(image.size()));
    InputReader input(&memory, static_cast<std::int64_t>(image.size()));
    std::string why;
    std::unique_ptr<Decoder> decoder = openDecoder(input, why);
    if (!decoder)
        return out;
    std::vector<std::int16_t> block(1 << 15);
    AudioLayout layout;
    long frames = 0;
    while ((frames = decoder->decode(block.data(), block.size() * sizeof(std::int16_t), layout)) > 0) {
        if (layout.sample != SampleType::Int16)
            return {};
        for (long i = 0; i < frames; ++i)
            out.push_back(block[static_cast<std::size_t>(i * layout.channels)] / 32768.0f);
    }
    return out;
}

// An ID3v2.3 tag of TXXX frames, one per description and value.
vskit::Bytes id3Tag(const std::vector<std::pair<std::string, std::string>>& texts)
{
    vskit::Bytes frames;
    for (const auto& text : texts) {
        const std::size_t size = 1 + text.first.size() + 1 + text.second.size();
        const unsigned char head[] = {'T', 'X', 'X', 'X', static_cast<unsigned char>(size >> 24),
                                      static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 8),
                                      static_cast<unsigned char>(size), 0, 0, 0};  // flags, then Latin-1
        frames.insert(frames.end(), std::begin(head), std::end(head));
        frames.insert(frames.end(), text.first.begin(), text.first.end());
        frames.push_back(0);
        frames.insert(frames.end(), text.second.begin(), text.second.end());
    }
    const std::size_t n = frames.size();  // written in 7-bit groups
    const unsigned char head[] = {'I', 'D', '3', 3, 0, 0, static_cast<unsigned char>((n >> 21) & 0x7f),
                                  static_cast<unsigned char>((n >> 14) & 0x7f),
                                  static_cast<unsigned char>((n >> 7) & 0x7f), static_cast<unsigned char>(n & 0x7f)};
    frames.insert(frames.begin(), std::begin(head), std::end(head));
    return frames;
}

std::vector<float> threeTones()
{
    std::vector<float> samples(kFrames);
    double phase = 0.0;
    for (long i = 0; i < kFrames; ++i) {
        const double hz = i < kSecondTone ? 330.0 : i < kThirdTone ? 440.0 : 550.0;
        samples[i] = static_cast<float>(std::lround(0.5 * std::sin(phase) * 32767.0) / 32768.0);
        phase += 2.0 * M_PI * hz / kRate;
    }
    return samples;
}

// A 16-bit mono WAV of the samples, with a smpl loop from start to last
// (inclusive) when start >= 0.
vskit::Bytes wavOf(const std::vector<float>& samples, long long start, long long last)
{
    vskit::WavSpec sketch;
    sketch.rate = kRate;
    sketch.seconds = static_cast<double>(samples.size()) / kRate;
    sketch.loopStart = start;
    sketch.loopLast = last;
    vskit::Bytes image = vskit::makeWav(sketch);
    constexpr std::size_t kData = 44;  // RIFF, WAVE, fmt, the data chunk's header
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(samples[i] * 32768.0f));
        image[kData + 2 * i] = static_cast<unsigned char>(v & 0xff);
        image[kData + 2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
    }
    return image;
}

// The kit's Ogg Vorbis holds one tone per channel: the three tones in turn
// are a chained stream of three links (the tags in the first), and
// vorbisfile's decode of the whole is the reference.
struct Ogg {
    vskit::Bytes image;
    std::vector<float> decoded;
};

struct MemoryFile {
    const vskit::Bytes* bytes;
    std::size_t at = 0;
};

std::vector<float> vorbisDecode(const vskit::Bytes& image)
{
    MemoryFile file{&image};
    ov_callbacks callbacks{};
    callbacks.read_func = [](void* dst, size_t size, size_t count, void* source) -> size_t {
        auto* f = static_cast<MemoryFile*>(source);
        const std::size_t n = std::min(size * count, f->bytes->size() - f->at);
        std::memcpy(dst, f->bytes->data() + f->at, n);
        f->at += n;
        return size == 0 ? 0 : n / size;
    };
    callbacks.seek_func = [](void* source, ogg_int64_t offset, int whence) -> int {
        auto* f = static_cast<MemoryFile*>(source);
        const long long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<long long>(f->at) : static_cast<long long>(f->bytes->size());
        if (base + offset < 0 || base + offset > static_cast<long long>(f->bytes->size()))
            return -1;
        f->at = static_cast<std::size_t>(base + offset);
        return 0;
    };
    callbacks.tell_func = [](void* source) -> long { return static_cast<long>(static_cast<MemoryFile*>(source)->at); };
    OggVorbis_File vf;
    std::vector<float> out;
    if (ov_open_callbacks(&file, &vf, nullptr, 0, callbacks) != 0)
        return out;
    for (;;) {
        float** pcm = nullptr;
        int link = 0;
        const long n = ov_read_float(&vf, &pcm, 4096, &link);
        if (n == OV_HOLE)
            continue;
        if (n <= 0)
            break;
        out.insert(out.end(), pcm[0], pcm[0] + n);
    }
    ov_clear(&vf);
    return out;
}

Ogg oggOf(const std::vector<std::string>& comments)
{
    vskit::OggSpec intro, loop, ending;
    intro.seconds = static_cast<double>(kSecondTone) / kRate;
    intro.frequencies = {330.0};
    loop.seconds = static_cast<double>(kThirdTone - kSecondTone) / kRate;
    loop.frequencies = {440.0};
    ending.seconds = static_cast<double>(kFrames - kThirdTone) / kRate;
    ending.frequencies = {550.0};
    for (vskit::OggSpec* link : {&intro, &loop, &ending})
        link->quality = 1.0f;
    intro.comments = comments;
    Ogg ogg;
    ogg.image = vskit::makeChainedOgg({intro, loop, ending});
    ogg.decoded = vorbisDecode(ogg.image);
    return ogg;
}

// Appends frames [from, to) of the sound.
void append(std::vector<float>& out, const std::vector<float>& sound, long from, long to)
{
    out.insert(out.end(), sound.begin() + from, sound.begin() + to);
}

// The passes of a counted run cut at the points: [0, end) [start, end)...
// [start, frames), one vector per stretch heard without a pause.
std::vector<std::vector<float>> expectedPasses(const std::vector<float>& sound, long start, long end, int passes,
                                               bool seamless)
{
    std::vector<std::vector<float>> out(1);
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0 && !seamless)
            out.emplace_back();
        append(out.back(), sound, pass == 0 ? 0 : start, pass == passes - 1 ? static_cast<long>(sound.size()) : end);
    }
    return out;
}

struct Match {
    long at = -1;        // frame of the output where the stretch starts
    double gain = 0.0;
    double worst = 1.0;  // largest difference from the expected samples
    long worstAt = -1;   // frame of the stretch where it is
};

// Finds the stretch in channel 0 of the output at or after frame from: its
// start is searched near the first sample that sounds, the gain fitted (the
// mix scales a mono source), and every sample compared.
Match findStretch(const vskit::WaveFile& wave, const std::vector<float>& expected, long from)
{
    Match best;
    const long frames = static_cast<long>(wave.frames());
    long onset = from;
    while (onset < frames && std::fabs(wave.at(onset, 0)) < 1e-3f)
        ++onset;
    if (onset >= frames)
        return best;
    for (long at = std::max(from, onset - 40); at <= onset + 5; ++at) {
        const long n = std::min<long>(static_cast<long>(expected.size()), frames - at);
        double xy = 0.0, xx = 0.0;
        for (long i = 0; i < n; ++i) {
            xy += static_cast<double>(expected[i]) * wave.at(at + i, 0);
            xx += static_cast<double>(expected[i]) * expected[i];
        }
        if (xx <= 0.0)
            continue;
        const double gain = xy / xx;
        Match m;
        m.at = at;
        m.gain = gain;
        m.worst = 0.0;
        for (long i = 0; i < static_cast<long>(expected.size()); ++i) {
            const double d = i < n ? std::fabs(wave.at(at + i, 0) - gain * expected[i]) : 1.0;
            if (d > m.worst) {
                m.worst = d;
                m.worstAt = i;
            }
        }
        if (m.worst < best.worst)
            best = m;
    }
    return best;
}

enum class Format { Wav, Ogg, Flac, Opus, Mp3 };

const char* extension(Format format)
{
    switch (format) {
    case Format::Wav: return ".wav";
    case Format::Ogg: return ".ogg";
    case Format::Flac: return ".flac";
    case Format::Opus: return ".opus";
    case Format::Mp3: return ".mp3";
    }
    return "";
}

// The sound as FLAC with the loop's tags (lossless: its samples are the
// reference); empty when `flac` fails.
vskit::Bytes flacOf(const std::vector<float>& sound, const std::string& tags)
{
    const std::string wav = vstest::tempPath(".wav"), flac = vstest::tempPath(".flac");
    if (!vskit::writeFile(wav, wavOf(sound, -1, -1)))
        return {};
    const std::string encode = "flac --silent --force " + tags + " -o '" + flac + "' '" + wav + "'";
    if (std::system(encode.c_str()) != 0)
        return {};
    return vskit::readFile(flac);
}

struct RunCase {
    const char* name;
    Format format;
    int passes;    // -1: endless, stopped after 1.5 s
    int pauseMs;
    // In frames of the decoded sound (48 kHz ones for Opus).
    long loopStart = 10000;
    long loopEnd = 26000;  // the frame after the loop; before loopStart: a bad loop, ignored
    int tickMs = 20;
};

std::ostream& operator<<(std::ostream& out, const RunCase& c)
{
    return out << c.name;
}

class LoopPointsPlayback : public ::testing::TestWithParam<RunCase> {};

TEST_P(LoopPointsPlayback, PlaysTheSamplesCutAtThePoints)
{
    const RunCase& c = GetParam();
    // Opus is heard at its own rate, so that no resampler stands between
    // what it decodes and what is compared.
    const int rate = c.format == Format::Opus ? 48000 : kRate;
    const std::string out = vstest::useWaveOutput(0, "stereo", rate);
    const std::vector<std::string> tags = {"LOOPSTART=" + std::to_string(c.loopStart),
                                           "LOOPLENGTH=" + std::to_string(c.loopEnd - c.loopStart)};
    std::vector<float> sound;
    vskit::Bytes image;
    if (c.format == Format::Opus) {
        vskit::OpusSpec desc;
        static_cast<vskit::ToneSpec&>(desc) = threeTonesAt(rate);
        desc.comments = tags;
        image = vskit::makeOpus(desc);
        sound = decodeWhole(image);
        ASSERT_EQ(static_cast<long>(sound.size()), 33600);
    } else if (c.format == Format::Mp3) {
        vskit::Mp3Spec desc;
        static_cast<vskit::ToneSpec&>(desc) = threeTonesAt(rate);
        image = id3Tag({{"LOOPSTART", std::to_string(c.loopStart)},
                        {"LOOPLENGTH", std::to_string(c.loopEnd - c.loopStart)}});
        const vskit::Bytes mp3 = vskit::makeMp3(desc);
        image.insert(image.end(), mp3.begin(), mp3.end());
        sound = decodeWhole(image);
        ASSERT_EQ(static_cast<long>(sound.size()), kFrames);
    } else if (c.format == Format::Flac) {
        sound = threeTones();
        // Keys in any case.
        image = flacOf(sound, "--tag=loopstart=" + std::to_string(c.loopStart) + " --tag=LoopEnd=" + std::to_string(c.loopEnd));
        ASSERT_FALSE(image.empty()) << "the reference tool `flac` failed (installed by make deps-test?)";
    } else if (c.format == Format::Ogg) {
        const std::string end = c.loopEnd > c.loopStart ? "LOOPLENGTH=" + std::to_string(c.loopEnd - c.loopStart)
                                                        : "LOOPEND=" + std::to_string(c.loopEnd);
        const Ogg ogg = oggOf({"LOOPSTART=" + std::to_string(c.loopStart), end});
        ASSERT_EQ(static_cast<long>(ogg.decoded.size()), kFrames);
        sound = ogg.decoded;
        image = ogg.image;
    } else {
        sound = threeTones();
        image = wavOf(sound, c.loopStart, c.loopEnd - 1);
    }
    const bool badLoop = c.loopEnd <= c.loopStart;
    const bool loopRead = !badLoop && c.format != Format::Mp3;
    const long frames = static_cast<long>(sound.size());
    const long start = loopRead ? c.loopStart : 0;
    const long end = loopRead ? c.loopEnd : frames;
    const std::string file = vstest::tempPath(extension(c.format));
    ASSERT_TRUE(vskit::writeFile(file, image));

    auto system = std::make_unique<xALSoundSystem>(false);
    coretest::Ticker ticker(system.get());
    xSoundSource* s = system->createSoundSource((std::string("looped") + extension(c.format)).c_str(), 0, true);
    ASSERT_NE(s, nullptr);
    ::testing::internal::CaptureStderr();
    const bool opened = s->open(file.c_str());
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened);
    if (badLoop)
        EXPECT_NE(said.find("looped" + std::string(extension(c.format)) + ": loop ignored, the whole sound loops: reversed"),
                  std::string::npos) << said;
    else
        EXPECT_EQ(said.find("loop"), std::string::npos) << said;
    ASSERT_TRUE(s->setLoop(c.passes, c.pauseMs));
    ticker.runFor(100);
    ticker.restart();
    ASSERT_TRUE(s->play(1));
    ticker.tick(0);
    const auto started = std::chrono::steady_clock::now();
    auto tickUntil = [&](auto done, int ms) {
        while (!done() && std::chrono::steady_clock::now() - started < std::chrono::milliseconds(ms))
            ticker.tick(c.tickMs);
        return done();
    };
    if (c.passes == -1) {
        tickUntil([] { return false; }, 1500);
        ASSERT_TRUE(s->stop());
    } else {
        ASSERT_TRUE(tickUntil([&] { return s->state() == SOUND_FINISHED; }, 8000));
    }
    ticker.runFor(200);
    system.reset();

    const vskit::WaveFile wave = vskit::readWave(out);
    ASSERT_TRUE(wave.ok()) << wave.error;
    std::vector<std::vector<float>> stretches;
    if (c.passes == -1 && c.pauseMs > 0) {
        // The first two passes, all that surely fits before the stop.
        stretches = expectedPasses(sound, start, end, 3, false);
        stretches.pop_back();
    } else if (c.passes == -1) {
        // What was heard up to a little before the stop's fade: the intro and
        // the loop, then the loop over and over.
        stretches.emplace_back();
        append(stretches[0], sound, 0, end);
        while (stretches[0].size() < static_cast<std::size_t>(1.3 * rate))
            append(stretches[0], sound, start, end);
        stretches[0].resize(static_cast<std::size_t>(1.3 * rate));
    } else {
        stretches = expectedPasses(sound, start, end, c.passes, c.pauseMs <= 0);
    }
    long from = 0;
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        SCOPED_TRACE("stretch " + std::to_string(k));
        const Match m = findStretch(wave, stretches[k], from);
        ASSERT_GE(m.at, 0) << "not heard";
        EXPECT_GT(m.gain, 0.3);
        EXPECT_LT(m.worst, 2e-3) << "at frame " << m.worstAt << " of " << stretches[k].size();
        if (k > 0) {  // the pause between passes, with a tick's slack
            EXPECT_NEAR(static_cast<double>(m.at - from) / rate, c.pauseMs / 1000.0, 0.06);
        }
        from = m.at + static_cast<long>(stretches[k].size());
    }
    if (c.passes != -1) {  // and nothing after the run
        EXPECT_LT(vskit::peak(wave, static_cast<double>(from) / rate + 0.001, wave.seconds(), 0), 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, LoopPointsPlayback,
    ::testing::Values(RunCase{"WavThreePasses", Format::Wav, 3, 0},
                      RunCase{"WavOnePassIsTheWholeSound", Format::Wav, 1, 0},
                      RunCase{"WavTwoPassesWithAPause", Format::Wav, 2, 300},
                      RunCase{"WavThreePassesWithPauses", Format::Wav, 3, 200},
                      RunCase{"WavEndless", Format::Wav, -1, 0},
                      RunCase{"WavEndlessWithPauses", Format::Wav, -1, 200},
                      RunCase{"WavNoIntro", Format::Wav, 3, 0, 0, 26000},
                      RunCase{"WavNoEnding", Format::Wav, 3, 0, 10000, kFrames},
                      RunCase{"WavLoopShorterThanATick", Format::Wav, 40, 0, 10000, 10441, 100},
                      RunCase{"WavBadLoopLoopsTheWholeSound", Format::Wav, 2, 0, 26000, 10000},
                      RunCase{"OggThreePasses", Format::Ogg, 3, 0},
                      RunCase{"OggOnePassIsTheWholeSound", Format::Ogg, 1, 0},
                      RunCase{"OggThreePassesWithPauses", Format::Ogg, 3, 200},
                      RunCase{"OggEndless", Format::Ogg, -1, 0},
                      RunCase{"OggNoIntroNoEnding", Format::Ogg, 3, 0, 0, kFrames},
                      RunCase{"OggLoopShorterThanATick", Format::Ogg, 40, 0, 10000, 10441, 100},
                      RunCase{"OggBadLoopLoopsTheWholeSound", Format::Ogg, 2, 0, 26000, 10000},
                      // Shorter than the least a decode call delivers.
                      RunCase{"OggLoopOfFourFrames", Format::Ogg, 3, 0, 10000, 10004},
                      RunCase{"FlacThreePasses", Format::Flac, 3, 0},
                      RunCase{"FlacTwoPassesWithAPause", Format::Flac, 2, 300},
                      RunCase{"FlacBadLoopLoopsTheWholeSound", Format::Flac, 2, 0, 26000, 10000},
                      RunCase{"FlacLoopOfFourFrames", Format::Flac, 3, 0, 10000, 10004},
                      RunCase{"OpusThreePasses", Format::Opus, 3, 0},
                      RunCase{"OpusTwoPassesWithAPause", Format::Opus, 2, 300},
                      RunCase{"Mp3TagsAreNotReadTheWholeSoundLoops", Format::Mp3, 3, 0}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The intro, the loop and the ending are three buffers: a reopen with a
// plain sound keeps one, and a close while the sound is heard (it fades out
// on its voice), a stop in mid-run or a delete frees all of them.
TEST(LoopPointsBuffers, EveryPartIsFreedWhateverEndsTheSound)
{
    ASSERT_FALSE(vstest::useNullOutput().empty());
    const std::vector<float> sound = threeTones();
    const vskit::Bytes looped = wavOf(sound, 10000, 25999);
    const vskit::Bytes plain = wavOf(sound, -1, -1);
    auto system = std::make_unique<xALSoundSystem>(false);
    const std::size_t before = vstest::liveBuffers();
    auto* s = static_cast<xALWavStaticSource*>(system->createSoundSource("looped.wav", 0, true));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->openMemory(looped.data(), static_cast<int>(looped.size())));
    EXPECT_EQ(vstest::liveBuffers(), before + 3);
    ASSERT_TRUE(s->openMemory(plain.data(), static_cast<int>(plain.size())));
    EXPECT_EQ(vstest::liveBuffers(), before + 1);
    ASSERT_TRUE(s->openMemory(looped.data(), static_cast<int>(looped.size())));
    EXPECT_EQ(vstest::liveBuffers(), before + 3);

    // A reopen in mid-run takes the queued parts off the voice first.
    ASSERT_TRUE(s->setLoop(3, 0));
    ASSERT_TRUE(s->play(1));
    system->update(20);
    ASSERT_TRUE(s->openMemory(looped.data(), static_cast<int>(looped.size())));
    EXPECT_EQ(vstest::liveBuffers(), before + 3);
    ASSERT_TRUE(s->play(1));
    system->update(20);
    EXPECT_EQ(s->state(), SOUND_PLAYING);
    ASSERT_TRUE(s->close());
    coretest::letFadesPlayOut(*system);
    EXPECT_EQ(vstest::liveBuffers(), before);

    ASSERT_TRUE(s->openMemory(looped.data(), static_cast<int>(looped.size())));
    ASSERT_TRUE(s->play(1));
    system->update(20);
    ASSERT_TRUE(s->stop());
    coretest::letFadesPlayOut(*system);
    EXPECT_EQ(vstest::liveBuffers(), before + 3);
    ASSERT_TRUE(s->play(1));
    system->update(20);
    system->destorySource(s);
    coretest::letFadesPlayOut(*system);
    EXPECT_EQ(vstest::liveBuffers(), before);
}

} // namespace
