/* A sound effect played twice, on the library's own update thread. */
#define _XOPEN_SOURCE 500 /* usleep */
#include <VeltoSound/VeltoSound.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* file = argc > 1 ? argv[1] : "boom.wav";
    xSoundFXSystem* sound = createVeltoLib(); /* ticks every 20 ms on its own thread */
    if (sound == NULL)
        return 1;
    xSoundSource* boom = Velto_createSoundSource(sound, file, 0); /* the system's */
    if (boom == NULL || !VSRC_open(boom, file)) {
        fprintf(stderr, "cannot open %s\n", file);
        destoryVeltoLib(sound);
        return 1;
    }
    VSRC_setLoop(boom, 2, 300); /* two passes, 300 ms apart */
    VSRC_play(boom);
    for (int ms = 0; VSRC_state(boom) != SOUND_FINISHED && ms < 10000; ms += 20)
        usleep(20000);
    destoryVeltoLib(sound); /* deletes boom, closes the device */
    return 0;
}
