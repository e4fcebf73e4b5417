// OpenAL Soft's configuration file, written by the host before its first
// OpenAL call: OpenAL Soft reads the file named in ALSOFT_CONF once, when the
// process first calls it. The library itself reads no configuration; the
// player, the demo, the benchmarks and the tests choose where the mix goes.
//
//   vskit::AlsoftConfig config;
//   config.driver = vskit::AlsoftConfig::Driver::Wave;
//   config.waveFile = "/abs/mix.wav";
//   std::string error;
//   if (vskit::useAlsoftConfig(config, "/tmp/player-XXXXXX", error).empty()) fail(error);
//
// The wave backend renders in real time from device open to device close and
// finalises the file only at close.
#ifndef VSKIT_ALSOFTCONFIG_H
#define VSKIT_ALSOFTCONFIG_H

#include <string>

namespace vskit {

struct AlsoftConfig {
    // Device: OpenAL Soft's own choice of backend (a sound card) at the
    // device's own format: frequency, channels and sample type are not written.
    enum class Driver { Wave, Null, Device };
    Driver driver = Driver::Null;
    std::string waveFile;            // output file for Driver::Wave
    int sources = 0;                 // > 0: cap on OpenAL sources (alGenSources fails beyond it)
    int frequency = 44100;
    std::string channels = "stereo"; // mono, stereo, quad, 5.1, 6.1, 7.1 (or OpenAL Soft's own names);
                                     // empty: not written
    // float32 keeps what the tests and benchmarks measure below one 16-bit
    // step. A file for people and their tools asks for "int16" and gets the
    // plain header from usePlainWaveHeader (veltoplay and the demo do).
    std::string sampleType = "float32";
    // No limiter, no dither, no headphone processing, so that measured levels
    // follow the gains.
    bool linear = false;
    std::string comment;             // one line, written at the top
    // Written first, as it is: another configuration (a user's) whose keys the
    // ones above override, since OpenAL Soft takes the last value given.
    std::string prefix;
};

// The file's text; "" with a message in error when a value cannot be written
// (the syntax has no quoting: a value ends at a line end, '#' starts a comment).
std::string alsoftConfigText(const AlsoftConfig& config, std::string& error);

// Writes the configuration to path and names it in ALSOFT_CONF. A path that
// ends in XXXXXX is a template: a fresh file is made from it (mkstemp), so
// that no file of another process is overwritten. Returns the path written, or
// "" with a message in error (a file it made is removed again).
std::string useAlsoftConfig(const AlsoftConfig& config, const std::string& path, std::string& error);

// The wave backend writes its files as WAVE_FORMAT_EXTENSIBLE, even plain
// 16-bit stereo, and some tools read only the plain PCM header. Once the device
// is closed, rewrites a mono or stereo integer PCM file of the backend with the
// plain 44-byte header (format 1), the samples unchanged; any other file is
// left as it is. False with a message in error when the file cannot be
// rewritten.
bool usePlainWaveHeader(const std::string& path, std::string& error);

} // namespace vskit

#endif
