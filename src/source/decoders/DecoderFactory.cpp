// Which decoder takes a stream: decided by its first bytes, never its name.
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace VeltoFX {
namespace VeltoSound {

namespace {

bool startsWith(const unsigned char* data, std::size_t size, std::size_t at, const char* text)
{
    const std::size_t n = std::strlen(text);
    return size >= at + n && std::memcmp(data + at, text, n) == 0;
}

// The codec of an Ogg stream's first packet: the first page's body starts at
// 27 + the number of its segments.
const char* oggCodec(const unsigned char* d, std::size_t n)
{
    if (n < 27)
        return "cut";
    const std::size_t body = 27 + d[26];
    if (startsWith(d, n, body, "\x01vorbis"))
        return "vorbis";
    if (startsWith(d, n, body, "OpusHead"))
        return "opus";
    if (startsWith(d, n, body, "\x7f" "FLAC"))
        return "flac";
    if (startsWith(d, n, body, "Speex   "))
        return "Speex";
    if (startsWith(d, n, body, "\x80theora"))
        return "Theora";
    return "unknown";
}

bool looksLikeMp3(const unsigned char* d, std::size_t n)
{
    if (startsWith(d, n, 0, "ID3"))
        return true;
    // An MPEG audio frame header: 11 sync bits, a layer that is not 0.
    return n >= 2 && d[0] == 0xFF && (d[1] & 0xE0) == 0xE0 && (d[1] & 0x06) != 0;
}

// Taggers write one tag, some a second after it; more is damage, and each
// one costs a seek.
constexpr int kMaxTags = 8;

// The bytes an ID3v2 tag takes, header included, or 0 when d holds none: "ID3",
// a version (never 0xFF), flags, and a size in four bytes of seven bits each
// (sync-safe) that counts what follows the 10-byte header; a version 4 tag
// with flag 0x10 ends with a 10-byte footer after that.
std::int64_t id3v2TagBytes(const unsigned char* d, std::size_t n)
{
    if (n < 10 || !startsWith(d, n, 0, "ID3") || d[3] == 0xFF || d[4] == 0xFF || ((d[6] | d[7] | d[8] | d[9]) & 0x80))
        return 0;
    const std::int64_t body = std::int64_t(d[6]) << 21 | std::int64_t(d[7]) << 14 | std::int64_t(d[8]) << 7 | d[9];
    const bool footer = d[3] == 4 && (d[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

enum class Reach { Reached, PastTheEnd, Unreachable };

// Moves the reader to target, forward. A reader that cannot seek reads its way
// there, as far as the InputReader can still replay from the start.
Reach moveTo(InputReader& reader, std::int64_t target, std::size_t thenRead)
{
    if (reader.seek(target, SEEK_SET)) {
        const std::int64_t size = reader.seekable() ? reader.size() : -1;
        return size >= 0 && target > size ? Reach::PastTheEnd : Reach::Reached;
    }
    // Reading on as far as the start can still be read again shows at least
    // whether the data ends before the target.
    const std::int64_t limit = std::min<std::int64_t>(target, InputReader::kHeadBytes - thenRead);
    unsigned char skip[512];
    while (reader.tell() < limit) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(sizeof skip, limit - reader.tell()));
        if (reader.read(skip, want) == 0)
            return reader.failed() ? Reach::Unreachable : Reach::PastTheEnd;
    }
    return reader.tell() == target ? Reach::Reached : Reach::Unreachable;
}

} // namespace

bool readDataStart(InputReader& reader, DataStart& start, std::string& why)
{
    start = DataStart();
    start.size = reader.read(start.head, sizeof start.head);
    bool bad = false;
    for (int tags = 0; tags < kMaxTags; ++tags) {
        const std::int64_t bytes = id3v2TagBytes(start.head, start.size);
        if (bytes == 0)
            break;
        const std::int64_t next = start.offset + bytes;
        const Reach reach = moveTo(reader, next, sizeof start.head);
        if (reach == Reach::Unreachable) {
            // The decoder that reads through tags by itself (MP3's) may
            // still take it; the head is the first tag's again.
            start = DataStart();
            start.reachable = false;
            if (reader.seek(0, SEEK_SET))
                start.size = reader.read(start.head, sizeof start.head);
            break;
        }
        const std::size_t n = reach == Reach::Reached ? reader.read(start.head, sizeof start.head) : 0;
        if (n == 0) {
            why = reach == Reach::PastTheEnd ? "an ID3v2 tag that runs past the end of the data"
                                             : "an ID3v2 tag with no audio after it";
            bad = true;
            break;
        }
        start.offset = next;
        start.size = n;
    }
    if (!reader.seek(0, SEEK_SET)) {
        why = "the reader cannot return to the start of the data";
        return false;
    }
    return !bad;
}

std::unique_ptr<Decoder> openDecoder(InputReader& reader, std::string& why)
{
    DataStart start;
    if (!readDataStart(reader, start, why))
        return nullptr;
    const unsigned char* head = start.head;
    const std::size_t n = start.size;
    if (n == 0) {
        why = "empty";
        return nullptr;
    }
    // Behind ID3v2 tags: FLAC, or (as before) whatever libmpg123 makes of it,
    // which reads through the tags itself.
    if (start.offset > 0 || !start.reachable) {
        if (start.offset > 0 && startsWith(head, n, 0, "fLaC"))
            return openFlacDecoder(reader, why);
        return openMp3Decoder(reader, why);
    }
    if (startsWith(head, n, 0, "OggS")) {
        const char* codec = oggCodec(head, n);
        if (std::strcmp(codec, "vorbis") == 0)
            return openVorbisDecoder(reader, why);
        if (std::strcmp(codec, "opus") == 0)
            return openOpusDecoder(reader, why);
        if (std::strcmp(codec, "flac") == 0)
            return openFlacDecoder(reader, why);
        if (std::strcmp(codec, "cut") == 0)
            why = "an Ogg stream cut in its first page";
        else if (std::strcmp(codec, "unknown") == 0)
            why = "an Ogg stream of a codec that is not Vorbis, Opus or FLAC";
        else
            why = std::string("an Ogg stream of ") + codec + ", not Vorbis, Opus or FLAC";
        return nullptr;
    }
    if (startsWith(head, n, 0, "fLaC"))
        return openFlacDecoder(reader, why);
    if (startsWith(head, n, 0, "RIFF") && startsWith(head, n, 8, "WAVE")) {
        why = "a RIFF WAVE file, not a stream (name it .wav)";
        return nullptr;
    }
    if (looksLikeMp3(head, n))
        return openMp3Decoder(reader, why);
    why = "not Ogg Vorbis, Opus, FLAC or MP3";
    return nullptr;
}

} // namespace VeltoSound
} // namespace VeltoFX
