// The sound-effect tests' WAV tones, written to temp files or kept in memory.
// The ticker, the voice peek and the system fixture they use are in
// core_test_helpers.h.
#ifndef CORETEST_EFFECT_HELPERS_H
#define CORETEST_EFFECT_HELPERS_H

#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"

#include "core_test_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace coretest {

using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xSoundFXSystem;
using VeltoFX::VeltoSound::xSoundSource;

// A mono 16-bit tone of the given frequency and length in a temp WAV file.
inline std::string toneFile(double frequency, double seconds, double amplitude = 0.25)
{
    vskit::WavSpec desc;
    desc.frequencies = {frequency};
    desc.seconds = seconds;
    desc.amplitude = amplitude;
    const std::string path = vstest::tempPath(".wav");
    EXPECT_TRUE(vskit::writeFile(path, vskit::makeWav(desc))) << path;
    return path;
}

inline vskit::Bytes toneImage(double frequency, double seconds, double amplitude = 0.25)
{
    vskit::WavSpec desc;
    desc.frequencies = {frequency};
    desc.seconds = seconds;
    desc.amplitude = amplitude;
    return vskit::makeWav(desc);
}

} // namespace coretest

#endif
