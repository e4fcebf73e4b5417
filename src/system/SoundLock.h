// The one process-wide recursive lock that every system, source and music
// sequence operation takes.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace VeltoFX {
namespace VeltoSound {

// A recursive lock in the manner of a critical section: an owner and a depth
// in front of a plain mutex. Taking it again on the owning thread, which every
// operation a tick calls does, costs a compare and an increment instead of a
// call into the threads library. Meets the Lockable requirements.
class SoundLock {
public:
    void lock()
    {
        const std::thread::id self = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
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
    }

private:
    std::mutex m_mutex;
    // Only the owner stores its own id here, and clears it before it lets the
    // mutex go, so a thread reads its own id exactly while it holds the lock.
    std::atomic<std::thread::id> m_owner{std::thread::id()};
    unsigned m_depth = 0;  // touched by the owner only
};

using SoundLockGuard = std::lock_guard<SoundLock>;

extern SoundLock g_soundLock;

} // namespace VeltoSound
} // namespace VeltoFX
