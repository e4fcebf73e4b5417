// The one process-wide recursive lock that every system, source and music
// sequence operation takes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace VeltoFX {
namespace VeltoSound {

// A recursive lock in the manner of a critical section: an owner and a depth
// in front of a plain mutex. Taking it again on the owning thread, which every
// operation a tick calls does, costs a compare and an increment instead of a
// call into the threads library. Meets the Lockable requirements.
//
// An update thread takes it with lockAhead: the threads that ask for it while
// a lockAhead waits let it go first, so host threads that keep taking the
// lock cannot keep a tick out for ever. Each costs lock and unlock one load of
// an atomic while no lockAhead waits.
class SoundLock {
public:
    void lock()
    {
        const std::thread::id self = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        if (m_ahead.load(std::memory_order_acquire) != 0)
            waitBehindAhead();
        m_mutex.lock();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    bool try_lock()
    {
        const std::thread::id self = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        if (!m_mutex.try_lock())
            return false;
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }

    // Only the owning thread may call it, once per lock or successful try_lock.
    void unlock()
    {
        if (--m_depth != 0)
            return;
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
        if (m_ahead.load(std::memory_order_acquire) != 0) {
            // Taken and let go, so that a lockAhead between its try and its
            // wait does not miss this release.
            { std::lock_guard<std::mutex> guard(m_aheadMutex); }
            m_aheadChanged.notify_all();
        }
    }

    // Whether the calling thread holds the lock; for checks.
    bool heldByCallingThread() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // Takes the lock ahead of the threads that ask for it once it has waited
    // a millisecond: they wait until this caller has had it, so it gets the
    // lock once its current holder and those already blocked on it have let
    // it go. Gives
    // up, false, as soon as giveUp() holds; giveUp is asked at least every
    // millisecond, without the lock, so that a holder may be waiting for the
    // caller to give up (a shutdown under the lock). Not on a thread that
    // holds the lock.
    template <typename GiveUp>
    bool lockAhead(GiveUp giveUp)
    {
        if (try_lock())
            return true;
        // A holder that lets go within a millisecond is waited for as any
        // thread would, so that the calls that come meanwhile do not wait
        // behind this one: the handoff is for a lock that stays taken.
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(250));
            if (try_lock())
                return true;
            if (giveUp())
                return false;
        }
        {
            std::lock_guard<std::mutex> guard(m_aheadMutex);
            m_ahead.fetch_add(1, std::memory_order_acq_rel);
        }
        bool taken = false;
        for (;;) {
            {
                std::unique_lock<std::mutex> state(m_aheadMutex);
                if (try_lock()) {
                    taken = true;
                    break;
                }
                m_aheadChanged.wait_for(state, std::chrono::milliseconds(1));
                if (try_lock()) {
                    taken = true;
                    break;
                }
            }
            if (giveUp())
                break;
        }
        {
            std::lock_guard<std::mutex> guard(m_aheadMutex);
            m_ahead.fetch_sub(1, std::memory_order_acq_rel);
        }
        m_aheadChanged.notify_all();
        return taken;
    }

private:
    void waitBehindAhead()
    {
        std::unique_lock<std::mutex> state(m_aheadMutex);
        m_aheadChanged.wait(state, [this] { return m_ahead.load(std::memory_order_acquire) == 0; });
    }

    std::mutex m_mutex;
    // Only the owner stores its own id here, and clears it before it lets the
    // mutex go, so a thread reads its own id exactly while it holds the lock.
    std::atomic<std::thread::id> m_owner{std::thread::id()};
    unsigned m_depth = 0;  // touched by the owner only
    // lockAheads under way; changed under m_aheadMutex, read without it.
    std::atomic<int> m_ahead{0};
    std::mutex m_aheadMutex;
    std::condition_variable m_aheadChanged;  // a release, or a lockAhead done
};

using SoundLockGuard = std::lock_guard<SoundLock>;

extern SoundLock g_soundLock;

} // namespace VeltoSound
} // namespace VeltoFX
