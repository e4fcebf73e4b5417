// StreamDecoder: the streams that asked for a chunk, and the work between
// ticks that decodes them outside g_soundLock, one chunk at a time, the first
// chunk of a run ahead of every refill.
//
// Threads: request, claim and release may be called from any thread, with or
// without g_soundLock; runPending runs on the library's thread (or in the
// host's update in single-thread mode), never with the decoder's own mutex
// held while a chunk is decoded. A stream's decoder (its OggVorbis_File and
// reader) is used by one thread at a time: the one decoding it, or the host
// thread that claimed it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {

class StreamDecoder;

// What the decoder needs of a stream. The bookkeeping below belongs to the
// decoder and is guarded by its mutex.
class DecodedStream {
public:
    enum : int { kMore = 1, kFirstOfRun = 2 };
    // Decodes the next chunk the stream asked for into area and uploads it.
    // Runs outside g_soundLock while no host thread holds a claim on the
    // stream. Returns kMore when the stream still wants a chunk, kFirstOfRun
    // when the chunk decoded opens a run (its voice can start now).
    virtual int decodeNextChunk(std::int16_t* area) = 0;

protected:
    ~DecodedStream() = default;

private:
    friend class StreamDecoder;
    bool m_queued = false;
    bool m_firstOfRun = false;  // queued for the first chunk of a run
    bool m_busy = false;        // being decoded now
    int m_claims = 0;           // host threads that hold its decoder
};

class StreamDecoder {
public:
    // Bytes of the one scratch area every chunk is decoded into.
    explicit StreamDecoder(int chunkBytes);
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Called after a request that should not wait for the next tick (the
    // first chunk of a run): wakes the library's thread. Set once, before use.
    void setWake(std::function<void()> wake) { m_wake = std::move(wake); }

    // The stream wants a chunk. firstOfRun puts it ahead of the refills and
    // wakes the library's thread. No allocation once the queue has grown to
    // the number of streams.
    void request(DecodedStream* stream, bool firstOfRun);
    // A host thread takes the stream's decoder: waits for the one decode under
    // way, if any; the decoder then leaves the stream alone until release.
    // Claims nest.
    void claim(DecodedStream* stream);
    void release(DecodedStream* stream);
    // The stream is going away: waits for its decode under way and takes it
    // out of the queue for good.
    void forget(DecodedStream* stream);

    // Decodes what has been asked for, one chunk per turn, until the queue is
    // empty, interrupted() is true, or first chunks were decoded and only
    // refills are left (the caller starts those voices, then calls again).
    // One caller at a time: a second one returns 0 at once. Returns the
    // number of first chunks decoded.
    int runPending(const std::function<bool()>& interrupted);

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;  // a decode has ended
    std::vector<DecodedStream*> m_queue;
    std::mutex m_runMutex;  // one decoding thread at a time: the area is shared
    std::vector<std::int16_t> m_area;
    std::function<void()> m_wake;
};

// A host thread's hold on a stream's decoder for the length of a scope.
class DecoderClaim {
public:
    DecoderClaim(StreamDecoder* decoder, DecodedStream* stream) : m_decoder(decoder), m_stream(stream)
    {
        if (m_decoder != nullptr)
            m_decoder->claim(m_stream);
    }
    ~DecoderClaim()
    {
        if (m_decoder != nullptr)
            m_decoder->release(m_stream);
    }
    DecoderClaim(const DecoderClaim&) = delete;
    DecoderClaim& operator=(const DecoderClaim&) = delete;

private:
    StreamDecoder* m_decoder;
    DecodedStream* m_stream;
};

} // namespace VeltoSound
} // namespace VeltoFX
