// Header checks and durations of WAV files and streams, and whether they hold
// a sample that is heard. WAV headers are read by the library's own parser and
// streams by its own decoders, so that what the library refuses is refused
// here first, with the reason.
#include "SoundFile.h"

#include "source/WavImage.h"
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <VeltoSound/VeltoSound.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace veltoplay {

namespace {

using VeltoFX::VeltoSound::AudioLayout;
using VeltoFX::VeltoSound::Decoder;
using VeltoFX::VeltoSound::InputReader;
using VeltoFX::VeltoSound::SampleType;
using VeltoFX::VeltoSound::WavImage;
using VeltoFX::VeltoSound::WavSampleFormat;
using VeltoFX::VeltoSound::describeWavProblem;
using VeltoFX::VeltoSound::parseWavImage;

// The smallest step of 16-bit output: a sound below it everywhere is silence.
constexpr double kSilence = 1.0 / 32768.0;

uint64_t le(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The bytes of a file: a read-only mapping of a regular file, so that the
// samples are read only as far as a check looks, or a pipe's image.
struct Bytes {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

class Mapping {
public:
    ~Mapping()
    {
        if (m_map != nullptr)
            munmap(m_map, m_size);
    }
    // "" or why the file cannot be read.
    std::string map(const std::string& path, std::size_t size)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::strerror(errno);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        const int error = errno;
        close(fd);
        if (map == MAP_FAILED)
            return std::strerror(error);
        m_map = map;
        m_size = size;
        return "";
    }
    Bytes bytes() const { return {static_cast<const unsigned char*>(m_map), m_size}; }

private:
    void* m_map = nullptr;
    std::size_t m_size = 0;
};

// The whole of a pipe, up to what the library takes (sizes are signed 32-bit).
std::string readWholePipe(const std::string& path, std::vector<unsigned char>& image)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot open ") + path + ": " + std::strerror(errno);
    std::string error;
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            break;
        }
        if (got == 0)
            break;
        if (image.size() + static_cast<std::size_t>(got) > static_cast<std::size_t>(INT_MAX)) {
            error = "cannot play " + path + ": more than 2 GiB came through the pipe";
            break;
        }
        image.insert(image.end(), chunk, chunk + got);
    }
    close(fd);
    if (error.empty() && image.empty())
        error = "cannot play " + path + ": nothing came through the pipe";
    if (!error.empty())
        image.clear();
    return error;
}

bool wavSampleHeard(const WavImage& wav, std::size_t i)
{
    const unsigned char* p = wav.samples + i * static_cast<std::size_t>(wav.bytesPerSample);
    switch (wav.sampleFormat) {
    case WavSampleFormat::UInt8: return p[0] != 0x80;
    case WavSampleFormat::Int16: return p[0] != 0 || p[1] != 0;
    // Below 256 (or 65536) the sample is under one 16-bit step.
    case WavSampleFormat::Int24: {
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(le(p, 3)) << 8) >> 8;
        return v >= 256 || v <= -256;
    }
    case WavSampleFormat::Int32: {
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(le(p, 4)));
        return v >= 65536 || v <= -65536;
    }
    case WavSampleFormat::Float32: {
        float f;
        std::memcpy(&f, p, sizeof f);
        return std::fabs(f) >= kSilence; // false for NaN, which the library plays as 0
    }
    }
    return true;
}

bool wavIsSilent(const WavImage& wav)
{
    const std::size_t samples = wav.frames * static_cast<std::size_t>(wav.channels);
    for (std::size_t i = 0; i < samples; ++i)
        if (wavSampleHeard(wav, i))
            return false;
    return true;
}

// The library's own parse of the image: what would load, and how long it lasts.
std::string inspectWav(Bytes bytes, SoundFileInfo& info)
{
    const WavImage wav = parseWavImage(bytes.data, bytes.size);
    if (!wav.ok())
        return "a WAV file with " + describeWavProblem(wav);
    // The library takes sizes as signed 32-bit numbers.
    if (bytes.size > INT_MAX)
        return "a WAV file of 2 GiB or more";
    info.seconds = static_cast<double>(wav.frames) / wav.rate;
    info.silent = wavIsSilent(wav);
    return "";
}

// What each kind is called, the decoder's formatName for a stream, and the
// name extension that makes the library create its kind of source.
struct KindText {
    SoundKind kind;
    const char* name;
    const char* extension;
    const char* empty;
};

constexpr KindText kKinds[] = {
    {SoundKind::Wav, "WAV", ".wav", "its data chunk holds not one sample frame"},
    {SoundKind::OggVorbis, "Ogg Vorbis", ".ogg", "an Ogg Vorbis stream with no audio after its headers"},
    {SoundKind::Opus, "Opus", ".opus", "an Opus stream with no audio after its headers"},
    {SoundKind::Flac, "FLAC", ".flac", "a FLAC stream with no audio after its headers"},
    {SoundKind::OggFlac, "Ogg FLAC", ".flac", "an Ogg FLAC stream with no audio after its headers"},
    {SoundKind::Mp3, "MP3", ".mp3", "an MP3 stream with no audio in it"},
};

const KindText& kindText(SoundKind kind)
{
    for (const KindText& k : kKinds)
        if (k.kind == kind)
            return k;
    return kKinds[0];
}

// The file's bytes as a reader the decoders take; it seeks, so the length of
// every format is known.
class BytesReader final : public xStreamReader {
public:
    explicit BytesReader(Bytes bytes) : m_bytes(bytes) {}
    unsigned int read(void* dst, unsigned int count) override
    {
        const std::size_t n = std::min<std::size_t>(count, m_bytes.size - m_pos);
        std::memcpy(dst, m_bytes.data + m_pos, n);
        m_pos += n;
        return static_cast<unsigned int>(n);
    }
    int seek(int offset, int origin) override
    {
        const long long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<long long>(m_pos)
                                                                           : static_cast<long long>(m_bytes.size);
        const long long to = base + offset;
        if (to < 0 || to > static_cast<long long>(m_bytes.size))
            return -1;
        m_pos = static_cast<std::size_t>(to);
        return 0;
    }
    int tell() override { return m_pos > INT_MAX ? -1 : static_cast<int>(m_pos); }
    int close() override { return 0; }

private:
    Bytes m_bytes;
    std::size_t m_pos = 0;
};

bool heardIn(const void* samples, long frames, const AudioLayout& layout)
{
    const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(layout.channels);
    if (layout.sample == SampleType::Float32) {
        const float* f = static_cast<const float*>(samples);
        for (std::size_t i = 0; i < count; ++i)
            if (std::fabs(f[i]) >= kSilence)
                return true;
        return false;
    }
    const int16_t* v = static_cast<const int16_t*>(samples);
    for (std::size_t i = 0; i < count; ++i)
        if (v[i] != 0)
            return true;
    return false;
}

// The format a stream's first bytes announce, or null.
const char* claimedFormat(Bytes bytes)
{
    const unsigned char* d = bytes.data;
    const std::size_t n = bytes.size;
    const auto at = [&](std::size_t pos, const char* text) {
        const std::size_t len = std::strlen(text);
        return n >= pos + len && std::memcmp(d + pos, text, len) == 0;
    };
    if (at(0, "fLaC"))
        return "FLAC";
    if (at(0, "ID3"))
        return "MP3";
    if (at(0, "OggS") && n > 26) {
        const std::size_t body = 27 + d[26];
        if (at(body, "\x7f" "FLAC"))
            return "Ogg FLAC";
        if (at(body, "OpusHead"))
            return "Opus";
        if (at(body, "\x01vorbis"))
            return "Ogg Vorbis";
    }
    return nullptr;
}

// A decoder's reason may leave out the format ("cut in its headers"): then it
// is said first, as the content announces it.
std::string withClaim(Bytes bytes, const std::string& why)
{
    const char* claim = claimedFormat(bytes);
    if (claim == nullptr)
        return why;
    for (const char* format : {"FLAC", "Opus", "MP3", "Vorbis", "Ogg"})
        if (why.find(format) != std::string::npos)
            return why;
    const bool an = std::strchr("AEIOUM", claim[0]) != nullptr; // "an MP3", "an Opus", "a FLAC"
    return std::string(an ? "an " : "a ") + claim + " file, " + why;
}

// The frames of a seekable stream that decode, when its header promises more
// (a file cut short: FLAC's stream information still counts the whole):
// frames decode up to a point and not after it, which a binary search over
// seeks finds; from there it decodes to the end. The promise when its last
// frame decodes.
std::int64_t decodableFrames(Decoder& decoder, std::int64_t promised)
{
    std::vector<unsigned char> chunk(65536);
    const auto decodesAt = [&](std::int64_t frame) {
        AudioLayout layout;
        return decoder.seekToFrame(frame) && decoder.decode(chunk.data(), 4096, layout) > 0;
    };
    if (!decoder.seekable() || promised <= 0 || decodesAt(promised - 1))
        return promised;
    if (!decodesAt(0))
        return 0;
    std::int64_t decodes = 0, fails = promised - 1;
    while (fails - decodes > 1) {
        const std::int64_t middle = decodes + (fails - decodes) / 2;
        (decodesAt(middle) ? decodes : fails) = middle;
    }
    if (!decoder.seekToFrame(decodes))
        return decodes;
    std::int64_t frames = decodes;
    for (;;) {
        AudioLayout layout;
        const long got = decoder.decode(chunk.data(), chunk.size(), layout);
        if (got <= 0)
            return frames;
        frames += got;
    }
}

// A stream through the decoder the library would pick for it: its kind, its
// length as it plays, and whether it decodes to anything heard (decoding stops
// at the first sample that is). "" or what the content is, when no decoder
// takes it.
std::string inspectStream(Bytes bytes, SoundFileInfo& info)
{
    BytesReader bytesReader(bytes);
    InputReader reader(&bytesReader, static_cast<std::int64_t>(bytes.size));
    std::string why;
    const std::unique_ptr<Decoder> decoder = VeltoFX::VeltoSound::openDecoder(reader, why);
    if (!decoder)
        return withClaim(bytes, why.empty() ? "no decoder takes it" : why);
    bool known = false;
    for (const KindText& k : kKinds)
        if (k.kind != SoundKind::Wav && std::strcmp(k.name, decoder->formatName()) == 0) {
            info.kind = k.kind;
            known = true;
        }
    if (!known)
        return std::string("a stream of ") + decoder->formatName() + ", which this player does not know";
    std::vector<unsigned char> chunk(65536);
    bool decoded = false;
    bool heard = false;
    for (;;) {
        AudioLayout layout;
        const long got = decoder->decode(chunk.data(), chunk.size(), layout);
        if (got <= 0)
            break;
        decoded = true;
        if (heardIn(chunk.data(), got, layout)) {
            heard = true;
            break;
        }
    }
    info.empty = !decoded;
    info.silent = decoded && !heard;
    const AudioLayout first = decoder->firstLayout();
    const std::int64_t promised = decoder->lengthFrames();
    if (promised > 0 && first.rate > 0 && decoded) {
        const std::int64_t frames = decodableFrames(*decoder, promised);
        info.seconds = static_cast<double>(frames) / first.rate;
        if (frames < promised)
            info.promisedSeconds = static_cast<double>(promised) / first.rate;
    }
    return "";
}

std::string inspectBytes(const std::string& path, Bytes bytes, SoundFileInfo& info)
{
    const unsigned char* head = bytes.data;
    const std::size_t got = std::min<std::size_t>(bytes.size, 512);
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        info.kind = SoundKind::Wav;
        const std::string problem = inspectWav(bytes, info);
        return problem.empty() ? "" : "cannot play " + path + ": " + problem;
    }
    const std::string problem = inspectStream(bytes, info);
    return problem.empty() ? "" : "cannot play " + path + ": " + problem;
}

} // namespace

std::string inspectSoundFile(const std::string& path, SoundFileInfo& info, bool readPipe)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "cannot play " + path + ": it is a directory";
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        if (!readPipe) {
            info.pipe = true;
            return "";
        }
        const std::string error = readWholePipe(path, info.image);
        if (!error.empty())
            return error;
        return inspectBytes(path, {info.image.data(), info.image.size()}, info);
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const bool terminal = fd >= 0 && isatty(fd) == 1;
        if (fd >= 0)
            close(fd);
        return "cannot play " + path + (terminal ? ": it is a terminal; give a file, or pipe one in"
                                                 : ": it is a device, not a file or a pipe");
    }
    if (access(path.c_str(), R_OK) != 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    if (st.st_size == 0)
        return "cannot play " + path + ": an empty file";
    Mapping mapping;
    const std::string error = mapping.map(path, static_cast<std::size_t>(st.st_size));
    if (!error.empty())
        return "cannot open " + path + ": " + error;
    return inspectBytes(path, mapping.bytes(), info);
}

std::string openFailure(const std::string& path, const SoundFileInfo& info)
{
    const std::string decode = std::string("the library could not decode it as ") + kindName(info.kind);
    if (info.inMemory())
        return decode;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    close(fd);
    return decode;
}

bool isStream(SoundKind kind)
{
    return kind != SoundKind::Wav;
}

const char* kindName(SoundKind kind)
{
    return kindText(kind).name;
}

const char* emptyText(SoundKind kind)
{
    return kindText(kind).empty;
}

const char* silentText()
{
    return "every sample is silent";
}

const char* kindExtension(SoundKind kind)
{
    return kindText(kind).extension;
}

} // namespace veltoplay
