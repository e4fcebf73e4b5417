// Which decoder takes a stream: the table of formats, asked by the first
// bytes of the content, never its name; and the names that make a stream.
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
    // The length test comes first, so a short read never compares bytes beyond size.
    return size >= at + n && std::memcmp(data + at, text, n) == 0;
}

// Where an Ogg stream's first packet starts in the head: the first page's
// body, behind its 27-byte header and its segment table. 0 when the head is
// not an Ogg page or is cut before the body.
std::size_t oggFirstPacket(const DataStart& start)
{
    if (start.size < 27 || !startsWith(start.head, start.size, 0, "OggS"))
        return 0;
    return 27u + start.head[26];
}

// Ogg is not looked for behind ID3v2 tags: what lies there goes to MP3.
bool oggFirstPacketIs(const DataStart& start, const char* magic)
{
    const std::size_t packet = oggFirstPacket(start);
    return start.offset == 0 && packet > 0 && startsWith(start.head, start.size, packet, magic);
}

bool isOggVorbis(const DataStart& start)
{
    return oggFirstPacketIs(start, "\x01vorbis");
}

bool isOpus(const DataStart& start)
{
    return oggFirstPacketIs(start, "OpusHead");
}

bool isOggFlac(const DataStart& start)
{
    return oggFirstPacketIs(start, "\x7f" "FLAC");
}

// Native FLAC, at the start or behind ID3v2 tags.
bool isFlac(const DataStart& start)
{
    return startsWith(start.head, start.size, 0, "fLaC");
}

// An MPEG audio frame header (11 sync bits, a layer that is not 0) or an
// ID3v2 tag at the start; and whatever else lies behind ID3v2 tags, or behind
// tags a pipe cannot look past: libmpg123 reads through tags itself, and
// refuses what it finds no frame in.
bool isMp3(const DataStart& start)
{
    if (start.offset > 0 || !start.reachable)
        return true;
    const unsigned char* d = start.head;
    const std::size_t n = start.size;
    return startsWith(d, n, 0, "ID3") || (n >= 2 && d[0] == 0xFF && (d[1] & 0xE0) == 0xE0 && (d[1] & 0x06) != 0);
}

// Tried in this order; MP3 last, since it takes whatever lies behind tags.
// ".oga" is the registered extension of Ogg audio (sound themes use it, for
// Vorbis and for FLAC inside Ogg).
const DecoderEntry kEntries[] = {
    {"Ogg Vorbis", isOggVorbis, openVorbisDecoder, {".ogg", ".oga"}},
    {"Opus", isOpus, openOpusDecoder, {".opus"}},
    {"Ogg FLAC", isOggFlac, openFlacDecoder, {".oga"}},
    {"FLAC", isFlac, openFlacDecoder, {".flac"}},
    {"MP3", isMp3, openMp3Decoder, {".mp3"}},
};

// Why no entry takes the content: what it is, when that can be told.
std::string whatNoDecoderTakes(const DataStart& start)
{
    const unsigned char* d = start.head;
    const std::size_t n = start.size;
    if (startsWith(d, n, 0, "OggS")) {
        const std::size_t packet = oggFirstPacket(start);
        if (packet == 0)
            return "an Ogg stream cut in its first page";
        if (startsWith(d, n, packet, "Speex   "))
            return "an Ogg stream of Speex, not Vorbis, Opus or FLAC";
        if (startsWith(d, n, packet, "\x80theora"))
            return "an Ogg stream of Theora, not Vorbis, Opus or FLAC";
        return "an Ogg stream of a codec that is not Vorbis, Opus or FLAC";
    }
    if (startsWith(d, n, 0, "RIFF") && startsWith(d, n, 8, "WAVE"))
        return "a RIFF WAVE file, not a stream (name it .wav)";
    return "not Ogg Vorbis, Opus, FLAC or MP3";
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

DecoderTable decoderTable()
{
    return DecoderTable{kEntries, sizeof kEntries / sizeof kEntries[0]};
}

bool nameMakesStream(const char* lowerName)
{
    if (lowerName == nullptr)
        return false;
    for (const DecoderEntry& entry : decoderTable())
        for (const char* extension : entry.extensions)
            if (extension != nullptr && std::strstr(lowerName, extension) != nullptr)
                return true;
    return false;
}

std::unique_ptr<Decoder> openDecoder(InputReader& reader, std::string& why)
{
    DataStart start;
    if (!readDataStart(reader, start, why))
        return nullptr;
    if (start.size == 0) {
        why = "empty";
        return nullptr;
    }
    for (const DecoderEntry& entry : decoderTable())
        if (entry.sniff(start))
            return entry.open(reader, why);
    why = whatNoDecoderTakes(start);
    return nullptr;
}

} // namespace VeltoSound
} // namespace VeltoFX
