// Shared pieces of the benchmarks: clocks, resident memory, statistics, the
// sound material every child reads, a bare OpenAL device and plain vorbisfile
// decoding over a memory image (the floors are built from these, never from the
// library).
#pragma once

#include "kit/SoundFixtures.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace VeltoFX {
namespace VeltoSound {
class xALSoundSource;
class xALSoundSystem;
} // namespace VeltoSound
} // namespace VeltoFX

namespace vsbench {

using Bytes = vskit::Bytes;

// ---- clocks and memory ------------------------------------------------------

double wallSeconds();          // monotonic
double processCpuSeconds();    // user + system of every thread of the process
double threadCpuSeconds();     // of the calling thread
long residentBytes();          // resident set of the process
// The threads of the process other than the calling one, and the CPU time
// (user + system) the given threads have used so far; a thread that has ended
// counts nothing. Taken right after an OpenAL device opens, before the process
// starts threads of its own, the list names OpenAL Soft's mixer and its helpers.
std::vector<long> otherThreads();
double threadsCpuSeconds(const std::vector<long>& threads);
void sleepSeconds(double s);
// Sleeps through most of the seconds given, then looks every 10 ms until done()
// is true: a wake-up of the host thread costs CPU too (tens of microseconds on
// some virtual machines), so the measured runs wake it as little as they can.
template <typename Done>
void waitFor(double seconds, Done done)
{
    sleepSeconds(seconds - 0.15);
    while (!done())
        sleepSeconds(0.01);
}

// ---- statistics ---------------------------------------------------------------

double median(std::vector<double> v);
// Nearest-rank percentile, p in 0..100.
double percentile(std::vector<double> v, double p);
double maxOf(const std::vector<double>& v);

// ---- results --------------------------------------------------------------------

// A child reports each figure as one line "key value" on standard output.
void put(const std::string& key, double value);

// A source name no other source of the process has, so that createSoundSource
// never hands back a stopped source of the same name for reuse.
std::string uniqueName(const char* extension);

// ---- material ---------------------------------------------------------------------

// The sounds every measurement uses, made once by the driver (the fixture
// generators of tests/support) and read back by each child from dir.
// The stream formats measured side by side. Vorbis is the one every other
// section uses; the others are encoded by their reference tools from the same
// music as a WAV, so that the formats differ only in their coding.
enum class Format { Vorbis, Opus, Flac, Mp3 };
constexpr Format kFormats[] = {Format::Vorbis, Format::Opus, Format::Flac, Format::Mp3};
const char* formatKey(Format f);     // "ogg", "opus", "flac", "mp3": the file extension and the key part
const char* formatTitle(Format f);   // "Ogg Vorbis", "Opus", ...
// The format named by key; false when none is.
bool formatOf(const std::string& key, Format& f);
// What a figure's key carries for the format: nothing for Vorbis (its keys
// are those of earlier runs), ".opus" and so on for the others.
std::string keyPart(Format f);

struct Material {
    Bytes ogg;        // 44.1 kHz stereo, quality 5 (vorbisenc 0.5), kOggSeconds
    Bytes opus;       // the same music through opusenc (its defaults: 48 kHz, VBR)
    Bytes flac;       // the same through flac (level 5, 16-bit)
    Bytes mp3;        // the same through lame -V 2 (VBR with its LAME tag, gapless)
    Bytes oggSlow;    // 8 kHz mono: a 64 KiB chunk lasts 4 s, so a short run sees no refill
    Bytes wav1s;      // 1 s, 44.1 kHz stereo 16-bit
    Bytes wavLong;    // 10 s, 8 kHz mono 8-bit: plays through any tick benchmark
    const Bytes& stream(Format f) const;
};
constexpr double kOggSeconds = 4.0;  // the length of every stream of the material
constexpr int kChunkBytes = 65536;  // the design's chunk: 2 buffers of this size per stream

void makeMaterial(const std::string& dir);
Material loadMaterial(const std::string& dir);
// A music stream of the library over the image, named with the format's
// extension so that it streams; throws when the library does not open it.
VeltoFX::VeltoSound::xALSoundSource* openStream(VeltoFX::VeltoSound::xALSoundSystem& system, Format f,
                                                const Bytes& image);

// The directory the driver chose; children get it in VSBENCH_DIR.
std::string materialDir();

// ---- a bare OpenAL device (for the floors) --------------------------------------------

struct RawDevice {
    RawDevice();
    ~RawDevice();
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
};

// Parses a RIFF WAVE image made by makeWav: the PCM bytes, format and rate.
struct Pcm {
    std::vector<unsigned char> bytes;
    ALenum format = AL_FORMAT_MONO16;
    int rate = 44100;
};
Pcm wavPcm(const Bytes& wav);

// ---- plain vorbisfile over memory ---------------------------------------------------------

struct MemFile {
    const unsigned char* data = nullptr;
    long size = 0;
    long pos = 0;
};
ov_callbacks memCallbacks();

// ov_read into area until bytes are filled or the stream ends; returns the bytes
// decoded (the library's fill does the same with 4 KiB reads).
int decodeChunk(OggVorbis_File* vf, char* area, int bytes);

// The whole stream as 16-bit PCM.
Pcm decodeAll(const Bytes& ogg);

} // namespace vsbench
