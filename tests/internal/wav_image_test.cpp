// Sample conversion of WAV images: deep samples become 16-bit by their top
// bits where OpenAL takes no float, and floats are made safe to mix.
#include "source/WavImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

// Hand-made sample bytes go through both forms of convertWavSamples, one writing 16-bit integers
// and one writing floats, and are compared with values worked out beforehand. The bytes are
// wrapped as a mono 8000 Hz WavImage without parsing any header. The image only points into the
// vector it was given, so that vector must outlive it.
WavImage samplesOf(WavSampleFormat format, int bytes, const std::vector<unsigned char>& data)
{
    WavImage wav;
    wav.problem = WavProblem::None;
    wav.channels = 1;
    wav.rate = 8000;
    wav.sampleFormat = format;
    wav.bytesPerSample = bytes;
    wav.samples = data.data();
    wav.frames = data.size() / static_cast<std::size_t>(bytes);
    return wav;
}

std::vector<unsigned char> floatBytes(const std::vector<float>& values)
{
    std::vector<unsigned char> out(values.size() * 4);
    // Copying raw bytes carries NaN and the infinities over unchanged.
    std::memcpy(out.data(), values.data(), out.size()); // little-endian host, as WAV
    return out;
}

} // namespace

TEST(WavImage, DeepSamplesConvertTo16BitAndToFloat)
{
    struct Case {
        const char* what;
        WavImage wav;
        std::vector<std::int16_t> shorts;
        std::vector<float> floats;
    };
    const std::vector<unsigned char> int24 = {0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x40};
    const std::vector<unsigned char> int32 = {0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff};
    const std::vector<unsigned char> uint8 = {0x00, 0x80, 0xff};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<unsigned char> floats = floatBytes({1.0f, -1.0f, 0.5f, 2.0f, -3.0f, nan, inf, -inf});
    // Integers keep their top 16 bits: 24-bit 8388607 / 256 rounds down to 32767, and 256 gives 1.
    // 8-bit is centred on 128, so 255 gives 127 * 256 = 32512. Floats scale by 32767, so -1.0
    // gives -32767, and 2.0 is clipped to 1.0 first. NaN and both infinities become 0 instead of
    // being clipped.
    const std::vector<Case> cases = {
        {"24-bit", samplesOf(WavSampleFormat::Int24, 3, int24), {32767, -32768, 1, -1, 16384},
         {8388607.0f / 8388608.0f, -1.0f, 256.0f / 8388608.0f, -256.0f / 8388608.0f, 0.5f}},
        {"32-bit", samplesOf(WavSampleFormat::Int32, 4, int32), {32767, -32768, 1, -1},
         {1.0f, -1.0f, 1.0f / 32768.0f, -1.0f / 32768.0f}},
        {"8-bit", samplesOf(WavSampleFormat::UInt8, 1, uint8), {-32768, 0, 32512}, {-1.0f, 0.0f, 127.0f / 128.0f}},
        {"float, clipped and cleaned", samplesOf(WavSampleFormat::Float32, 4, floats),
         {32767, -32767, 16384, 32767, -32767, 0, 0, 0}, {1.0f, -1.0f, 0.5f, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The converter gets only a pointer, so the expected list must have as many entries as the
        // image has samples.
        std::vector<std::int16_t> shorts(c.shorts.size());
        convertWavSamples(c.wav, shorts.data());
        EXPECT_EQ(shorts, c.shorts);
        std::vector<float> asFloat(c.floats.size());
        convertWavSamples(c.wav, asFloat.data());
        // The tolerance lies below one 24-bit step (1 / 8388608, about 1.19e-7), so being off by a
        // single step fails.
        for (std::size_t i = 0; i < asFloat.size(); ++i)
            EXPECT_NEAR(asFloat[i], c.floats[i], 1e-7f) << i;
    }
}
