// The one process-wide recursive lock that every system, source and music
// sequence operation takes.
#pragma once

#include <mutex>

namespace VeltoFX {
namespace VeltoSound {

// Timed, so that the update thread can wait for it in short slices and still
// notice that it is asked to stop while a host holds the lock (lock()).
using SoundLock = std::recursive_timed_mutex;
using SoundLockGuard = std::lock_guard<SoundLock>;

extern SoundLock g_soundLock;

} // namespace VeltoSound
} // namespace VeltoFX
