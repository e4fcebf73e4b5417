// The raw OpenAL + vorbisfile streamer of the library's design; see RawStreamer.h.
#include "RawStreamer.h"

#include <stdexcept>

namespace vsbench {

RawStreamer::RawStreamer(const Bytes& ogg, int count) : m_area(kChunkBytes)
{
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Stream> s(new Stream);
        s->file = MemFile{ogg.data(), static_cast<long>(ogg.size()), 0};
        if (ov_open_callbacks(&s->file, &s->vf, nullptr, 0, memCallbacks()) != 0)
            throw std::runtime_error("raw streamer: undecodable stream");
        alGenSources(1, &s->source);
        alGenBuffers(2, s->buffers);
        m_streams.push_back(std::move(s));
    }
}

RawStreamer::~RawStreamer()
{
    stop();
    for (auto& s : m_streams) {
        alSourcei(s->source, AL_BUFFER, 0);
        alDeleteSources(1, &s->source);
        alDeleteBuffers(2, s->buffers);
        ov_clear(&s->vf);
    }
}

bool RawStreamer::fill(Stream& s, ALuint buffer)
{
    const int bytes = decodeChunk(&s.vf, m_area.data(), kChunkBytes);
    if (bytes <= 0) {
        s.endOfData = true;
        return false;
    }
    alBufferData(buffer, AL_FORMAT_STEREO16, m_area.data(), bytes, 44100);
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
    for (auto& s : m_streams)
        alSourceStop(s->source);
}

} // namespace vsbench
