// The generated fixtures and the analyser, offline: WAV images as freealut
// reads them, Ogg images as vorbisfile decodes them (also chained), and the
// analyser's measurements on signals of known content. No audio device output.
#include "support/AlConfig.h"
#include "kit/AlsoftConfig.h"
#include "kit/SoundFixtures.h"
#include "kit/WaveAnalysis.h"

#include <AL/alut.h>
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A WaveFile made of one sine per channel, for the analyser.
vskit::WaveFile sineWave(int channels, int rate, double seconds, std::vector<double> freqs, double amplitude)
{
    vskit::WaveFile w;
    w.channels = channels;
    w.rate = rate;
    const size_t frames = static_cast<size_t>(seconds * rate);
    w.samples.resize(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            w.samples[i * channels + c] = static_cast<float>(amplitude * std::sin(kTwoPi * freqs[c] * i / rate));
    return w;
}

// Silences frames [from, to) seconds.
void mute(vskit::WaveFile& w, double from, double to)
{
    for (size_t i = static_cast<size_t>(from * w.rate); i < static_cast<size_t>(to * w.rate) && i < w.frames(); ++i)
        for (int c = 0; c < w.channels; ++c) w.samples[i * w.channels + c] = 0.0f;
}

struct Memory {
    const vskit::Bytes* bytes;
    size_t pos = 0;
};

size_t memRead(void* dst, size_t size, size_t count, void* src)
{
    Memory* m = static_cast<Memory*>(src);
    const size_t n = std::min(size * count, m->bytes->size() - m->pos);
    std::memcpy(dst, m->bytes->data() + m->pos, n);
    m->pos += n;
    return size ? n / size : 0;
}

int memSeek(void* src, ogg_int64_t offset, int whence)
{
    Memory* m = static_cast<Memory*>(src);
    const ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes->size();
    if (base + offset < 0 || base + offset > static_cast<ogg_int64_t>(m->bytes->size())) return -1;
    m->pos = static_cast<size_t>(base + offset);
    return 0;
}

long memTell(void* src) { return static_cast<long>(static_cast<Memory*>(src)->pos); }

struct Link {
    vskit::WaveFile pcm;
    long declaredFrames = 0;
};

// Decodes every link from the start, in play order, as a player would.
std::vector<Link> decodeOgg(const vskit::Bytes& image)
{
    std::vector<Link> links;
    Memory m{&image};
    OggVorbis_File vf;
    const ov_callbacks callbacks{memRead, memSeek, nullptr, memTell};
    if (ov_open_callbacks(&m, &vf, nullptr, 0, callbacks) != 0) return links;
    for (int i = 0; i < ov_streams(&vf); ++i) {
        Link l;
        l.pcm.channels = ov_info(&vf, i)->channels;
        l.pcm.rate = static_cast<int>(ov_info(&vf, i)->rate);
        l.declaredFrames = static_cast<long>(ov_pcm_total(&vf, i));
        links.push_back(l);
    }
    float** pcm;
    int link = 0;
    long n;
    while ((n = ov_read_float(&vf, &pcm, 4096, &link)) > 0) {
        vskit::WaveFile& w = links.at(link).pcm;
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < w.channels; ++c) w.samples.push_back(pcm[c][i]);
    }
    ov_clear(&vf);
    return links;
}

// Checks one decoded or parsed signal against what its description asked for.
void expectTones(const vskit::WaveFile& w, const std::vector<double>& freqs, double amplitude, double tolerance)
{
    const double from = 0.05, to = w.seconds() - 0.05;
    for (int c = 0; c < w.channels; ++c) {
        const double f = freqs[std::min<size_t>(c, freqs.size() - 1)];
        SCOPED_TRACE("channel " + std::to_string(c));
        if (f == 0.0) {
            EXPECT_LT(vskit::peak(w, from, to, c), 0.01);
            continue;
        }
        EXPECT_NEAR(vskit::dominantFrequency(w, from, to, c), f, 1.0);
        EXPECT_NEAR(vskit::toneLevel(w, f, from, to, c), amplitude, tolerance);
    }
}

TEST(HarnessFixtures, WavImagesLoadAsAskedAndBrokenOnesAreRefused)
{
    vstest::useNullOutput();
    ASSERT_TRUE(alutInit(nullptr, nullptr));
    struct Case {
        int channels, bits, rate;
        std::vector<double> freqs;
        ALenum format;
    };
    const Case cases[] = {
        {1, 8, 11025, {440}, AL_FORMAT_MONO8},
        {1, 16, 44100, {1000}, AL_FORMAT_MONO16},
        {2, 8, 22050, {0, 660}, AL_FORMAT_STEREO8},
        {2, 16, 48000, {440, 880}, AL_FORMAT_STEREO16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.bits) + " bit");
        vskit::WavSpec desc;
        desc.channels = c.channels;
        desc.bits = c.bits;
        desc.rate = c.rate;
        desc.seconds = 0.3;
        desc.frequencies = c.freqs;
        desc.amplitude = 0.6;
        const vskit::Bytes image = vskit::makeWav(desc);

        ALenum format = 0;
        ALsizei size = 0;
        ALfloat rate = 0;
        void* data = alutLoadMemoryFromFileImage(image.data(), static_cast<ALsizei>(image.size()), &format, &size, &rate);
        ASSERT_NE(data, nullptr) << alutGetErrorString(alutGetError());
        std::free(data);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(size, std::lround(0.3 * c.rate) * c.channels * c.bits / 8);

        const vskit::WaveFile w = vskit::parseWave(image);
        ASSERT_TRUE(w.ok()) << w.error;
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.rate, c.rate);
        expectTones(w, c.freqs, desc.amplitude, c.bits == 8 ? 0.02 : 0.002);

        for (auto fault : {vskit::WavSpec::Fault::TruncatedHeader, vskit::WavSpec::Fault::WrongMagic,
                           vskit::WavSpec::Fault::ShortData, vskit::WavSpec::Fault::NotPcm}) {
            desc.fault = fault;
            const vskit::Bytes broken = vskit::makeWav(desc);
            SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)));
            EXPECT_EQ(alutLoadMemoryFromFileImage(broken.data(), static_cast<ALsizei>(broken.size()), &format, &size,
                                                  &rate),
                      nullptr);
        }
    }
    // The file helpers round-trip.
    vskit::WavSpec desc;
    const vskit::Bytes image = vskit::makeWav(desc);
    const std::string path = vstest::tempPath(".wav");
    ASSERT_TRUE(vskit::writeFile(path, image));
    EXPECT_EQ(vskit::readFile(path), image);
    EXPECT_TRUE(vskit::readFile(path + ".missing").empty());
    alutExit();
}

// The forms the audio utility library cannot read, checked with the
// analyser's own reader: deep and float samples, extensible headers, sizes
// left at a placeholder.
TEST(HarnessFixtures, WavFormsOtherToolsWriteParseAsAsked)
{
    struct Case {
        const char* what;
        int channels, bits;
        bool isFloat, extensible;
        long long statedSizes;
    };
    const Case cases[] = {
        {"24-bit", 1, 24, false, false, -1},          {"32-bit", 2, 32, false, false, -1},
        {"float", 2, 32, true, false, -1},            {"extensible 24", 2, 24, false, true, -1},
        {"extensible float", 1, 32, true, true, -1},  {"sizes 0x7ffff000", 1, 16, false, false, 0x7ffff000},
        {"sizes 0", 2, 24, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vskit::WavSpec desc;
        desc.channels = c.channels;
        desc.bits = c.bits;
        desc.isFloat = c.isFloat;
        desc.extensible = c.extensible;
        desc.statedSizes = c.statedSizes;
        desc.seconds = 0.3;
        desc.frequencies = {440, 660};
        desc.amplitude = 0.6;
        const vskit::WaveFile w = vskit::parseWave(vskit::makeWav(desc));
        ASSERT_TRUE(w.ok()) << w.error;
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_NEAR(w.seconds(), 0.3, 1e-4);
        expectTones(w, desc.frequencies, desc.amplitude, 0.002);
    }
}

TEST(HarnessFixtures, OggImagesDecodeWithEveryChannelsTone)
{
    struct Case {
        int channels, rate;
        double seconds;
    };
    const Case cases[] = {{1, 44100, 0.5}, {2, 22050, 0.3}, {6, 48000, 0.3}, {7, 32000, 0.2}, {8, 8000, 0.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch at " + std::to_string(c.rate));
        vskit::OggSpec desc;
        desc.channels = c.channels;
        desc.rate = c.rate;
        desc.seconds = c.seconds;
        desc.frequencies = {300, 0, 500, 700, 900, 1100, 1300, 1500};
        desc.frequencies.resize(c.channels);
        if (c.channels == 6) desc.frequencies[5] = 0; // the LFE channel: low-passed
        desc.comments = {"TITLE=fixture"};
        const std::vector<Link> links = decodeOgg(vskit::makeOgg(desc));
        ASSERT_EQ(links.size(), 1u);
        const vskit::WaveFile& w = links[0].pcm;
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.rate, c.rate);
        EXPECT_EQ(links[0].declaredFrames, std::lround(c.seconds * c.rate));
        EXPECT_EQ(static_cast<long>(w.frames()), links[0].declaredFrames);
        expectTones(w, desc.frequencies, desc.amplitude, 0.05);
    }
}

TEST(HarnessFixtures, ChainedOggPlaysEveryLinkInOrder)
{
    // Short links on purpose: a link that fits in one page is where a chain goes wrong.
    vskit::OggSpec a, b, c;
    a.channels = 2;
    a.rate = 22050;
    a.seconds = 0.2;
    a.frequencies = {440, 660};
    b.channels = 1;
    b.rate = 44100;
    b.seconds = 0.3;
    b.frequencies = {1000};
    c.channels = 6;
    c.rate = 8000;
    c.seconds = 0.2;
    c.frequencies = {200};
    const std::vector<Link> links = decodeOgg(vskit::makeChainedOgg({a, b, c}));
    ASSERT_EQ(links.size(), 3u);
    const vskit::OggSpec* descs[] = {&a, &b, &c};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("link " + std::to_string(i));
        EXPECT_EQ(links[i].pcm.channels, descs[i]->channels);
        EXPECT_EQ(links[i].pcm.rate, descs[i]->rate);
        EXPECT_EQ(static_cast<long>(links[i].pcm.frames()), std::lround(descs[i]->seconds * descs[i]->rate));
        expectTones(links[i].pcm, descs[i]->frequencies, descs[i]->amplitude, 0.05);
    }
}

TEST(HarnessFixtures, ReaderTakesUnfinishedAndExtensibleHeaders)
{
    vskit::WavSpec desc;
    desc.channels = 2;
    desc.frequencies = {440, 880};
    desc.seconds = 0.25;
    const vskit::Bytes image = vskit::makeWav(desc);
    const size_t frames = static_cast<size_t>(0.25 * 44100);

    // Size fields as a writer leaves them before it finalises the file.
    for (uint32_t size : {0u, 0xFFFFFFFFu, 0x7FFFFFF0u}) {
        vskit::Bytes open = image;
        for (int i = 0; i < 4; ++i) open[40 + i] = static_cast<unsigned char>(size >> (8 * i));
        const vskit::WaveFile w = vskit::parseWave(open);
        ASSERT_TRUE(w.ok()) << w.error;
        EXPECT_EQ(w.frames(), frames);
    }

    // WAVE_FORMAT_EXTENSIBLE with 32-bit float samples, as the wave backend writes.
    const vskit::WaveFile source = vskit::parseWave(image);
    vskit::Bytes ext = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 40, 0, 0, 0};
    auto put = [&ext](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) ext.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put(0xFFFE, 2);
    put(2, 2);
    put(44100, 4);
    put(44100 * 8, 4);
    put(8, 2);
    put(32, 2);
    put(22, 2);
    put(32, 2);
    put(3, 4);                     // channel mask: front left, front right
    put(3, 2);                     // sub-format: IEEE float ...
    ext.resize(ext.size() + 14, 0); // ... rest of the GUID
    ext.insert(ext.end(), {'d', 'a', 't', 'a'});
    put(static_cast<uint32_t>(source.samples.size() * 4), 4);
    for (float f : source.samples) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put(bits, 4);
    }
    const vskit::WaveFile w = vskit::parseWave(ext);
    ASSERT_TRUE(w.ok()) << w.error;
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.samples, source.samples);

    EXPECT_FALSE(vskit::parseWave(vskit::Bytes(image.begin(), image.begin() + 30)).ok());
    EXPECT_FALSE(vskit::readWave(vstest::tempPath(".none")).ok());
}

TEST(HarnessFixtures, AnalyserMeasuresPitchLevelAndSegments)
{
    // Pitch off the FFT's bins, over short windows.
    for (double f : {123.4, 440.0, 1000.0, 3210.7}) {
        const vskit::WaveFile w = sineWave(1, 44100, 0.2, {f}, 0.3);
        EXPECT_NEAR(vskit::dominantFrequency(w, 0.0, 0.2), f, 0.5);
        EXPECT_NEAR(vskit::toneLevel(w, f, 0.0, 0.2), 0.3, 0.003);
        EXPECT_NEAR(vskit::rms(w, 0.0, 0.2), 0.3 / std::sqrt(2.0), 0.002);
        EXPECT_LT(vskit::toneLevel(w, f * 1.5, 0.0, 0.2), 0.003);
    }

    // kMix is the mean of the channels; windows are clamped.
    const vskit::WaveFile two = sineWave(2, 44100, 0.5, {440, 440}, 0.4);
    EXPECT_NEAR(vskit::peak(two, 0.0, 0.5), 0.4, 0.001);
    EXPECT_NEAR(vskit::rms(two, -1.0, 10.0, 1), vskit::rms(two, 0.0, 0.5, 1), 1e-9);
    EXPECT_EQ(vskit::rms(two, 0.3, 0.2), 0.0);
    EXPECT_EQ(vskit::dominantFrequency(two, 0.6, 0.9), 0.0);

    // Tone 0-0.5, 20 ms dip, tone to 1.0, silence, tone 2.0-2.5 at half level.
    vskit::WaveFile w = sineWave(1, 44100, 3.0, {440}, 0.5);
    mute(w, 0.5, 0.52);
    mute(w, 1.0, 2.0);
    mute(w, 2.5, 3.0);
    for (size_t i = static_cast<size_t>(2.0 * 44100); i < w.frames(); ++i) w.samples[i] *= 0.5f;

    std::vector<vskit::Segment> parts = vskit::soundingSegments(w, {});
    ASSERT_EQ(parts.size(), 2u) << vskit::toString(parts);
    EXPECT_NEAR(parts[0].start, 0.0, 0.011);
    EXPECT_NEAR(parts[0].end, 1.0, 0.011);
    EXPECT_NEAR(parts[1].start, 2.0, 0.011);
    EXPECT_NEAR(parts[1].end, 2.5, 0.011);
    EXPECT_NEAR(vskit::rms(w, 2.1, 2.4) / vskit::rms(w, 0.1, 0.4), 0.5, 0.001);

    vskit::SegmentOptions fine;
    fine.minGap = 0.005;
    EXPECT_EQ(vskit::soundingSegments(w, fine).size(), 3u);
    fine.threshold = 0.2; // the half-level part stays under it
    fine.minLength = 0.49;
    parts = vskit::soundingSegments(w, fine);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    EXPECT_NEAR(parts[0].end, 0.5, 0.011);

    // Selective by frequency: only where 880 Hz sounds.
    vskit::WaveFile mixed = sineWave(2, 44100, 1.0, {440, 880}, 0.5);
    mute(mixed, 0.0, 0.3);
    vskit::SegmentOptions only880;
    only880.frequency = 880;
    only880.window = 0.02;
    only880.threshold = 0.05;
    for (size_t i = 0; i < mixed.frames(); ++i)
        if (i > 0.6 * 44100) mixed.samples[2 * i + 1] = 0.0f;
    parts = vskit::soundingSegments(mixed, only880);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    EXPECT_NEAR(parts[0].start, 0.3, 0.021);
    EXPECT_NEAR(parts[0].end, 0.6, 0.021);
    EXPECT_EQ(vskit::toString({}), "(silence)");
}

// Two 0.5 s tones of whole cycles, as two passes or tracks, with a gap of so
// many samples between them: what the join adds is the gap exactly, however
// long (a gap longer than a segment's bridging must not split the run off).
TEST(HarnessFixtures, AnalyserMeasuresTheSilenceAJoinAdds)
{
    constexpr int kRate = 44100;
    const vskit::WaveFile tone = sineWave(1, kRate, 0.5, {440}, 0.5);
    for (size_t gap : {0, 1, 11, 2526, 8820}) {
        vskit::WaveFile w = tone;
        w.samples.assign(static_cast<size_t>(0.2 * kRate), 0.0f);
        w.samples.insert(w.samples.end(), tone.samples.begin(), tone.samples.end());
        w.samples.insert(w.samples.end(), gap, 0.0f);
        w.samples.insert(w.samples.end(), tone.samples.begin(), tone.samples.end());
        w.samples.insert(w.samples.end(), static_cast<size_t>(0.5 * kRate), 0.0f);
        // Another sound after the window is not part of the run.
        w.samples.insert(w.samples.end(), tone.samples.begin(), tone.samples.end());
        const vskit::JoinSilence join = vskit::silenceAtJoins(w, 0.1, 1.7, 0.5);
        EXPECT_EQ(join.samples, static_cast<double>(gap)) << "gap of " << gap;
        EXPECT_NEAR(join.span, 1.0 + static_cast<double>(gap) / kRate, 0.011) << "gap of " << gap;
    }
    vskit::WaveFile silent = tone;
    mute(silent, 0.0, 0.5);
    EXPECT_TRUE(std::isnan(vskit::silenceAtJoins(silent, 0.0, 0.5, 0.2).samples));
}

// An effect above music: its gaps, cuts and fades are read through the
// high-pass, which takes the music out from under it.
TEST(HarnessFixtures, AnalyserReadsAnEffectUnderMusic)
{
    // 2640 Hz at 0.2 over 440 Hz music at 0.4 (the demo's drone over its
    // music), with a 5 ms gap at 0.3 s and a 20 ms linear fade from 0.9 s.
    auto effect = [](double cutAt) {
        vskit::WaveFile w = sineWave(1, 44100, 1.2, {2640}, 0.2);
        mute(w, 0.3, 0.305);
        mute(w, cutAt, 0.7);
        for (size_t i = static_cast<size_t>(0.9 * 44100); i < w.frames(); ++i)
            w.samples[i] *= static_cast<float>(std::max(0.0, 1.0 - (i / 44100.0 - 0.9) / 0.02));
        for (size_t i = 0; i < w.frames(); ++i)
            w.samples[i] += static_cast<float>(0.4 * std::sin(kTwoPi * 440 * i / 44100));
        return vskit::highPass(w, 2400);
    };
    const vskit::WaveFile high = effect(0.6);
    const double level = vskit::peak(high, 0.1, 0.29);
    EXPECT_LT(vskit::toneLevel(high, 440, 0.62, 0.68), 0.002);
    EXPECT_NEAR(vskit::toneLevel(high, 2640, 0.1, 0.29), level, 0.005);

    EXPECT_NEAR(vskit::longestSilence(high, 0.05, 0.55, vskit::kMix, 0.1 * level), 0.005, 0.0005);
    EXPECT_LT(vskit::longestSilence(high, 0.05, 0.29, vskit::kMix, 0.1 * level), 0.0001); // a tone only touches zero
    EXPECT_NEAR(vskit::fallTime(high, 0.85, 1.0), 0.88 * 0.02, 0.001);
    // A cut, at whatever phase of the tone, never passes for a fade.
    for (int sample = 0; sample < 17; ++sample) {
        const double cutAt = 0.6 + sample / 44100.0;
        EXPECT_LT(vskit::fallTime(effect(cutAt), 0.54, 0.65), 0.0006) << "cut at " << cutAt;
    }

    // Attack and release only when asked; the length stays.
    vskit::WavSpec desc;
    desc.seconds = 0.1;
    desc.frequencies = {1000};
    const vskit::WaveFile plain = vskit::parseWave(vskit::makeWav(desc));
    desc.edgeSeconds = 0.004;
    const vskit::WaveFile ramped = vskit::parseWave(vskit::makeWav(desc));
    EXPECT_EQ(ramped.frames(), plain.frames());
    EXPECT_GT(vskit::peak(plain, 0.0, 0.001), 0.49);
    EXPECT_LT(vskit::peak(ramped, 0.0, 0.001), 0.08);
    EXPECT_LT(vskit::peak(ramped, 0.099, 0.1), 0.08);
    EXPECT_NEAR(vskit::peak(ramped, 0.004, 0.096), 0.5, 0.01);
}

} // namespace

// The kit's OpenAL Soft configuration: a value that would end its line or
// start a comment is refused instead of written (a wave file named
// "x.wav\n[general]\ndrivers=..." would reconfigure OpenAL Soft), a template
// path makes a fresh file each time, and a sound card's configuration names
// no backend or format of its own.
TEST(HarnessFixtures, AlsoftConfigWritesOnlyWhatItCanQuote)
{
    vskit::AlsoftConfig config;
    config.driver = vskit::AlsoftConfig::Driver::Wave;
    std::string error;
    for (const char* bad : {"mix#1.wav", "mix.wav\n[general]\ndrivers = null", "mix.wav\r"}) {
        config.waveFile = bad;
        error.clear();
        EXPECT_EQ(vskit::alsoftConfigText(config, error), "") << bad;
        EXPECT_NE(error.find("'#' or a line break"), std::string::npos) << error;
        EXPECT_EQ(vskit::useAlsoftConfig(config, vstest::tempPath(".alsoftrc"), error), "") << bad;
    }

    config.waveFile = vstest::tempPath(".wav");
    const std::string pattern = vstest::tempPath("-XXXXXX");
    const std::string first = vskit::useAlsoftConfig(config, pattern, error);
    const std::string second = vskit::useAlsoftConfig(config, pattern, error);
    ASSERT_NE(first, "") << error;
    ASSERT_NE(second, "") << error;
    EXPECT_NE(first, second);
    EXPECT_STREQ(std::getenv("ALSOFT_CONF"), second.c_str());
    std::ifstream in(first);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("drivers = wave\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[wave]\nfile = " + config.waveFile + "\n"), std::string::npos) << text;

    config.driver = vskit::AlsoftConfig::Driver::Device;
    config.sources = 4;
    const std::string device = vskit::alsoftConfigText(config, error);
    EXPECT_EQ(device, "[general]\nsources = 4\n");
    std::remove(first.c_str());
    std::remove(second.c_str());
}

// What the wave backend writes (extensible, PCM subformat) becomes the plain
// 44-byte PCM header with the same samples; a file that is no such image
// (float, or already plain) is left byte for byte.
TEST(HarnessFixtures, PlainWaveHeaderKeepsTheSamples)
{
    vskit::WavSpec extensible;
    extensible.channels = 2;
    extensible.extensible = true;
    extensible.seconds = 0.2;
    vskit::WavSpec floating = extensible;
    floating.bits = 32;
    floating.isFloat = true;
    struct Case {
        const char* what;
        vskit::WavSpec sketch;
        bool rewritten;
    } cases[] = {{"16-bit extensible", extensible, true}, {"float extensible", floating, false},
                 {"plain already", vskit::WavSpec(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vskit::Bytes image = vskit::makeWav(c.sketch);
        const std::string path = vstest::tempPath(".wav");
        ASSERT_TRUE(vskit::writeFile(path, image));
        std::string error;
        ASSERT_TRUE(vskit::usePlainWaveHeader(path, error)) << error;
        const vskit::Bytes after = vskit::readFile(path);
        if (!c.rewritten) {
            EXPECT_EQ(after, image);
            continue;
        }
        ASSERT_EQ(after.size(), image.size() - 24);
        EXPECT_EQ(std::memcmp(after.data() + 12, "fmt \x10\0\0\0\x01\0", 10), 0);
        EXPECT_EQ(std::memcmp(after.data() + 36, "data", 4), 0);
        const vskit::WaveFile before = vskit::parseWave(image);
        const vskit::WaveFile plain = vskit::parseWave(after);
        ASSERT_TRUE(plain.ok()) << plain.error;
        EXPECT_EQ(plain.channels, before.channels);
        EXPECT_EQ(plain.rate, before.rate);
        EXPECT_EQ(plain.samples, before.samples);
    }
}

// ---- the other stream formats, through their reference decoders -------------

bool haveTool(const char* tool)
{
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

enum class Coded { Flac, OggFlac, Opus, Mp3 };

// Encodes the tones as asked and decodes them back with the format's reference
// tool (gapless, as a stream decoder must be); an unreadable WaveFile when the
// encoder or the tool failed.
vskit::WaveFile encodeAndDecode(Coded format, const vskit::ToneSpec& tones, int bits = 16)
{
    vskit::Bytes image;
    const char* tool = "";
    switch (format) {
    case Coded::Flac:
    case Coded::OggFlac: {
        vskit::FlacSpec desc;
        static_cast<vskit::ToneSpec&>(desc) = tones;
        desc.bits = bits;
        desc.ogg = format == Coded::OggFlac;
        image = vskit::makeFlac(desc);
        tool = desc.ogg ? "flac --ogg -d -s -f -o" : "flac -d -s -f -o";
        break;
    }
    case Coded::Opus: {
        vskit::OpusSpec desc;
        static_cast<vskit::ToneSpec&>(desc) = tones;
        image = vskit::makeOpus(desc);
        tool = "opusdec --quiet --rate 48000 --float";  // float: the 16-bit output is dithered
        break;
    }
    case Coded::Mp3: {
        vskit::Mp3Spec desc;
        static_cast<vskit::ToneSpec&>(desc) = tones;
        image = vskit::makeMp3(desc);
        tool = "mpg123 -q -w";
        break;
    }
    }
    vskit::WaveFile decoded;
    decoded.error = "the encoder failed";
    if (image.empty())
        return decoded;
    const std::string in = vstest::tempPath(".bin"), out = vstest::tempPath(".wav");
    if (!vskit::writeFile(in, image))
        return decoded;
    // opusdec takes its input first, the others their output.
    const std::string command = format == Coded::Opus ? std::string(tool) + " '" + in + "' '" + out + "'"
                                                      : std::string(tool) + " '" + out + "' '" + in + "'";
    decoded.error = "`" + command + "` failed";
    if (std::system(command.c_str()) != 0)
        return decoded;
    decoded = vskit::readWave(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return decoded;
}

#define REQUIRE_REFERENCE_TOOLS()                                                                   \
    do {                                                                                            \
        for (const char* tool : {"flac", "opusdec", "mpg123"})                                      \
            if (!haveTool(tool))                                                                    \
                FAIL() << "`" << tool << "` is missing: install flac, opus-tools, mpg123 (make deps-test)"; \
    } while (0)

// Each maker keeps the layout, the rate and the length frame for frame (so a
// tone of whole cycles loops), and every channel's tone at its level; FLAC
// keeps the samples exactly at every width.
TEST(HarnessFixtures, StreamFormatsDecodeToTheirTonesFrameForFrame)
{
    REQUIRE_REFERENCE_TOOLS();
    struct Case {
        const char* what;
        Coded format;
        int channels, rate, bits;
        double tolerance;  // of a tone's level
        std::vector<int> heard{0, 1, 2, 3, 4, 5, 6, 7};  // the input channel each output channel carries
    };
    // opusdec writes the WAV order (FL FR C LFE RL RR SL SR); Opus codes the
    // Vorbis order (FL C FR SL SR RL RR LFE).
    const std::vector<int> opusWavOrder{0, 2, 1, 7, 5, 6, 3, 4};
    const Case cases[] = {
        {"FLAC 8-bit mono", Coded::Flac, 1, 44100, 8, 0.01},
        {"FLAC 16-bit stereo", Coded::Flac, 2, 44100, 16, 0.01},
        {"FLAC 24-bit stereo", Coded::Flac, 2, 48000, 24, 0.01},
        {"FLAC 32-bit mono", Coded::Flac, 1, 22050, 32, 0.01},
        {"FLAC 16-bit 5.1", Coded::Flac, 6, 44100, 16, 0.01},
        {"Ogg FLAC 24-bit stereo", Coded::OggFlac, 2, 44100, 24, 0.01},
        {"Opus mono", Coded::Opus, 1, 48000, 16, 0.02},
        {"Opus stereo", Coded::Opus, 2, 48000, 16, 0.02},
        {"Opus 7.1", Coded::Opus, 8, 48000, 16, 0.03, opusWavOrder},
        {"MP3 mono", Coded::Mp3, 1, 44100, 16, 0.02},
        {"MP3 stereo at 48 kHz", Coded::Mp3, 2, 48000, 16, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vskit::ToneSpec tones;
        tones.channels = c.channels;
        tones.rate = c.rate;
        tones.seconds = 0.5;
        tones.frequencies = {300, 500, 700, 900, 1100, 1300, 1500, 1700};
        tones.frequencies.resize(c.channels);
        if (c.channels == 8)
            tones.frequencies[7] = 120;  // the LFE channel keeps only the lowest band
        tones.gains = {1.0, 0.5};  // a channel's level is its own, not the first one's
        const vskit::WaveFile w = encodeAndDecode(c.format, tones, c.bits);
        ASSERT_TRUE(w.ok()) << w.error;
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.rate, c.rate);
        EXPECT_EQ(static_cast<long>(w.frames()), std::lround(tones.seconds * c.rate));
        for (int ch = 0; ch < w.channels && ch < c.channels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            const int in = c.heard[ch];
            EXPECT_NEAR(vskit::dominantFrequency(w, 0.05, 0.45, ch, 40.0), tones.frequencies[in], 1.0);
            EXPECT_NEAR(vskit::toneLevel(w, tones.frequencies[in], 0.05, 0.45, ch), in == 0 ? 0.5 : 0.25, c.tolerance);
        }
        if (c.format != Coded::Flac && c.format != Coded::OggFlac)
            continue;
        const double scale = std::ldexp(1.0, c.bits - 1);
        double worst = 0.0;
        for (size_t i = 0; i < w.frames(); ++i)
            for (int ch = 0; ch < w.channels; ++ch) {
                const double v = (ch == 0 ? 0.5 : 0.25) * std::sin(kTwoPi * tones.frequencies[ch] * i / c.rate);
                const double expected = std::llround((scale - 1.0) * v) / scale;
                worst = std::max(worst, std::abs(w.samples[i * w.channels + ch] - expected));
            }
        // Exact, but for float's own rounding of 32-bit samples.
        EXPECT_LT(worst, std::max(0.01 / scale, 1.0e-7)) << "not the samples given";
    }
}

// A pass of whole cycles joins the next with no gap and no step the tone does
// not make, the lossy codecs' own error at the stream's edges included: what
// the seamless-pass tests rely on, measured here without OpenAL.
TEST(HarnessFixtures, LoopedStreamFormatsJoinWithoutAStep)
{
    REQUIRE_REFERENCE_TOOLS();
    const struct {
        const char* what;
        Coded format;
        int rate;
    } cases[] = {{"FLAC", Coded::Flac, 44100},
                 {"Ogg FLAC", Coded::OggFlac, 44100},
                 {"Opus", Coded::Opus, 48000},
                 {"MP3", Coded::Mp3, 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vskit::ToneSpec tones;
        tones.rate = c.rate;
        tones.seconds = 0.25;  // 110 cycles of 440 Hz
        const vskit::WaveFile once = encodeAndDecode(c.format, tones);
        ASSERT_TRUE(once.ok()) << once.error;
        ASSERT_EQ(static_cast<long>(once.frames()), std::lround(tones.seconds * c.rate));
        vskit::WaveFile looped = once;
        looped.samples.insert(looped.samples.end(), once.samples.begin(), once.samples.end());
        const double seam = tones.seconds;
        const double toneStep = vskit::largestStep(looped, 0.004, seam - 0.004, 0);
        const double seamStep = vskit::largestStep(looped, seam - 0.002, seam + 0.002, 0);
        const double silence = vskit::longestSilence(looped, 0.001, 2 * seam - 0.001, 0, 1.0e-3);
        std::printf("[ measured ] %s: seam step %.5f against the tone's %.5f (%.3fx), longest silence %.6f s\n", c.what,
                    seamStep, toneStep, seamStep / toneStep, silence);
        EXPECT_LT(silence, 0.00025);
        EXPECT_LT(seamStep, toneStep * 1.15 + 0.002);
    }
}
