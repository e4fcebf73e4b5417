// The update thread: 20 ms sleeps, the elapsed-time rule, decoding between
// ticks, cooperative stop and suspension between ticks.
#include "system/UpdateThread.h"

#include "platform/Platform.h"
#include "system/SoundLock.h"

#include <chrono>
#include <system_error>

namespace VeltoFX {
namespace VeltoSound {

namespace {
constexpr auto kTickSleep = std::chrono::milliseconds(20);
} // namespace

UpdateThread::~UpdateThread()
{
    stop();
}

bool UpdateThread::start(Tick tick, Decode decode, StartVoices startVoices)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_thread.joinable())
        return true;
    m_tick = std::move(tick);
    m_decode = std::move(decode);
    m_startVoices = std::move(startVoices);
    m_stopRequested = false;
    m_suspensions = 0;
    m_inTick = false;
    m_workRequested = false;
    updateInterrupted();
    try {
        m_thread = std::thread(&UpdateThread::run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void UpdateThread::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_thread.joinable())
            return;
        m_stopRequested = true;
        updateInterrupted();
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();  // stopped from inside a tick: it ends after this tick
    else
        thread.join();
}

bool UpdateThread::running() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_thread.joinable();
}

void UpdateThread::suspend()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    ++m_suspensions;
    updateInterrupted();
    // The tick thread itself cannot wait for its own tick to end. A host that
    // holds g_soundLock does not wait long: the thread gives up on the lock
    // when it sees the suspension, and a decode ends after its chunk.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_idle.wait(guard, [this] { return !m_inTick; });
}

void UpdateThread::resume()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_suspensions > 0)
            --m_suspensions;
        updateInterrupted();
    }
    m_wake.notify_all();
}

void UpdateThread::wake()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_thread.joinable())
            return;
        m_workRequested = true;
    }
    m_wake.notify_all();
}

bool UpdateThread::yieldToTick() const
{
    return interrupted() ||
           std::chrono::steady_clock::now().time_since_epoch().count() >= m_nextTick.load(std::memory_order_relaxed);
}

void UpdateThread::updateInterrupted()
{
    m_interrupted.store(m_stopRequested || m_suspensions > 0, std::memory_order_relaxed);
}

bool UpdateThread::lockSound()
{
    // Ahead of the host threads that keep taking the lock, so that a tick
    // comes within a bounded time whatever they do; given up as soon as a
    // stop or a suspension is asked, since the host asking may hold the lock.
    if (!g_soundLock.lockAhead([this] { return interrupted(); }))
        return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_stopRequested && m_suspensions == 0)
        return true;
    g_soundLock.unlock();
    return false;
}

void UpdateThread::run()
{
    using Clock = std::chrono::steady_clock;
    std::uint32_t previous = platform::milliseconds();
    Clock::time_point nextTick = Clock::now();
    m_nextTick.store(nextTick.time_since_epoch().count(), std::memory_order_relaxed);
    std::unique_lock<std::mutex> state(m_mutex);
    for (;;) {
        m_wake.wait(state, [this] { return m_stopRequested || m_suspensions == 0; });
        if (m_stopRequested)
            return;
        const bool tickDue = Clock::now() >= nextTick;
        m_workRequested = false;
        m_inTick = true;
        state.unlock();

        // First what plays asked for since the last round, so that their
        // voices start now rather than at the next tick.
        const bool startNow = m_decode();
        if ((tickDue || startNow) && lockSound()) {
            bool ticked = false;
            if (tickDue) {
                // Previous only advances when a tick runs, so no time is lost:
                // a pass without measurable elapsed time folds into the next.
                const std::uint32_t now = platform::milliseconds();
                const std::uint32_t elapsed = now - previous;
                if (static_cast<std::int32_t>(elapsed) > 0) {
                    m_tick(static_cast<int>(elapsed));
                    previous = now;
                    m_ticks.fetch_add(1, std::memory_order_relaxed);
                    ticked = true;
                }
            }
            if (!ticked)
                m_startVoices();
            g_soundLock.unlock();
            if (tickDue) {
                nextTick = Clock::now() + kTickSleep;
                m_nextTick.store(nextTick.time_since_epoch().count(), std::memory_order_relaxed);
                // The refills (and restarts) this tick asked for, until the
                // next tick is due: plays that keep asking for first chunks
                // would otherwise keep the thread here.
                while (Clock::now() < nextTick && m_decode() && lockSound()) {
                    m_startVoices();
                    g_soundLock.unlock();
                }
            }
        }

        state.lock();
        m_inTick = false;
        m_idle.notify_all();
        m_wake.wait_until(state, nextTick, [this] { return m_stopRequested || m_workRequested; });
    }
}

} // namespace VeltoSound
} // namespace VeltoFX
