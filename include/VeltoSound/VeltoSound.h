/*
 * VeltoSound: the plain C interface.
 *
 * 33 functions with C linkage, and those of VeltoSoundOutput.h (included at
 * the end) beside them. Four create and destroy a sound system; the
 * others each forward one call to an operation of a sound system (Velto_*) or
 * of a sound source (VSRC_*) and return exactly what that operation returns.
 *
 * Compiles as C99 and as C++. In C the handles are opaque; in C++ they are the
 * classes of namespace VeltoFX::VeltoSound declared in VeltoSound.hpp.
 *
 * Threads: every function may be called from any thread. Each operation takes
 * the library's one process-wide recursive lock for its whole body, so a call
 * never runs in the middle of an update tick. A C host cannot call the update
 * tick itself: create the system with createVeltoLib, which runs the library's
 * own update thread.
 *
 * Ownership: sources from Velto_createSoundSource are the system's; it deletes
 * them when it is destroyed. Sources the host owns (the background music from
 * Velto_createBackgroundMusic, sources unmanaged with Velto_unmanageSoundSource)
 * cannot be deleted from C once their system is gone: destroy them with
 * Velto_destorySource before destoryVeltoLib.
 *
 * Errors: nothing is thrown or returned as an error code. Creating functions
 * return NULL on failure, bool functions return false. Handles must be live
 * objects of the right kind; only the two destroy functions accept NULL.
 */
#ifndef VELTOSOUND_VELTOSOUND_H
#define VELTOSOUND_VELTOSOUND_H

#if defined(VELTOSOUND_BUILDING) && defined(__GNUC__)
#define VELTOSOUND_API __attribute__((visibility("default")))
#else
#define VELTOSOUND_API
#endif

#ifdef __cplusplus
#define VELTOSOUND_NOEXCEPT noexcept

namespace VeltoFX {
namespace VeltoSound {

class xSoundFXSystem;
class xSoundSource;

/* Result of a source's state(). */
enum xSoundState {
    SOUND_PLAYING = 0,    /* the OpenAL source is playing */
    SOUND_NOT_OPENED = 1, /* nothing is opened (streamed sources only) */
    SOUND_PAUSED = 2,     /* paused by pause() */
    SOUND_FINISHED = 3,   /* the last pass of the run has ended */
    SOUND_STOPPED = 4     /* never played, stopped, between two passes, or no voice */
};

/* A source's type flags. */
enum xSoundType {
    SOURCE_STREAMED = 1, /* a stream (Ogg Vorbis, Opus, FLAC, MP3); set from the name by the system */
    SOURCE_MUSIC = 2     /* takes and follows the music volume instead of the effects volume */
};

} /* namespace VeltoSound */
} /* namespace VeltoFX */

/* The same constants at global scope, as a C host sees them. */
using VeltoFX::VeltoSound::SOUND_PLAYING;
using VeltoFX::VeltoSound::SOUND_NOT_OPENED;
using VeltoFX::VeltoSound::SOUND_PAUSED;
using VeltoFX::VeltoSound::SOUND_FINISHED;
using VeltoFX::VeltoSound::SOUND_STOPPED;
using VeltoFX::VeltoSound::SOURCE_STREAMED;
using VeltoFX::VeltoSound::SOURCE_MUSIC;

#define VELTOSOUND_SYSTEM_ ::VeltoFX::VeltoSound::xSoundFXSystem
#define VELTOSOUND_SOURCE_ ::VeltoFX::VeltoSound::xSoundSource

extern "C" {
#else /* C */
#include <stdbool.h>
#define VELTOSOUND_NOEXCEPT

typedef struct xSoundFXSystem xSoundFXSystem;
typedef struct xSoundSource xSoundSource;

typedef enum xSoundState {
    SOUND_PLAYING = 0,
    SOUND_NOT_OPENED = 1,
    SOUND_PAUSED = 2,
    SOUND_FINISHED = 3,
    SOUND_STOPPED = 4
} xSoundState;

typedef enum xSoundType { SOURCE_STREAMED = 1, SOURCE_MUSIC = 2 } xSoundType;

#define VELTOSOUND_SYSTEM_ xSoundFXSystem
#define VELTOSOUND_SOURCE_ xSoundSource
#endif

/* ---- Factories ---------------------------------------------------------- */

/* Creates a sound system: opens the default audio device, reads the listener,
 * sets one voice aside for the background music, sets the volumes to 60
 * (effects), 60 (music) and 100 (master). With multiThread the system runs its
 * own update thread (about every 20 ms); without it the host must call the
 * system's update itself (C++ only). The text argument is ignored. When no
 * audio device can be opened the system is still created; its sources then
 * never get a voice. Returns NULL only when the object cannot be allocated. */
VELTOSOUND_API VELTOSOUND_SYSTEM_* createSoundFXSystem(const char* unused, bool multiThread) VELTOSOUND_NOEXCEPT;

/* Destroys a system: stops its update thread, closes and deletes the sources it
 * owns (registered ones) that are stopped or play, and the auto-delete sources
 * that play or wait for a voice, and closes the audio device when it is the
 * last system. The host's own sources, and any other source still waiting for
 * a voice (registered or not), stay the host's, without a voice: destroy them
 * with Velto_destorySource first. NULL is ignored. */
VELTOSOUND_API void destorySoundFXSystem(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;

/* createSoundFXSystem("", true): a system that runs its own update thread. */
VELTOSOUND_API VELTOSOUND_SYSTEM_* createVeltoLib(void) VELTOSOUND_NOEXCEPT;

/* Same as destorySoundFXSystem. */
VELTOSOUND_API void destoryVeltoLib(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;

/* ---- System ------------------------------------------------------------- */

/* Registers a source: into its playing list when it holds a voice, else into
 * the stopped queue. The background-music source is never registered. */
VELTOSOUND_API void Velto_manageSoundSource(VELTOSOUND_SYSTEM_* system, VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
/* Takes a source out of the stopped queue or its playing list and gives it to
 * the host, which must destroy it; it is neither stopped nor deleted, and the
 * tick no longer advances it. */
VELTOSOUND_API void Velto_unmanageSoundSource(VELTOSOUND_SYSTEM_* system, VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
/* Gives the source the voice set aside for background music. False when no
 * such voice can be had; the previous background music then stays. */
VELTOSOUND_API bool Velto_setBackgroundMusic(VELTOSOUND_SYSTEM_* system, VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API VELTOSOUND_SOURCE_* Velto_getBackgroundMusic(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;
/* Creates an unregistered source and makes it the background music. The host
 * owns it: destroy it with Velto_destorySource before the system. NULL when the
 * name has none of ".ogg", ".oga", ".opus", ".flac", ".mp3" and ".wav" (see
 * Velto_createSoundSource). */
VELTOSOUND_API VELTOSOUND_SOURCE_* Velto_createBackgroundMusic(VELTOSOUND_SYSTEM_* system, const char* name, int type) VELTOSOUND_NOEXCEPT;
/* Closes and deletes a source and removes every reference the system holds to
 * it. Always true. */
VELTOSOUND_API bool Velto_destorySource(VELTOSOUND_SYSTEM_* system, VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
/* Creates a registered source. The lower-cased name decides the kind: ".ogg",
 * ".oga", ".opus", ".flac" or ".mp3" anywhere gives a stream (the content then
 * picks the decoder), else ".wav" a static sound. NULL for any other name,
 * a NULL name, or a name of 128 characters or more. A stopped source of the same
 * name and type is reused. */
VELTOSOUND_API VELTOSOUND_SOURCE_* Velto_createSoundSource(VELTOSOUND_SYSTEM_* system, const char* name, int type) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API void Velto_setMusicVolume(VELTOSOUND_SYSTEM_* system, int volume) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API void Velto_setFXVolume(VELTOSOUND_SYSTEM_* system, int volume) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API int Velto_getMusicVolume(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API int Velto_getFXVolume(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;
/* The master volume, in percent: the listener gain. */
VELTOSOUND_API void Velto_setVolume(VELTOSOUND_SYSTEM_* system, int volume) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API int Velto_getVolume(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;
/* Always 24. The real limit is how many voices OpenAL gives. */
VELTOSOUND_API int Velto_getNumOfMixerChannel(VELTOSOUND_SYSTEM_* system) VELTOSOUND_NOEXCEPT;

/* ---- Source ------------------------------------------------------------- */

VELTOSOUND_API const char* VSRC_name(VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API int VSRC_type(VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
/* Volume in percent; the OpenAL gain is volume / 100 (150 plays louder; below
 * 0 is 0). */
VELTOSOUND_API bool VSRC_setVolume(VELTOSOUND_SOURCE_* source, int volume) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API int VSRC_getVolume(VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
/* An auto-delete source is closed and deleted by the system at the tick after
 * it finishes or is stopped (a sound being heard fades out first), or when the
 * system goes while it plays or waits. */
VELTOSOUND_API bool VSRC_setAutoDelete(VELTOSOUND_SOURCE_* source, bool autoDelete) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API bool VSRC_isAutoDelete(VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
/* Seconds from the start. Streams only: a static WAV source returns false. */
VELTOSOUND_API bool VSRC_time_seek(VELTOSOUND_SOURCE_* source, double seconds) VELTOSOUND_NOEXCEPT;
/* Starts a run from the beginning. False when no voice is free: the source then
 * waits in the system's waiting queue and starts as soon as a voice frees up.
 * False too, without waiting, when nothing is opened. */
VELTOSOUND_API bool VSRC_play(VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API bool VSRC_stop(VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API bool VSRC_pause(VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
VELTOSOUND_API bool VSRC_resume(VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
/* One of the SOUND_* codes. */
VELTOSOUND_API int VSRC_state(VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;
/* A run is loopCount passes (-1 endless, below 2 one pass) with loopPause ms
 * of silence between passes. Takes effect at the next play. */
VELTOSOUND_API bool VSRC_setLoop(VELTOSOUND_SOURCE_* source, int loopCount, int loopPause) VELTOSOUND_NOEXCEPT;
/* Opens a sound file (UTF-8 name). False when it cannot be read or decoded. */
VELTOSOUND_API bool VSRC_open(VELTOSOUND_SOURCE_* source, const char* fileName) VELTOSOUND_NOEXCEPT;
/* Releases the sound data. Always true. */
VELTOSOUND_API bool VSRC_close(VELTOSOUND_SOURCE_* source) VELTOSOUND_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Space, headphones and the output: the functions added beside the 33. */
#include <VeltoSound/VeltoSoundOutput.h>

#undef VELTOSOUND_SYSTEM_
#undef VELTOSOUND_SOURCE_

#endif /* VELTOSOUND_VELTOSOUND_H */
