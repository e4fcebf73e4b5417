// Reads what OpenAL Soft's wave backend rendered and measures it.
//
//   ... point OpenAL Soft at the wave backend (AlsoftConfig.h) before any
//       OpenAL call, play, then destroy the sound system: the backend writes
//       in real time from device open to device close, and only close
//       finalises the file ...
//   vskit::WaveFile out = vskit::readWave(path);
//   if (!out.ok()) fail(out.error);
//   auto parts = vskit::soundingSegments(out, {});     // when something was heard
//   double pitch = vskit::dominantFrequency(out, parts[0].start, parts[0].end);
//   double level = vskit::rms(out, 0.2, 0.4, 0);
//
// Times are in seconds from the start of the file. Levels are in sample units
// (full scale 1.0). A channel argument of kMix means the mean of all channels.
// Windows are clamped to the file; an empty window measures 0.
#ifndef VSKIT_WAVEANALYSIS_H
#define VSKIT_WAVEANALYSIS_H

#include "kit/SoundFixtures.h"

#include <string>
#include <vector>

namespace vskit {

constexpr int kMix = -1;

struct WaveFile {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples; // interleaved, -1..1
    std::string error;          // why the file could not be read; empty when ok()

    bool ok() const { return error.empty() && channels > 0 && rate > 0; }
    size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
    double seconds() const { return rate > 0 ? static_cast<double>(frames()) / rate : 0.0; }
    float at(size_t frame, int channel) const; // channel kMix: mean of all
};

// PCM 8/16/24/32-bit, float 32/64-bit, plain or WAVE_FORMAT_EXTENSIBLE, any
// channel count. A data chunk whose size is 0, 0xFFFFFFFF or beyond the end of
// the file (a header never finalised) is read to the end of the file.
WaveFile readWave(const std::string& path);
WaveFile parseWave(const Bytes& image);

double rms(const WaveFile& wave, double from, double to, int channel = kMix);
double peak(const WaveFile& wave, double from, double to, int channel = kMix);

// Amplitude of the sine of the given frequency in the window (Hann-windowed
// Goertzel): a full-window sine of amplitude A measures about A, other
// frequencies more than a few window-lengths' reciprocals away about 0.
double toneLevel(const WaveFile& wave, double frequency, double from, double to, int channel = kMix);

// Frequency of the strongest sine between minHz and maxHz in the window
// (0 when the window is empty or silent); accurate to well under 1 Hz for a
// steady tone over 0.1 s or more.
double dominantFrequency(const WaveFile& wave, double from, double to, int channel = kMix,
                         double minHz = 40.0, double maxHz = 8000.0);

// Seconds of the longest run of samples no louder than below, inside the
// window: a gap at a seam shows up here even when it is too short for rms.
double longestSilence(const WaveFile& wave, double from, double to, int channel = kMix, double below = 1.0e-4);

// The largest difference between two neighbouring samples in the window. A
// sine of amplitude A and frequency f makes at most about 2*pi*f*A/rate; a
// cut, a repeated or a dropped sample makes more.
double largestStep(const WaveFile& wave, double from, double to, int channel = kMix);

// How the level falls or rises across an edge, from a short-window peak
// envelope (the window spans a cycle of tones above 300 Hz): seconds from the
// last time the envelope is at 90% of the level before the edge to the first
// time it is under 2% (fall), or from the last time it is under 2% to the
// first time it reaches 90% of the level after it (rise). The level is the
// envelope's peak in the 50 ms at the far side of the window. A hard cut
// measures well under 1 ms, a ramp over a mixing period 10 to 30 ms; -1 when
// the window holds no such edge.
double fallTime(const WaveFile& wave, double from, double to, int channel = kMix);
double riseTime(const WaveFile& wave, double from, double to, int channel = kMix);

struct Segment {
    double start = 0.0;
    double end = 0.0;
    double length() const { return end - start; }
};

struct SegmentOptions {
    double threshold = 0.01; // level a window must exceed to count as sounding
    double window = 0.01;    // seconds per measured window; edges are exact to about one window
    double minGap = 0.05;    // quieter stretches shorter than this do not split a segment
    double minLength = 0.0;  // drop segments shorter than this
    double frequency = 0.0;  // > 0: measure toneLevel of this frequency instead of rms
    int channel = kMix;
};

// Stretches where the level stays above the threshold, in time order.
std::vector<Segment> soundingSegments(const WaveFile& wave, const SegmentOptions& options);

// "[0.50-1.00] [2.00-2.51]", for failure messages.
std::string toString(const std::vector<Segment>& segments);

// What the joins inside one run of sound add to its silence: a seam between
// passes, a loop point, a track change. The run spans from the first to the
// last sounding stretch that overlaps from..to, across any gap however long;
// silence is the longest run of samples no louder than below inside it, less
// the longest such run in its first ownSeconds, where nothing joins yet (a
// tone's own zero crossing). A seamless join measures 0.
struct JoinSilence {
    double samples = 0.0; // NaN when nothing sounds in the window
    double span = 0.0;    // seconds from the run's first sounding window to its last
};
JoinSilence silenceAtJoins(const WaveFile& wave, double from, double to, double ownSeconds, int channel = kMix,
                           double below = 1.0e-3);

// The wave through a 4th-order high-pass at cutoffHz, every channel, with no
// overshoot: a tone an octave above the cutoff keeps 64 % of its level, music
// two octaves below it under 0.4 %, and a tone cut dead dies out in the filter
// within about 1.5 / cutoffHz seconds. Lets a test read an effect's own samples
// with the music under it.
WaveFile highPass(const WaveFile& wave, double cutoffHz);

} // namespace vskit

#endif
