// The wave backend's configuration and the rendered file's levels.
#include "Output.h"

#include "kit/AlsoftConfig.h"
#include "kit/WaveAnalysis.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace veltoplay {

// Returns the path of the configuration written, or "" with error set. A user configuration that
// cannot be read only sets warning, and the render goes on without it. Call it before the first
// OpenAL call, since ALSOFT_CONF is read once.
std::string writeWaveConfig(const std::string& wavPath, int rate, bool floatSamples, std::string& warning,
                            std::string& error)
{
    vskit::AlsoftConfig config;
    config.comment = "Written by veltoplay: render the mix to a WAV file.";
    config.driver = vskit::AlsoftConfig::Driver::Wave;
    config.waveFile = wavPath;
    config.frequency = rate;
    config.sampleType = floatSamples ? "float32" : "int16";
    config.channels.clear(); // the user's, or OpenAL Soft's stereo
    // Must be read before useAlsoftConfig, which points the variable at the new file. As the
    // prefix, the user's text comes first and the keys set above override it.
    const char* users = std::getenv("ALSOFT_CONF");
    if (users != nullptr && *users != '\0') {
        std::ifstream in(users, std::ios::binary);
        std::string text;
        if (in)
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in || in.bad())
            warning = std::string("cannot read ALSOFT_CONF ") + users + ": " + std::strerror(errno) +
                      "; rendering without it";
        else
            config.prefix = text;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    return vskit::useAlsoftConfig(config, dir + "/veltoplay-XXXXXX", error);
}

Levels measureWave(const std::string& path)
{
    Levels levels;
    const vskit::WaveFile wave = vskit::readWave(path);
    if (!wave.ok()) {
        levels.error = wave.error.empty() ? "not a readable WAV file" : wave.error;
        return levels;
    }
    levels.seconds = wave.seconds();
    // Over every channel: the loudest sample anywhere, the RMS of the whole mix.
    for (int c = 0; c < wave.channels; ++c) {
        // The window reaches a second past the end and is clamped to the file, so rounding cannot
        // lose the last frames.
        levels.peak = std::max(levels.peak, vskit::peak(wave, 0.0, levels.seconds + 1.0, c));
        const double r = vskit::rms(wave, 0.0, levels.seconds + 1.0, c);
        levels.rms += r * r;
    }
    // Channels are averaged as squares: 0.3 and 0.4 give sqrt((0.09 + 0.16) / 2), about 0.354.
    // ok() has ensured at least one channel.
    levels.rms = std::sqrt(levels.rms / wave.channels);
    return levels;
}

// Zero is handled apart because its logarithm is minus infinity. 0.5 gives "0.500 (-6.0 dBFS)".
std::string formatLevel(double level)
{
    char text[48];
    if (level <= 0.0)
        std::snprintf(text, sizeof text, "0 (silent)");
    else
        std::snprintf(text, sizeof text, "%.3f (%.1f dBFS)", level, 20.0 * std::log10(level));
    return text;
}

} // namespace veltoplay
