// The raw OpenAL streamer of the library's design; see RawStreamer.h.
#include "RawStreamer.h"

#include "source/MemStreamReader.h"
#include "source/decoders/Decoder.h"
#include "source/decoders/InputReader.h"

#include <stdexcept>
#include <string>

namespace vsbench {

namespace {

namespace vs = VeltoFX::VeltoSound;

// Streams encoded images held in memory through plain OpenAL: a source decodes chunks into one
// shared area, and each chunk is copied into one of two buffers queued on a voice. Two decoders
// stand behind the same interface, vorbisfile for Ogg Vorbis and the library's own for the rest,
// and openChunkSource picks between them. start() fills and plays everything on the caller's
// thread and only then launches the refill thread, which owns the streams' state until stop()
// joins it. The images are not copied here, so they must outlive the streamer.
class VorbisChunks final : public ChunkSource {
public:
    explicit VorbisChunks(const Bytes& ogg) : m_file{ogg.data(), static_cast<long>(ogg.size()), 0}
    {
        // The callbacks read through the address of m_file, so this object must not be moved or
        // copied once open; openChunkSource keeps it on the heap.
        if (ov_open_callbacks(&m_file, &m_vf, nullptr, 0, memCallbacks()) != 0)
            throw std::runtime_error("raw streamer: undecodable stream");
    }
    ~VorbisChunks() override { ov_clear(&m_vf); }
    int decode(char* area, int bytes, ALenum& format, int& rate) override
    {
        // Format and rate are fixed rather than asked of the stream, so the Vorbis material has to
        // be 44.1 kHz stereo.
        format = AL_FORMAT_STEREO16;
        rate = 44100;
        return decodeChunk(&m_vf, area, bytes);
    }

private:
    MemFile m_file;
    OggVorbis_File m_vf;
};

ALenum alFormatOf(const vs::AudioLayout& layout)
{
    if (layout.sample == vs::SampleType::Int16 && (layout.channels == 1 || layout.channels == 2))
        return layout.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    if (layout.sample == vs::SampleType::Float32 && (layout.channels == 1 || layout.channels == 2)) {
        // Float formats come from an OpenAL extension and are looked up by name at run time; 0 or
        // -1 means this implementation has none, and the function ends in the throw.
        const ALenum f = alGetEnumValue(layout.channels == 1 ? "AL_FORMAT_MONO_FLOAT32" : "AL_FORMAT_STEREO_FLOAT32");
        if (f != 0 && f != -1)
            return f;
    }
    throw std::runtime_error("raw streamer: the material is not mono or stereo that OpenAL takes");
}

// The library's decoder, read as the stream source reads it: one decode()
// after another into the area until it is full.
class DecoderChunks final : public ChunkSource {
public:
    explicit DecoderChunks(const Bytes& image)
        : m_memory(image.data(), static_cast<int>(image.size())), m_input(&m_memory, static_cast<std::int64_t>(image.size()))
    {
        std::string why;
        m_decoder = vs::openDecoder(m_input, why);
        if (!m_decoder)
            throw std::runtime_error("raw streamer: " + why);
        m_input.forgetHead();  // as an open stream of the library does
        m_format = alFormatOf(m_decoder->firstLayout());
        m_rate = m_decoder->firstLayout().rate;
    }
    int decode(char* area, int bytes, ALenum& format, int& rate) override
    {
        format = m_format;
        rate = m_rate;
        int filled = 0;
        vs::AudioLayout layout;
        // A rest of fewer than 32 bytes is not offered to the decoder: with 65510 of 65536 bytes
        // filled, 26 remain and the chunk goes out as it is.
        while (bytes - filled >= 32) {
            const long frames = m_decoder->decode(area + filled, static_cast<std::size_t>(bytes - filled), layout);
            // What was decoded before the end is still returned; the next call then yields 0,
            // which fill() takes as the end of data.
            if (frames <= 0)
                break;
            // The material has one layout; a floor that mixed two would be wrong.
            if (alFormatOf(layout) != m_format || layout.rate != m_rate)
                throw std::runtime_error("raw streamer: the material changes layout");
            filled += static_cast<int>(frames) * layout.frameBytes();
        }
        return filled;
    }

private:
    // The order of these three matters: each is opened over the one before, and destruction runs
    // backwards, so the decoder goes first.
    vs::xMemStreamReader m_memory;
    vs::InputReader m_input;
    std::unique_ptr<vs::Decoder> m_decoder;
    ALenum m_format = AL_FORMAT_STEREO16;
    int m_rate = 44100;
};

} // namespace

std::unique_ptr<ChunkSource> openChunkSource(Format format, const Bytes& image)
{
    if (format == Format::Vorbis)
        return std::unique_ptr<ChunkSource>(new VorbisChunks(image));
    return std::unique_ptr<ChunkSource>(new DecoderChunks(image));
}

RawStreamer::RawStreamer(const Bytes& image, int count, Format format) : m_area(kChunkBytes)
{
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Stream> s(new Stream);
        s->decoder = openChunkSource(format, image);
        alGenSources(1, &s->source);
        alGenBuffers(2, s->buffers);
        m_streams.push_back(std::move(s));
    }
}

RawStreamer::~RawStreamer()
{
    // The thread has to be joined before any source or buffer is deleted, as it still uses them.
    stop();
    for (auto& s : m_streams) {
        // OpenAL refuses to delete a buffer that is attached to a source, so the queue is released
        // first.
        alSourcei(s->source, AL_BUFFER, 0);
        alDeleteSources(1, &s->source);
        alDeleteBuffers(2, s->buffers);
    }
}

bool RawStreamer::fill(Stream& s, ALuint buffer)
{
    ALenum format = AL_FORMAT_STEREO16;
    int rate = 44100;
    const int bytes = s.decoder->decode(m_area.data(), kChunkBytes, format, rate);
    if (bytes <= 0) {
        s.endOfData = true;
        return false;
    }
    // alBufferData copies the samples, so m_area is free for the next stream at once.
    alBufferData(buffer, format, m_area.data(), bytes, rate);
    return true;
}
void RawStreamer::start()
{
    for (auto& s : m_streams) {
        for (ALuint b : s->buffers) {
            if (fill(*s, b)) {
                alSourceQueueBuffers(s->source, 1, &b);
                ++s->queued;
            }
        }
        alSourcePlay(s->source);
        // Counted before the thread exists, or run() could find zero active streams and end at
        // once.
        ++m_active;
    }
    m_thread = std::thread(&RawStreamer::run, this);
}

void RawStreamer::service(Stream& s)
{
    if (s.done)
        return;
    ALint state = AL_STOPPED;
    alGetSourcei(s.source, AL_SOURCE_STATE, &state);
    ALint processed = 0;
    alGetSourcei(s.source, AL_BUFFERS_PROCESSED, &processed);
    // A played buffer is refilled and put back at the queue's tail. After the end of data it stays
    // out, so queued falls to 0.
    while (processed-- > 0) {
        ALuint b = 0;
        alSourceUnqueueBuffers(s.source, 1, &b);
        --s.queued;
        if (!s.endOfData && fill(s, b)) {
            alSourceQueueBuffers(s.source, 1, &b);
            ++s.queued;
        }
    }
    if (state != AL_PLAYING) {
        // Buffers still queued on a source that is not playing mean an underrun, not the end; only
        // an empty queue after the end of data finishes the stream. The done flag keeps m_active
        // from being lowered twice.
        if (s.queued > 0) {
            alSourcePlay(s.source);  // ran dry before this pass
        } else if (s.endOfData) {
            s.done = true;
            --m_active;
        }
    }
}

void RawStreamer::run()
{
    while (!m_stop.load() && m_active.load() > 0) {
        for (auto& s : m_streams)
            service(*s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RawStreamer::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // Stopped after the join, since service() would restart a stopped source that has buffers
    // queued. A second call finds nothing to join and does no harm.
    for (auto& s : m_streams)
        alSourceStop(s->source);
}

} // namespace vsbench
