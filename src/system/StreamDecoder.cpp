// The decode queue: requests, claims, and the decoding between ticks.
#include "system/StreamDecoder.h"

#include <algorithm>

namespace VeltoFX {
namespace VeltoSound {

StreamDecoder::StreamDecoder(int chunkBytes) : m_area(static_cast<std::size_t>(chunkBytes / 2)) {}

void StreamDecoder::request(DecodedStream* stream, bool firstOfRun)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (firstOfRun) {
            // Ahead of every refill (they have a queued chunk's length to
            // spare), behind the first chunks asked for before.
            if (stream->m_queued)
                m_queue.erase(std::find(m_queue.begin(), m_queue.end(), stream));
            auto at = std::find_if(m_queue.begin(), m_queue.end(), [](DecodedStream* s) { return !s->m_firstOfRun; });
            m_queue.insert(at, stream);
            stream->m_firstOfRun = true;
        } else if (!stream->m_queued) {
            m_queue.push_back(stream);
        }
        stream->m_queued = true;
    }
    if (firstOfRun && m_wake)
        m_wake();
}

void StreamDecoder::claim(DecodedStream* stream)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    ++stream->m_claims;
    m_idle.wait(guard, [stream] { return !stream->m_busy; });
}

void StreamDecoder::release(DecodedStream* stream)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        --stream->m_claims;
        // The decoder may have passed the stream by while it was claimed.
        wake = stream->m_claims == 0 && stream->m_queued && stream->m_firstOfRun;
    }
    if (wake && m_wake)
        m_wake();
}

void StreamDecoder::forget(DecodedStream* stream)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    m_idle.wait(guard, [stream] { return !stream->m_busy; });
    if (stream->m_queued)
        m_queue.erase(std::find(m_queue.begin(), m_queue.end(), stream));
    stream->m_queued = false;
    // Never picked again: it holds a claim for the rest of its life.
    ++stream->m_claims;
}

int StreamDecoder::runPending(const std::function<bool()>& interrupted)
{
    std::unique_lock<std::mutex> running(m_runMutex, std::try_to_lock);
    if (!running.owns_lock())
        return 0;
    int firsts = 0;
    std::unique_lock<std::mutex> guard(m_mutex);
    while (!m_queue.empty()) {
        auto it = std::find_if(m_queue.begin(), m_queue.end(), [](DecodedStream* s) { return s->m_claims == 0; });
        if (it == m_queue.end())
            break;
        DecodedStream* stream = *it;
        if (firsts > 0 && !stream->m_firstOfRun)
            break;  // let the caller start the voices that can start now
        guard.unlock();
        if (interrupted && interrupted())
            return firsts;
        guard.lock();
        // The queue may have changed meanwhile; take what is in front now.
        it = std::find_if(m_queue.begin(), m_queue.end(), [](DecodedStream* s) { return s->m_claims == 0; });
        if (it == m_queue.end())
            break;
        stream = *it;
        m_queue.erase(it);
        stream->m_queued = false;
        stream->m_firstOfRun = false;
        stream->m_busy = true;
        guard.unlock();

        const int outcome = stream->decodeNextChunk(m_area.data());

        guard.lock();
        stream->m_busy = false;
        if ((outcome & DecodedStream::kMore) && !stream->m_queued) {
            if (outcome & DecodedStream::kFirstOfRun) {
                // The run's second chunk before its voice starts too: a first
                // chunk may be short (a short first link, a short sound), and
                // a start with only it queued would run dry before the tick
                // that queues the next one on a busy machine.
                auto at = std::find_if(m_queue.begin(), m_queue.end(), [](DecodedStream* s) { return !s->m_firstOfRun; });
                m_queue.insert(at, stream);
                stream->m_firstOfRun = true;
            } else {
                m_queue.push_back(stream);
            }
            stream->m_queued = true;
        }
        if (outcome & DecodedStream::kFirstOfRun)
            ++firsts;
        m_idle.notify_all();
    }
    return firsts;
}

} // namespace VeltoSound
} // namespace VeltoFX
