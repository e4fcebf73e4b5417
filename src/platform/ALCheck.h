// VS_AL(call): makes an OpenAL call and, in builds configured with
// VELTOSOUND_CHECK_AL, reports an OpenAL error it raised on standard error with
// the call and its line. The released library never reads the error state.
#pragma once

#include <AL/al.h>

namespace VeltoFX {
namespace VeltoSound {
void reportAlError(const char* call, const char* file, int line);

// Forgets a pending OpenAL and ALC error. The library never acts on the error
// state, but the audio utility library refuses to run while an error is
// pending (ALUT_ERROR_AL_ERROR_ON_ENTRY): call this before each of its calls,
// or an earlier refusal (no voice left, a negative gain) makes it fail too.
void clearPendingAlErrors();
} // namespace VeltoSound
} // namespace VeltoFX

#ifdef VELTOSOUND_CHECK_AL
#define VS_AL(call) \
    do { \
        call; \
        ::VeltoFX::VeltoSound::reportAlError(#call, __FILE__, __LINE__); \
    } while (0)
#else
#define VS_AL(call) call
#endif
