// WAV and Ogg Vorbis generators; see SoundFixtures.h.
#include "kit/SoundFixtures.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vskit {

namespace {

constexpr double kTwoPi = 6.283185307179586;

double frequencyOf(const std::vector<double>& frequencies, int channel)
{
    if (frequencies.empty()) return 0.0;
    return frequencies[std::min<size_t>(channel, frequencies.size() - 1)];
}

// Sample value in -1..1 of channel c at frame i.
double sine(const std::vector<double>& frequencies, double amplitude, int rate, int c, long i)
{
    const double f = frequencyOf(frequencies, c);
    return f > 0.0 ? amplitude * std::sin(kTwoPi * f * static_cast<double>(i) / rate) : 0.0;
}

// Gain at frame i of a sound of the given frames: a raised-cosine rise over the
// first edge frames and fall over the last ones, 1 in between.
double edgeGain(long i, long frames, int rate, double edgeSeconds)
{
    const double edge = edgeSeconds * rate;
    if (edge <= 0.0) return 1.0;
    const double fromEdge = std::min(static_cast<double>(i), static_cast<double>(frames - 1 - i));
    if (fromEdge >= edge) return 1.0;
    return 0.5 - 0.5 * std::cos(0.5 * kTwoPi * fromEdge / edge);
}

void put16(Bytes& out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

void put32(Bytes& out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void putTag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

void appendPage(Bytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

int nextSerial()
{
    static int serial = 0x5E1705;
    return serial++;
}

} // namespace

Bytes makeWav(const WavSpec& desc)
{
    const int bytesPerSample = (desc.bits + 7) / 8;
    const long frames = std::lround(desc.seconds * desc.rate);
    const uint32_t dataBytes = static_cast<uint32_t>(frames * desc.channels * bytesPerSample);
    const unsigned coding = desc.fault == WavSpec::Fault::NotPcm ? 0x55 : desc.formatTag != 0 ? desc.formatTag : desc.isFloat ? 3 : 1;
    const uint32_t fmtBytes = desc.extensible ? 40 : 16;
    const uint32_t smplBytes = desc.loopStart >= 0 ? 36 + 24 : 0;

    Bytes out;
    putTag(out, desc.fault == WavSpec::Fault::WrongMagic ? "RIFX" : "RIFF");
    put32(out, desc.statedSizes >= 0 ? static_cast<uint32_t>(desc.statedSizes) : 20 + fmtBytes + dataBytes + (dataBytes & 1) + (smplBytes != 0 ? 8 + smplBytes : 0));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, fmtBytes);
    put16(out, desc.extensible ? 0xFFFE : coding);
    put16(out, desc.channels);
    put32(out, desc.rate);
    put32(out, desc.rate * desc.channels * bytesPerSample);
    put16(out, desc.channels * bytesPerSample);
    put16(out, desc.bits);
    if (desc.extensible) {
        put16(out, 22);                           // cbSize
        put16(out, desc.bits);                    // valid bits
        put32(out, desc.channels == 2 ? 3 : 4);   // front left and right, or front centre
        // Subformat GUID: the coding, then 0000-0010-8000-00aa00389b71.
        put32(out, coding);
        const unsigned char tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        out.insert(out.end(), tail, tail + sizeof tail);
    }
    if (desc.fault == WavSpec::Fault::TruncatedHeader) {
        out.resize(30);
        return out;
    }
    putTag(out, desc.fault == WavSpec::Fault::NoDataChunk ? "dat " : "data");
    put32(out, desc.fault == WavSpec::Fault::ShortData ? 2 * dataBytes
               : desc.statedSizes >= 0                ? static_cast<uint32_t>(desc.statedSizes)
                                                      : dataBytes);
    for (long i = 0; i < frames; ++i) {
        for (int c = 0; c < desc.channels; ++c) {
            const double v = edgeGain(i, frames, desc.rate, desc.edgeSeconds) *
                             sine(desc.frequencies, desc.amplitude, desc.rate, c, i);
            if (desc.isFloat) {
                const float f = static_cast<float>(v);
                uint32_t bits = 0;
                std::memcpy(&bits, &f, sizeof bits);
                put32(out, bits);
            } else if (bytesPerSample == 1) {
                out.push_back(static_cast<unsigned char>(std::lround(128.0 + 127.0 * v)));
            } else {
                // Full scale of the sample's width, written from its low byte up.
                const double scale = std::ldexp(1.0, 8 * bytesPerSample - 1) - 1.0;
                const uint32_t s = static_cast<uint32_t>(static_cast<int32_t>(std::llround(scale * v)));
                for (int b = 0; b < bytesPerSample; ++b)
                    out.push_back(static_cast<unsigned char>((s >> (8 * b)) & 0xff));
            }
        }
    }
    if (dataBytes & 1) out.push_back(0); // RIFF pads chunks to even length
    if (smplBytes != 0) {
        putTag(out, "smpl");
        put32(out, smplBytes);
        for (int i = 0; i < 7; ++i) put32(out, 0); // maker, product, period, note, fraction, SMPTE format, offset
        put32(out, 1);                              // loops
        put32(out, 0);                              // sampler data
        put32(out, 0);                              // loop id
        put32(out, 0);                              // forward
        put32(out, static_cast<uint32_t>(desc.loopStart));
        put32(out, static_cast<uint32_t>(desc.loopLast));
        put32(out, 0);                              // fraction
        put32(out, 0);                              // endless
    }
    return out;
}

namespace {

// smallPages: one page per packet. vorbisfile (1.3.7) skips the first link of a
// chained file when that link's audio sits in a single page, so chained links
// are cut finer.
Bytes encodeOgg(const OggSpec& desc, bool smallPages)
{
    Bytes out;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, desc.channels, desc.rate, desc.quality) != 0) {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "vskit");
    for (const std::string& c : desc.comments) vorbis_comment_add(&comment, c.c_str());

    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, nextSerial());

    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    // The headers end on a page of their own, as decoders expect.
    while (ogg_stream_flush(&stream, &page) != 0) appendPage(out, page);

    const long frames = std::lround(desc.seconds * desc.rate);
    const long chunk = 1024;
    long done = 0;
    bool eos = false;
    while (!eos) {
        const long n = std::min(chunk, frames - done);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (int c = 0; c < desc.channels; ++c)
                for (long i = 0; i < n; ++i)
                    buffer[c][i] = static_cast<float>(edgeGain(done + i, frames, desc.rate, desc.edgeSeconds) *
                                                      sine(desc.frequencies, desc.amplitude, desc.rate, c, done + i));
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            done += n;
        } else {
            vorbis_analysis_wrote(&dsp, 0); // end of input
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                while ((smallPages ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) != 0) {
                    appendPage(out, page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
        if (n <= 0) {
            // Whatever the last packets left in the stream.
            while (ogg_stream_flush(&stream, &page) != 0) appendPage(out, page);
            eos = true;
        }
    }

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

} // namespace

Bytes makeOgg(const OggSpec& desc) { return encodeOgg(desc, false); }

Bytes makeChainedOgg(const std::vector<OggSpec>& links)
{
    Bytes out;
    for (const OggSpec& link : links) {
        const Bytes one = encodeOgg(link, true);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

bool writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace vskit

// libvorbisenc 1.3.7 leaks one block in vorbis_encode_setup_init for 6-channel
// streams at 44.1 kHz and above, whatever the caller frees; not ours to mend,
// so sanitizer builds are told to ignore exactly that. Unused otherwise.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:vorbis_encode_setup_init\n";
}
