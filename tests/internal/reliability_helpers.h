// What the stress, fault-injection and soak tests share: the invariants of the
// system's four lists, the OpenAL objects the listed sources account for, a
// set of short sound fixtures on disk and in memory, and the process's
// resident memory. Their host reader and voice peek are in core_test_helpers.h.
#ifndef CORETEST_RELIABILITY_HELPERS_H
#define CORETEST_RELIABILITY_HELPERS_H

#include "support/AlConfig.h"
#include "kit/SoundFixtures.h"

#include "source/OggStreamSource.h"
#include "source/WavStaticSource.h"
#include "system/ALSoundSystem.h"
#include "system/SoundLock.h"

#include "core_test_helpers.h"

#include <AL/al.h>

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace coretest {

using VeltoFX::VeltoSound::xALOggStreamSource;
using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xALSoundSystem;
using VeltoFX::VeltoSound::xALWavStaticSource;
using VeltoFX::VeltoSound::xSoundSource;

// What the system's lists hold, checked under the lock. Empty when every
// invariant holds, else one line per violation.
struct ListReport {
    std::string violations;
    std::set<xSoundSource*> listed;  // every source in one of the four lists
    std::size_t voiced = 0;          // listed sources holding an OpenAL source
    std::size_t buffers = 0;         // OpenAL buffers the listed sources hold
    std::size_t waiting = 0;
};

inline std::size_t buffersHeld(xSoundSource* source)
{
    if (auto* wav = dynamic_cast<xALWavStaticSource*>(source))
        return (wav->buffer() != 0 ? 1 : 0) + static_cast<std::size_t>(wav->pauseBuffers());
    if (auto* ogg = dynamic_cast<xALOggStreamSource*>(source))
        return ogg->state() != VeltoFX::VeltoSound::SOUND_NOT_OPENED ? xALOggStreamSource::STREAM_BUFFER_COUNT : 0;
    return 0;
}

// Every source in at most one list and once in it; playing lists hold sources
// of their kind with a live voice; the stopped and the waiting queue hold none
// with a voice; the background music is in no list.
inline ListReport checkLists(xALSoundSystem& system)
{
    using namespace VeltoFX::VeltoSound;
    SoundLockGuard guard(g_soundLock);
    ListReport report;
    std::map<xSoundSource*, const char*> where;
    std::ostringstream out;
    struct Named {
        const char* name;
        const xALSoundSystem::SourceList* list;
    };
    const Named lists[] = {{"stopped queue", &system.stoppedQueue()},
                           {"streamed playing list", &system.streamedPlaying()},
                           {"static playing list", &system.staticPlaying()},
                           {"waiting queue", &system.waitingQueue()}};
    for (const Named& named : lists) {
        for (xSoundSource* source : *named.list) {
            auto found = where.find(source);
            if (found != where.end()) {
                out << source->name() << " is in the " << named.name << " and in the " << found->second << "\n";
                continue;
            }
            where[source] = named.name;
            const unsigned int voice = voiceOf(source);
            const bool live = voice != 0 && alIsSource(voice);
            const bool streamed = (source->type() & SOURCE_STREAMED) != 0;
            if (named.list == &system.streamedPlaying() || named.list == &system.staticPlaying()) {
                if (!live)
                    out << source->name() << " is in the " << named.name << " without a voice\n";
                if (streamed != (named.list == &system.streamedPlaying()))
                    out << source->name() << " is in the " << named.name << ", not the list of its kind\n";
            } else if (voice != 0) {
                out << source->name() << " holds voice " << voice << " in the " << named.name << "\n";
            }
            report.voiced += live ? 1 : 0;
            report.buffers += buffersHeld(source);
        }
    }
    if (xSoundSource* music = system.getBackgroundMusic()) {
        if (where.count(music) != 0)
            out << "the background music " << music->name() << " is in the " << where[music] << "\n";
        report.buffers += buffersHeld(music);
    }
    // Voices that sources gave up while heard, still playing their fade-out.
    for (const VeltoFX::VeltoSound::FadingVoice& leaving : system.leavingVoices().voices()) {
        report.voiced += leaving.keepVoice ? 0 : 1;
        report.buffers += static_cast<std::size_t>(leaving.bufferCount);
    }
    for (const auto& entry : where)
        report.listed.insert(entry.first);
    report.waiting = system.waitingQueue().size();
    report.violations = out.str();
    return report;
}

// Resident memory of this process in KiB, from /proc/self/statm.
inline long residentKiB()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Seconds from an environment variable, or the default.
inline double secondsFromEnv(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    const double value = std::atof(text);
    return value > 0.0 ? value : fallback;
}

// Short sounds of both kinds, as files and as memory images.
struct Fixtures {
    vskit::Bytes wavShort, wavStereo, oggMono, oggStereo;
    std::string wavShortPath, wavStereoPath, oggMonoPath, oggStereoPath;

    Fixtures()
    {
        vskit::WavSpec wav;
        wav.rate = 22050;
        wav.seconds = 0.1;
        wavShort = vskit::makeWav(wav);
        wav.channels = 2;
        wav.bits = 8;
        wav.seconds = 0.05;
        wav.frequencies = {330.0, 550.0};
        wavStereo = vskit::makeWav(wav);
        vskit::OggSpec ogg;
        ogg.rate = 22050;
        ogg.seconds = 0.3;
        oggMono = vskit::makeOgg(ogg);
        ogg.channels = 2;
        ogg.seconds = 0.4;
        ogg.frequencies = {440.0, 660.0};
        oggStereo = vskit::makeOgg(ogg);
        wavShortPath = write(".wav", wavShort);
        wavStereoPath = write(".wav", wavStereo);
        oggMonoPath = write(".ogg", oggMono);
        oggStereoPath = write(".ogg", oggStereo);
    }

    ~Fixtures()
    {
        for (const std::string* path : {&wavShortPath, &wavStereoPath, &oggMonoPath, &oggStereoPath})
            unlink(path->c_str());
    }
    Fixtures(const Fixtures&) = delete;
    Fixtures& operator=(const Fixtures&) = delete;

    static std::string write(const char* suffix, const vskit::Bytes& bytes)
    {
        const std::string path = vstest::tempPath(suffix);
        vskit::writeFile(path, bytes);
        return path;
    }
};

} // namespace coretest

#endif
