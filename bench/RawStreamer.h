// The floor of the library's streaming design, written straight on OpenAL and
// a decoder: per stream two 64 KiB buffers queued on one source, and one
// thread that refills every stream's played buffers every 20 ms (one
// AL_SOURCE_STATE and one AL_BUFFERS_PROCESSED per stream per pass). No lists,
// no pass logic, no lock shared with a host.
//
// Ogg Vorbis decodes through plain vorbisfile, as it always has here, so that
// its figures compare with earlier runs; the other formats through the
// library's own decoders (openDecoder over an InputReader), so that what the
// stream source adds around them is what the ratio shows.
#pragma once

#include "Common.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vsbench {

// One stream's decoding into 64 KiB chunks.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // Decodes up to bytes into area; returns the bytes filled (0 at the end)
    // and the OpenAL format and rate they are in.
    virtual int decode(char* area, int bytes, ALenum& format, int& rate) = 0;
};

// Throws when the image does not open as the format.
std::unique_ptr<ChunkSource> openChunkSource(Format format, const Bytes& image);

class RawStreamer {
public:
    // Needs a current OpenAL context. Opens count streams over the image.
    RawStreamer(const Bytes& image, int count, Format format = Format::Vorbis);
    ~RawStreamer();
    RawStreamer(const RawStreamer&) = delete;
    RawStreamer& operator=(const RawStreamer&) = delete;

    // Decodes and queues two chunks per stream, plays them all and starts the
    // refill thread.
    void start();
    // True once every stream has played to its end.
    bool finished() const { return m_active.load() == 0; }
    // Stops the thread and the sources; the destructor does it too.
    void stop();

private:
    struct Stream {
        std::unique_ptr<ChunkSource> decoder;
        ALuint source = 0;
        ALuint buffers[2] = {0, 0};
        int queued = 0;
        bool endOfData = false;
        bool done = false;
    };
    bool fill(Stream& s, ALuint buffer);
    void service(Stream& s);
    void run();

    std::vector<std::unique_ptr<Stream>> m_streams;
    std::vector<char> m_area;  // the one decode area, as in the library
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_active{0};
};

} // namespace vsbench
