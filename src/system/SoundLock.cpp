// Created during the library's static initialisation, before any exported
// function can run; destroyed when the library is unloaded.
#include "system/SoundLock.h"

namespace VeltoFX {
namespace VeltoSound {

SoundLock g_soundLock;

} // namespace VeltoSound
} // namespace VeltoFX
