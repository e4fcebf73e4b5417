// The update thread of a sound system: calls a tick about every 20 ms with the
// milliseconds since the previous tick, under g_soundLock, and between ticks,
// outside it, decodes what the streams asked for (at once when a play asks).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace VeltoFX {
namespace VeltoSound {

class UpdateThread {
public:
    using Tick = std::function<void(int elapsedMs)>;
    // The work between ticks outside g_soundLock (decoding, opening a new
    // output); true when something waits to be done under it now.
    using Decode = std::function<bool()>;
    // That part under g_soundLock: starts the voices whose first chunk is
    // decoded, swaps a new output in.
    using StartVoices = std::function<void()>;

    UpdateThread() = default;
    ~UpdateThread();
    UpdateThread(const UpdateThread&) = delete;
    UpdateThread& operator=(const UpdateThread&) = delete;

    // Starts the thread unless it runs already. False when it cannot be
    // created. Thread-safe.
    bool start(Tick tick, Decode decode, StartVoices startVoices);
    // Asks the thread to stop and waits until it has. Never deadlocks, also when
    // the caller holds g_soundLock: the thread waits for the lock only in
    // slices of a millisecond and checks the request between them. Safe to
    // call twice.
    void stop();
    bool running() const;
    // Suspensions nest. suspend returns once no tick is under way (unless called
    // from the tick itself), so no tick starts until the matching resume.
    // resume without a suspension does nothing.
    void suspend();
    void resume();
    // Work waits that should not wait for the next tick: the thread decodes it
    // now. Does nothing when the thread does not run.
    void wake();
    // True while the thread is asked to stop or is suspended: a decode under
    // way ends after its chunk. Any thread.
    bool interrupted() const { return m_interrupted.load(std::memory_order_relaxed); }
    // True as well once the next tick is due: decoding between ticks ends
    // after its chunk, so that plays asking for chunks all the time cannot
    // hold the ticks back. For the thread's own decoding.
    bool yieldToTick() const;
    unsigned long ticks() const { return m_ticks.load(std::memory_order_relaxed); }

private:
    void run();
    // Takes g_soundLock ahead of the host threads (SoundLock::lockAhead),
    // without ever blocking on it for good: a host that holds it may be the
    // one asking this thread to stop or to suspend, and waiting for it. False
    // when a stop or a suspension came first.
    bool lockSound();
    void updateInterrupted();  // with m_mutex held

    mutable std::mutex m_mutex;  // guards everything below but m_ticks
    std::condition_variable m_wake;   // stop, resume
    std::condition_variable m_idle;   // a tick has ended
    std::thread m_thread;
    Tick m_tick;
    Decode m_decode;
    StartVoices m_startVoices;
    bool m_workRequested = false;
    std::atomic<bool> m_interrupted{false};
    bool m_stopRequested = false;
    bool m_inTick = false;
    int m_suspensions = 0;
    std::atomic<unsigned long> m_ticks{0};
    // When the next tick is due, in steady-clock ticks; the thread's own.
    std::atomic<std::int64_t> m_nextTick{0};
};

} // namespace VeltoSound
} // namespace VeltoFX
