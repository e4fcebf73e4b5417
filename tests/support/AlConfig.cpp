// OpenAL Soft configuration files and temp paths for tests; see AlConfig.h.
#include "support/AlConfig.h"

#include "kit/AlsoftConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <unistd.h>

namespace vstest {

namespace {

// Keeps letters, digits, '-' and '_' and turns every other character into '_', so a test name
// cannot add a directory to the path: "Suite/0.Case" becomes "Suite_0_Case".
std::string sanitised(std::string name)
{
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) c = '_';
    return name;
}

std::string use(vskit::AlsoftConfig config);

} // namespace

std::string tempPath(const std::string& suffix)
{
    // The counter tells apart paths made within one process, and being atomic it gives threads
    // distinct numbers; the process id tells apart processes running at the same time.
    static std::atomic<int> counter{0};
    const char* dir = std::getenv("VELTOSOUND_TEST_TMP");
    std::string base = dir && *dir ? dir : "/tmp";
    std::string name = "vstest";
    // Null outside a running test, where the name stays "vstest".
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = sanitised(std::string(info->test_suite_name()) + "." + info->name());
    return base + "/" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + suffix;
}

namespace {

// Every test's configuration keeps the mix linear.
std::string use(vskit::AlsoftConfig config)
{
    config.linear = true;
    std::string error;
    const std::string path = vskit::useAlsoftConfig(config, tempPath(".alsoftrc"), error);
    // Records a failure without stopping the test, so the caller carries on with an empty path.
    if (path.empty())
        ADD_FAILURE() << error;
    return path;
}

} // namespace

std::string useWaveOutput(int sources, const std::string& channels, int frequency)
{
    vskit::AlsoftConfig config;
    config.driver = vskit::AlsoftConfig::Driver::Wave;
    config.waveFile = tempPath(".wav");
    config.sources = sources;
    config.channels = channels;
    config.frequency = frequency;
    // The result can be dropped: a failed write has already been recorded as a test failure.
    use(config);
    return config.waveFile;
}

std::string useNullOutput(int sources)
{
    vskit::AlsoftConfig config;
    config.sources = sources;
    return use(config);
}

} // namespace vstest
