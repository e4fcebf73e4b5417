// 5. Memory: resident memory added per open, playing stream (N of them at
// once) and per loaded 1 s WAV, opened from its file (nothing kept but the
// name) or from memory (the image kept for a new device). Each child first opens, plays and drops one of
// the kind, so that what every first one brings (code pages, the decode area,
// OpenAL's first allocations) is in the baseline for all alike.
#include "Children.h"
#include "Common.h"
#include "RawStreamer.h"

#include "system/ALSoundSystem.h"

#include <memory>

using VeltoFX::VeltoSound::SOURCE_MUSIC;
using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xALSoundSystem;
using VeltoFX::VeltoSound::xSoundSource;

namespace vsbench {

namespace {

xALSoundSource* openSource(xALSoundSystem& system, const char* extension, int type, const Bytes& image)
{
    auto* s = static_cast<xALSoundSource*>(system.createSoundSource(uniqueName(extension).c_str(), type, true));
    s->openMemory(image.data(), static_cast<int>(image.size()));
    return s;
}

void putKiB(const std::string& key, long before, int n)
{
    put(key, static_cast<double>(residentBytes() - before) / n / 1024.0);
}

} // namespace

int childMemLibStream(const Args& args)
{
    const int n = intArg(args, 0, 32);
    const Format f = formatArg(args, 1);
    const Material m = loadMaterial(materialDir());
    std::unique_ptr<xALSoundSystem> system(new xALSoundSystem(true));
    xALSoundSource* warm = openStream(*system, f, m.stream(f));
    warm->play(0);
    sleepSeconds(0.5);
    system->destorySource(warm);

    const long before = residentBytes();
    for (int i = 0; i < n; ++i)
        openStream(*system, f, m.stream(f))->play(0);
    sleepSeconds(1.0);
    putKiB("mem.stream.lib" + keyPart(f), before, n);
    return 0;
}

int childMemRawStream(const Args& args)
{
    const int n = intArg(args, 0, 32);
    const Format f = formatArg(args, 1);
    const Material m = loadMaterial(materialDir());
    RawDevice device;
    {
        RawStreamer warm(m.stream(f), 1, f);
        warm.start();
        sleepSeconds(0.5);
    }
    const long before = residentBytes();
    RawStreamer streamer(m.stream(f), n, f);
    streamer.start();
    sleepSeconds(1.0);
    putKiB("mem.stream.raw" + keyPart(f), before, n);
    return 0;
}

int childMemLibWav(const Args& args)
{
    const int n = intArg(args, 0, 32);
    const bool fromFile = args.size() < 2 || args[1] != "memory";
    const Material m = loadMaterial(materialDir());
    const std::string path = materialDir() + "/one-second.wav";
    std::unique_ptr<xALSoundSystem> system(new xALSoundSystem(false));
    auto load = [&] {
        if (!fromFile)
            return openSource(*system, ".wav", 0, m.wav1s);
        auto* s = static_cast<xALSoundSource*>(system->createSoundSource(uniqueName(".wav").c_str(), 0, true));
        s->open(path.c_str());
        return s;
    };
    system->destorySource(load());

    const long before = residentBytes();
    for (int i = 0; i < n; ++i)
        load();
    putKiB(fromFile ? "mem.wav.lib" : "mem.wav.lib.memory", before, n);
    return 0;
}

// OpenAL's own copy: the same PCM handed to alBufferData, one buffer each.
int childMemRawWav(const Args& args)
{
    const int n = intArg(args, 0, 32);
    const Material m = loadMaterial(materialDir());
    const Pcm pcm = wavPcm(m.wav1s);
    RawDevice device;
    auto load = [&pcm]() {
        ALuint b = 0;
        alGenBuffers(1, &b);
        alBufferData(b, pcm.format, pcm.bytes.data(), static_cast<ALsizei>(pcm.bytes.size()), pcm.rate);
        return b;
    };
    ALuint warm = load();
    alDeleteBuffers(1, &warm);

    const long before = residentBytes();
    std::vector<ALuint> buffers;
    for (int i = 0; i < n; ++i)
        buffers.push_back(load());
    putKiB("mem.wav.raw", before, n);
    put("mem.wav.pcm", static_cast<double>(pcm.bytes.size()) / 1024.0);
    alDeleteBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
    return 0;
}

} // namespace vsbench
