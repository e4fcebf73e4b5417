// Error report of VS_AL in checking builds.
#include "platform/ALCheck.h"

#include <AL/alc.h>

#include <cstdio>

namespace VeltoFX {
namespace VeltoSound {

void reportAlError(const char* call, const char* file, int line)
{
    // Reading the error also clears it, so the next report does not repeat this one.
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        std::fprintf(stderr, "VeltoSound: OpenAL error 0x%04x after %s (%s:%d)\n",
                     static_cast<unsigned>(error), call, file, line);
}

void clearPendingAlErrors()
{
    alGetError();
    // ALC keeps its error per device, reached here through the current context; with none current,
    // only the OpenAL error is read.
    if (ALCcontext* context = alcGetCurrentContext())
        alcGetError(alcGetContextsDevice(context));
}

} // namespace VeltoSound
} // namespace VeltoFX
