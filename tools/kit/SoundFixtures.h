// Sound files synthesised in code, so that no binary sound file is committed:
// the tests' fixtures, the fuzz seeds and the demo's material.
//
//   vskit::WavSpec w;  w.channels = 2;  w.frequencies = {440, 880};  w.seconds = 0.5;
//   vskit::Bytes wav = vskit::makeWav(w);          // RIFF WAVE PCM image in memory
//   w.fault = vskit::WavSpec::Fault::ShortData;     // same, but broken
//
//   vskit::OggSpec o;  o.channels = 6;  o.rate = 22050;
//   vskit::Bytes ogg = vskit::makeOgg(o);          // Ogg Vorbis through libvorbisenc
//   vskit::Bytes chain = vskit::makeChainedOgg({o, vskit::OggSpec{}});
//
//   vskit::FlacSpec f;  f.bits = 24;  f.ogg = true;  // also OpusSpec, Mp3Spec: the same tones
//   vskit::Bytes flac = vskit::makeFlac(f);        // through libFLAC, libopusenc, libmp3lame
//
//   vskit::writeFile(path, ogg);
//
// Every channel carries a sine of its own frequency (0 = silence), so a test can
// tell channels apart in the rendered output. By default a sound starts and stops
// at full level (tests measure exact lengths and levels); edgeSeconds gives it the
// short attack and release a sound designer's file has.
#ifndef VSKIT_SOUNDFIXTURES_H
#define VSKIT_SOUNDFIXTURES_H

#include <string>
#include <vector>

namespace vskit {

using Bytes = std::vector<unsigned char>;

// From a moment on, each channel plays other frequencies (given as the sound's own are).
struct ToneChange {
    double at = 0.0;                        // seconds from the start
    std::vector<double> frequencies;
};

struct WavSpec {
    int channels = 1;                       // 1 or 2 (any count is written)
    int bits = 16;                          // 8 (unsigned), 16, 24 or 32 (signed); 32 with isFloat
    bool isFloat = false;                   // IEEE float samples (format 3)
    bool extensible = false;                // WAVE_FORMAT_EXTENSIBLE, the coding as its subformat
    int rate = 44100;
    double seconds = 1.0;
    std::vector<double> frequencies{440.0}; // per channel in Hz, 0 = silence; the last repeats for missing channels
    double amplitude = 0.5;                 // of full scale, 0..1
    long long statedSizes = -1;             // >= 0: written as both the RIFF and the data size, as
                                            // writers that stream to a pipe leave them (0x7ffff000, 0, ...)
    int formatTag = 0;                      // != 0: this coding instead of PCM or float (the samples stay)
    double edgeSeconds = 0.0;               // raised-cosine attack and release, 0 = none
    long long loopStart = -1;               // >= 0: a smpl chunk after the data, one forward loop
    long long loopLast = -1;                // from loopStart to this frame, inclusive
    std::vector<ToneChange> changes;        // in time order: a piece of sections, as ToneSpec's
    enum class Fault {
        None,
        TruncatedHeader, // image ends inside the fmt chunk
        WrongMagic,      // "RIFX" instead of "RIFF"
        ShortData,       // data chunk promises twice the sample bytes that follow
        NotPcm,          // format tag 0x55 (compressed) instead of 1
        NoDataChunk,     // the samples sit in a chunk named "dat "
    } fault = Fault::None;
};

// A RIFF WAVE image: "RIFF", "WAVE", a fmt chunk (16 bytes, 40 when
// extensible), one data chunk, and a smpl chunk when loopStart >= 0.
Bytes makeWav(const WavSpec& desc);

// The tones every compressed format's maker encodes.
struct ToneSpec {
    int channels = 1;
    int rate = 44100;
    double seconds = 1.0;
    std::vector<double> frequencies{440.0}; // per channel, as for WavSpec
    double amplitude = 0.5;
    std::vector<double> gains;              // per channel, scales amplitude; the last repeats, empty = 1
    double edgeSeconds = 0.0;               // as for WavSpec
    double changeAt = 0.0;                  // > 0: from this second on, each channel plays
    std::vector<double> laterFrequencies;   //   these instead (as frequencies), so a seek can be heard
    std::vector<ToneChange> changes;        // more changes, in time order, after changeAt's: a piece of
                                            // sections (whole cycles at each change keep the wave unbroken)
};

struct OggSpec : ToneSpec {
    // channels 1 to 8; with 6, vorbisenc codes channel 6 as LFE and keeps only
    // frequencies below about 200 Hz there
    float quality = 0.4f;                   // vorbisenc VBR quality, -0.1 to 1
    std::vector<std::string> comments;      // "KEY=value" user comments
};

// One complete Ogg Vorbis stream (its own serial number).
Bytes makeOgg(const OggSpec& desc);

// Several complete streams one after another, as a chained Ogg file; links may
// differ in channel count and rate.
Bytes makeChainedOgg(const std::vector<OggSpec>& links);

// Lossless, so the samples are the tones rounded to the given width exactly.
struct FlacSpec : ToneSpec {
    int bits = 16;                          // 8, 16, 24 or 32
    bool ogg = false;                       // FLAC inside Ogg instead of a native stream
    std::vector<std::string> comments;      // "KEY=value"
};

Bytes makeFlac(const FlacSpec& desc);

// Ogg Opus; channels 1 to 8, more than two in the Vorbis order (mapping family
// 1). Decoders give 48 kHz whatever the input rate; at 48 kHz (the default) no
// resampler touches the tones. The stream's length is the input's exactly.
struct OpusSpec : ToneSpec {
    OpusSpec() { rate = 48000; }
    int bitrate = 0;                        // bits per second, 0 = 160 kb/s per channel (near transparent)
    std::vector<std::string> comments;
};

Bytes makeOpus(const OpusSpec& desc);

// MPEG-1/2 layer III, mono or stereo, CBR, headed by the LAME tag that holds
// the encoder's delay and padding, so that a gapless decoder gives the input's
// frames exactly.
struct Mp3Spec : ToneSpec {
    int kbps = 320;                         // 320 is the most MPEG-1 allows; lower rates need less
};

Bytes makeMp3(const Mp3Spec& desc);

// Whole-file helpers; writeFile returns false (and readFile an empty vector) on failure.
bool writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);

} // namespace vskit

#endif
