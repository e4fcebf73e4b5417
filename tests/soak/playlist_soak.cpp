// Soak: a playlist loops on the update thread while effects fire every few
// ticks, for about a minute (VELTOSOUND_SOAK_SECONDS sets the length). Once a
// second, under the lock, every OpenAL source and buffer alive must belong to
// a listed source or the music voice, and the lists stay bounded; resident
// memory after the warm-up must stay flat. Not run under the sanitizers, whose
// own bookkeeping grows the process (ctest -LE soak).
#include "internal/reliability_helpers.h"

#include "support/AlAccounting.h"

#include "music/ALMusicSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VS_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VS_SOAK_SANITIZED 1
#endif
#endif

using namespace VeltoFX::VeltoSound;
using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
    double at;          // seconds since the start
    long residentKiB;
    std::size_t listed;
};

TEST(Soak, PlaylistLoopsWithEffectsFiringAndNothingGrows)
{
    vstest::useNullOutput(32);
    const coretest::Fixtures fx;
    vskit::OggSpec desc;
    desc.seconds = 0.5;
    const vskit::Bytes trackOgg = vskit::makeOgg(desc);
    const std::string trackPath = coretest::Fixtures::write(".ogg", trackOgg);
    const std::string listPath = vstest::tempPath(".ini");
    {
        std::ofstream list(listPath);
        list << "# soak\n[MUSIC]\nname=first.ogg\nfile=" << trackPath << "\nloop=2\npauseTime=50\n"
             << "[MUSIC]\nname=second.wav\nfile=" << fx.wavShortPath << "\nloop=3\npauseTime=20\n"
             << "[MUSIC]\nname=third.ogg\nfile=" << fx.oggStereoPath << "\n";
    }

    const double seconds = coretest::secondsFromEnv("VELTOSOUND_SOAK_SECONDS", 60.0);
    const double warmUp = std::min(10.0, seconds / 4);
    const vstest::AlCounts before = vstest::alCounts();
    auto system = std::make_unique<xALSoundSystem>(true);
    xMusicSequence* sequence = system->createMusicSequence();
    {
        std::ifstream in(listPath);
        sequence->loadPlaylist(in);
    }
    ASSERT_EQ(static_cast<xALMusicSequence*>(sequence)->tracks().size(), 3u);
    sequence->setTrackInterval(30);
    sequence->setLoopMode(true);
    sequence->play();

    const Clock::time_point start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    std::vector<Sample> samples;
    double nextSample = 1.0;
    long effects = 0;
    std::size_t mostListed = 0;
    std::string firstViolation;
    while (elapsed() < seconds) {
        // About every three ticks an effect: fire-and-forget from memory (WAV
        // or Ogg), or a named one played again and again, which the system
        // hands back from its stopped queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        switch (effects++ % 4) {
        case 0:
        case 1: {
            xSoundSource* s = system->createSoundSource("boom.wav", 0, true);
            static_cast<xALSoundSource*>(s)->openMemory(fx.wavStereo.data(), static_cast<int>(fx.wavStereo.size()));
            s->setAutoDelete(true);
            s->play(1);
            break;
        }
        case 2: {
            xSoundSource* s = system->createSoundSource("whoosh.ogg", 0, true);
            static_cast<xALSoundSource*>(s)->openMemory(fx.oggMono.data(), static_cast<int>(fx.oggMono.size()));
            s->setAutoDelete(true);
            s->play(1);
            break;
        }
        default: {
            // Reused once it has finished and sits in the stopped queue;
            // otherwise a new one joins it.
            xSoundSource* s = system->createSoundSource("shot.wav", 0, true);
            if (static_cast<xALWavStaticSource*>(s)->buffer() == 0)
                static_cast<xALSoundSource*>(s)->openMemory(fx.wavShort.data(), static_cast<int>(fx.wavShort.size()));
            s->play(1);
            break;
        }
        }

        if (elapsed() >= nextSample) {
            nextSample += 1.0;
            SoundLockGuard guard(g_soundLock);
            const coretest::ListReport report = coretest::checkLists(*system);
            const vstest::AlCounts now = vstest::alCounts();
            std::ostringstream problem;
            if (!report.violations.empty())
                problem << report.violations;
            if (now.liveSources - before.liveSources != report.voiced + 1)
                problem << now.liveSources - before.liveSources << " OpenAL sources alive for " << report.voiced
                        << " voiced sources and the music voice\n";
            if (now.liveBuffers - before.liveBuffers != report.buffers)
                problem << now.liveBuffers - before.liveBuffers << " OpenAL buffers alive for " << report.buffers
                        << " held by the listed sources\n";
            if (firstViolation.empty() && !problem.str().empty())
                firstViolation = "at " + std::to_string(elapsed()) + " s: " + problem.str();
            mostListed = std::max(mostListed, report.listed.size());
            samples.push_back(Sample{elapsed(), coretest::residentKiB(), report.listed.size()});
        }
    }
    EXPECT_EQ(firstViolation, "");
    // Three tracks, the shot effects that pile up while they overlap, and the
    // fire-and-forget effects playing at one time.
    EXPECT_LT(mostListed, 40u) << "the lists keep growing";
    EXPECT_FALSE(static_cast<xALMusicSequence*>(sequence)->isStopped());

    // Resident memory: after the warm-up, the highest value of the last third
    // may exceed the highest of the first third only by a little.
    long early = 0, late = 0;
    const double judged = seconds - warmUp;
    for (const Sample& s : samples) {
        if (s.at < warmUp)
            continue;
        if (s.at < warmUp + judged / 3)
            early = std::max(early, s.residentKiB);
        else if (s.at >= seconds - judged / 3)
            late = std::max(late, s.residentKiB);
    }
    std::cout << "soak: " << seconds << " s, " << effects << " effects, " << samples.size() << " samples; resident "
              << (samples.empty() ? 0 : samples.front().residentKiB) << " KiB at 1 s, " << early << " KiB early, "
              << late << " KiB late; at most " << mostListed << " sources listed\n";
    RecordProperty("effects", static_cast<int>(effects));
#ifndef VS_SOAK_SANITIZED
    ASSERT_GT(early, 0);
    EXPECT_LE(late - early, 1024 + early / 50) << "resident memory grew from " << early << " KiB to " << late << " KiB";
#endif

    sequence->stop();
    system->removeMusicSequence(sequence);
    delete sequence;
    {
        // Effects still waiting for a voice are the host's.
        SoundLockGuard guard(g_soundLock);
        const std::vector<xSoundSource*> waiting = system->waitingQueue();
        for (xSoundSource* s : waiting)
            system->destorySource(s);
    }
    system.reset();
    EXPECT_EQ(vstest::alCounts().liveSources, before.liveSources);
    EXPECT_EQ(vstest::alCounts().liveBuffers, before.liveBuffers);
    std::remove(trackPath.c_str());
    std::remove(listPath.c_str());
}

} // namespace
