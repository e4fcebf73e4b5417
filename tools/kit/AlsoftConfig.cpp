// Writes OpenAL Soft configuration files; see AlsoftConfig.h.
#include "kit/AlsoftConfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vskit {

namespace {

// OpenAL Soft 1.19 names its layouts surround51 etc.; accept the usual short names too.
std::string alsoftChannels(const std::string& channels)
{
    if (channels == "5.1") return "surround51";
    if (channels == "6.1") return "surround61";
    if (channels == "7.1") return "surround71";
    return channels;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::string alsoftConfigText(const AlsoftConfig& config, std::string& error)
{
    const auto unwritable = [](const std::string& value) { return value.find_first_of("#\r\n") != std::string::npos; };
    if (unwritable(config.waveFile)) {
        error = "cannot render to '" + config.waveFile + "': the name may not contain '#' or a line break";
        return "";
    }
    if (unwritable(config.channels) || unwritable(config.sampleType) || unwritable(config.comment)) {
        error = "cannot write an OpenAL configuration with '#' or a line break in a value";
        return "";
    }
    std::string text;
    if (!config.comment.empty())
        text += "# " + config.comment + "\n";
    text += "[general]\n";
    if (config.driver != AlsoftConfig::Driver::Device) {
        text += std::string("drivers = ") + (config.driver == AlsoftConfig::Driver::Wave ? "wave" : "null") + "\n";
        text += "frequency = " + std::to_string(config.frequency) + "\n";
        text += "channels = " + alsoftChannels(config.channels) + "\n";
        text += "sample-type = " + config.sampleType + "\n";
    }
    if (config.sources > 0)
        text += "sources = " + std::to_string(config.sources) + "\n";
    if (config.linear)
        text += "output-limiter = false\ndither = false\nstereo-mode = speakers\nhrtf = false\n";
    if (config.driver == AlsoftConfig::Driver::Wave)
        text += "[wave]\nfile = " + config.waveFile + "\n";
    return text;
}

std::string useAlsoftConfig(const AlsoftConfig& config, const std::string& path, std::string& error)
{
    const std::string text = alsoftConfigText(config, error);
    if (text.empty())
        return "";
    std::string written = path;
    const bool fresh = endsWith(path, "XXXXXX");
    const int fd = fresh ? mkstemp(&written[0]) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write an OpenAL configuration " + (fresh ? "in " + path : path) + ": " + std::strerror(errno);
        return "";
    }
    const bool complete = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = close(fd) == 0;
    if (!complete || !closed) {
        if (fresh)
            unlink(written.c_str());
        error = "cannot write the OpenAL configuration " + written;
        return "";
    }
    setenv("ALSOFT_CONF", written.c_str(), 1);
    return written;
}

} // namespace vskit
