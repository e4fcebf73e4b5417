// The audio device and context, opened through the audio utility library and
// shared by every sound system of the process: the first system opens it, the
// last one closes it (the utility library refuses a second initialisation).
#pragma once

namespace VeltoFX {
namespace VeltoSound {

// A user of the shared device that keeps OpenAL objects on it, told when the
// device is replaced. Both calls come with g_soundLock held.
class DeviceUser {
public:
    // The old device and every object on it are about to go: forget their
    // names (there is nothing to delete) and remember what was playing.
    virtual void deviceGoingLocked() = 0;
    // The new device is current: make the objects again and go on.
    virtual void deviceBackLocked() = 0;

protected:
    ~DeviceUser() = default;
};

// Counts one more user; opens the device if it is not open. False when no
// device could be opened; the user is counted all the same, and every OpenAL
// call then simply fails.
bool acquireAudioDevice(DeviceUser* user);
// Counts one user less; closes the device with the last one.
void releaseAudioDevice(DeviceUser* user);

// False once the output has gone away (a headset unplugged, the sound server
// stopped): OpenAL then stops every voice and mixes nothing. One ALC query,
// about what a voice's state query costs; true when no device is open or the
// device cannot tell (no ALC_EXT_disconnect). Any thread that counts as a user.
bool audioDeviceConnected();

// The device's mixing clock in nanoseconds: it moves on once per mix, by the
// frames mixed, when that mix is done. -1 when no device is open or it cannot
// tell (no ALC_SOFT_device_clock). The caller holds g_soundLock.
long long audioDeviceClockNs();

// Replaces a lost device with the default output as it is now (the server's
// new default, or the same server once it is back). Every user is told
// before the old device closes and after the new one is current. False, with
// nothing changed, while no output can be opened. The caller holds g_soundLock.
bool reopenAudioDevice();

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
