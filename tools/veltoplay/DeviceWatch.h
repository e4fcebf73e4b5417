// What the player asks of the audio device the library plays on: whether it
// is still there, and how long the server still takes to play what OpenAL
// has mixed.
#pragma once

namespace veltoplay {

// False while the library's device is disconnected (a sink removed, the
// sound server gone) or the library has none open.
bool outputConnected();

// How long after OpenAL has mixed a sound's end the device plays it: OpenAL
// reports a sound stopped once it has mixed it, and a sound server plays it
// only after its latency. That is the latency ALC_SOFT_device_clock reports,
// where the device offers it, and at least a margin measured on a sound
// server at OpenAL Soft's defaults; 0 without a connected device.
int outputLatencyMs();

} // namespace veltoplay
