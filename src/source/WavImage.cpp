// RIFF WAVE parsing and sample conversion; see WavImage.h.
#include "source/WavImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace VeltoFX {
namespace VeltoSound {

namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The GUID of a standard extensible subformat is the format tag followed by
// these bytes (00000000-0000-0010-8000-00aa00389b71 without its first two).
constexpr unsigned char kSubformatGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}

// Fills the coding fields from a fmt chunk of length bytes, or the problem.
void readFormat(const unsigned char* fmt, std::size_t length, WavImage& wav)
{
    if (length < 16) {
        wav.problem = WavProblem::NoFormat;
        return;
    }
    wav.formatTag = le16(fmt);
    wav.channels = le16(fmt + 2);
    wav.rate = le32(fmt + 4);
    wav.bitsPerSample = le16(fmt + 14);
    if (wav.formatTag == kFormatExtensible) {
        wav.extensible = true;
        if (length < 40) {
            wav.problem = WavProblem::NoFormat;
            return;
        }
        // The valid bits (offset 18) only say how many of the container's
        // bits carry sound; samples sit in its top bits, so the container's
        // size is all that decoding needs.
        wav.formatTag = std::memcmp(fmt + 26, kSubformatGuidTail, sizeof kSubformatGuidTail) == 0 ? le16(fmt + 24) : 0;
    }
    if (wav.formatTag != kFormatPcm && wav.formatTag != kFormatFloat)
        wav.problem = WavProblem::NotPcm;
    else if (wav.channels == 0)
        wav.problem = WavProblem::ZeroChannels;
    else if (wav.channels > 2)
        wav.problem = WavProblem::TooManyChannels;
    else if (wav.rate == 0)
        wav.problem = WavProblem::RateZero;
    else if (wav.rate > kMaxWavRate)
        wav.problem = WavProblem::RateTooHigh;
    else if (wav.formatTag == kFormatFloat ? wav.bitsPerSample != 32 : (wav.bitsPerSample == 0 || wav.bitsPerSample > 32))
        wav.problem = WavProblem::BadSampleSize;
    else
        wav.problem = WavProblem::None;
    if (!wav.ok())
        return;
    wav.bytesPerSample = (wav.bitsPerSample + 7) / 8;
    if (wav.formatTag == kFormatFloat)
        wav.sampleFormat = WavSampleFormat::Float32;
    else
        wav.sampleFormat = wav.bytesPerSample == 1   ? WavSampleFormat::UInt8
                           : wav.bytesPerSample == 2 ? WavSampleFormat::Int16
                           : wav.bytesPerSample == 3 ? WavSampleFormat::Int24
                                                     : WavSampleFormat::Int32;
}

// An integer sample as a signed 32-bit value, full scale at 2^31.
std::int32_t integerSample(const unsigned char* p, WavSampleFormat format)
{
    std::uint32_t v = 0;
    switch (format) {
    case WavSampleFormat::UInt8: v = static_cast<std::uint32_t>(p[0] ^ 0x80) << 24; break;
    case WavSampleFormat::Int16: v = static_cast<std::uint32_t>(le16(p)) << 16; break;
    case WavSampleFormat::Int24: v = (static_cast<std::uint32_t>(le16(p)) << 8) | (static_cast<std::uint32_t>(p[2]) << 24); break;
    case WavSampleFormat::Int32:
    case WavSampleFormat::Float32: v = le32(p); break;
    }
    return static_cast<std::int32_t>(v);
}

// A float sample made safe to mix: finite and within full scale.
float floatSample(const unsigned char* p)
{
    const std::uint32_t bits = le32(p);
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
}

// The first loop of a smpl chunk of length bytes: 36 bytes of header (the
// loop count at 28), then 24 bytes per loop (start at 8, end at 12). Only the
// first smpl chunk counts.
void readSampleLoop(const unsigned char* smpl, std::size_t length, WavImage& wav)
{
    if (wav.hasSampleLoop || length < 36 + 24 || le32(smpl + 28) == 0)
        return;
    wav.hasSampleLoop = true;
    wav.sampleLoopStart = le32(smpl + 36 + 8);
    wav.sampleLoopLast = le32(smpl + 36 + 12);
}

const char* codingName(std::uint16_t tag)
{
    switch (tag) {
    case 0x0002: return "Microsoft ADPCM";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG audio";
    case 0x0055: return "MPEG layer 3";
    default: return "an unknown coding";
    }
}

} // namespace

WavImage parseWavImage(const void* image, std::size_t size)
{
    WavImage wav;
    const unsigned char* p = static_cast<const unsigned char*>(image);
    if (p == nullptr || size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return wav;
    // The RIFF size is never read: writers that stream leave it at a
    // placeholder. Chunks are walked up to the data chunk, and past it only
    // when its size is exact, to find a smpl chunk behind it; nothing after
    // the data changes what plays.
    const unsigned char* fmt = nullptr;
    std::size_t fmtLength = 0;
    bool haveData = false;
    std::size_t pos = 12;
    while (size - pos >= 8) {
        const unsigned char* id = p + pos;
        const std::uint32_t length = le32(p + pos + 4);
        pos += 8;
        const std::size_t left = size - pos;
        if (!haveData && std::memcmp(id, "data", 4) == 0) {
            if (fmt == nullptr) {
                wav.problem = WavProblem::NoFormat;
                return wav;
            }
            readFormat(fmt, fmtLength, wav);
            if (!wav.ok())
                return wav;
            const bool toTheEnd = length == 0 || length == 0xFFFFFFFFu || length > left;
            const std::size_t bytes = toTheEnd ? left : length;
            wav.samples = p + pos;
            wav.frames = bytes / static_cast<std::size_t>(wav.frameBytes());
            if (wav.frames == 0) {
                wav.problem = WavProblem::NoFrames;
                return wav;
            }
            if (toTheEnd)
                return wav;
            haveData = true;
        } else if (length > left) {
            // Nothing after a chunk that runs past the end can be found.
            if (haveData)
                return wav;
            wav.problem = std::memcmp(id, "fmt ", 4) == 0 || fmt == nullptr ? WavProblem::NoFormat : WavProblem::NoData;
            return wav;
        } else if (!haveData && std::memcmp(id, "fmt ", 4) == 0) {
            fmt = p + pos;
            fmtLength = length;
        } else if (std::memcmp(id, "smpl", 4) == 0) {
            readSampleLoop(p + pos, length, wav);
        }
        pos += length;
        if ((length & 1) != 0 && pos < size)
            ++pos; // chunks are padded to even lengths
    }
    if (!haveData)
        wav.problem = WavProblem::NoData;
    return wav;
}

std::string describeWavProblem(const WavImage& wav)
{
    char text[128] = "";
    switch (wav.problem) {
    case WavProblem::None: break;
    case WavProblem::NotRiffWave: return "not a RIFF WAVE file";
    case WavProblem::NoFormat: return "no whole fmt chunk before the data";
    case WavProblem::NoData: return "no data chunk";
    case WavProblem::NoFrames: return "no whole sample frame in the data chunk";
    case WavProblem::NotPcm:
        if (wav.extensible && wav.formatTag == 0)
            return "WAVE_FORMAT_EXTENSIBLE of an unknown subformat, not PCM or float";
        std::snprintf(text, sizeof text, "%s%s (%s 0x%04x), not PCM or float", wav.extensible ? "WAVE_FORMAT_EXTENSIBLE of " : "",
                      codingName(wav.formatTag), wav.extensible ? "subformat" : "format", wav.formatTag);
        break;
    case WavProblem::ZeroChannels: return "zero channels";
    case WavProblem::TooManyChannels:
        std::snprintf(text, sizeof text, "%d channels (only mono and stereo load)", wav.channels);
        break;
    case WavProblem::RateZero: return "rate 0";
    case WavProblem::RateTooHigh:
        std::snprintf(text, sizeof text, "rate %lu Hz (at most %lu)", static_cast<unsigned long>(wav.rate),
                      static_cast<unsigned long>(kMaxWavRate));
        break;
    case WavProblem::BadSampleSize:
        std::snprintf(text, sizeof text, "%s of %d bits per sample", wav.formatTag == kFormatFloat ? "float" : "PCM",
                      wav.bitsPerSample);
        break;
    }
    return text;
}

void convertWavSamples(const WavImage& wav, std::int16_t* out)
{
    const std::size_t count = wav.frames * static_cast<std::size_t>(wav.channels);
    const unsigned char* p = wav.samples;
    for (std::size_t i = 0; i < count; ++i, p += wav.bytesPerSample) {
        if (wav.sampleFormat == WavSampleFormat::Float32)
            out[i] = static_cast<std::int16_t>(std::lrint(floatSample(p) * 32767.0f));
        else
            out[i] = static_cast<std::int16_t>(integerSample(p, wav.sampleFormat) >> 16);
    }
}

void convertWavSamples(const WavImage& wav, float* out)
{
    const std::size_t count = wav.frames * static_cast<std::size_t>(wav.channels);
    const unsigned char* p = wav.samples;
    for (std::size_t i = 0; i < count; ++i, p += wav.bytesPerSample) {
        if (wav.sampleFormat == WavSampleFormat::Float32)
            out[i] = floatSample(p);
        else
            out[i] = static_cast<float>(integerSample(p, wav.sampleFormat)) * (1.0f / 2147483648.0f);
    }
}

} // namespace VeltoSound
} // namespace VeltoFX
