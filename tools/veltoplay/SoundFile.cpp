// Header checks and durations of WAV and Ogg Vorbis files, without decoding.
// WAV headers are read by the library's own parser, so that what it refuses
// is refused here first, with the reason.
#include "SoundFile.h"

#include "source/WavImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace veltoplay {

namespace {

using VeltoFX::VeltoSound::WavImage;
using VeltoFX::VeltoSound::describeWavProblem;
using VeltoFX::VeltoSound::parseWavImage;

uint64_t le(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The library's own parse of the image, through a read-only mapping so that
// the samples are never read: what would load, and how long it lasts.
std::string inspectWav(int fd, uint64_t fileSize, double& seconds)
{
    if (fileSize == 0)
        return "an empty file";
    void* map = mmap(nullptr, static_cast<std::size_t>(fileSize), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return std::string("cannot be read: ") + std::strerror(errno);
    const WavImage wav = parseWavImage(map, static_cast<std::size_t>(fileSize));
    munmap(map, static_cast<std::size_t>(fileSize));
    if (!wav.ok())
        return "a WAV file with " + describeWavProblem(wav);
    // The library takes sizes as signed 32-bit numbers.
    if (fileSize > INT_MAX)
        return "a WAV file of 2 GiB or more";
    seconds = static_cast<double>(wav.frames) / wav.rate;
    return "";
}

// The granule position of the last page over the sample rate of the first.
double oggSeconds(std::ifstream& in, uint64_t fileSize, uint32_t rate)
{
    if (rate == 0)
        return 0.0;
    const uint64_t tail = std::min<uint64_t>(fileSize, 65536 + 27);
    std::vector<unsigned char> block(static_cast<std::size_t>(tail));
    in.clear();
    in.seekg(static_cast<std::streamoff>(fileSize - tail));
    if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(tail)))
        return 0.0;
    if (block.size() < 27)
        return 0.0;
    for (std::size_t i = block.size() - 27 + 1; i-- > 0;) {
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
bool oggHoldsNoAudio(std::ifstream& in, uint64_t fileSize)
{
    uint64_t pos = 0;
    unsigned char head[27 + 255];
    for (;;) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(pos));
        if (pos + 27 > fileSize || !in.read(reinterpret_cast<char*>(head), 27) || std::memcmp(head, "OggS", 4) != 0)
            return true;
        const unsigned segments = head[26];
        if (!in.read(reinterpret_cast<char*>(head + 27), segments))
            return true;
        uint64_t body = 0;
        for (unsigned i = 0; i < segments; ++i)
            body += head[27 + i];
        const uint64_t end = pos + 27 + segments + body;
        if (end > fileSize)
            return true; // a page cut short is never decoded
        const uint64_t granule = le(head + 6, 8);
        if (granule != 0 && granule != UINT64_MAX)
            return false;
        pos = end;
    }
}

} // namespace

std::string inspectSoundFile(const std::string& path, SoundFileInfo& info)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "cannot play " + path + ": it is a directory";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot open " + path + ": " + std::strerror(errno);
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

    unsigned char head[512] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    in.clear();

    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        info.kind = SoundKind::Wav;
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return "cannot open " + path + ": " + std::strerror(errno);
        const std::string problem = inspectWav(fd, fileSize, info.seconds);
        close(fd);
        return problem.empty() ? "" : "cannot play " + path + ": " + problem;
    }
    if (got >= 27 && std::memcmp(head, "OggS", 4) == 0) {
        // The first packet of the first page: 0x01 "vorbis", version, channels, rate.
        const std::size_t payload = 27 + head[26];
        if (payload + 16 <= got && std::memcmp(head + payload, "\x01vorbis", 7) == 0) {
            info.kind = SoundKind::OggVorbis;
            info.seconds = oggSeconds(in, fileSize, static_cast<uint32_t>(le(head + payload + 12, 4)));
            info.empty = oggHoldsNoAudio(in, fileSize);
            return "";
        }
        return "cannot play " + path + ": an Ogg file, but not Ogg Vorbis";
    }
    return "cannot play " + path + ": neither a WAV (RIFF WAVE) nor an Ogg Vorbis file";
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

const char* kindExtension(SoundKind kind)
{
    return kind == SoundKind::Wav ? ".wav" : ".ogg";
}

} // namespace veltoplay
