// The update thread of a sound system: calls a tick about every 20 ms with the
// milliseconds since the previous tick, under g_soundLock.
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

    UpdateThread() = default;
    ~UpdateThread();
    UpdateThread(const UpdateThread&) = delete;
    UpdateThread& operator=(const UpdateThread&) = delete;

    // Starts the thread unless it runs already. False when it cannot be
    // created. Thread-safe.
    bool start(Tick tick);
    // Asks the thread to stop and waits until it has. Never deadlocks, also when
    // the caller holds g_soundLock: the thread only ever tries the lock and
    // checks the request between tries. Safe to call twice.
    void stop();
    bool running() const;
    // Suspensions nest. suspend returns once no tick is under way (unless called
    // from the tick itself), so no tick starts until the matching resume.
    // resume without a suspension does nothing.
    void suspend();
    void resume();
    unsigned long ticks() const { return m_ticks.load(std::memory_order_relaxed); }

private:
    void run();

    mutable std::mutex m_mutex;  // guards everything below but m_ticks
    std::condition_variable m_wake;   // stop, resume
    std::condition_variable m_idle;   // a tick has ended
    std::thread m_thread;
    Tick m_tick;
    bool m_stopRequested = false;
    bool m_inTick = false;
    int m_suspensions = 0;
    std::atomic<unsigned long> m_ticks{0};
};

} // namespace VeltoSound
} // namespace VeltoFX
