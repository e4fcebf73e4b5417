/*
 * A C host: one sound effect from start to end, on the library's own update
 * thread (a C host cannot call the tick itself).
 *
 *   example_effect [FILE.wav]
 *
 * It plays the file twice: once fire-and-forget (auto-delete: the system
 * deletes the source when it has played), and once kept by the host for two
 * passes 300 ms apart, watched until it has finished and then destroyed.
 */
#define _POSIX_C_SOURCE 200809L

#include <VeltoSound/VeltoSound.h>

#include <stdio.h>
#include <time.h>

static void sleepMs(int ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

int main(int argc, char** argv)
{
    const char* file = argc > 1 ? argv[1] : "Sounds/Boom.WAV";
    int waited = 0;

    /* createVeltoLib runs the library's update thread, about every 20 ms. */
    xSoundFXSystem* sound = createVeltoLib();
    if (sound == NULL) {
        fprintf(stderr, "example_effect: no sound system\n");
        return 1;
    }

    /* The name decides the kind (".wav": a static sound) and is stored lower
     * case; the source is registered and takes the effects volume (60). */
    xSoundSource* boom = Velto_createSoundSource(sound, "Sounds/Boom.WAV", 0);
    if (boom == NULL || !VSRC_open(boom, file)) {
        fprintf(stderr, "example_effect: cannot open %s\n", file);
        destoryVeltoLib(sound);
        return 1;
    }
    printf("%s at volume %d\n", VSRC_name(boom), VSRC_getVolume(boom));

    /* Fire and forget: one pass, deleted by the system when it has played.
     * The handle must not be used after play. */
    VSRC_setLoop(boom, 1, 0);
    VSRC_setAutoDelete(boom, true);
    if (!VSRC_play(boom))
        printf("no voice free: the effect waits and starts when one frees up\n");
    boom = NULL;
    sleepMs(600);

    /* Kept by the host: two passes, 300 ms of silence between them. */
    xSoundSource* twice = Velto_createSoundSource(sound, "boom-twice.wav", 0);
    if (twice == NULL || !VSRC_open(twice, file)) {
        fprintf(stderr, "example_effect: cannot open %s\n", file);
        destoryVeltoLib(sound);
        return 1;
    }
    VSRC_setLoop(twice, 2, 300);
    VSRC_play(twice);
    /* Between the passes the source reports SOUND_STOPPED; only the end of
     * the last pass reports SOUND_FINISHED. A finished source that is not
     * auto-delete goes back to the stopped queue, so the handle stays valid. */
    while (VSRC_state(twice) != SOUND_FINISHED && waited < 10000) {
        sleepMs(20);
        waited += 20;
    }
    if (waited >= 10000) {
        fprintf(stderr, "example_effect: the sound did not finish\n");
        destoryVeltoLib(sound);
        return 1;
    }
    printf("played twice, finished\n");
    Velto_destorySource(sound, twice);

    /* Deletes what the system still holds and closes the audio device. */
    destoryVeltoLib(sound);
    return 0;
}
