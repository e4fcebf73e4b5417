// Header checks and durations of WAV and Ogg Vorbis files, and whether they
// hold a sample that is heard. WAV headers are read by the library's own
// parser, so that what it refuses is refused here first, with the reason.
#include "SoundFile.h"

#include "source/WavImage.h"

#include <vorbis/vorbisfile.h>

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

namespace veltoplay {

namespace {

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

// The granule position of the last page over the sample rate of the first.
double oggSeconds(Bytes bytes, uint32_t rate)
{
    if (rate == 0 || bytes.size < 27)
        return 0.0;
    const std::size_t tail = std::min<std::size_t>(bytes.size, 65536 + 27);
    const unsigned char* block = bytes.data + (bytes.size - tail);
    for (std::size_t i = tail - 27 + 1; i-- > 0;) {
        if (std::memcmp(&block[i], "OggS", 4) == 0 && block[i + 4] == 0) {
            const uint64_t granule = le(&block[i + 6], 8);
            if (granule != UINT64_MAX)
                return static_cast<double>(granule) / rate;
        }
    }
    return 0.0;
}

// Walks the pages from the start until one ends an audio packet (a granule
// position above 0). Header pages carry 0, so a stream cut after its headers,
// or followed by bytes that are no page, has none: it holds no sound.
bool oggHoldsNoAudio(Bytes bytes)
{
    uint64_t pos = 0;
    for (;;) {
        if (pos + 27 > bytes.size || std::memcmp(bytes.data + pos, "OggS", 4) != 0)
            return true;
        const unsigned char* head = bytes.data + pos;
        const unsigned segments = head[26];
        if (pos + 27 + segments > bytes.size)
            return true;
        uint64_t body = 0;
        for (unsigned i = 0; i < segments; ++i)
            body += head[27 + i];
        const uint64_t end = pos + 27 + segments + body;
        if (end > bytes.size)
            return true; // a page cut short is never decoded
        const uint64_t granule = le(head + 6, 8);
        if (granule != 0 && granule != UINT64_MAX)
            return false;
        pos = end;
    }
}

struct OggCursor {
    Bytes bytes;
    std::size_t pos = 0;
};

size_t oggRead(void* dst, size_t size, size_t count, void* source)
{
    OggCursor& c = *static_cast<OggCursor*>(source);
    const std::size_t want = size * count;
    const std::size_t n = std::min(want, c.bytes.size - c.pos);
    std::memcpy(dst, c.bytes.data + c.pos, n);
    c.pos += n;
    return size == 0 ? 0 : n / size;
}

int oggSeek(void* source, ogg_int64_t offset, int whence)
{
    OggCursor& c = *static_cast<OggCursor*>(source);
    const ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(c.pos)
                                                                         : static_cast<ogg_int64_t>(c.bytes.size);
    const ogg_int64_t to = base + offset;
    if (to < 0 || to > static_cast<ogg_int64_t>(c.bytes.size))
        return -1;
    c.pos = static_cast<std::size_t>(to);
    return 0;
}

long oggTell(void* source)
{
    return static_cast<long>(static_cast<OggCursor*>(source)->pos);
}

// Decodes until a sample is heard. A stream that does not decode is left to
// the library, which says so when it opens it.
bool oggIsSilent(Bytes bytes)
{
    OggCursor cursor{bytes, 0};
    const ov_callbacks callbacks = {oggRead, oggSeek, nullptr, oggTell};
    OggVorbis_File vf;
    if (ov_open_callbacks(&cursor, &vf, nullptr, 0, callbacks) != 0)
        return false;
    bool silent = true;
    bool decoded = false;
    int section = 0;
    for (;;) {
        float** pcm = nullptr;
        const long frames = ov_read_float(&vf, &pcm, 4096, &section);
        if (frames == OV_HOLE)
            continue;
        if (frames <= 0)
            break;
        decoded = true;
        const vorbis_info* vi = ov_info(&vf, -1);
        for (int ch = 0; silent && vi != nullptr && ch < vi->channels; ++ch)
            for (long i = 0; i < frames; ++i)
                if (std::fabs(pcm[ch][i]) >= kSilence) {
                    silent = false;
                    break;
                }
        if (!silent)
            break;
    }
    ov_clear(&vf);
    return silent && decoded;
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
    if (got >= 27 && std::memcmp(head, "OggS", 4) == 0) {
        // The first packet of the first page: 0x01 "vorbis", version, channels, rate.
        const std::size_t payload = 27 + head[26];
        if (payload + 16 <= got && std::memcmp(head + payload, "\x01vorbis", 7) == 0) {
            info.kind = SoundKind::OggVorbis;
            info.seconds = oggSeconds(bytes, static_cast<uint32_t>(le(head + payload + 12, 4)));
            info.empty = oggHoldsNoAudio(bytes);
            info.silent = !info.empty && oggIsSilent(bytes);
            return "";
        }
        return "cannot play " + path + ": an Ogg file, but not Ogg Vorbis";
    }
    return "cannot play " + path + ": neither a WAV (RIFF WAVE) nor an Ogg Vorbis file";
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

const char* kindName(SoundKind kind)
{
    return kind == SoundKind::Wav ? "WAV" : "Ogg Vorbis";
}

const char* emptyText(SoundKind kind)
{
    return kind == SoundKind::Wav ? "its data chunk holds not one sample frame"
                                  : "an Ogg Vorbis stream with no audio after its headers";
}

const char* silentText()
{
    return "every sample is silent";
}

const char* kindExtension(SoundKind kind)
{
    return kind == SoundKind::Wav ? ".wav" : ".ogg";
}

} // namespace veltoplay
