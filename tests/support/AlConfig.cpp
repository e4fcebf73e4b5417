// Writes OpenAL Soft configuration files for tests; see AlConfig.h.
#include "support/AlConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace vstest {

namespace {

// OpenAL Soft 1.19 names its layouts surround51 etc.; accept the usual short names too.
std::string alsoftChannels(const std::string& channels)
{
    if (channels == "5.1") return "surround51";
    if (channels == "6.1") return "surround61";
    if (channels == "7.1") return "surround71";
    return channels;
}

std::string sanitised(std::string name)
{
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) c = '_';
    return name;
}

} // namespace

std::string tempPath(const std::string& suffix)
{
    static std::atomic<int> counter{0};
    const char* dir = std::getenv("VELTOSOUND_TEST_TMP");
    std::string base = dir && *dir ? dir : "/tmp";
    std::string name = "vstest";
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = sanitised(std::string(info->test_suite_name()) + "." + info->name());
    return base + "/" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + suffix;
}

std::string writeAlConfig(const AlConfig& config)
{
    const std::string path = tempPath(".alsoftrc");
    std::ofstream out(path);
    out << "[general]\n";
    out << "drivers = " << (config.driver == AlConfig::Driver::Wave ? "wave" : "null") << "\n";
    out << "frequency = " << config.frequency << "\n";
    out << "channels = " << alsoftChannels(config.channels) << "\n";
    out << "sample-type = " << config.sampleType << "\n";
    if (config.sources > 0) out << "sources = " << config.sources << "\n";
    // Keep the mix linear so measured levels follow the gains: no limiter, no
    // dither, no headphone processing.
    out << "output-limiter = false\n";
    out << "dither = false\n";
    out << "stereo-mode = speakers\n";
    out << "hrtf = false\n";
    if (config.driver == AlConfig::Driver::Wave) out << "\n[wave]\nfile = " << config.waveFile << "\n";
    out.close();
    if (!out) {
        ADD_FAILURE() << "cannot write OpenAL configuration " << path;
        return "";
    }
    setenv("ALSOFT_CONF", path.c_str(), 1);
    return path;
}

std::string useWaveOutput(int sources, const std::string& channels, int frequency)
{
    AlConfig config;
    config.driver = AlConfig::Driver::Wave;
    config.waveFile = tempPath(".wav");
    config.sources = sources;
    config.channels = channels;
    config.frequency = frequency;
    writeAlConfig(config);
    return config.waveFile;
}

std::string useNullOutput(int sources)
{
    AlConfig config;
    config.sources = sources;
    return writeAlConfig(config);
}

} // namespace vstest
