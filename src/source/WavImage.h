// A RIFF WAVE image in memory: where its samples are and how they are coded,
// found without trusting any size the image states, and its samples converted
// to what OpenAL takes. Pure byte arithmetic, no OpenAL: veltoplay links it
// too (veltosound_readers), to say why a WAV file cannot be played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace VeltoFX {
namespace VeltoSound {

enum class WavSampleFormat {
    UInt8,   // 1 to 8 bits, unsigned
    Int16,   // 9 to 16 bits, signed
    Int24,   // 17 to 24 bits, signed, three bytes
    Int32,   // 25 to 32 bits, signed
    Float32, // IEEE float
};

enum class WavProblem {
    None,
    NotRiffWave,    // no "RIFF....WAVE" header
    NoFormat,       // no whole fmt chunk before the data
    NoData,         // no data chunk
    NoFrames,       // a data chunk without one whole frame inside the image
    NotPcm,         // a coding other than integer PCM or 32-bit float
    ZeroChannels,
    TooManyChannels, // more than two: only mono and stereo load
    RateZero,
    RateTooHigh,     // above kMaxWavRate
    BadSampleSize,   // PCM of 0 or more than 32 bits, float of other than 32
};

constexpr std::uint32_t kMaxWavRate = 1000000;

struct WavImage {
    WavProblem problem = WavProblem::NotRiffWave;
    // The coding of the fmt chunk; for WAVE_FORMAT_EXTENSIBLE, that of its
    // subformat (0 when the subformat is not one of the standard ones).
    std::uint16_t formatTag = 0;
    bool extensible = false;
    int channels = 0;
    std::uint32_t rate = 0;
    int bitsPerSample = 0;  // as the header states it
    WavSampleFormat sampleFormat = WavSampleFormat::Int16;
    int bytesPerSample = 0; // of the container: 1 to 4
    // The whole frames of the data chunk that lie inside the image. A data
    // size that runs past the end (a header never finalised, a file cut
    // short) or is left at 0 or 0xFFFFFFFF is taken as "up to the end".
    const unsigned char* samples = nullptr;
    std::size_t frames = 0;
    // The first loop of a smpl chunk, before or after the data chunk: its
    // first frame and its last (inclusive), as the chunk states them.
    bool hasSampleLoop = false;
    std::uint32_t sampleLoopStart = 0;
    std::uint32_t sampleLoopLast = 0;

    bool ok() const { return problem == WavProblem::None; }
    int frameBytes() const { return channels * bytesPerSample; }
};

// Walks the chunks of size bytes at image; reads nothing outside them.
WavImage parseWavImage(const void* image, std::size_t size);

// What the image is and why it cannot be loaded, e.g. "IMA ADPCM (format
// 0x0011), not PCM" or "no data chunk"; "" for an image that loads.
std::string describeWavProblem(const WavImage& wav);

// Converts every sample of the image to 16-bit or to float in -1..1 (NaN and
// infinities become 0, floats beyond full scale are clipped to it). out must
// hold frames * channels samples.
void convertWavSamples(const WavImage& wav, std::int16_t* out);
void convertWavSamples(const WavImage& wav, float* out);

} // namespace VeltoSound
} // namespace VeltoFX
