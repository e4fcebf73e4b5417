// Opus streams (.opus, and an Ogg stream whose first link is Opus) through
// libopusfile, which trims each link's pre-skip and end padding (gapless) and
// seeks sample-exactly.
//
// Frames come out as 16-bit samples at 48 kHz, rounded from libopusfile's
// float output without dither: its own 16-bit read adds noise-shaped dither,
// which puts samples several steps away from the decoded signal. 16 bits keep
// the buffers as long in time as Vorbis's and need no float extension.
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <opusfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

namespace {

constexpr int kOpusRate = 48000;
constexpr int kMaxChannels = 8;
// The longest Opus packet is 120 ms; libopusfile hands out at most one
// packet's samples per read, and decodes straight into a buffer that holds
// one (else into one of its own, and copies).
constexpr int kPacketFrames = 5760;
// Frames decoded and dropped before a seek's target (see seekExactly).
constexpr std::int64_t kSeekSettleFrames = kOpusRate;

int readCallback(void* stream, unsigned char* ptr, int nbytes)
{
    if (nbytes <= 0)
        return 0;
    return static_cast<int>(static_cast<InputReader*>(stream)->read(ptr, static_cast<std::size_t>(nbytes)));
}

int seekCallback(void* stream, opus_int64 offset, int whence)
{
    return static_cast<InputReader*>(stream)->seek(offset, whence) ? 0 : -1;
}

opus_int64 tellCallback(void* stream)
{
    return static_cast<InputReader*>(stream)->tell();
}

const OpusFileCallbacks kCallbacks = {readCallback, seekCallback, tellCallback, nullptr};

const char* openFailure(int error)
{
    switch (error) {
    case OP_EREAD: return "a read failed while opening";
    case OP_EFAULT: return "out of memory while opening";
    case OP_EIMPL: return "uses an Opus feature that is not supported (channel mapping)";
    case OP_ENOTFORMAT: return "not an Opus stream";
    case OP_EBADHEADER: return "an Opus stream with a bad or missing header (cut in its headers?)";
    case OP_EVERSION: return "an Opus stream of an unknown version";
    case OP_EBADLINK: return "an Opus stream whose data cannot be found again (cut or damaged)";
    case OP_EBADTIMESTAMP: return "an Opus stream with bad timestamps (cut or damaged)";
    default: return "an Opus stream that cannot be opened";
    }
}

// Face channel i takes stored channel order[i]. Mapping family 1 stores the
// Vorbis order:
//   3.0  FL C FR                 5.1  FL C FR RL RR LFE
//   5.0  FL C FR RL RR           6.1  FL C FR SL SR RC LFE
//   quad FL FR RL RR (the same)  7.1  FL C FR SL SR RL RR LFE
const unsigned char* faceOrder(int mappingFamily, int channels)
{
    static const unsigned char identity[kMaxChannels] = {0, 1, 2, 3, 4, 5, 6, 7};
    static const unsigned char x30[] = {0, 2, 1};
    static const unsigned char x50[] = {0, 2, 1, 3, 4};
    static const unsigned char x51[] = {0, 2, 1, 5, 3, 4};
    static const unsigned char x61[] = {0, 2, 1, 6, 5, 3, 4};
    static const unsigned char x71[] = {0, 2, 1, 7, 5, 6, 3, 4};
    if (mappingFamily != 1)
        return identity;  // mono or stereo, or an order the stream leaves undefined
    switch (channels) {
    case 3: return x30;
    case 5: return x50;
    case 6: return x51;
    case 7: return x61;
    case 8: return x71;
    default: return identity;
    }
}

std::int16_t toInt16(float sample)
{
    const float scaled = sample * 32768.0f;
    if (scaled != scaled)
        return 0;
    if (scaled <= -32768.0f)
        return -32768;
    if (scaled >= 32767.0f)
        return 32767;
    return static_cast<std::int16_t>(std::lrint(scaled));
}

class OpusDecoder final : public Decoder {
public:
    OpusDecoder(OggOpusFile* file, const AudioLayout& first) : m_file(file), m_first(first)
    {
        m_scratch.resize(static_cast<std::size_t>(kPacketFrames) * first.channels);
    }
    ~OpusDecoder() override { op_free(m_file); }

    const char* formatName() const override { return "Opus"; }
    AudioLayout firstLayout() const override { return m_first; }

    long decode(void* dst, std::size_t capacityBytes, AudioLayout& layout) override
    {
        std::int16_t* out = static_cast<std::int16_t*>(dst);
        long frames = 0;
        int channels = 0;
        while (true) {
            if (m_pendingFrames == 0 && !fill())
                break;
            if (frames == 0) {
                channels = m_pendingChannels;
            } else if (m_pendingChannels != channels) {
                break;  // a link of another layout: the next call starts with it
            }
            const std::size_t room = capacityBytes / (sizeof(std::int16_t) * channels) - frames;
            if (room == 0)
                break;
            const int n = static_cast<int>(std::min<std::size_t>(room, m_pendingFrames));
            const float* in = m_scratch.data() + static_cast<std::size_t>(m_pendingAt) * channels;
            std::int16_t* to = out + static_cast<std::size_t>(frames) * channels;
            for (int f = 0; f < n; ++f, in += channels, to += channels)
                for (int c = 0; c < channels; ++c)
                    to[c] = toInt16(in[m_pendingOrder[c]]);
            m_pendingAt += n;
            m_pendingFrames -= n;
            frames += n;
        }
        if (frames > 0) {
            layout.channels = channels;
            layout.rate = kOpusRate;
            layout.sample = SampleType::Int16;
            m_atStart = false;
        }
        return frames;
    }

    bool seekable() const override { return op_seekable(m_file) != 0; }

    bool seekToFrame(std::int64_t frame) override
    {
        if (frame < 0 || !seekable())
            return false;
        const std::int64_t total = lengthFrames();
        if (frame != 0 && frame >= total)
            return false;
        const std::int64_t before = tellFrame();
        if (!seekExactly(frame)) {
            // Back to where the caller was; libopusfile leaves its position
            // undefined after a failed seek.
            const bool restored = before >= 0 && seekExactly(before);
            m_atStart = restored && before == 0;
            return false;
        }
        m_atStart = frame == 0;
        return true;
    }

    bool seekToTime(double seconds) override
    {
        if (!(seconds >= 0.0) || !seekable())
            return false;
        const double at = std::floor(seconds * kOpusRate);
        if (at >= static_cast<double>(lengthFrames()) && at != 0.0)
            return false;
        return seekToFrame(static_cast<std::int64_t>(at));
    }

    bool rewind() override { return m_atStart || seekToFrame(0); }

    std::int64_t lengthFrames() const override
    {
        if (!seekable())
            return -1;
        const opus_int64 total = op_pcm_total(m_file, -1);
        return total < 0 ? -1 : total;
    }

    std::int64_t tellFrame() const override
    {
        const opus_int64 at = op_pcm_tell(m_file);
        return at < 0 ? -1 : at - m_pendingFrames;
    }

    std::string comment(const char* key) const override
    {
        if (key == nullptr)
            return std::string();
        const OpusTags* tags = op_tags(m_file, -1);
        if (tags == nullptr)
            return std::string();
        const char* value = opus_tags_query(tags, key, 0);
        return value != nullptr ? std::string(value) : std::string();
    }

private:
    // Reads the next packet's samples into the scratch buffer. False at the
    // end, after an error that cannot be read past, or at a link this face
    // cannot carry (more than eight channels).
    bool fill()
    {
        if (m_ended)
            return false;
        while (true) {
            int link = -1;
            const int n = op_read_float(m_file, m_scratch.data(), static_cast<int>(m_scratch.size()), &link);
            if (n == OP_HOLE)
                continue;  // damaged or missing pages: the decoder resumes after them
            if (n <= 0) {
                m_ended = true;  // the end, or an error that stays
                return false;
            }
            const OpusHead* head = op_head(m_file, link);
            const int channels = head != nullptr ? head->channel_count : 0;
            if (channels < 1 || channels > kMaxChannels) {
                m_ended = true;
                return false;
            }
            // Sized for the widest link so far, not for eight channels: a
            // stereo stream keeps 46 KB here instead of 184.
            if (m_scratch.size() < static_cast<std::size_t>(kPacketFrames) * channels)
                m_scratch.resize(static_cast<std::size_t>(kPacketFrames) * channels);
            m_pendingChannels = channels;
            m_pendingOrder = faceOrder(head->mapping_family, channels);
            m_pendingAt = 0;
            m_pendingFrames = n;
            return true;
        }
    }

    // libopusfile decodes 80 ms before the frame it seeks to, after which
    // the decoder is close to, not yet at, the state a decode from the start
    // has there: music measured up to 1800 steps of 16 bits off for 200 ms.
    // Decoding a second more and dropping it gives the very frames of a
    // decode from the start, for a few milliseconds of work per seek.
    //
    // The skip follows the stream's own positions: in a damaged stream the
    // frames decoded and the positions they stand at part ways, and a seek
    // that cannot land on its frame fails instead of landing elsewhere.
    bool seekExactly(std::int64_t frame)
    {
        const std::int64_t from = std::max<std::int64_t>(0, frame - kSeekSettleFrames);
        dropPending();
        if (op_pcm_seek(m_file, from) != 0)
            return false;
        while (true) {
            const std::int64_t at = tellFrame();
            if (at == frame)
                return true;
            if (at < 0 || at > frame)
                return false;
            if (m_pendingFrames == 0) {
                if (!fill())
                    return false;
                continue;
            }
            const int n = static_cast<int>(std::min<std::int64_t>(frame - at, m_pendingFrames));
            m_pendingAt += n;
            m_pendingFrames -= n;
        }
    }

    void dropPending()
    {
        m_pendingFrames = 0;
        m_pendingAt = 0;
        m_ended = false;
    }

    OggOpusFile* m_file;
    AudioLayout m_first;
    std::vector<float> m_scratch;      // the last packet's samples, as stored
    int m_pendingAt = 0;               // first frame of the scratch not handed out
    int m_pendingFrames = 0;           // frames of the scratch still to hand out
    int m_pendingChannels = 0;
    const unsigned char* m_pendingOrder = nullptr;
    bool m_ended = false;
    bool m_atStart = true;             // nothing decoded since the open or a seek to 0
};

} // namespace

std::unique_ptr<Decoder> openOpusDecoder(InputReader& reader, std::string& why)
{
    int error = 0;
    OggOpusFile* file = op_open_callbacks(&reader, &kCallbacks, nullptr, 0, &error);
    if (file == nullptr) {
        why = openFailure(error);
        return nullptr;
    }
    const OpusHead* head = op_head(file, 0);
    const int channels = head != nullptr ? head->channel_count : 0;
    if (channels < 1 || channels > kMaxChannels) {
        op_free(file);
        why = "an Opus stream of more than 8 channels";
        return nullptr;
    }
    AudioLayout first;
    first.channels = channels;
    first.rate = kOpusRate;
    first.sample = SampleType::Int16;
    return std::unique_ptr<Decoder>(new OpusDecoder(file, first));
}

} // namespace VeltoSound
} // namespace VeltoFX
