// The audio device and context, opened through the audio utility library and
// shared by every sound system of the process: the first system opens it, the
// last one closes it (the utility library refuses a second initialisation).
#pragma once

namespace VeltoFX {
namespace VeltoSound {

// Counts one more user; opens the device if it is not open. False when no
// device could be opened; the user is counted all the same, and every OpenAL
// call then simply fails.
bool acquireAudioDevice();
// Counts one user less; closes the device with the last one.
void releaseAudioDevice();

// Keeps the device from closing while a thread makes OpenAL calls outside
// g_soundLock (a WAV load filling its buffer). Holds may be taken side by side;
// opening and closing the device wait for them. Take g_soundLock, if at all,
// before a hold, never while holding one.
class AudioDeviceHold {
public:
    AudioDeviceHold();
    ~AudioDeviceHold();
    AudioDeviceHold(const AudioDeviceHold&) = delete;
    AudioDeviceHold& operator=(const AudioDeviceHold&) = delete;

    bool deviceOpen() const;
    // Counts the openings of the device: an OpenAL name made under a hold of
    // another generation belongs to a device that has been closed since.
    unsigned long generation() const;
};

} // namespace VeltoSound
} // namespace VeltoFX
