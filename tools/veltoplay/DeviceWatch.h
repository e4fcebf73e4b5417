// What the player asks of the audio device the library plays on: whether it
// is still there, and how long the server still takes to play what OpenAL
// has mixed.
#pragma once

namespace veltoplay {

// False while the library's device is disconnected (a sink removed, the
// sound server gone) or the library has none open.
bool outputConnected();

// Waits until what OpenAL has mixed has been played: OpenAL reports a sound
// stopped once it has mixed its end, and the device (a sound server) plays it
// only after its latency: the latency ALC_SOFT_device_clock reports, where
// the device offers it, and at least a margin measured on a sound server at
// OpenAL Soft's defaults.
void waitForOutputLatency();

} // namespace veltoplay
