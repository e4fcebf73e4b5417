// Placeholder until the diagnostic dump lands.
#include "system/ALSoundSystem.h"

namespace VeltoFX {
namespace VeltoSound {

bool xALSoundSystem::dump(std::ostream&)
{
    return true;
}

} // namespace VeltoSound
} // namespace VeltoFX
