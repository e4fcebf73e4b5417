// WAV, Ogg Vorbis, FLAC, Opus and MP3 generators; see SoundFixtures.h.
#include "kit/SoundFixtures.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <lame.h>
#include <opusenc.h>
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

// Builds whole sound files in memory from a description of their tones. The makers compute samples
// from the absolute frame number through shared sine, edge and tone-change helpers; makeWav then
// writes the chunks itself, while the others feed an encoder library in blocks and gather its
// output in a Bytes vector. The compressed formats sample through toneSample, which adds
// per-channel gains and one early change of frequencies. An encoder that refuses its settings
// yields an empty vector. The Ogg-based makers draw from one running serial number, so their bytes
// depend on the order of calls in a process.
constexpr double kTwoPi = 6.283185307179586;

double frequencyOf(const std::vector<double>& frequencies, int channel)
{
    // An empty list means silence on every channel, and the early return also keeps size() - 1
    // below from wrapping round. Otherwise the last entry repeats: {440, 880} gives channel 5 the
    // 880.
    if (frequencies.empty()) return 0.0;
    return frequencies[std::min<size_t>(channel, frequencies.size() - 1)];
}

// Sample value in -1..1 of channel c at frame i.
double sine(const std::vector<double>& frequencies, double amplitude, int rate, int c, long i)
{
    // The phase comes from the absolute frame, not from a running sum, so a sample is the same
    // however the callers cut their blocks. It also means that a change of frequency is seamless
    // only where both tones are at the same phase: from 440 to 660 Hz at 0.5 s, 220 and 330 whole
    // cycles have passed.
    const double f = frequencyOf(frequencies, c);
    return f > 0.0 ? amplitude * std::sin(kTwoPi * f * static_cast<double>(i) / rate) : 0.0;
}

// Gain at frame i of a sound of the given frames: a raised-cosine rise over the
// first edge frames and fall over the last ones, 1 in between.
double edgeGain(long i, long frames, int rate, double edgeSeconds)
{
    const double edge = edgeSeconds * rate;
    if (edge <= 0.0) return 1.0;
    // Distance to the nearer end, so one formula serves both slopes. With 100 frames and an edge
    // of 10, frames 0 and 99 get gain 0, frame 5 gets 0.5 and frame 10 gets 1. A sound shorter
    // than two edges turns round before it reaches 1.
    const double fromEdge = std::min(static_cast<double>(i), static_cast<double>(frames - 1 - i));
    if (fromEdge >= edge) return 1.0;
    return 0.5 - 0.5 * std::cos(0.5 * kTwoPi * fromEdge / edge);
}

// The frequencies that sound at frame i: the first ones, then each change's
// from its moment on.
const std::vector<double>& frequenciesAt(const std::vector<double>& first, const std::vector<ToneChange>& changes,
                                         int rate, long i)
{
    // Points into the caller's lists rather than copying them, as this runs for every sample; the
    // result lives as long as those lists do.
    const std::vector<double>* frequencies = &first;
    for (const ToneChange& change : changes) {
        // Stops at the first change still to come, which is why the changes must be in time order.
        // A change at 0.5 s and 44100 Hz takes hold at frame 22050 itself.
        if (i < std::lround(change.at * rate))
            break;
        frequencies = &change.frequencies;
    }
    return *frequencies;
}

// Channel c of a ToneSpec at frame i of frames, in -1..1.
double toneSample(const ToneSpec& desc, long frames, int c, long i)
{
    const double gain = desc.gains.empty() ? 1.0 : desc.gains[std::min<size_t>(c, desc.gains.size() - 1)];
    // Zero means no such change. Once past it, laterFrequencies only replaces the starting list:
    // an entry of changes whose moment has come still overrides it.
    const bool later = desc.changeAt > 0.0 && i >= std::lround(desc.changeAt * desc.rate);
    const std::vector<double>& frequencies =
        frequenciesAt(later ? desc.laterFrequencies : desc.frequencies, desc.changes, desc.rate, i);
    return gain * edgeGain(i, frames, desc.rate, desc.edgeSeconds) * sine(frequencies, desc.amplitude, desc.rate, c, i);
}

// Rounds, so that a product a hair below a whole number does not lose a frame.
long framesOf(const ToneSpec& desc) { return std::lround(desc.seconds * desc.rate); }

// Low byte first, whatever the host's byte order: 0x1234 goes out as 34 12. Bits above the
// sixteenth are dropped.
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

// Takes exactly four characters and no terminator, so a shorter tag must be padded with spaces, as
// "fmt " is.
void putTag(Bytes& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Copies at once, because the page only points into libogg's stream buffers, which later calls on
// the stream reuse.
void appendPage(Bytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Streams chained in one Ogg file need different serial numbers, hence a counter. It starts from a
// fixed value, so the same calls in the same order give the same numbers in every run.
int nextSerial()
{
    static int serial = 0x5E1705;
    return serial++;
}

} // namespace

Bytes makeWav(const WavSpec& desc)
{
    // Rounds up to whole bytes: 12 bits take 2, 24 bits take 3.
    const int bytesPerSample = (desc.bits + 7) / 8;
    const long frames = std::lround(desc.seconds * desc.rate);
    const uint32_t dataBytes = static_cast<uint32_t>(frames * desc.channels * bytesPerSample);
    // The fault wins over formatTag, and that over isFloat. Only the header changes; the samples
    // are written as isFloat and bits say.
    const unsigned coding = desc.fault == WavSpec::Fault::NotPcm ? 0x55 : desc.formatTag != 0 ? desc.formatTag : desc.isFloat ? 3 : 1;
    const uint32_t fmtBytes = desc.extensible ? 40 : 16;
    // A fixed part of 36 bytes and one loop record of 24. Zero stands for no chunk at all, both in
    // the RIFF size and at the end.
    const uint32_t smplBytes = desc.loopStart >= 0 ? 36 + 24 : 0;

    Bytes out;
    putTag(out, desc.fault == WavSpec::Fault::WrongMagic ? "RIFX" : "RIFF");
    // The 20 is "WAVE" plus the 8-byte heads of fmt and data. One second of 16-bit mono at 44100
    // Hz has 88200 data bytes, so the size is 20 + 16 + 88200 = 88236, and the file is 8 bytes
    // longer. The pad byte counts here but not in the data chunk's own size.
    put32(out, desc.statedSizes >= 0 ? static_cast<uint32_t>(desc.statedSizes) : 20 + fmtBytes + dataBytes + (dataBytes & 1) + (smplBytes != 0 ? 8 + smplBytes : 0));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, fmtBytes);
    // In the extensible form the coding moves into the subformat below, so a NotPcm fault or a
    // formatTag shows up there instead.
    put16(out, desc.extensible ? 0xFFFE : coding);
    put16(out, desc.channels);
    put32(out, desc.rate);
    put32(out, desc.rate * desc.channels * bytesPerSample);
    put16(out, desc.channels * bytesPerSample);
    put16(out, desc.bits);
    // These fields add 2 + 22 bytes to the 16 above, which makes the 40 stated in fmtBytes.
    if (desc.extensible) {
        put16(out, 22);                           // cbSize
        put16(out, desc.bits);                    // valid bits
        put32(out, desc.channels == 2 ? 3 : 4);   // front left and right, or front centre
        // Subformat GUID: the coding, then 0000-0010-8000-00aa00389b71.
        put32(out, coding);
        const unsigned char tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        out.insert(out.end(), tail, tail + sizeof tail);
    }
    // The fmt body starts at byte 20, so the cut leaves 10 of its bytes. The RIFF size still
    // promises the whole file.
    if (desc.fault == WavSpec::Fault::TruncatedHeader) {
        out.resize(30);
        return out;
    }
    putTag(out, desc.fault == WavSpec::Fault::NoDataChunk ? "dat " : "data");
    // ShortData comes before statedSizes: with 88200 bytes to follow it states 176400. The RIFF
    // size is not doubled.
    put32(out, desc.fault == WavSpec::Fault::ShortData ? 2 * dataBytes
               : desc.statedSizes >= 0                ? static_cast<uint32_t>(desc.statedSizes)
                                                      : dataBytes);
    for (long i = 0; i < frames; ++i) {
        for (int c = 0; c < desc.channels; ++c) {
            const double v = edgeGain(i, frames, desc.rate, desc.edgeSeconds) *
                             sine(frequenciesAt(desc.frequencies, desc.changes, desc.rate, i), desc.amplitude, desc.rate, c, i);
            // Writes four bytes whatever bits says, so the header agrees only when bits is 32.
            if (desc.isFloat) {
                const float f = static_cast<float>(v);
                uint32_t bits = 0;
                // Copies the bit pattern; a numeric conversion would lose the fraction, and a
                // pointer cast would break the aliasing rules.
                std::memcpy(&bits, &f, sizeof bits);
                put32(out, bits);
            } else if (bytesPerSample == 1) {
                // 8-bit WAV is unsigned around 128: 0 becomes 128, 0.5 becomes 192 and -1 becomes
                // 1.
                out.push_back(static_cast<unsigned char>(std::lround(128.0 + 127.0 * v)));
            } else {
                // Full scale of the sample's width, written from its low byte up.
                const double scale = std::ldexp(1.0, 8 * bytesPerSample - 1) - 1.0;
                // Passing through a signed integer first gives negative values their two's
                // complement form. At 16 bits, -0.5 times 32767 rounds to -16384, or 0xC000, and
                // is written as 00 C0.
                const uint32_t s = static_cast<uint32_t>(static_cast<int32_t>(std::llround(scale * v)));
                for (int b = 0; b < bytesPerSample; ++b)
                    out.push_back(static_cast<unsigned char>((s >> (8 * b)) & 0xff));
            }
        }
    }
    if (dataBytes & 1) out.push_back(0); // RIFF pads chunks to even length
    if (smplBytes != 0) {
        putTag(out, "smpl");
        // Nine fields of four bytes precede the loop record and six make it up, which adds up to
        // smplBytes; a field added here must be added there too.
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
    // The info is cleared on this path too, as the library may have allocated part of its setup
    // before it refused the channel count, rate or quality.
    if (vorbis_encode_init_vbr(&info, desc.channels, desc.rate, desc.quality) != 0) {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "vskit");
    for (const std::string& c : desc.comments) vorbis_comment_add(&comment, c.c_str());

    // Each state is built on the one before: the analysis on the info, the block on the analysis.
    // The clean-up at the end therefore runs the other way.
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, nextSerial());

    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    // A decoder needs identification, comments and codebooks in this order before any audio
    // packet.
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    // The headers end on a page of their own, as decoders expect.
    while (ogg_stream_flush(&stream, &page) != 0) appendPage(out, page);

    const long frames = framesOf(desc);
    const long chunk = 1024;
    long done = 0;
    bool eos = false;
    while (!eos) {
        // Reaches 0 once all frames are handed over, which makes one extra pass for the end of
        // input: 2500 frames go in as 1024, 1024, 452 and then 0.
        const long n = std::min(chunk, frames - done);
        if (n > 0) {
            // One array per channel, not interleaved. The library may move its storage, so the
            // buffer is asked for anew in each pass.
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (int c = 0; c < desc.channels; ++c)
                for (long i = 0; i < n; ++i)
                    buffer[c][i] = static_cast<float>(toneSample(desc, frames, c, done + i));
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            done += n;
        } else {
            // Zero frames tell libvorbis that the input is over. It then marks the last packet as
            // the end of the stream and sets its position so that decoders trim the padding of the
            // last block.
            vorbis_analysis_wrote(&dsp, 0); // end of input
        }
        // One submission may complete several blocks or none, hence the loop. The null packet
        // argument sends the result through the bitrate functions, from which the packets are then
        // fetched.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                // pageout waits until a page is well filled, while flush closes one straight away,
                // so with smallPages each packet gets its own page.
                while ((smallPages ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) != 0) {
                    appendPage(out, page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
        if (n <= 0) {
            // Whatever the last packets left in the stream.
            while (ogg_stream_flush(&stream, &page) != 0) appendPage(out, page);
            // Ends the loop even if no page carried the end mark.
            eos = true;
        }
    }

    // In reverse order of set-up; the info goes last because the analysis state refers to it.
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
        // Each link brings its own headers and serial number, so plain concatenation makes a valid
        // chain. A link that fails to encode adds no bytes, and the others still follow.
        const Bytes one = encodeOgg(link, true);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

namespace {

// libFLAC writes through these into memory, and seeks back to finish its
// headers (total samples, MD5); the Ogg encoder also reads them back.
struct FlacSink {
    Bytes bytes;
    // Where the next write or read happens. After a seek it may lie before the end of bytes, so it
    // is not the size.
    size_t at = 0;
};

FLAC__StreamEncoderWriteStatus flacWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                         unsigned, unsigned, void* sink)
{
    FlacSink& out = *static_cast<FlacSink*>(sink);
    // Grows only when the write passes the end. After a seek to byte 8 of a 1000-byte image, 34
    // bytes replace bytes 8 to 41 and the size stays 1000.
    if (out.at + bytes > out.bytes.size()) out.bytes.resize(out.at + bytes);
    std::memcpy(out.bytes.data() + out.at, buffer, bytes);
    out.at += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Hands over at most what is left after the position and reports the end of the stream when that
// is nothing. The inner minimum keeps the subtraction from wrapping when the position is past the
// end.
FLAC__StreamEncoderReadStatus flacRead(const FLAC__StreamEncoder*, FLAC__byte buffer[], size_t* bytes, void* sink)
{
    FlacSink& in = *static_cast<FlacSink*>(sink);
    *bytes = std::min(*bytes, in.bytes.size() - std::min(in.at, in.bytes.size()));
    if (*bytes == 0) return FLAC__STREAM_ENCODER_READ_STATUS_END_OF_STREAM;
    std::memcpy(buffer, in.bytes.data() + in.at, *bytes);
    in.at += *bytes;
    return FLAC__STREAM_ENCODER_READ_STATUS_CONTINUE;
}

FLAC__StreamEncoderSeekStatus flacSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* sink)
{
    // A position past the end is accepted; the next write then fills the gap with zeros through
    // resize.
    static_cast<FlacSink*>(sink)->at = static_cast<size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus flacTell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* sink)
{
    *offset = static_cast<FlacSink*>(sink)->at;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

} // namespace

Bytes makeFlac(const FlacSpec& desc)
{
    FlacSink sink;
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr) return {};
    const long frames = framesOf(desc);
    // The settings must all come before the init call, since libFLAC refuses them afterwards.
    FLAC__stream_encoder_set_channels(encoder, static_cast<unsigned>(desc.channels));
    FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<unsigned>(desc.bits));
    FLAC__stream_encoder_set_sample_rate(encoder, static_cast<unsigned>(desc.rate));
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    FLAC__stream_encoder_set_streamable_subset(encoder, desc.bits <= 24); // 32-bit is outside the subset
    FLAC__stream_encoder_set_total_samples_estimate(encoder, static_cast<FLAC__uint64>(frames));
    if (desc.ogg) FLAC__stream_encoder_set_ogg_serial_number(encoder, nextSerial());
    FLAC__StreamMetadata* tags = nullptr;
    if (!desc.comments.empty()) {
        tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        for (const std::string& c : desc.comments) {
            // The entry only borrows the string's characters. The true passed to append makes
            // libFLAC copy them, so nothing points into the description later.
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            entry.length = static_cast<FLAC__uint32>(c.size());
            entry.entry = reinterpret_cast<FLAC__byte*>(const_cast<char*>(c.c_str()));
            if (tags != nullptr) FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, true);
        }
        // The encoder keeps the pointer to the tags without copying the object, so they are
        // deleted only after the encoder has finished.
        if (tags != nullptr) FLAC__stream_encoder_set_metadata(encoder, &tags, 1);
    }
    // Both forms use the same sink. Only the Ogg one needs flacRead, because it rereads a page
    // before changing it.
    const FLAC__StreamEncoderInitStatus init =
        desc.ogg ? FLAC__stream_encoder_init_ogg_stream(encoder, flacRead, flacWrite, flacSeek, flacTell, nullptr, &sink)
                 : FLAC__stream_encoder_init_stream(encoder, flacWrite, flacSeek, flacTell, nullptr, &sink);
    bool ok = init == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    // Full scale of the width, as makeWav rounds it (8-bit FLAC is signed).
    const double scale = std::ldexp(1.0, desc.bits - 1) - 1.0;
    std::vector<FLAC__int32> samples;
    const long chunk = 4096;
    for (long done = 0; ok && done < frames; done += chunk) {
        const long n = std::min(chunk, frames - done);
        samples.resize(static_cast<size_t>(n) * desc.channels);
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < desc.channels; ++c)
                samples[static_cast<size_t>(i) * desc.channels + c] =
                    static_cast<FLAC__int32>(std::llround(scale * toneSample(desc, frames, c, done + i)));
        // The count is in frames, not in single samples: for stereo, n = 4096 goes with 8192
        // values.
        ok = FLAC__stream_encoder_process_interleaved(encoder, samples.data(), static_cast<unsigned>(n));
    }
    // Finish stands first so that it runs even after a failure. It encodes the remaining samples
    // and goes back through flacSeek to complete the header, so the bytes are not final before it.
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    if (tags != nullptr) FLAC__metadata_object_delete(tags);
    // A partly written stream is dropped, so callers can take an empty result as the sign of
    // failure.
    if (!ok) sink.bytes.clear();
    return sink.bytes;
}

namespace {

// Appending is enough here, as libopusenc never seeks back. Zero reports success.
int opusWrite(void* sink, const unsigned char* data, opus_int32 bytes)
{
    Bytes& out = *static_cast<Bytes*>(sink);
    out.insert(out.end(), data, data + bytes);
    return 0;
}

// There is nothing to close: the vector belongs to makeOpus and outlives the encoder.
int opusClose(void*) { return 0; }

} // namespace

Bytes makeOpus(const OpusSpec& desc)
{
    Bytes out;
    OggOpusComments* comments = ope_comments_create();
    if (comments == nullptr) return out;
    ope_comments_add(comments, "ENCODER", "vskit");
    for (const std::string& c : desc.comments) ope_comments_add_string(comments, c.c_str());
    const OpusEncCallbacks callbacks{opusWrite, opusClose};
    int error = 0;
    // Family 0 covers mono and stereo, family 1 the surround layouts. The address of out is what
    // opusWrite later receives as its sink.
    OggOpusEnc* encoder = ope_encoder_create_callbacks(&callbacks, &out, comments, desc.rate, desc.channels,
                                                       desc.channels > 2 ? 1 : 0, &error);
    ope_comments_destroy(comments);
    if (encoder == nullptr) return out;
    // Mono gets 160000 and stereo 320000; six channels would get 960000 and are held to 510000.
    const int bitrate = desc.bitrate > 0 ? desc.bitrate : std::min(160000 * desc.channels, 510000);
    // Set before the first samples, because the serial number goes into the first pages. The chain
    // stops at the first setting that is refused.
    bool ok = ope_encoder_ctl(encoder, OPE_SET_SERIALNO(nextSerial())) == OPE_OK &&
              ope_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate)) == OPE_OK &&
              ope_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10)) == OPE_OK;
    const long frames = framesOf(desc);
    std::vector<float> samples;
    const long chunk = 4096;
    for (long done = 0; ok && done < frames; done += chunk) {
        const long n = std::min(chunk, frames - done);
        samples.resize(static_cast<size_t>(n) * desc.channels);
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < desc.channels; ++c)
                samples[static_cast<size_t>(i) * desc.channels + c] = static_cast<float>(toneSample(desc, frames, c, done + i));
        ok = ope_encoder_write_float(encoder, samples.data(), static_cast<int>(n)) == OPE_OK;
    }
    // Draining encodes what is still buffered and writes the last pages through opusWrite; without
    // it the end of the sound would be missing.
    ok = ok && ope_encoder_drain(encoder) == OPE_OK;
    ope_encoder_destroy(encoder);
    if (!ok) out.clear();
    return out;
}

Bytes makeMp3(const Mp3Spec& desc)
{
    Bytes out;
    lame_global_flags* lame = lame_init();
    if (lame == nullptr) return out;
    lame_set_num_channels(lame, desc.channels);
    lame_set_in_samplerate(lame, desc.rate);
    // Equal input and output rates keep LAME from resampling, which would alter the tones and the
    // frame count.
    lame_set_out_samplerate(lame, desc.rate);
    lame_set_mode(lame, desc.channels == 1 ? MONO : STEREO);
    lame_set_brate(lame, desc.kbps);
    lame_set_quality(lame, 0);
    lame_set_bWriteVbrTag(lame, 1);            // the LAME tag, even for CBR
    lame_set_write_id3tag_automatic(lame, 0);  // nothing before that tag, nothing after the audio
    // Checks the settings and puts them into effect, so they all have to be made above.
    bool ok = lame_init_params(lame) == 0;
    const long frames = framesOf(desc);
    std::vector<float> left, right;
    const long chunk = 4096;
    // LAME's stated worst case for a block: 1.25 * 4096 + 7200 = 12320 bytes. The 7200 also leaves
    // the room that the flush needs.
    std::vector<unsigned char> buffer(static_cast<size_t>(1.25 * chunk + 7200));
    for (long done = 0; ok && done < frames; done += chunk) {
        const long n = std::min(chunk, frames - done);
        left.resize(static_cast<size_t>(n));
        right.resize(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) {
            left[static_cast<size_t>(i)] = static_cast<float>(toneSample(desc, frames, 0, done + i));
            // LAME takes two channels of input in any case; for mono the right one repeats the
            // left.
            right[static_cast<size_t>(i)] = static_cast<float>(toneSample(desc, frames, desc.channels > 1 ? 1 : 0, done + i));
        }
        const int written = lame_encode_buffer_ieee_float(lame, left.data(), right.data(), static_cast<int>(n),
                                                          buffer.data(), static_cast<int>(buffer.size()));
        // Zero is a normal answer, as LAME holds samples back until a frame is full; only negative
        // values are errors.
        ok = written >= 0;
        if (ok) out.insert(out.end(), buffer.begin(), buffer.begin() + written);
    }
    const int flushed = ok ? lame_encode_flush(lame, buffer.data(), static_cast<int>(buffer.size())) : -1;
    ok = flushed >= 0;
    if (ok) out.insert(out.end(), buffer.begin(), buffer.begin() + flushed);
    // The encoder wrote a placeholder frame first; the tag, now complete, replaces it.
    const size_t tag = ok ? lame_get_lametag_frame(lame, buffer.data(), buffer.size()) : 0;
    // Zero means that there is no tag, and a value above the buffer's size means that it did not
    // fit and was not written.
    ok = ok && tag > 0 && tag <= buffer.size() && tag <= out.size();
    // Overwrites in place, so the audio behind it does not move. This relies on the placeholder
    // being the very first bytes, which is why automatic ID3 tags are turned off.
    if (ok) std::copy(buffer.begin(), buffer.begin() + static_cast<long>(tag), out.begin());
    lame_close(lame);
    if (!ok) out.clear();
    return out;
}

bool writeFile(const std::string& path, const Bytes& bytes)
{
    // If the file cannot be opened, the stream is already in a failed state: the write does
    // nothing and false is returned.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // Stream-buffer iterators hand over raw bytes; formatted reading would skip those that look
    // like white space.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace vskit

// libvorbisenc 1.3.7 leaks one block in vorbis_encode_setup_init for 6-channel
// streams at 44.1 kHz and above, whatever the caller frees; not ours to mend,
// so sanitizer builds are told to ignore exactly that. Unused otherwise.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    // One rule per line: a leak with this function in its allocation stack is left out of the
    // report.
    return "leak:vorbis_encode_setup_init\n";
}
