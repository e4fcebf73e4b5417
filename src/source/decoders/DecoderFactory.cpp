// Which decoder takes a stream: decided by its first bytes, never its name.
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <cstdio>
#include <cstring>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// Reads the first bytes of a stream, rewinds the reader, and hands it to the opener whose
// signature matches. An Ogg stream needs a second look, at the codec name in its first packet.
// Openers get the reader back at byte 0 and set why themselves when they fail; for content no
// opener takes, why is set here and the result is null.
constexpr std::size_t kSniffBytes = 64;

bool startsWith(const unsigned char* data, std::size_t size, std::size_t at, const char* text)
{
    const std::size_t n = std::strlen(text);
    // The length test comes first, so a short read never compares bytes beyond size.
    return size >= at + n && std::memcmp(data + at, text, n) == 0;
}

// The codec of an Ogg stream's first packet: the first page's body starts at
// 27 + the number of its segments.
const char* oggCodec(const unsigned char* d, std::size_t n)
{
    if (n < 27)
        return "cut";
    // One segment gives 28, so "OpusHead" needs 36 bytes; a count of 40 gives 67, beyond the 64
    // read, and ends as "unknown".
    const std::size_t body = 27 + d[26];
    if (startsWith(d, n, body, "\x01vorbis"))
        return "vorbis";
    if (startsWith(d, n, body, "OpusHead"))
        return "opus";
    // The literal is split because F is a hex digit and would be absorbed into the \x7f escape.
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

} // namespace

std::unique_ptr<Decoder> openDecoder(InputReader& reader, std::string& why)
{
    unsigned char head[kSniffBytes] = {};
    const std::size_t n = reader.read(head, sizeof head);
    if (!reader.seek(0, SEEK_SET)) {
        why = "the reader cannot return to the start of the data";
        return nullptr;
    }
    if (n == 0) {
        why = "empty";
        return nullptr;
    }
    if (startsWith(head, n, 0, "OggS")) {
        const char* codec = oggCodec(head, n);
        if (std::strcmp(codec, "vorbis") == 0)
            return openVorbisDecoder(reader, why);
        if (std::strcmp(codec, "opus") == 0)
            return openOpusDecoder(reader, why);
        if (std::strcmp(codec, "flac") == 0)
            return openFlacDecoder(reader, why);
        // "cut" and "unknown" are markers, not codec names; whatever remains is printed as a name.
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
    // Comes last because a frame header is the weakest signature: FF FB passes (FB & 06 is 2), FF
    // F1 does not (layer 0).
    if (looksLikeMp3(head, n))
        return openMp3Decoder(reader, why);
    why = "not Ogg Vorbis, Opus, FLAC or MP3";
    return nullptr;
}

} // namespace VeltoSound
} // namespace VeltoFX
