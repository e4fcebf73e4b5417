// What the stress, fault-injection and soak tests share: a look at a source's
// voice, the invariants of the system's four lists, the OpenAL objects the
// listed sources account for, a set of short sound fixtures on disk and in
// memory, and the process's resident memory.
#ifndef VSTEST_RELIABILITY_HELPERS_H
#define VSTEST_RELIABILITY_HELPERS_H

#include "support/AlConfig.h"
#include "support/SoundFixtures.h"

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

namespace reltest {

using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xALSoundSystem;
using VeltoFX::VeltoSound::xSoundSource;

using coretest::voiceOf;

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
        return wav->buffer() != 0 ? 1 : 0;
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

// A host's reader over bytes it does not own, honest about its end (a seek
// to the end stands at the size). With failAfter >= 0 it goes bad once that
// many bytes have been read: reads deliver nothing and tell fails, as a file
// reader does after an input error.
class HostReader final : public xStreamReader {
public:
    HostReader(const vstest::Bytes& bytes, long failAfter = -1) : m_bytes(bytes), m_failAfter(failAfter) {}

    unsigned int read(void* dst, unsigned int count) override
    {
        if (broken())
            return 0;
        long n = std::min<long>(static_cast<long>(count), static_cast<long>(m_bytes.size()) - m_pos);
        if (m_failAfter >= 0)
            n = std::min(n, m_failAfter - m_delivered);
        if (n <= 0)
            return 0;
        std::memcpy(dst, m_bytes.data() + m_pos, static_cast<std::size_t>(n));
        m_pos += n;
        m_delivered += n;
        return static_cast<unsigned int>(n);
    }
    int seek(int offset, int origin) override
    {
        if (broken())
            return 0;
        const long base = origin == 0 ? 0 : origin == 1 ? m_pos : static_cast<long>(m_bytes.size());
        if (origin >= 0 && origin <= 2)
            m_pos = std::max(0L, std::min(base + offset, static_cast<long>(m_bytes.size())));
        return 0;
    }
    int tell() override { return broken() ? -1 : static_cast<int>(m_pos); }
    // From now on every read fails.
    void breakNow() { m_failAfter = m_delivered; }
    int close() override
    {
        ++closes;
        return 0;
    }

    int closes = 0;

private:
    bool broken() const { return m_failAfter >= 0 && m_delivered >= m_failAfter; }

    const vstest::Bytes& m_bytes;
    long m_failAfter;
    long m_pos = 0;
    long m_delivered = 0;
};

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
    vstest::Bytes wavShort, wavStereo, oggMono, oggStereo;
    std::string wavShortPath, wavStereoPath, oggMonoPath, oggStereoPath;

    Fixtures()
    {
        vstest::WavSpec wav;
        wav.rate = 22050;
        wav.seconds = 0.1;
        wavShort = vstest::makeWav(wav);
        wav.channels = 2;
        wav.bits = 8;
        wav.seconds = 0.05;
        wav.frequencies = {330.0, 550.0};
        wavStereo = vstest::makeWav(wav);
        vstest::OggSpec ogg;
        ogg.rate = 22050;
        ogg.seconds = 0.3;
        oggMono = vstest::makeOgg(ogg);
        ogg.channels = 2;
        ogg.seconds = 0.4;
        ogg.frequencies = {440.0, 660.0};
        oggStereo = vstest::makeOgg(ogg);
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

    static std::string write(const char* suffix, const vstest::Bytes& bytes)
    {
        const std::string path = vstest::tempPath(suffix);
        vstest::writeFile(path, bytes);
        return path;
    }
};

} // namespace reltest

#endif
