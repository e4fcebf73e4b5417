// Header checks and durations of WAV and Ogg Vorbis files, without decoding.
#include "SoundFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace veltoplay {

namespace {

uint64_t le(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Sum of the data chunk's bytes over the format's bytes per second. empty
// tells a data chunk with less than one frame.
double wavSeconds(std::ifstream& in, uint64_t fileSize, bool& empty)
{
    uint32_t byteRate = 0;
    uint64_t frameBytes = 1;
    uint64_t dataBytes = 0;
    uint64_t pos = 12;
    unsigned char head[8];
    while (pos + 8 <= fileSize) {
        in.seekg(static_cast<std::streamoff>(pos));
        if (!in.read(reinterpret_cast<char*>(head), 8))
            break;
        const uint64_t size = le(head + 4, 4);
        if (std::memcmp(head, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (!in.read(reinterpret_cast<char*>(fmt), 16))
                break;
            byteRate = static_cast<uint32_t>(le(fmt + 8, 4));
            frameBytes = std::max<uint64_t>(1, le(fmt + 12, 2));
        } else if (std::memcmp(head, "data", 4) == 0) {
            // A header that was never finalised promises more than there is.
            dataBytes = std::min(size, fileSize - (pos + 8));
            // A size of 0 with frames after it may be a writer's placeholder.
            empty = dataBytes < frameBytes && (size != 0 || fileSize - (pos + 8) < frameBytes);
            break;
        }
        pos += 8 + size + (size & 1);
    }
    return byteRate > 0 ? static_cast<double>(dataBytes) / byteRate : 0.0;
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
        info.seconds = wavSeconds(in, fileSize, info.empty);
        return "";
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
