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

// False once the output has gone away (a headset unplugged, the sound server
// stopped): OpenAL then stops every voice and mixes nothing. One ALC query,
// cheap enough for every tick; true when no device is open or the device
// cannot tell (no ALC_EXT_disconnect). Any thread that counts as a user.
bool audioDeviceConnected();

} // namespace VeltoSound
} // namespace VeltoFX
