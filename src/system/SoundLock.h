// The one process-wide recursive lock that every system, source and music
// sequence operation takes.
#pragma once

#include <mutex>

namespace VeltoFX {
namespace VeltoSound {

using SoundLock = std::recursive_mutex;
using SoundLockGuard = std::lock_guard<SoundLock>;

extern SoundLock g_soundLock;

} // namespace VeltoSound
} // namespace VeltoFX
