// The wave backend's configuration and the rendered file's levels.
#include "Output.h"

#include "support/WaveAnalysis.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veltoplay {

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

std::string writeWaveConfig(const std::string& wavPath, std::string& error)
{
    // The configuration's syntax has no quoting: a value ends at a line end and
    // '#' would start a comment.
    if (wavPath.find_first_of("#\r\n") != std::string::npos) {
        error = "cannot render to '" + wavPath + "': the name may not contain '#' or a line break";
        return "";
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/veltoplay-XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd < 0) {
        error = "cannot write an OpenAL configuration in " + path + ": " + std::strerror(errno);
        return "";
    }
    const std::string text = "# Written by veltoplay: render the mix to a WAV file.\n"
                             "[general]\n"
                             "drivers = wave\n"
                             "channels = stereo\n"
                             "sample-type = int16\n"
                             "frequency = 44100\n"
                             "[wave]\n"
                             "file = " + wavPath + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) {
        unlink(path.c_str());
        error = "cannot write the OpenAL configuration " + path;
        return "";
    }
    setenv("ALSOFT_CONF", path.c_str(), 1);
    return path;
}

Levels measureWave(const std::string& path)
{
    Levels levels;
    const vstest::WaveFile wave = vstest::readWave(path);
    if (!wave.ok()) {
        levels.error = wave.error.empty() ? "not a readable WAV file" : wave.error;
        return levels;
    }
    levels.seconds = wave.seconds();
    // Over every channel: the loudest sample anywhere, the RMS of the whole mix.
    for (int c = 0; c < wave.channels; ++c) {
        levels.peak = std::max(levels.peak, vstest::peak(wave, 0.0, levels.seconds + 1.0, c));
        const double r = vstest::rms(wave, 0.0, levels.seconds + 1.0, c);
        levels.rms += r * r;
    }
    levels.rms = std::sqrt(levels.rms / wave.channels);
    return levels;
}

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
