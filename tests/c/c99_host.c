/* A C99 host of the C interface: the header compiles as C, the handles are
 * opaque, and a system can be created, used and destroyed from C alone. */
#include <VeltoSound/VeltoSound.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Drives the library in one straight pass through main: null handles, a system without its own
   update thread, two sources, settings with valid and refused values, then teardown and a second
   system. A failed CHECK prints its condition and adds to this counter without stopping the run,
   and main turns the count into the exit status. No sound is opened or played, so the checks cover
   only results visible at once. */
static int failures = 0;
/* The do-while wrapper makes the macro one statement, so it stays intact under an unbraced if. */
#define CHECK(cond) \
    do { \
        if (!(cond)) { \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures; \
        } \
    } while (0)

int main(int argc, char** argv)
{
    xSoundFXSystem* system;
    xSoundSource* source;
    xSoundSource* music;
    /* Has to come before the first system is created, because OpenAL Soft reads its configuration
       when it starts up. The 1 replaces a value already set. */
    if (argc > 1)
        setenv("ALSOFT_CONF", argv[1], 1);

    destorySoundFXSystem(NULL); /* both ignore null */
    destoryVeltoLib(NULL);

    system = createSoundFXSystem("ignored", false);
    CHECK(system != NULL);
    CHECK(Velto_getFXVolume(system) == 60);
    CHECK(Velto_getMusicVolume(system) == 60);
    CHECK(Velto_getVolume(system) == 100);
    CHECK(Velto_getNumOfMixerChannel(system) == 24);

    source = Velto_createSoundSource(system, "Sounds/Boom.WAV", 0);
    CHECK(source != NULL);
    CHECK(strcmp(VSRC_name(source), "sounds/boom.wav") == 0);
    CHECK(VSRC_type(source) == 0);
    CHECK(VSRC_getVolume(source) == 60);
    CHECK(VSRC_state(source) == SOUND_STOPPED);
    CHECK(!VSRC_open(source, "/nonexistent/boom.wav"));
    CHECK(!VSRC_time_seek(source, 1.5));
    CHECK(VSRC_setLoop(source, 2, 100));
    /* Auto-delete acts after a run has finished; this source is never played, so the handle stays
       valid until it is destroyed below. */
    CHECK(VSRC_setAutoDelete(source, true) && VSRC_isAutoDelete(source));
    CHECK(VSRC_setVolume(source, 80) && VSRC_getVolume(source) == 80);
    CHECK(Velto_createSoundSource(system, "readme.txt", 0) == NULL);

    music = Velto_createBackgroundMusic(system, "theme.wav", SOURCE_MUSIC);
    CHECK(music != NULL);
    CHECK(Velto_getBackgroundMusic(system) == music);
    CHECK(VSRC_type(music) == SOURCE_MUSIC);

    Velto_setVolume(system, 50);
    CHECK(Velto_getVolume(system) == 50);

    /* The functions beside the 33: defaults, a setting, and refusals. */
    CHECK(Velto_getDistanceModel(system) == DISTANCE_INVERSE_CLAMPED);
    CHECK(Velto_setDistanceModel(system, DISTANCE_LINEAR) && Velto_getDistanceModel(system) == DISTANCE_LINEAR);
    CHECK(!Velto_setDistanceModel(system, 7));
    CHECK(Velto_getDopplerFactor(system) == 1.0f && !Velto_setDopplerFactor(system, -1.0f));
    CHECK(Velto_setSpeedOfSound(system, 100.0f) && Velto_getSpeedOfSound(system) == 100.0f);
    /* Indices run from 0 to count - 1, so the count itself is the first one out of range. */
    CHECK(!Velto_setHrtf(system, HRTF_ON, Velto_getHrtfCount(system)));
    CHECK(Velto_getHrtfName(system, -1, NULL, 0) == -1);
    CHECK(Velto_getHrtfStatus(system) == HRTF_STATUS_DISABLED);
    {
        char name[8];
        const int length = Velto_getOutputInUse(system, name, (int)sizeof name);
        /* The full length, 9, is returned even though the 8-byte buffer holds only 7 characters
           and the terminator. */
        CHECK(length == (int)strlen("No Output") && strcmp(name, "No Outp") == 0);
        CHECK(!Velto_setOutput(system, "no such output"));
        CHECK(Velto_setOutput(system, NULL));
        CHECK(Velto_getOutputName(system, Velto_getOutputCount(system), name, (int)sizeof name) == -1);
        CHECK(Velto_pollOutputEvent(system) == OUTPUT_EVENT_NONE);
    }
    /* Destroying the source also empties the background music slot, which the next check reads. */
    CHECK(Velto_destorySource(system, music));
    CHECK(Velto_getBackgroundMusic(system) == NULL);
    CHECK(Velto_destorySource(system, source));
    destorySoundFXSystem(system);

    system = createVeltoLib();
    CHECK(system != NULL);
    destoryVeltoLib(system);

    if (failures == 0)
        puts("c99 host: all checks passed");
    /* Returning the raw count could wrap: 256 failures would read as 0 in an 8-bit exit status. */
    return failures == 0 ? 0 : 1;
}
