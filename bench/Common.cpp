// Clocks, memory, statistics, material and the bare OpenAL and vorbisfile
// helpers of the benchmarks.
#include "Common.h"

#include "system/ALSoundSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <stdexcept>
#include <thread>
#include <utility>
#include <unistd.h>

namespace vsbench {

// The clock's origin is arbitrary, so only the difference of two readings means anything.
// Adjustments to the calendar time cannot make it jump.
double wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The first two fields of statm count pages: total size, then resident. The second is scaled by
// the page size, so 2560 resident pages of 4096 bytes give 10485760. A file that cannot be opened
// or parsed gives 0.
long residentBytes()
{
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    long size = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * sysconf(_SC_PAGESIZE) : 0;
}

std::vector<long> otherThreads()
{
    std::vector<long> threads;
    const long self = static_cast<long>(gettid());
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            const long tid = std::atol(entry->d_name);
            // atol turns "." and ".." into 0, which drops them along with the calling thread.
            if (tid > 0 && tid != self)
                threads.push_back(tid);
        }
        closedir(dir);
    }
    return threads;
}

// The totals run from each thread's start, so the cost of an interval is the difference of two
// calls with the same list.
double threadsCpuSeconds(const std::vector<long>& threads)
{
    double total = 0;
    for (long tid : threads) {
        // schedstat: nanoseconds on the CPU, nanoseconds waiting, timeslices
        const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
        if (std::FILE* f = std::fopen(path.c_str(), "r")) {
            unsigned long long ns = 0;
            // Only the first field, the time spent on the CPU, is read.
            if (std::fscanf(f, "%llu", &ns) == 1)
                total += static_cast<double>(ns) * 1e-9;
            std::fclose(f);
        }
    }
    return total;
}

void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Takes its own copy, so sorting leaves the caller's order alone. An even count averages the
// middle pair: 4, 1, 3, 2 gives 2.5. An empty list gives NAN.
double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    // Ranks count from 1. With 250 values and p = 99 the product is 247.5, which rounds up to rank
    // 248, that is v[247].
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    // p = 0 computes rank 0, which would index before the first element, so it is raised to 1. The
    // upper bound keeps a p above 100 on the last value.
    rank = std::min(std::max<size_t>(rank, 1), v.size());
    return v[rank - 1];
}

double maxOf(const std::vector<double>& v)
{
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

void put(const std::string& key, double value)
{
    std::printf("%s %.9g\n", key.c_str(), value);
    // Standard output into a pipe is buffered, so without the flush a child that dies later would
    // lose the figures it had already reported.
    std::fflush(stdout);
}

std::string uniqueName(const char* extension)
{
    // The counter is shared by all extensions and has no lock, so names are to be drawn by one
    // thread at a time.
    static unsigned counter = 0;
    return "bench/sound-" + std::to_string(counter++) + extension;
}

// ---- material -------------------------------------------------------------------

const char* formatKey(Format f)
{
    switch (f) {
    case Format::Vorbis: return "ogg";
    case Format::Opus: return "opus";
    case Format::Flac: return "flac";
    case Format::Mp3: return "mp3";
    }
    return "?";
}

const char* formatTitle(Format f)
{
    switch (f) {
    case Format::Vorbis: return "Ogg Vorbis";
    case Format::Opus: return "Opus";
    case Format::Flac: return "FLAC";
    case Format::Mp3: return "MP3";
    }
    return "?";
}

// Leaves f untouched when no key matches, so a caller may set a default beforehand.
bool formatOf(const std::string& key, Format& f)
{
    for (Format each : kFormats)
        if (key == formatKey(each)) {
            f = each;
            return true;
        }
    return false;
}

std::string keyPart(Format f)
{
    return f == Format::Vorbis ? std::string() : std::string(".") + formatKey(f);
}

const Bytes& Material::stream(Format f) const
{
    switch (f) {
    case Format::Opus: return opus;
    case Format::Flac: return flac;
    case Format::Mp3: return mp3;
    case Format::Vorbis: break;
    }
    return ogg;
}

namespace {

// The order is a contract: makeMaterial picks names by index and loadMaterial pairs them with its
// slots by position. A new entry has to be added in all these places and to the count below.
const char* const kNames[] = {"stream.ogg", "stream.opus", "stream.flac", "stream.mp3",
                              "slow.ogg",   "one-second.wav", "long.wav"};
constexpr int kMaterialCount = 7;

std::string quoted(const std::string& s)
{
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string opened again: it's becomes 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a reference encoder's command line, which writes out; the message
// names the package.
void encodeWith(const std::string& command, const char* package, const std::string& out)
{
    // A file left by an earlier run would otherwise pass the check for a non-empty output below.
    std::remove(out.c_str());
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0 || vskit::readFile(out).empty())
        throw std::runtime_error("cannot encode " + out + " (" + command + "; the Debian package " + package + ")");
}

} // namespace

void makeMaterial(const std::string& dir)
{
    vskit::OggSpec ogg;
    ogg.channels = 2;
    ogg.rate = 44100;
    ogg.seconds = kOggSeconds;
    ogg.frequencies = {440.0, 660.0};
    ogg.quality = 0.5f;
    // The same music as the Ogg, as PCM for the other formats' encoders.
    vskit::WavSpec music;
    music.channels = ogg.channels;
    music.rate = ogg.rate;
    music.seconds = ogg.seconds;
    music.frequencies = ogg.frequencies;
    music.amplitude = ogg.amplitude;
    vskit::OggSpec slow;
    slow.channels = 1;
    slow.rate = 8000;
    // At 16 bits, 8 kHz mono is 16000 bytes per second, so two 65536-byte chunks hold about 8.2 s
    // and the stream is longer than both.
    slow.seconds = 12.0;
    slow.frequencies = {330.0};
    vskit::WavSpec wav;
    wav.channels = 2;
    wav.frequencies = {440.0, 660.0};
    wav.seconds = 1.0;
    vskit::WavSpec longWav;
    longWav.channels = 1;
    longWav.bits = 8;
    longWav.rate = 8000;
    longWav.seconds = 10.0;
    const std::string musicWav = dir + "/music.wav";
    // The encoders take this file as their input, so it has to be on disk before any of them runs.
    if (!vskit::writeFile(musicWav, vskit::makeWav(music)))
        throw std::runtime_error("cannot write " + musicWav);
    const std::string in = quoted(musicWav);
    const std::string opus = dir + "/" + kNames[1], flac = dir + "/" + kNames[2], mp3 = dir + "/" + kNames[3];
    encodeWith("opusenc --quiet " + in + " " + quoted(opus), "opus-tools", opus);
    encodeWith("flac --silent --force -5 -o " + quoted(flac) + " " + in, "flac", flac);
    encodeWith("lame --quiet -V 2 " + in + " " + quoted(mp3), "lame", mp3);
    // Each number is an index into kNames. Indices 1 to 3 are missing here because the encoders
    // have written those files already.
    const std::pair<int, Bytes> images[] = {{0, vskit::makeOgg(ogg)},
                                            {4, vskit::makeOgg(slow)},
                                            {5, vskit::makeWav(wav)},
                                            {6, vskit::makeWav(longWav)}};
    for (const auto& image : images)
        if (image.second.empty() || !vskit::writeFile(dir + "/" + kNames[image.first], image.second))
            throw std::runtime_error("cannot make the sound material in " + dir);
}

Material loadMaterial(const std::string& dir)
{
    Material m;
    // Same order as kNames, or a format would be loaded into another one's slot.
    Bytes* slots[] = {&m.ogg, &m.opus, &m.flac, &m.mp3, &m.oggSlow, &m.wav1s, &m.wavLong};
    for (int i = 0; i < kMaterialCount; ++i) {
        *slots[i] = vskit::readFile(dir + "/" + kNames[i]);
        if (slots[i]->empty())
            throw std::runtime_error(std::string("missing material ") + kNames[i]);
    }
    return m;
}

VeltoFX::VeltoSound::xALSoundSource* openStream(VeltoFX::VeltoSound::xALSoundSystem& system, Format f,
                                                const Bytes& image)
{
    using VeltoFX::VeltoSound::xALSoundSource;
    auto* s = static_cast<xALSoundSource*>(
        system.createSoundSource(uniqueName((std::string(".") + formatKey(f)).c_str()).c_str(),
                                 VeltoFX::VeltoSound::SOURCE_MUSIC, true));
    if (s == nullptr || !s->openMemory(image.data(), static_cast<int>(image.size())))
        throw std::runtime_error(std::string("the library does not open the ") + formatTitle(f) + " stream");
    return s;
}

std::string materialDir()
{
    const char* dir = std::getenv("VSBENCH_DIR");
    return dir != nullptr ? dir : ".";
}

// ---- OpenAL -----------------------------------------------------------------------

RawDevice::RawDevice()
{
    device = alcOpenDevice(nullptr);
    if (device == nullptr)
        throw std::runtime_error("no OpenAL device");
    context = alcCreateContext(device, nullptr);
    if (context == nullptr || !alcMakeContextCurrent(context))
        throw std::runtime_error("no OpenAL context");
}

RawDevice::~RawDevice()
{
    // A context has to stop being current before it is destroyed, and a device cannot be closed
    // while it still has contexts, hence this order.
    alcMakeContextCurrent(nullptr);
    if (context != nullptr)
        alcDestroyContext(context);
    if (device != nullptr)
        alcCloseDevice(device);
}

Pcm wavPcm(const Bytes& wav)
{
    // makeWav writes a 44-byte header: RIFF, WAVE, a 16-byte fmt chunk, data.
    if (wav.size() < 44)
        throw std::runtime_error("short WAV image");
    // WAV fields are little-endian: the bytes 0x44 0xAC read as 0xAC44, or 44100.
    auto u16 = [&](size_t at) { return static_cast<unsigned>(wav[at] | (wav[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return static_cast<unsigned long>(u16(at) | (static_cast<unsigned long>(u16(at + 2)) << 16)); };
    const unsigned channels = u16(22);
    const unsigned bits = u16(34);
    Pcm pcm;
    pcm.rate = static_cast<int>(u32(24));
    // Any channel count but 2 is taken as mono and any sample width but 16 as 8-bit.
    pcm.format = channels == 2 ? (bits == 16 ? AL_FORMAT_STEREO16 : AL_FORMAT_STEREO8)
                               : (bits == 16 ? AL_FORMAT_MONO16 : AL_FORMAT_MONO8);
    // The size in the data chunk's header is capped at what follows the 44 bytes, so a truncated
    // image does not read past its end.
    const size_t bytes = std::min<size_t>(u32(40), wav.size() - 44);
    pcm.bytes.assign(wav.begin() + 44, wav.begin() + 44 + static_cast<long>(bytes));
    return pcm;
}

// ---- vorbisfile --------------------------------------------------------------------

namespace {

// Follows fread: the result counts items, not bytes, and is 0 at the end of the image.
size_t memRead(void* dst, size_t size, size_t count, void* source)
{
    MemFile* f = static_cast<MemFile*>(source);
    const size_t want = size * count;
    const size_t left = static_cast<size_t>(f->size - f->pos);
    const size_t n = std::min(want, left);
    std::memcpy(dst, f->data + f->pos, n);
    f->pos += static_cast<long>(n);
    return size != 0 ? n / size : 0;
}

int memSeek(void* source, ogg_int64_t offset, int whence)
{
    MemFile* f = static_cast<MemFile*>(source);
    long base = whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? f->pos : f->size);
    const long to = base + static_cast<long>(offset);
    // Landing exactly on size is allowed, since vorbisfile seeks to the end to learn the length. A
    // refused seek leaves the position as it was.
    if (to < 0 || to > f->size)
        return -1;
    f->pos = to;
    return 0;
}

long memTell(void* source)
{
    return static_cast<MemFile*>(source)->pos;
}

} // namespace

ov_callbacks memCallbacks()
{
    ov_callbacks callbacks{};
    callbacks.read_func = memRead;
    callbacks.seek_func = memSeek;
    // The memory image belongs to the caller, so ov_clear has nothing to close.
    callbacks.close_func = nullptr;
    callbacks.tell_func = memTell;
    return callbacks;
}

int decodeChunk(OggVorbis_File* vf, char* area, int bytes)
{
    int filled = 0;
    while (filled < bytes) {
        int link = 0;
        // ov_read may return less than asked for, hence the loop. The request shrinks near the end
        // so that it never writes past the area. The arguments 0, 2, 1 ask for little-endian,
        // 16-bit, signed samples.
        const long got = ov_read(vf, area + filled, std::min(bytes - filled, 4096), 0, 2, 1, &link);
        // A hole is a recoverable gap in the data. Its code is negative, so it must be tested
        // before the check below, which would end the decode.
        if (got == OV_HOLE)
            continue;
        // Zero is the end of the stream and other negative values are errors. Both keep what was
        // decoded so far, and the caller sees only a short count.
        if (got <= 0)
            break;
        filled += static_cast<int>(got);
    }
    return filled;
}

Pcm decodeAll(const Bytes& ogg)
{
    // vf keeps a pointer to this object and reads through it, so it has to live until ov_clear.
    MemFile file{ogg.data(), static_cast<long>(ogg.size()), 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&file, &vf, nullptr, 0, memCallbacks()) != 0)
        throw std::runtime_error("undecodable Ogg material");
    // The rate and channel count are read once, before decoding, and describe the whole result.
    const vorbis_info* info = ov_info(&vf, -1);
    Pcm pcm;
    pcm.rate = static_cast<int>(info->rate);
    pcm.format = info->channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    std::vector<char> area(kChunkBytes);
    for (;;) {
        // A short chunk does not end the loop; the next call, returning 0, does. For 705600 bytes
        // of PCM (4 s of 44.1 kHz stereo) that is ten full chunks, one of 50240 bytes and an empty
        // one.
        const int got = decodeChunk(&vf, area.data(), kChunkBytes);
        if (got <= 0)
            break;
        pcm.bytes.insert(pcm.bytes.end(), area.data(), area.data() + got);
    }
    ov_clear(&vf);
    return pcm;
}

} // namespace vsbench
