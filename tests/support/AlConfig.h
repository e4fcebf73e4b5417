// OpenAL Soft configuration for one test process.
//
// OpenAL Soft reads its configuration once, from the file named in ALSOFT_CONF,
// at the process's first OpenAL call; so call one of these in the test body (or
// SetUp) before anything opens a device. Each test case runs in its own process,
// so each may pick its own backend and source cap.
//
//   std::string wav = vstest::useWaveOutput();   // mix goes to this file
//   ... create the sound system, play, destroy it (closes the device) ...
//   vstest::WaveFile out = vstest::readWave(wav);  // see WaveAnalysis.h
//
//   vstest::useNullOutput(4);   // no output, at most 4 OpenAL sources
//
// The wave backend renders in real time from device open to device close and
// finalises the file only at close.
#ifndef VSTEST_ALCONFIG_H
#define VSTEST_ALCONFIG_H

#include <string>

namespace vstest {

struct AlConfig {
    enum class Driver { Wave, Null };
    Driver driver = Driver::Null;
    std::string waveFile;            // output file for Driver::Wave
    int sources = 0;                 // > 0: cap on OpenAL sources (alGenSources fails beyond it)
    int frequency = 44100;
    std::string channels = "stereo"; // mono, stereo, quad, 5.1, 6.1, 7.1 (or OpenAL Soft's own names)
    std::string sampleType = "float32";
};

// Writes the configuration to a fresh temp file, points ALSOFT_CONF at it and
// returns the configuration file's path. Fails the test (gtest) and returns ""
// when the file cannot be written.
std::string writeAlConfig(const AlConfig& config);

// Wave backend, 44.1 kHz float32; returns the path of the WAV file the mix goes to.
std::string useWaveOutput(int sources = 0, const std::string& channels = "stereo", int frequency = 44100);

// Null backend (renders nothing); returns the configuration file's path.
std::string useNullOutput(int sources = 0);

// A path that no other test process uses: $VELTOSOUND_TEST_TMP (else /tmp),
// named after the running test, the process id and a counter, ending in suffix.
std::string tempPath(const std::string& suffix);

} // namespace vstest

#endif
