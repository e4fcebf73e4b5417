// OpenAL Soft configuration for one test process, written by the kit's
// writer (kit/AlsoftConfig.h) with a linear mix, so that measured levels
// follow the gains; a failure to write it fails the test.
//
// OpenAL Soft reads its configuration once, from the file named in ALSOFT_CONF,
// at the process's first OpenAL call; so call one of these in the test body (or
// SetUp) before anything opens a device. Each test case runs in its own process,
// so each may pick its own backend and source cap.
//
//   std::string wav = vstest::useWaveOutput();   // mix goes to this file
//   ... create the sound system, play, destroy it (closes the device) ...
//   vskit::WaveFile out = vskit::readWave(wav);    // see kit/WaveAnalysis.h
//
//   vstest::useNullOutput(4);   // no output, at most 4 OpenAL sources
//
// The wave backend renders in real time from device open to device close and
// finalises the file only at close.
#ifndef VSTEST_ALCONFIG_H
#define VSTEST_ALCONFIG_H

#include <string>

namespace vstest {

// Wave backend, float32; returns the path of the WAV file the mix goes to.
std::string useWaveOutput(int sources = 0, const std::string& channels = "stereo", int frequency = 44100);

// Null backend (renders nothing); returns the configuration file's path, ""
// when it could not be written.
std::string useNullOutput(int sources = 0);

// A path that no other test process uses: $VELTOSOUND_TEST_TMP (else /tmp),
// named after the running test, the process id and a counter, ending in suffix.
std::string tempPath(const std::string& suffix);

} // namespace vstest

#endif
