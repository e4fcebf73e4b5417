// The update thread: 20 ms sleeps, the elapsed-time rule, cooperative stop and
// suspension between ticks.
#include "system/UpdateThread.h"

#include "platform/Platform.h"
#include "system/SoundLock.h"

#include <chrono>
#include <system_error>

namespace VeltoFX {
namespace VeltoSound {

namespace {
constexpr auto kTickSleep = std::chrono::milliseconds(20);
// How long the thread waits before it tries g_soundLock again while someone
// else holds it; between tries it looks at stop and suspension requests.
constexpr auto kLockRetry = std::chrono::milliseconds(1);
} // namespace

UpdateThread::~UpdateThread()
{
    stop();
}

bool UpdateThread::start(Tick tick)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_thread.joinable())
        return true;
    m_tick = std::move(tick);
    m_stopRequested = false;
    m_suspensions = 0;
    m_inTick = false;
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
    // The tick thread itself cannot wait for its own tick to end. A host that
    // holds g_soundLock cannot find a tick under way, since a tick holds it.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_idle.wait(guard, [this] { return !m_inTick; });
}

void UpdateThread::resume()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_suspensions > 0)
            --m_suspensions;
    }
    m_wake.notify_all();
}

void UpdateThread::run()
{
    std::uint32_t previous = platform::milliseconds();
    std::unique_lock<std::mutex> state(m_mutex);
    for (;;) {
        m_wake.wait(state, [this] { return m_stopRequested || m_suspensions == 0; });
        if (m_stopRequested)
            return;
        state.unlock();

        // Never block on the lock: a host that holds it may be the one asking
        // this thread to stop and waiting for it to end.
        const bool locked = g_soundLock.try_lock();
        state.lock();
        if (!locked) {
            m_wake.wait_for(state, kLockRetry, [this] { return m_stopRequested; });
            continue;
        }
        if (m_stopRequested || m_suspensions > 0) {
            g_soundLock.unlock();
            continue;
        }
        m_inTick = true;
        state.unlock();

        // Previous only advances when a tick runs, so no time is lost: a pass
        // without measurable elapsed time folds into the next one.
        const std::uint32_t now = platform::milliseconds();
        const std::uint32_t elapsed = now - previous;
        if (static_cast<std::int32_t>(elapsed) > 0) {
            m_tick(static_cast<int>(elapsed));
            previous = now;
            m_ticks.fetch_add(1, std::memory_order_relaxed);
        }

        state.lock();
        m_inTick = false;
        g_soundLock.unlock();
        m_idle.notify_all();
        m_wake.wait_for(state, kTickSleep, [this] { return m_stopRequested; });
    }
}

} // namespace VeltoSound
} // namespace VeltoFX
