// Where the mix goes: OpenAL Soft's wave backend when rendering to a file, and
// the rendered file's levels for the summary.
#pragma once

#include <string>

namespace veltoplay {

// Writes an OpenAL Soft configuration (a temporary file) that selects the wave
// backend writing to wavPath at rate, 16-bit or 32-bit float samples, and names
// it in ALSOFT_CONF. Everything else comes from the user's own configuration,
// the file ALSOFT_CONF named before, which is copied in first (OpenAL Soft
// takes the last value given for a key); one that cannot be read is left out
// with a message in warning. Must run before the first OpenAL call: OpenAL
// Soft reads its configuration once. Returns the configuration's path, or ""
// with a message in error.
std::string writeWaveConfig(const std::string& wavPath, int rate, bool floatSamples, std::string& warning,
                            std::string& error);

struct Levels {
    std::string error; // empty when measured
    double seconds = 0.0;
    double peak = 0.0; // full scale 1.0
    double rms = 0.0;
};

Levels measureWave(const std::string& path);

// "0.501 (-6.0 dBFS)"
std::string formatLevel(double level);

} // namespace veltoplay
