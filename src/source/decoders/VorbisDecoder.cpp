// Ogg Vorbis streams through vorbisfile, over the checked reader: sample-exact
// seeks, chained links (each with its own channel count and rate), channels
// given back in OpenAL's order, Vorbis comments.
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"
#include "source/VorbisCallbacks.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

namespace VeltoFX {
namespace VeltoSound {

namespace {

// Vorbis order to OpenAL order (both fixed for 1 to 8 channels): OpenAL
// channel i is Vorbis channel order[i]. Mono, stereo and quad agree.
//   3.0  Vorbis FL C FR                  OpenAL FL FR C
//   5.0  Vorbis FL C FR RL RR            OpenAL FL FR C RL RR
//   5.1  Vorbis FL C FR RL RR LFE        OpenAL FL FR C LFE RL RR
//   6.1  Vorbis FL C FR SL SR RC LFE     OpenAL FL FR C LFE RC SL SR
//   7.1  Vorbis FL C FR SL SR RL RR LFE  OpenAL FL FR C LFE RL RR SL SR
const unsigned char* toOpenAlOrder(int channels)
{
    static const unsigned char x30[] = {0, 2, 1};
    static const unsigned char x50[] = {0, 2, 1, 3, 4};
    static const unsigned char x51[] = {0, 2, 1, 5, 3, 4};
    static const unsigned char x61[] = {0, 2, 1, 6, 5, 3, 4};
    static const unsigned char x71[] = {0, 2, 1, 7, 5, 6, 3, 4};
    switch (channels) {
    case 3: return x30;
    case 5: return x50;
    case 6: return x51;
    case 7: return x61;
    case 8: return x71;
    default: return nullptr;
    }
}

void reorder(std::int16_t* samples, long frames, int channels)
{
    const unsigned char* order = toOpenAlOrder(channels);
    if (order == nullptr)
        return;
    std::int16_t frame[8];
    for (long f = 0; f < frames; ++f) {
        std::int16_t* p = samples + f * channels;
        std::copy_n(p, channels, frame);
        for (int c = 0; c < channels; ++c)
            p[c] = frame[order[c]];
    }
}

class VorbisDecoder final : public Decoder {
public:
    explicit VorbisDecoder(InputReader& reader) : m_reader(reader) {}
    ~VorbisDecoder() override
    {
        if (m_open)
            ov_clear(&m_file);  // the callbacks have no close: the reader is the source's
    }
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    int open()
    {
        const int result = ov_open_callbacks(&m_reader, &m_file, nullptr, 0, vorbisCallbacks());
        m_open = result == 0;
        if (m_open)
            m_first = layoutOf(ov_info(&m_file, 0));
        return result;
    }

    const char* formatName() const override { return "Ogg Vorbis"; }
    AudioLayout firstLayout() const override { return m_first; }
    int maxChannels() const override
    {
        int most = m_first.channels;
        OggVorbis_File* vf = const_cast<OggVorbis_File*>(&m_file);
        const long links = ov_seekable(vf) ? ov_streams(vf) : 1;
        for (long link = 0; link < links; ++link)
            if (const vorbis_info* info = ov_info(vf, static_cast<int>(link)))
                most = std::max(most, info->channels);
        return most;
    }

    long decode(void* dst, std::size_t capacityBytes, AudioLayout& layout) override
    {
        // Whole frames of the widest layout, as ov_read would round them
        // anyway; at most one packet's worth comes back per call.
        const int room = static_cast<int>(std::min<std::size_t>(capacityBytes, 1 << 20));
        bool retried = false;
        for (;;) {
            int link = 0;
            const long got = ov_read(&m_file, static_cast<char*>(dst), room, 0, 2, 1, &link);
            if (got == OV_HOLE)
                continue;  // a gap in the data; the decoder resumes after it
            if (got < 0 && !retried) {
                retried = true;  // a bad link: the read after it may go on
                continue;
            }
            if (got <= 0 || got > room)
                return 0;  // the end, or an error it cannot read past
            const vorbis_info* info = ov_info(&m_file, ov_seekable(&m_file) ? link : -1);
            layout = layoutOf(info);
            if (layout.channels < 1)
                return 0;
            const long frames = got / layout.frameBytes();
            reorder(static_cast<std::int16_t*>(dst), frames, layout.channels);
            return frames;
        }
    }

    bool seekable() const override { return ov_seekable(const_cast<OggVorbis_File*>(&m_file)) != 0; }

    bool seekToFrame(std::int64_t frame) override
    {
        if (!seekable() || frame < 0 || frame > lengthFrames())
            return false;
        return seekAndLand(frame);
    }

    bool seekToTime(double seconds) override
    {
        if (!seekable() || !(seconds >= 0.0))
            return false;
        const std::int64_t frame = frameAtTime(seconds);
        return frame >= 0 && seekAndLand(frame);
    }

    bool rewind() override
    {
        if (!seekable())
            return false;
        return ov_pcm_seek(&m_file, 0) == 0;
    }

    std::int64_t lengthFrames() const override
    {
        if (!seekable())
            return -1;
        return ov_pcm_total(const_cast<OggVorbis_File*>(&m_file), -1);
    }

    std::int64_t tellFrame() const override
    {
        const ogg_int64_t at = ov_pcm_tell(const_cast<OggVorbis_File*>(&m_file));
        return at >= 0 ? at : -1;
    }

    std::string comment(const char* key) const override
    {
        if (key == nullptr)
            return std::string();
        const vorbis_comment* vc = ov_comment(const_cast<OggVorbis_File*>(&m_file), -1);
        const std::size_t n = std::strlen(key);
        for (int i = 0; vc != nullptr && i < vc->comments; ++i) {
            const char* entry = vc->user_comments[i];
            if (entry != nullptr && static_cast<std::size_t>(vc->comment_lengths[i]) > n && entry[n] == '=' &&
                strncasecmp(entry, key, n) == 0)
                return std::string(entry + n + 1, static_cast<std::size_t>(vc->comment_lengths[i]) - n - 1);
        }
        return std::string();
    }

private:
    // vorbisfile says a seek into pages that damage lost is done, and stands
    // at the first frame after them: that is a seek that failed, and the
    // stream goes back to where it stood. The start is wherever its data
    // begins, as for a rewind.
    bool seekAndLand(std::int64_t frame)
    {
        const std::int64_t before = tellFrame();
        if (ov_pcm_seek(&m_file, frame) != 0)
            return false;
        if (frame == 0 || ov_pcm_tell(&m_file) == frame)
            return true;
        if (before >= 0)
            ov_pcm_seek(&m_file, before);
        return false;
    }

    // The frame ov_time_seek goes to: in the link the time falls in, at that
    // link's rate, counted from the start of the whole stream. -1 past the end.
    std::int64_t frameAtTime(double seconds)
    {
        double linkStart = 0.0;
        ogg_int64_t framesBefore = 0;
        const long links = ov_streams(&m_file);
        for (long link = 0; link < links; ++link) {
            const double length = ov_time_total(&m_file, static_cast<int>(link));
            const vorbis_info* info = ov_info(&m_file, static_cast<int>(link));
            if (info == nullptr || length < 0.0)
                return -1;
            if (seconds < linkStart + length)
                return static_cast<std::int64_t>(framesBefore + (seconds - linkStart) * info->rate);
            linkStart += length;
            framesBefore += ov_pcm_total(&m_file, static_cast<int>(link));
        }
        return -1;
    }

    static AudioLayout layoutOf(const vorbis_info* info)
    {
        AudioLayout layout;
        if (info != nullptr && info->channels > 0 && info->rate > 0) {
            layout.channels = info->channels;
            layout.rate = static_cast<int>(info->rate);
        }
        return layout;
    }

    InputReader& m_reader;
    OggVorbis_File m_file{};
    bool m_open = false;
    AudioLayout m_first;
};

} // namespace

std::unique_ptr<Decoder> openVorbisDecoder(InputReader& reader, std::string& why)
{
    std::unique_ptr<VorbisDecoder> decoder(new (std::nothrow) VorbisDecoder(reader));
    if (!decoder) {
        why = "out of memory";
        return nullptr;
    }
    switch (decoder->open()) {
    case 0:
        if (decoder->firstLayout().channels < 1) {
            why = "a Vorbis stream without channels";
            return nullptr;
        }
        return decoder;
    case OV_EREAD: why = reader.failed() ? "the reader failed" : "cannot read it"; break;
    case OV_EVERSION: why = "a Vorbis version this decoder does not know"; break;
    default: {
        // vorbisfile says "not Vorbis" of a Vorbis stream cut in its headers:
        // look at the first packet.
        unsigned char head[64] = {};
        const std::size_t n = reader.seek(0, SEEK_SET) ? reader.read(head, sizeof head) : 0;
        const bool ogg = n >= 27 && std::memcmp(head, "OggS", 4) == 0;
        const std::size_t body = ogg ? 27 + head[26] : 0;
        if (ogg && n >= body + 7 && std::memcmp(head + body, "\x01vorbis", 7) == 0)
            why = "Vorbis headers cut short or damaged";
        else
            why = ogg ? "an Ogg stream, but not Vorbis" : "not Ogg Vorbis";
        break;
    }
    }
    return nullptr;
}

} // namespace VeltoSound
} // namespace VeltoFX
