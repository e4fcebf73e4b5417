// Decoder: one stream format behind one face, as the stream source needs it.
// No OpenAL and no lock here: a decoder is used by one thread at a time (the
// decoding thread, or a host thread that claimed the stream), and it can be
// tested offline against its format's reference decoder.
//
// What every decoder promises:
//   - decode() delivers interleaved frames in OpenAL's (and WAV's) channel
//     order: FL FR FC LFE BL BR SL SR for the layouts that have them (mono;
//     stereo; 3.0 FL FR FC; quad FL FR BL BR; 5.0 FL FR FC BL BR; 5.1; 6.1
//     FL FR FC LFE BC SL SR; 7.1). A format stored in another order (Vorbis,
//     Opus) reorders before it returns.
//   - One call never returns frames of two layouts: at a change (a chained
//     Ogg link of another channel count or rate) it returns the frames before
//     the change, and the next call those after it, with their layout.
//   - Nothing it does reaches the reader but through InputReader, which never
//     throws and reports a reader that cannot seek; a decoder never closes
//     the reader (the stream source does, once).
//   - Bad or cut data: decode() returns what could be decoded, then 0; never
//     a crash, never a loop that does not end.
// The decoders' conformance suite holds every entry of the table to these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace VeltoFX {
namespace VeltoSound {

class InputReader;

enum class SampleType { Int16, Float32 };

// The shape of the frames one decode() call delivered.
struct AudioLayout {
    int channels = 0;  // 1 to 8 for every format that carries a defined order
    int rate = 0;      // frames per second
    SampleType sample = SampleType::Int16;

    int frameBytes() const { return channels * (sample == SampleType::Float32 ? 4 : 2); }
    bool operator==(const AudioLayout& o) const
    {
        return channels == o.channels && rate == o.rate && sample == o.sample;
    }
    bool operator!=(const AudioLayout& o) const { return !(*this == o); }
};

class Decoder {
public:
    virtual ~Decoder() = default;

    // What the content is, for messages: "Ogg Vorbis", "Opus", "FLAC",
    // "Ogg FLAC", "MP3".
    virtual const char* formatName() const = 0;

    // The layout of the first frames of the stream (as opened, or after a
    // seek to the start): what the source plans its buffers for.
    virtual AudioLayout firstLayout() const = 0;
    // The most channels any part of the stream has, as far as known at open
    // (every link of a chained stream that can seek).
    virtual int maxChannels() const { return firstLayout().channels; }

    // Decodes up to capacityBytes of whole frames into dst (16-bit samples
    // in host order, or float samples within -1..1 for Float32) and says in
    // layout what they are. Returns the number of frames; 0 at the end of the
    // data or after an error that cannot be read past. capacityBytes is at
    // least 8 channels of float (32 bytes).
    virtual long decode(void* dst, std::size_t capacityBytes, AudioLayout& layout) = 0;

    // True when the reader can seek, so that the calls below can work.
    virtual bool seekable() const = 0;
    // Sample-exact: the next decode() starts at this frame of the whole
    // stream, counted from its start (in a chained stream, each link's frames
    // at that link's own rate). False, position unchanged when
    // the stream cannot seek or has no such frame (one that damage lost
    // included). The frame after the last is the end: Ogg Vorbis lands there,
    // the others refuse it.
    virtual bool seekToFrame(std::int64_t frame) = 0;
    // Seconds from the start; false past the end, before the start, or when
    // the stream cannot seek.
    virtual bool seekToTime(double seconds) = 0;
    // Back to the first frame for the next pass of a seamless run; cheaper
    // than a seek when nothing has been decoded since the last one.
    virtual bool rewind() { return seekToFrame(0); }

    // The number of frames of the whole stream, -1 when unknown (a reader
    // that cannot seek, unless the stream's header states it, as FLAC's
    // does).
    virtual std::int64_t lengthFrames() const = 0;
    // The frame the next decode() returns first, -1 when unknown.
    virtual std::int64_t tellFrame() const = 0;

    // The value of a comment tag of the stream (Vorbis comments: Vorbis,
    // Opus, FLAC), matched without regard to case; empty when absent or the
    // format has none.
    virtual std::string comment(const char* key) const
    {
        (void)key;
        return std::string();
    }
};

// Each format's opener. The reader is positioned at the start of the data.
// Null when the content is not that format or cannot be decoded; why then
// says what is wrong in a few words ("not an Opus stream", "cut in its
// headers"). The decoder keeps a reference to the reader, which outlives it.
std::unique_ptr<Decoder> openVorbisDecoder(InputReader& reader, std::string& why);
std::unique_ptr<Decoder> openOpusDecoder(InputReader& reader, std::string& why);
std::unique_ptr<Decoder> openFlacDecoder(InputReader& reader, std::string& why);  // native and Ogg FLAC
std::unique_ptr<Decoder> openMp3Decoder(InputReader& reader, std::string& why);

// The first bytes of the audio data: behind the ID3v2 tags that some taggers
// put in front of any file (FLAC too), or at the start when there are none.
struct DataStart {
    std::int64_t offset = 0;      // bytes the tags in front take; 0: no tag
    unsigned char head[64] = {};  // the first bytes behind them
    std::size_t size = 0;         // of head
    // False when the reader cannot look past the tags (a pipe, behind more
    // than it can read again): head then holds the start of the first tag.
    bool reachable = true;
};

// Reads the DataStart and returns the reader to the start of the data. False,
// with why, when it cannot return there, or when a tag runs past the end of
// the data or nothing follows the tags.
bool readDataStart(InputReader& reader, DataStart& start, std::string& why);

// One stream format: the decoder that takes it, how its content is told, and
// the names that make a stream of it. A new format is one decoder and one
// entry in the table (DecoderFactory.cpp).
struct DecoderEntry {
    const char* name;  // the decoder's formatName()
    // True when the content is this format's, judged by the first bytes of
    // the data (behind any ID3v2 tags); an Ogg codec's by its first packet.
    bool (*sniff)(const DataStart& start);
    // Opens the decoder, the reader at the start of the data.
    std::unique_ptr<Decoder> (*open)(InputReader& reader, std::string& why);
    // Found anywhere in a lower-case source name, these make it a stream;
    // null ends the list.
    const char* extensions[3];
};

// The entries, in the order the content is tried against them.
struct DecoderTable {
    const DecoderEntry* entries;
    std::size_t count;
    const DecoderEntry* begin() const { return entries; }
    const DecoderEntry* end() const { return entries + count; }
};
DecoderTable decoderTable();

// True when an entry's extension is anywhere in the lower-case name (so
// "track.ogg.wav" streams): the name decides that a source streams, its
// content later which decoder plays it.
bool nameMakesStream(const char* lowerName);

// The content decides: walks the table with the first bytes (behind ID3v2
// tags, which an MP3 may have and a FLAC file may too) and opens the decoder
// of the first entry that takes them. Null when none does; why then names
// what the content is when it can ("a RIFF WAVE file", "an Ogg stream of
// Speex") or why it failed.
std::unique_ptr<Decoder> openDecoder(InputReader& reader, std::string& why);

} // namespace VeltoSound
} // namespace VeltoFX
