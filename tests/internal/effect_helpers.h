// Small helpers shared by the sound-effect tests of the static core: a ticker
// that drives a single-thread system in real time, a peek at a source's voice,
// and WAV fixtures written to temp files.
#ifndef VSTEST_EFFECT_HELPERS_H
#define VSTEST_EFFECT_HELPERS_H

#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"

#include "system/ALSoundSystem.h"

#include "core_test_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace fxtest {

using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xSoundFXSystem;
using VeltoFX::VeltoSound::xSoundSource;

using coretest::Ticker;
using coretest::voiceOf;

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

} // namespace fxtest

#endif
