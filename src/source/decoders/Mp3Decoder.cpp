// MP3 streams (and the other MPEG audio layers) through libmpg123.
//
// Gapless: libmpg123 removes the encoder's delay and padding that the
// LAME/Xing tag records, so that a pass ends on the last sample the encoder
// was given and a seamless rewind adds no silence. Positions and lengths are
// counted after that trimming. On a reader that can seek the whole stream is
// scanned at open, which makes the length exact and every seek sample-exact.
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// Bytes of junk libmpg123 may skip to find the next frame, at the start or
// after damage: its own default, set here so that the bound is ours. Beyond
// it the stream ends.
constexpr long kResyncLimit = 1024;

// Frames decoded and dropped before the target of a seek. A frame's data may
// begin up to 511 bytes (255 in MPEG-2) back in the bit reservoir, several
// small frames earlier; with libmpg123's default of 4 a seek into low-bitrate
// VBR decodes a few frames wrongly. 16 covers the smallest frames there are.
constexpr long kSeekPrerollFrames = 16;

// mpg123_read may return no bytes without having ended (a notice of a new
// format); a stream that keeps doing so is taken as ended rather than spun on.
constexpr int kIdleReadLimit = 64;

// What libmpg123 reads the stream through. Its scan at open asks for every
// frame's header and then its body, two reads a frame (550 000 for two hours
// at 44.1 kHz, each a read of the file): on a reader that seeks they are
// served from a block read ahead, so that a file is read a block at a time. A
// seek drops the block; a reader that cannot seek is read as it is asked.
class ReadAhead {
public:
    ReadAhead(InputReader& reader, bool seekable) : m_reader(reader), m_buffered(seekable) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::size_t read(void* dst, std::size_t count)
    {
        if (!m_buffered)
            return m_reader.read(dst, count);
        unsigned char* out = static_cast<unsigned char*>(dst);
        std::size_t done = 0;
        while (done < count) {
            if (m_at == m_filled) {
                if (m_block.empty())
                    m_block.resize(kBlockBytes);
                // A reader may give less than it is asked for before its end:
                // only nothing is the end.
                m_filled = m_reader.read(m_block.data(), m_block.size());
                m_at = 0;
                if (m_filled == 0)
                    break;
            }
            const std::size_t n = std::min(count - done, m_filled - m_at);
            std::memcpy(out + done, m_block.data() + m_at, n);
            m_at += n;
            done += n;
        }
        m_position += static_cast<std::int64_t>(done);
        return done;
    }

    // As InputReader::seek, from where libmpg123 stands (the reader is ahead
    // of it by what is left of the block).
    bool seek(std::int64_t offset, int whence)
    {
        if (!m_buffered)
            return m_reader.seek(offset, whence);
        if (whence == SEEK_CUR) {
            if (offset == 0)
                return m_reader.seekable();
            offset += m_position;
            whence = SEEK_SET;
        }
        if (!m_reader.seek(offset, whence))
            return false;
        m_position = m_reader.tell();
        m_at = m_filled = 0;
        return true;
    }

    std::int64_t tell() const { return m_buffered ? m_position : m_reader.tell(); }
    bool failed() const { return m_reader.failed(); }

private:
    static constexpr std::size_t kBlockBytes = 16384;

    InputReader& m_reader;
    const bool m_buffered;
    std::vector<unsigned char> m_block;
    std::size_t m_at = 0;      // the next byte of the block to deliver
    std::size_t m_filled = 0;  // bytes of the block read
    std::int64_t m_position = 0;  // where libmpg123 stands
};

mpg123_ssize_t readCallback(void* handle, void* dst, size_t count)
{
    return static_cast<mpg123_ssize_t>(static_cast<ReadAhead*>(handle)->read(dst, count));
}

off_t seekCallback(void* handle, off_t offset, int whence)
{
    ReadAhead* reader = static_cast<ReadAhead*>(handle);
    if (!reader->seek(static_cast<std::int64_t>(offset), whence))
        return -1;
    return static_cast<off_t>(reader->tell());
}

struct HandleDeleter {
    void operator()(mpg123_handle* h) const
    {
        mpg123_close(h);
        mpg123_delete(h);
    }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// Opens the stream on the reader from its first byte, up to its first audio
// frame: the same steps, so the same frames, whether at open or to restart.
bool startStream(mpg123_handle* h, ReadAhead& reader, bool seekable, AudioLayout& layout, std::int64_t& length,
                 std::string& why)
{
    if (mpg123_open_handle(h, &reader) != MPG123_OK) {
        why = "not an MP3 stream";
        return false;
    }

    if (seekable) {
        // Walks every frame header: the exact length, and a frame index for
        // sample-exact seeks.
        if (mpg123_scan(h) != MPG123_OK) {
            why = "not an MP3 stream";
            return false;
        }
        const off_t n = mpg123_length(h);
        length = n >= 0 ? static_cast<std::int64_t>(n) : -1;
    }

    // Reads up to the first audio frame, which libmpg123 accepts only once the
    // header after it agrees: a lone byte pattern that looks like a frame sync
    // is not enough.
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) {
        why = reader.failed() ? "the reader failed" : "not an MP3 stream (no MPEG audio frame found)";
        return false;
    }
    if (channels != 1 && channels != 2) {
        why = "an MP3 stream of neither one nor two channels";
        return false;
    }
    if (encoding != MPG123_ENC_SIGNED_16 || rate <= 0) {
        why = "an MP3 stream the decoder cannot give as 16-bit samples";
        return false;
    }
    if (seekable && length == 0) {
        why = "an MP3 stream with no audio in it";
        return false;
    }
    layout.channels = channels;
    layout.rate = static_cast<int>(rate);
    layout.sample = SampleType::Int16;
    return true;
}

class Mp3Decoder final : public Decoder {
public:
    Mp3Decoder(std::unique_ptr<ReadAhead> reader, Handle handle, const AudioLayout& layout, bool seekable,
               std::int64_t length)
        : m_reader(std::move(reader)), m_handle(std::move(handle)), m_first(layout), m_current(layout), m_seekable(seekable),
          m_length(length)
    {
    }

    const char* formatName() const override { return "MP3"; }
    AudioLayout firstLayout() const override { return m_first; }
    bool seekable() const override { return m_seekable; }
    std::int64_t lengthFrames() const override { return m_length; }
    std::int64_t tellFrame() const override { return m_position; }

    long decode(void* dst, std::size_t capacityBytes, AudioLayout& layout) override
    {
        for (int idle = 0; idle < kIdleReadLimit && !m_ended; ++idle) {
            const std::size_t frameBytes = static_cast<std::size_t>(m_current.frameBytes());
            const std::size_t want = capacityBytes / frameBytes * frameBytes;
            if (want == 0)
                return 0;
            size_t done = 0;
            const int result = mpg123_read(m_handle.get(), static_cast<unsigned char*>(dst), want, &done);
            // Bytes delivered with a format change belong to the old format.
            const long frames = static_cast<long>(done / frameBytes);
            layout = m_current;
            if (result == MPG123_NEW_FORMAT) {
                if (!takeFormat())
                    m_ended = true;
            } else if (result == MPG123_DONE) {
                m_ended = true;
            } else if (result != MPG123_OK) {
                // Damage that resyncing within its limit could not pass.
                m_ended = true;
            }
            if (frames > 0) {
                m_position += frames;
                m_decodedSinceSeek = true;
                return frames;
            }
        }
        return 0;
    }

    bool seekToFrame(std::int64_t frame) override
    {
        if (!m_seekable || frame < 0 || (frame > 0 && frame >= m_length))
            return false;
        if (frame == m_position && !m_decodedSinceSeek && !m_ended)
            return true;  // already there: a second rewind costs nothing
        const off_t at = mpg123_seek(m_handle.get(), static_cast<off_t>(frame), SEEK_SET);
        if (at == static_cast<off_t>(frame)) {
            restartAt(frame);
            return true;
        }
        // Damaged frames can throw libmpg123's count off, so that it lands
        // elsewhere or fails. The start is always reachable by opening the
        // stream again, which replays the first pass exactly; elsewhere, back
        // to where the stream was, or else to its start, so that the position
        // is known.
        if (frame == 0)
            return restart();
        const std::int64_t before = m_position;
        if (mpg123_seek(m_handle.get(), static_cast<off_t>(before), SEEK_SET) == static_cast<off_t>(before))
            restartAt(before);
        else
            restart();
        return false;
    }

    bool seekToTime(double seconds) override
    {
        if (!(seconds >= 0.0) || m_first.rate <= 0)
            return false;
        const double frame = std::floor(seconds * m_first.rate);
        if (frame > 9.0e18)
            return false;
        return seekToFrame(static_cast<std::int64_t>(frame));
    }

    bool rewind() override
    {
        if (m_position == 0 && !m_decodedSinceSeek && !m_ended)
            return true;
        return seekToFrame(0);
    }

private:
    // Opens the stream again from its first byte; the stream ends when that
    // fails or finds another stream than the first time.
    bool restart()
    {
        mpg123_close(m_handle.get());
        AudioLayout layout;
        std::int64_t length = -1;
        std::string why;
        if (!m_reader->seek(0, SEEK_SET) || !startStream(m_handle.get(), *m_reader, m_seekable, layout, length, why)
            || layout != m_first || length != m_length) {
            m_ended = true;
            return false;
        }
        restartAt(0);
        return true;
    }

    void restartAt(std::int64_t frame)
    {
        m_position = frame;
        m_decodedSinceSeek = false;
        m_ended = false;
        if (frame == 0)
            m_current = m_first;
    }

    bool takeFormat()
    {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat(m_handle.get(), &rate, &channels, &encoding) != MPG123_OK)
            return false;
        if (encoding != MPG123_ENC_SIGNED_16 || (channels != 1 && channels != 2) || rate <= 0)
            return false;
        m_current.channels = channels;
        m_current.rate = static_cast<int>(rate);
        return true;
    }

    std::unique_ptr<ReadAhead> m_reader;  // outlives the handle, which reads through it
    Handle m_handle;
    AudioLayout m_first;
    AudioLayout m_current;        // the layout of the frames the next read delivers
    bool m_seekable;
    std::int64_t m_length;        // -1 on a reader that cannot seek
    std::int64_t m_position = 0;  // the frame the next decode() starts at
    bool m_decodedSinceSeek = false;
    bool m_ended = false;
};

// Only 16-bit output, at the stream's own rate and channel count: no
// resampling, no channel mixing, the samples the reference decoder writes.
bool fixOutputFormat(mpg123_handle* h)
{
    if (mpg123_format_none(h) != MPG123_OK)
        return false;
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) {
        if (mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK)
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<Decoder> openMp3Decoder(InputReader& reader, std::string& why)
{
    // A no-op in current libmpg123, required by older ones; once per process.
    static std::once_flag initialised;
    static int initResult = MPG123_OK;
    std::call_once(initialised, [] { initResult = mpg123_init(); });
    if (initResult != MPG123_OK) {
        why = "the MP3 decoder library did not start";
        return nullptr;
    }

    const bool seekable = reader.seekable();
    std::unique_ptr<ReadAhead> input(new (std::nothrow) ReadAhead(reader, seekable));
    if (!input) {
        why = "out of memory";
        return nullptr;
    }
    int error = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &error));
    if (!handle) {
        why = "the MP3 decoder could not be made";
        return nullptr;
    }
    mpg123_handle* h = handle.get();
    long add = MPG123_QUIET | MPG123_GAPLESS;
    long remove = MPG123_AUTO_RESAMPLE | MPG123_FORCE_SEEKABLE | MPG123_FUZZY;
    if (!seekable) {
        // No probing of the end for a length or an ID3v1 tag; a small buffer
        // lets the parser look ahead for a sync without seeking back.
        add |= MPG123_NO_PEEK_END | MPG123_SEEKBUFFER;
    }
    if (mpg123_param(h, MPG123_ADD_FLAGS, add, 0.0) != MPG123_OK
        || mpg123_param(h, MPG123_REMOVE_FLAGS, remove, 0.0) != MPG123_OK
        || mpg123_param(h, MPG123_RESYNC_LIMIT, kResyncLimit, 0.0) != MPG123_OK
        || mpg123_param(h, MPG123_PREFRAMES, kSeekPrerollFrames, 0.0) != MPG123_OK || !fixOutputFormat(h)
        || mpg123_replace_reader_handle(h, readCallback, seekCallback, nullptr) != MPG123_OK) {
        why = "the MP3 decoder could not be set up";
        return nullptr;
    }
    AudioLayout layout;
    std::int64_t length = -1;
    if (!startStream(h, *input, seekable, layout, length, why))
        return nullptr;
    return std::unique_ptr<Decoder>(new Mp3Decoder(std::move(input), std::move(handle), layout, seekable, length));
}

} // namespace VeltoSound
} // namespace VeltoFX
