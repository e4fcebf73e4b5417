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

} // namespace VeltoSound
} // namespace VeltoFX
