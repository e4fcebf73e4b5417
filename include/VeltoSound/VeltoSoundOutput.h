/*
 * VeltoSound: space, headphones and the player's output (the C functions
 * beside the 33, under their own symbol version; VeltoSound.h includes this
 * header, so a host includes that one).
 *
 * Space: the distance model, the doppler factor and the speed of sound of
 * OpenAL's listener, per system. The systems of one process share one OpenAL
 * context: the last one set is in force. They survive a change of output.
 *
 * Headphones and the output belong to the audio device, which every system of
 * the process shares: a setting made through one system is every system's.
 * The library lists the outputs and opens new ones on a thread of its own,
 * off the lock, twice a second; no call here waits for the sound server.
 *
 * Strings are copied into the caller's buffer: the functions that do return
 * the length of the whole string (without its terminating zero), write at
 * most size - 1 bytes of it and a zero when buffer is not NULL and size > 0,
 * and return -1 when there is no such string.
 */
#ifndef VELTOSOUND_VELTOSOUNDOUTPUT_H
#define VELTOSOUND_VELTOSOUNDOUTPUT_H

#ifndef VELTOSOUND_VELTOSOUND_H
#error "include <VeltoSound/VeltoSound.h>, which includes this header"
#endif

#ifdef __cplusplus
namespace VeltoFX {
namespace VeltoSound {
#endif

/* How distance attenuates a source: OpenAL's distance models.
 * DISTANCE_INVERSE_CLAMPED is OpenAL's default. */
typedef enum xDistanceModel {
    DISTANCE_NONE = 0,
    DISTANCE_INVERSE = 1,
    DISTANCE_INVERSE_CLAMPED = 2,
    DISTANCE_LINEAR = 3,
    DISTANCE_LINEAR_CLAMPED = 4,
    DISTANCE_EXPONENT = 5,
    DISTANCE_EXPONENT_CLAMPED = 6
} xDistanceModel;

/* What setHrtf asks for. HRTF_AUTO leaves it to OpenAL and the user's
 * configuration (on for headphones it detects), as without the call. */
typedef enum xHrtfMode { HRTF_AUTO = 0, HRTF_OFF = 1, HRTF_ON = 2 } xHrtfMode;

/* Whether HRTF is in force and why (OpenAL's ALC_HRTF_STATUS_SOFT). */
typedef enum xHrtfStatus {
    HRTF_STATUS_DISABLED = 0,           /* off */
    HRTF_STATUS_ENABLED = 1,            /* on, as asked */
    HRTF_STATUS_DENIED = 2,             /* asked for, refused by the user's configuration */
    HRTF_STATUS_REQUIRED = 3,           /* on, because the user's configuration says so */
    HRTF_STATUS_HEADPHONES_DETECTED = 4, /* on, because the output is headphones */
    HRTF_STATUS_UNSUPPORTED_FORMAT = 5  /* asked for, but the output is not stereo */
} xHrtfStatus;

/* What happened to the output, from pollOutputEvent. */
typedef enum xOutputEvent {
    OUTPUT_EVENT_NONE = 0, /* nothing since the last poll */
    OUTPUT_LOST = 1,       /* the output went away: no sound until another is found */
    OUTPUT_BACK = 2,       /* sound is back after a loss (and stayed a second) */
    OUTPUT_CHANGED = 3     /* the sound moved to another output */
} xOutputEvent;

#ifdef __cplusplus
} /* namespace VeltoSound */
} /* namespace VeltoFX */

using VeltoFX::VeltoSound::DISTANCE_NONE;
using VeltoFX::VeltoSound::DISTANCE_INVERSE;
using VeltoFX::VeltoSound::DISTANCE_INVERSE_CLAMPED;
using VeltoFX::VeltoSound::DISTANCE_LINEAR;
using VeltoFX::VeltoSound::DISTANCE_LINEAR_CLAMPED;
using VeltoFX::VeltoSound::DISTANCE_EXPONENT;
using VeltoFX::VeltoSound::DISTANCE_EXPONENT_CLAMPED;
using VeltoFX::VeltoSound::HRTF_AUTO;
using VeltoFX::VeltoSound::HRTF_OFF;
using VeltoFX::VeltoSound::HRTF_ON;
using VeltoFX::VeltoSound::HRTF_STATUS_DISABLED;
using VeltoFX::VeltoSound::HRTF_STATUS_ENABLED;
using VeltoFX::VeltoSound::HRTF_STATUS_DENIED;
using VeltoFX::VeltoSound::HRTF_STATUS_REQUIRED;
using VeltoFX::VeltoSound::HRTF_STATUS_HEADPHONES_DETECTED;
using VeltoFX::VeltoSound::HRTF_STATUS_UNSUPPORTED_FORMAT;
using VeltoFX::VeltoSound::OUTPUT_EVENT_NONE;
using VeltoFX::VeltoSound::OUTPUT_LOST;
using VeltoFX::VeltoSound::OUTPUT_BACK;
using VeltoFX::VeltoSound::OUTPUT_CHANGED;

extern "C" {
#endif

/* ---- Space (each takes the lock) ----------------------------------------- */

/* One of the DISTANCE_* models; false for any other value. */
VELTOSOUND_API bool Velto_setDistanceModel(VELTOSOUND_SYSTEM_* system, int model) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API int Velto_getDistanceModel(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;
/* 0 or more (1 by default); false for a negative or non-finite value. */
VELTOSOUND_API bool Velto_setDopplerFactor(VELTOSOUND_SYSTEM_* system, float factor) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API float Velto_getDopplerFactor(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;
/* In units a second, more than 0 (343.3 by default); false otherwise. */
VELTOSOUND_API bool Velto_setSpeedOfSound(VELTOSOUND_SYSTEM_* system, float speed) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API float Velto_getSpeedOfSound(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;

/* ---- Headphones (no lock) ------------------------------------------------ */

/* HRTF_AUTO, HRTF_OFF or HRTF_ON, with the HRTF set of that index
 * (Velto_getHrtfName; -1 lets OpenAL choose; read with HRTF_ON only). The
 * device is reset with it shortly after, off the lock, and every output
 * opened later gets it too. False, with a line on the debug output, for
 * another mode or an index out of range. */
VELTOSOUND_API bool Velto_setHrtf(VELTOSOUND_SYSTEM_* system, int mode, int index) VELTOSOUND_NOEXCEPT;
/* The HRTF sets OpenAL offers, and each one's name. */
VELTOSOUND_API int Velto_getHrtfCount(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API int Velto_getHrtfName(VELTOSOUND_SYSTEM_* system, int index, char* buffer, int size) VELTOSOUND_NOEXCEPT;
/* One of the HRTF_STATUS_* values, as OpenAL said it at the last reset. */
VELTOSOUND_API int Velto_getHrtfStatus(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;

/* ---- The output (no lock) ------------------------------------------------ */

/* The outputs by name as last listed, the system's default first. The list
 * may change between two calls. */
VELTOSOUND_API int Velto_getOutputCount(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API int Velto_getOutputName(VELTOSOUND_SYSTEM_* system, int index, char* buffer, int size) VELTOSOUND_NOEXCEPT;
/* Plays on the output of that name from now on; NULL (or "") follows the
 * system's default, as without the call. The sound moves there shortly
 * after, through a change of device (what plays goes on from where it was
 * heard). A chosen output that goes away leaves the sound on the default
 * until it is back. False, with a line on the debug output, for a name that
 * is not listed; the choice then stays as it was. */
VELTOSOUND_API bool Velto_setOutput(VELTOSOUND_SYSTEM_* system, const char* name) VELTOSOUND_NOEXCEPT;
/* The name of the output the sound plays on; -1 while there is none. */
VELTOSOUND_API int Velto_getOutputInUse(VELTOSOUND_SYSTEM_* system, char* buffer, int size) VELTOSOUND_NOEXCEPT;
/* The next OUTPUT_* event this system has not read, OUTPUT_EVENT_NONE when
 * there is none. Each event is read once, in order; the 64 latest are kept. */
VELTOSOUND_API int Velto_pollOutputEvent(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELTOSOUND_VELTOSOUNDOUTPUT_H */
