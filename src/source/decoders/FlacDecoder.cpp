// FLAC streams, native ("fLaC") and inside Ogg, decoded with libFLAC.
//
// libFLAC hands over one whole frame per call (up to 65535 samples per
// channel), as one 32-bit array per channel. A frame that fits in what the
// caller asked for is converted straight into its chunk; one that does not is
// kept here and handed out over the next calls. FLAC stores its channels in
// the order the decoder face promises (FL FR FC LFE BL BR SL SR, 6.1 with BC),
// so nothing is reordered.
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

namespace {

struct FlacDecoderDeleter {
    void operator()(FLAC__StreamDecoder* d) const
    {
        if (d != nullptr) {
            FLAC__stream_decoder_finish(d);
            FLAC__stream_decoder_delete(d);
        }
    }
};

bool sameKey(const std::string& entry, const char* key, std::size_t keyLength)
{
    if (entry.size() <= keyLength || entry[keyLength] != '=')
        return false;
    for (std::size_t i = 0; i < keyLength; ++i) {
        const unsigned char a = static_cast<unsigned char>(entry[i]);
        const unsigned char b = static_cast<unsigned char>(key[i]);
        if ((a >= 'a' && a <= 'z' ? a - 32 : a) != (b >= 'a' && b <= 'z' ? b - 32 : b))
            return false;
    }
    return true;
}

class FlacDecoder final : public Decoder {
public:
    // base: where the stream starts in the data, behind ID3v2 tags.
    FlacDecoder(InputReader& reader, bool ogg, std::int64_t base) : m_reader(reader), m_ogg(ogg), m_base(base) {}

    bool open(std::string& why);

    const char* formatName() const override { return m_ogg ? "Ogg FLAC" : "FLAC"; }
    AudioLayout firstLayout() const override { return m_first; }
    long decode(void* dst, std::size_t capacityBytes, AudioLayout& layout) override;
    bool seekable() const override { return m_seekable; }
    bool seekToFrame(std::int64_t frame) override;
    bool seekToTime(double seconds) override;
    bool rewind() override;
    std::int64_t lengthFrames() const override { return m_totalFrames; }
    std::int64_t tellFrame() const override { return m_next; }
    std::string comment(const char* key) const override;

private:
    static FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                void* self);
    static FLAC__StreamDecoderSeekStatus onSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self);
    static FLAC__StreamDecoderTellStatus onTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self);
    static FLAC__StreamDecoderLengthStatus onLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* self);
    static FLAC__bool onEof(const FLAC__StreamDecoder*, void* self);
    static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self);
    static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self);
    static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self);

    FLAC__StreamDecoderWriteStatus write(const FLAC__Frame& frame, const FLAC__int32* const buffer[]);
    // Decodes the next frame, into the caller's chunk when it fits there, else
    // into m_pending. False at the end of what can be decoded.
    bool decodeNextFrame();
    std::size_t takePending(unsigned char* dst, std::size_t frames);
    bool seekDecoder(std::int64_t frame);
    bool ended() const;

    InputReader& m_reader;
    const bool m_ogg;
    // libFLAC sees the data from here on, as if the tags in front were not
    // there: it would skip a plain tag itself, but not a tag's footer.
    const std::int64_t m_base;
    std::unique_ptr<FLAC__StreamDecoder, FlacDecoderDeleter> m_flac;

    // What the stream information block says.
    bool m_haveInfo = false;
    AudioLayout m_first;
    std::int64_t m_totalFrames = -1;
    std::vector<std::string> m_comments;  // "KEY=value"
    bool m_seekable = false;
    bool m_readerAtEnd = false;  // a read came back empty (a pipe's only end sign)

    // Where decoding stands.
    std::int64_t m_next = 0;     // the frame the next decode() returns first
    bool m_atSeekPoint = true;   // nothing returned since the open or the last seek to m_next
    bool m_finished = false;     // the stream cannot be decoded further

    // The caller's chunk while decode() runs: where a frame that fits goes.
    unsigned char* m_out = nullptr;
    std::size_t m_outRoom = 0;
    bool m_outHasFrames = false;  // what is in the chunk fixes its layout
    AudioLayout m_outLayout;
    std::size_t m_wroteDirect = 0;  // frames the last write put into the chunk

    // A frame that did not fit, converted, waiting to be handed out.
    std::vector<unsigned char> m_pending;
    AudioLayout m_pendingLayout;
    std::size_t m_pendingFrames = 0;
    std::size_t m_pendingUsed = 0;
};

// --- libFLAC's input callbacks over the InputReader ---

FLAC__StreamDecoderReadStatus FlacDecoder::onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                  void* self)
{
    FlacDecoder& d = *static_cast<FlacDecoder*>(self);
    if (*bytes == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    *bytes = d.m_reader.read(buffer, *bytes);
    if (*bytes > 0)
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    d.m_readerAtEnd = true;
    return d.m_reader.failed() ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus FlacDecoder::onSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self)
{
    FlacDecoder& d = *static_cast<FlacDecoder*>(self);
    if (!d.m_seekable)
        return FLAC__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
    if (offset > static_cast<FLAC__uint64>(INT64_MAX - d.m_base) ||
        !d.m_reader.seek(static_cast<std::int64_t>(offset) + d.m_base, SEEK_SET))
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    d.m_readerAtEnd = false;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus FlacDecoder::onTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self)
{
    FlacDecoder& d = *static_cast<FlacDecoder*>(self);
    // libFLAC tells only to seek; an unseekable reader says so here too.
    if (!d.m_seekable)
        return FLAC__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
    *offset = static_cast<FLAC__uint64>(d.m_reader.tell() - d.m_base);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacDecoder::onLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* self)
{
    FlacDecoder& d = *static_cast<FlacDecoder*>(self);
    const std::int64_t size = d.m_seekable ? d.m_reader.size() : -1;
    if (size < d.m_base)
        return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
    *length = static_cast<FLAC__uint64>(size - d.m_base);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacDecoder::onEof(const FLAC__StreamDecoder*, void* self)
{
    FlacDecoder& d = *static_cast<FlacDecoder*>(self);
    if (d.m_reader.failed() || d.m_readerAtEnd)
        return true;
    const std::int64_t size = d.m_seekable ? d.m_reader.size() : -1;
    return size >= 0 && d.m_reader.tell() >= size;
}

// --- What libFLAC decoded ---

void FlacDecoder::onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
{
    FlacDecoder& d = *static_cast<FlacDecoder*>(self);
    try {
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO && !d.m_haveInfo) {
            const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
            d.m_haveInfo = true;
            d.m_first.channels = static_cast<int>(info.channels);
            d.m_first.rate = static_cast<int>(info.sample_rate);
            d.m_first.sample = info.bits_per_sample > 16 ? SampleType::Float32 : SampleType::Int16;
            // 0 is the encoder's "not known" (a stream written to a pipe).
            d.m_totalFrames = info.total_samples > 0 && info.total_samples <= static_cast<FLAC__uint64>(INT64_MAX)
                                  ? static_cast<std::int64_t>(info.total_samples)
                                  : -1;
        } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            const FLAC__StreamMetadata_VorbisComment& vc = metadata->data.vorbis_comment;
            for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
                const FLAC__StreamMetadata_VorbisComment_Entry& e = vc.comments[i];
                if (e.entry != nullptr)
                    d.m_comments.emplace_back(reinterpret_cast<const char*>(e.entry), e.length);
            }
        }
    } catch (const std::bad_alloc&) {
        // Comments are a nicety: a stream that plays is worth more.
    }
}

void FlacDecoder::onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
    // libFLAC resynchronises by itself on the next frame and sends a frame
    // whose check sum fails as silence of its length; every process call
    // consumes input, so the end of the data ends it.
}

FLAC__StreamDecoderWriteStatus FlacDecoder::onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[], void* self)
{
    try {
        return static_cast<FlacDecoder*>(self)->write(*frame, buffer);
    } catch (const std::bad_alloc&) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
}

template <typename Sample, typename Convert>
void interleave(const FLAC__int32* const buffer[], unsigned channels, unsigned frames, unsigned char* dst,
                Convert convert)
{
    Sample* out = reinterpret_cast<Sample*>(dst);
    for (unsigned c = 0; c < channels; ++c) {
        const FLAC__int32* in = buffer[c];
        Sample* o = out + c;
        for (unsigned i = 0; i < frames; ++i, o += channels)
            *o = convert(in[i]);
    }
}

FLAC__StreamDecoderWriteStatus FlacDecoder::write(const FLAC__Frame& frame, const FLAC__int32* const buffer[])
{
    const FLAC__FrameHeader& h = frame.header;
    if (h.channels < 1 || h.channels > 8 || h.bits_per_sample < 4 || h.bits_per_sample > 32 || h.sample_rate == 0)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    AudioLayout layout;
    layout.channels = static_cast<int>(h.channels);
    layout.rate = static_cast<int>(h.sample_rate);
    layout.sample = h.bits_per_sample > 16 ? SampleType::Float32 : SampleType::Int16;
    const std::size_t bytes = static_cast<std::size_t>(h.blocksize) * layout.frameBytes();

    unsigned char* dst;
    const bool direct = m_out != nullptr && bytes <= m_outRoom && (!m_outHasFrames || layout == m_outLayout);
    if (direct) {
        dst = m_out;
    } else {
        m_pending.resize(bytes);
        dst = m_pending.data();
    }

    // Samples beyond the stated depth only come from damaged frames that
    // passed the check sums; they are clipped, not wrapped.
    const unsigned bits = h.bits_per_sample;
    if (layout.sample == SampleType::Int16) {
        const FLAC__int32 scale = FLAC__int32(1) << (16 - bits);
        interleave<std::int16_t>(buffer, h.channels, h.blocksize, dst, [scale](FLAC__int32 s) {
            const std::int64_t v = static_cast<std::int64_t>(s) * scale;
            return static_cast<std::int16_t>(std::min<std::int64_t>(32767, std::max<std::int64_t>(-32768, v)));
        });
    } else {
        const float scale = std::ldexp(1.0f, 1 - static_cast<int>(bits));
        interleave<float>(buffer, h.channels, h.blocksize, dst, [scale](FLAC__int32 s) {
            return std::min(1.0f, std::max(-1.0f, static_cast<float>(s) * scale));
        });
    }

    if (direct) {
        m_wroteDirect = h.blocksize;
        m_outLayout = layout;
    } else {
        m_pendingLayout = layout;
        m_pendingFrames = h.blocksize;
        m_pendingUsed = 0;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// --- The decoder face ---

bool FlacDecoder::open(std::string& why)
{
    m_flac.reset(FLAC__stream_decoder_new());
    if (!m_flac) {
        why = "out of memory";
        return false;
    }
    // Sample-exact seeking needs both a reader that moves and a known size.
    m_seekable = m_reader.seekable();
    if (m_base > 0 && !m_reader.seek(m_base, SEEK_SET)) {
        why = "the reader cannot skip the ID3v2 tags in front";
        return false;
    }
    FLAC__stream_decoder_set_md5_checking(m_flac.get(), false);
    FLAC__stream_decoder_set_metadata_respond(m_flac.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT);
    const FLAC__StreamDecoderInitStatus init =
        m_ogg ? FLAC__stream_decoder_init_ogg_stream(m_flac.get(), onRead, onSeek, onTell, onLength, onEof, onWrite,
                                                     onMetadata, onError, this)
              : FLAC__stream_decoder_init_stream(m_flac.get(), onRead, onSeek, onTell, onLength, onEof, onWrite,
                                                 onMetadata, onError, this);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        why = init == FLAC__STREAM_DECODER_INIT_STATUS_UNSUPPORTED_CONTAINER ? "Ogg FLAC is not supported by libFLAC"
                                                                              : "libFLAC cannot start";
        return false;
    }
    const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(m_flac.get());
    if (m_reader.failed()) {
        why = "the reader failed";
        return false;
    }
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(m_flac.get());
    if (!ok || !m_haveInfo || state >= FLAC__STREAM_DECODER_END_OF_STREAM) {
        why = state == FLAC__STREAM_DECODER_END_OF_STREAM || m_readerAtEnd ? "cut in its headers"
              : m_haveInfo                                                 ? "bad headers"
                                                                           : "no stream information";
        return false;
    }
    if (m_first.channels < 1 || m_first.channels > 8 || m_first.rate <= 0) {
        why = "bad stream information";
        return false;
    }
    return true;
}

bool FlacDecoder::ended() const
{
    if (m_finished)
        return true;
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(m_flac.get());
    // Every state from the end of the stream on (errors, an aborted read) is
    // one that no process call leaves.
    return state >= FLAC__STREAM_DECODER_END_OF_STREAM;
}

bool FlacDecoder::decodeNextFrame()
{
    m_wroteDirect = 0;
    m_pendingFrames = 0;
    m_pendingUsed = 0;
    // A process call that returns without a frame is an end or a damaged
    // tail; a few of them in a row at the same input position is a stall.
    int stalls = 0;
    while (!ended()) {
        const std::int64_t before = m_reader.tell();
        if (!FLAC__stream_decoder_process_single(m_flac.get())) {
            m_finished = true;
            break;
        }
        if (m_wroteDirect > 0 || m_pendingFrames > 0)
            return true;
        if (m_reader.tell() == before && ++stalls >= 4) {
            m_finished = true;
            break;
        }
    }
    return false;
}

std::size_t FlacDecoder::takePending(unsigned char* dst, std::size_t frames)
{
    const std::size_t n = std::min(frames, m_pendingFrames - m_pendingUsed);
    const std::size_t frameBytes = static_cast<std::size_t>(m_pendingLayout.frameBytes());
    std::memcpy(dst, m_pending.data() + m_pendingUsed * frameBytes, n * frameBytes);
    m_pendingUsed += n;
    if (m_pendingUsed == m_pendingFrames)
        m_pendingFrames = m_pendingUsed = 0;
    return n;
}

long FlacDecoder::decode(void* dst, std::size_t capacityBytes, AudioLayout& layout)
{
    if (dst == nullptr)
        return 0;
    unsigned char* out = static_cast<unsigned char*>(dst);
    std::size_t used = 0;
    long frames = 0;
    m_outHasFrames = false;

    if (m_pendingFrames > m_pendingUsed) {
        const std::size_t room = capacityBytes / m_pendingLayout.frameBytes();
        const std::size_t n = takePending(out, room);
        if (n == 0)
            return 0;
        layout = m_outLayout = m_pendingLayout;
        m_outHasFrames = true;
        used = n * layout.frameBytes();
        frames = static_cast<long>(n);
    }

    // Whole frames straight into the chunk while they fit; the first that
    // does not is kept, and as much of it as fits (of the same layout) ends
    // the chunk.
    while (m_pendingFrames == 0 && used < capacityBytes) {
        m_out = out + used;
        m_outRoom = capacityBytes - used;
        const bool got = decodeNextFrame();
        m_out = nullptr;
        if (!got)
            break;
        if (m_wroteDirect > 0) {
            layout = m_outLayout;
            m_outHasFrames = true;
            used += m_wroteDirect * layout.frameBytes();
            frames += static_cast<long>(m_wroteDirect);
            continue;
        }
        if (m_outHasFrames && m_pendingLayout != m_outLayout)
            break;  // the next call starts with the new layout
        const std::size_t n = takePending(out + used, (capacityBytes - used) / m_pendingLayout.frameBytes());
        if (n == 0)
            break;
        layout = m_outLayout = m_pendingLayout;
        m_outHasFrames = true;
        used += n * layout.frameBytes();
        frames += static_cast<long>(n);
        break;
    }
    m_outHasFrames = false;
    if (frames > 0) {
        m_next += frames;
        m_atSeekPoint = false;
    }
    return frames;
}

bool FlacDecoder::seekDecoder(std::int64_t frame)
{
    m_pendingFrames = m_pendingUsed = 0;
    m_wroteDirect = 0;
    m_out = nullptr;
    m_finished = false;
    // The target frame may arrive during the seek, cut to start at the
    // target sample: it lands in m_pending.
    if (FLAC__stream_decoder_seek_absolute(m_flac.get(), static_cast<FLAC__uint64>(frame))) {
        m_next = frame;
        return true;
    }
    if (FLAC__stream_decoder_get_state(m_flac.get()) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush(m_flac.get());
    m_pendingFrames = m_pendingUsed = 0;
    return false;
}

bool FlacDecoder::seekToFrame(std::int64_t frame)
{
    if (!m_seekable || frame < 0 || (m_totalFrames >= 0 && frame >= m_totalFrames))
        return false;
    const std::int64_t before = m_next;
    const bool wasFinished = ended();
    if (seekDecoder(frame)) {
        m_atSeekPoint = true;
        return true;
    }
    // Back to where it was; a stream that had ended stays ended.
    if (wasFinished || !seekDecoder(before))
        m_finished = true;
    m_next = before;
    return false;
}

bool FlacDecoder::seekToTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0 || m_first.rate <= 0)
        return false;
    const double frame = std::floor(seconds * m_first.rate);
    if (frame >= 9.0e18)
        return false;
    return seekToFrame(static_cast<std::int64_t>(frame));
}

bool FlacDecoder::rewind()
{
    if (!m_seekable)
        return false;
    if (m_next == 0 && m_atSeekPoint && !m_finished)
        return true;
    return seekToFrame(0);
}

std::string FlacDecoder::comment(const char* key) const
{
    if (key == nullptr)
        return std::string();
    const std::size_t n = std::strlen(key);
    for (const std::string& entry : m_comments)
        if (sameKey(entry, key, n))
            return entry.substr(n + 1);
    return std::string();
}

} // namespace

std::unique_ptr<Decoder> openFlacDecoder(InputReader& reader, std::string& why)
{
    // The first Ogg page's body starts at 27 + its segment count: an Ogg FLAC
    // stream's first packet starts "\x7fFLAC".
    unsigned char head[27 + 255 + 5] = {};
    const std::size_t n = reader.read(head, sizeof head);
    if (!reader.seek(0, SEEK_SET)) {
        why = "the reader cannot return to the start of the data";
        return nullptr;
    }
    // A native stream may sit behind ID3v2 tags.
    DataStart start;
    if (n >= 3 && std::memcmp(head, "ID3", 3) == 0 && !readDataStart(reader, start, why))
        return nullptr;
    bool ogg;
    if ((n >= 4 && std::memcmp(head, "fLaC", 4) == 0) ||
        (start.offset > 0 && start.size >= 4 && std::memcmp(start.head, "fLaC", 4) == 0)) {
        ogg = false;
    } else if (n >= 4 && std::memcmp(head, "OggS", 4) == 0) {
        const std::size_t body = n >= 27 ? 27u + head[26] : sizeof head;
        if (n < body + 5) {
            why = "cut in its headers";
            return nullptr;
        }
        if (std::memcmp(head + body, "\x7f" "FLAC", 5) != 0) {
            why = "not an Ogg FLAC stream";
            return nullptr;
        }
        ogg = true;
    } else {
        why = "not a FLAC stream";
        return nullptr;
    }
    try {
        std::unique_ptr<FlacDecoder> decoder(new FlacDecoder(reader, ogg, ogg ? 0 : start.offset));
        if (!decoder->open(why))
            return nullptr;
        return decoder;
    } catch (const std::bad_alloc&) {
        why = "out of memory";
        return nullptr;
    }
}

} // namespace VeltoSound
} // namespace VeltoFX
