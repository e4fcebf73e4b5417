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

// The output has gone away: the first system to find it so says so, once
// for the whole outage (a new output lost again before it was heard for a
// second is the same outage). From then on a new output is looked for
// (lookForOutput). The caller holds g_soundLock.
void noteOutputLost();
// True while the output is gone and no new one has been swapped in. Cheap;
// any thread.
bool outputLost();
// The work between ticks while the output is gone, off g_soundLock: when a
// look is due, opens the default output as it is now (the server's new
// default, or the same server once it is back), and a context on it, for
// swapInOutputLocked. Looks four times a second for three seconds, then once
// a second until ten, then every three seconds: OpenAL Soft logs a line for
// each look that finds no server. True when a new output waits to be
// swapped in. Costs one atomic load while the output is there.
bool lookForOutput();
// Under g_soundLock: the output lookForOutput opened replaces the lost one.
// Every user is told before the old device closes and after the new one is
// current, in one hold of the lock, so no host call finds a source between
// the two. False, nothing changed, when no new output waits or a WAV load is
// filling a buffer right now (the next call tries again).
bool swapInOutputLocked();
// Under g_soundLock, from the ticks while the output is there: a return is
// said once the new output has stayed for a second.
void settleOutputLocked();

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
