// The exchange of chunks between a stream's tick and its decoder.
#include "source/ChunkExchange.h"

namespace VeltoFX {
namespace VeltoSound {

// Passes decoding work from the tick to the decoder and finished chunks back, with per-slot flags
// under one mutex. want marks a slot, take copies out a job stamped with the current generation,
// and report turns the want into a chunk that collectReported hands to the tick. restart raises
// the generation, so a job taken earlier no longer matches when it reports.
void ChunkExchange::restart(const Run& run)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_generation;
    m_runStart = run.fromStart;
    m_hurried = false;
    m_run = run;
    for (int i = 0; i < kSlots; ++i) {
        m_wanted[i] = false;
        m_done[i] = false;
    }
    m_reported.store(false, std::memory_order_relaxed);
}

void ChunkExchange::want(int slot, unsigned order)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_order[slot] = order;
    m_wanted[slot] = true;
    m_done[slot] = false;
}

void ChunkExchange::hurry()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_hurried = true;
}

bool ChunkExchange::collectReported(bool done[kSlots], Chunk chunk[kSlots])
{
    // Cleared before locking: a report landing in between sets the flag again, so no chunk is
    // missed, though the next call may return true with no slot done.
    if (!m_reported.exchange(false, std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    for (int i = 0; i < kSlots; ++i) {
        done[i] = m_done[i];
        if (m_done[i])
            chunk[i] = m_chunk[i];
        m_done[i] = false;
    }
    return true;
}

bool ChunkExchange::takeRunStart(Run& run)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_runStart)
        return false;
    m_runStart = false;
    run = m_run;
    return true;
}

bool ChunkExchange::runStartPending()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_runStart;
}

bool ChunkExchange::take(Job& job)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    int slot = -1;
    // With both slots wanted at orders 7 and 6, slot 1 wins. Its want stays set until report
    // accepts the chunk.
    for (int i = 0; i < kSlots; ++i)
        if (m_wanted[i] && (slot < 0 || m_order[i] < m_order[slot]))
            slot = i;
    if (slot < 0)
        return false;
    job.slot = slot;
    job.generation = m_generation;
    job.startsRun = m_runStart;
    job.run = m_run;
    m_runStart = false;
    return true;
}

ChunkExchange::Outcome ChunkExchange::report(const Job& job, const Chunk& chunk)
{
    Outcome outcome;
    std::lock_guard<std::mutex> guard(m_mutex);
    outcome.accepted = m_generation == job.generation && m_wanted[job.slot];
    if (outcome.accepted) {
        m_wanted[job.slot] = false;
        m_done[job.slot] = true;
        m_chunk[job.slot] = chunk;
        m_reported.store(true, std::memory_order_release);
        outcome.hurried = m_hurried;
        m_hurried = false;
    }
    // False after an accepted chunk, whose want was just cleared; after a dropped one, true means
    // the current run still needs the buffer.
    outcome.wantedAgain = m_wanted[job.slot];
    for (bool wanted : m_wanted)
        outcome.more = outcome.more || wanted;
    return outcome;
}

} // namespace VeltoSound
} // namespace VeltoFX
