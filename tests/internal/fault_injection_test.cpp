// Faults injected into a running system: a streamed file truncated and one
// deleted while they play, a host reader that goes bad mid-stream, damaged
// bytes in the middle of an Ogg image, a reader that fails while a WAV source
// reads it whole, and an audio device that cannot be opened. Each time the
// library keeps working: the affected source ends (or plays on, where the data
// is still there), and the rest plays on. Voice exhaustion under load is the
// stress test's six-voice case.
#include "internal/reliability_helpers.h"

#include "support/AlAccounting.h"

#include "music/ALMusicSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace VeltoFX::VeltoSound;
using Clock = std::chrono::steady_clock;

namespace {

xSoundState stateOf(xSoundSource* source)
{
    SoundLockGuard guard(g_soundLock);
    return source->state();
}

bool inList(const xALSoundSystem::SourceList& list, xSoundSource* source)
{
    return std::find(list.begin(), list.end(), source) != list.end();
}

vskit::OggSpec dense(double seconds)
{
    // Stereo at the highest quality (about 30 KB a second), so that what the
    // file stream and the decoder have read ahead is a fraction of a second.
    vskit::OggSpec desc;
    desc.channels = 2;
    desc.frequencies = {440.0, 660.0};
    desc.seconds = seconds;
    desc.quality = 1.0f;
    return desc;
}

TEST(FaultInjection, FaultySourcesEndWhileTheRestPlaysOn)
{
    vstest::useNullOutput();
    const coretest::Fixtures fx;
    const vskit::Bytes longOgg = vskit::makeOgg(dense(5.0));
    const std::string truncatedPath = coretest::Fixtures::write(".ogg", longOgg);
    const std::string deletedPath = coretest::Fixtures::write(".ogg", longOgg);
    // Damaged in the middle: a quarter of the pages overwritten.
    const vskit::Bytes shortOgg = vskit::makeOgg(dense(2.0));
    vskit::Bytes damaged = shortOgg;
    for (std::size_t i = damaged.size() * 3 / 8; i < damaged.size() * 5 / 8; ++i)
        damaged[i] = static_cast<unsigned char>(i * 7 + 1);
    coretest::BytesReader failingReader(longOgg);

    const vstest::AlCounts before = vstest::alCounts();
    auto system = std::make_unique<xALSoundSystem>(true);
    auto create = [&](const char* name, int type) { return static_cast<xALSoundSource*>(system->createSoundSource(name, type, true)); };

    // What must play on, and is long enough not to end (or pause between
    // passes) while the faults play out: an effect, music, a looping playlist.
    vskit::WavSpec longWav;
    longWav.seconds = 5.0;
    const vskit::Bytes effectImage = vskit::makeWav(longWav);
    xALSoundSource* effect = create("long.wav", 0);
    ASSERT_TRUE(effect->openMemory(effectImage.data(), static_cast<int>(effectImage.size())));
    xALSoundSource* music = create("music.ogg", SOURCE_MUSIC);
    ASSERT_TRUE(music->openMemory(longOgg.data(), static_cast<int>(longOgg.size())));
    xMusicSequence* sequence = system->createMusicSequence();
    std::istringstream playlist("[MUSIC]\nname=one.ogg\nfile=" + fx.oggMonoPath + "\n[MUSIC]\nname=two.wav\nfile=" +
                                fx.wavShortPath + "\nloop=2\n");
    sequence->loadPlaylist(playlist);
    ASSERT_EQ(static_cast<xALMusicSequence*>(sequence)->tracks().size(), 2u);

    // What the faults hit.
    xALSoundSource* truncated = create("truncated.ogg", SOURCE_MUSIC);
    ASSERT_TRUE(truncated->open(truncatedPath.c_str()));
    xALSoundSource* deleted = create("deleted.ogg", SOURCE_MUSIC);
    ASSERT_TRUE(deleted->open(deletedPath.c_str()));
    xALSoundSource* readerGoesBad = create("reader.ogg", SOURCE_MUSIC);
    ASSERT_TRUE(readerGoesBad->openReader(&failingReader));
    xALSoundSource* decoderError = create("damaged.ogg", SOURCE_MUSIC);
    ASSERT_TRUE(decoderError->openMemory(damaged.data(), static_cast<int>(damaged.size())));

    system->lock();
    for (xALSoundSource* s : {effect, music, truncated, deleted, readerGoesBad, decoderError})
        EXPECT_TRUE(s->play(1)) << s->name();
    sequence->setTrackInterval(0);
    sequence->play();
    system->unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    system->lock();
    ASSERT_EQ(truncate(truncatedPath.c_str(), 4000), 0);
    ASSERT_EQ(unlink(deletedPath.c_str()), 0);
    failingReader.breakNow();
    // A WAV source reads its reader whole at open: one that fails half way
    // gives it the whole frames delivered, as a file cut short does, and one
    // that fails inside the header nothing; the source opens a good image after.
    auto* wav = static_cast<xALWavStaticSource*>(static_cast<xSoundSource*>(create("half.wav", 0)));
    const long half = static_cast<long>(fx.wavShort.size() / 2);
    coretest::BytesReader halfWav(fx.wavShort);
    halfWav.failAfter = half;
    EXPECT_TRUE(wav->openReader(&halfWav));
    ALint loaded = 0;
    alGetBufferi(wav->buffer(), AL_SIZE, &loaded);
    EXPECT_EQ(loaded, (half - 44) / 2 * 2);
    EXPECT_TRUE(wav->close());
    coretest::BytesReader headerOnly(fx.wavShort);
    headerOnly.failAfter = 40;
    EXPECT_FALSE(wav->openReader(&headerOnly));
    EXPECT_EQ(wav->buffer(), 0u);
    EXPECT_TRUE(wav->openMemory(fx.wavShort.data(), static_cast<int>(fx.wavShort.size())));
    system->unlock();
    const Clock::time_point faulted = Clock::now();

    // The truncated stream and the bad reader end far sooner than their five
    // seconds, the damaged image within about its two; each is retired to the
    // stopped queue. The rest plays all along.
    auto retired = [&](xSoundSource* s) {
        SoundLockGuard guard(g_soundLock);
        return inList(system->stoppedQueue(), s) && s->state() == SOUND_FINISHED;
    };
    int companionsSilent = 0;
    while (Clock::now() - faulted < std::chrono::milliseconds(3500) &&
           !(retired(truncated) && retired(readerGoesBad) && retired(decoderError))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SoundLockGuard guard(g_soundLock);
        companionsSilent += effect->state() == SOUND_PLAYING ? 0 : 1;
        companionsSilent += music->state() == SOUND_PLAYING ? 0 : 1;
    }
    const double endedAfter = std::chrono::duration<double>(Clock::now() - faulted).count();
    EXPECT_TRUE(retired(truncated)) << "truncated stream did not end";
    EXPECT_TRUE(retired(readerGoesBad)) << "stream whose reader went bad did not end";
    EXPECT_TRUE(retired(decoderError)) << "damaged stream did not end";
    EXPECT_LT(endedAfter, 3.5);
    EXPECT_EQ(companionsSilent, 0) << "the healthy sources stopped playing";
    // A deleted file stays readable while it is open: that stream plays on.
    EXPECT_EQ(stateOf(deleted), SOUND_PLAYING);
    {
        SoundLockGuard guard(g_soundLock);
        EXPECT_EQ(effect->state(), SOUND_PLAYING);
        EXPECT_EQ(music->state(), SOUND_PLAYING);
        EXPECT_FALSE(static_cast<xALMusicSequence*>(sequence)->isStopped());
        const coretest::ListReport report = coretest::checkLists(*system);
        EXPECT_EQ(report.violations, "");
        const vstest::AlCounts now = vstest::alCounts();
        EXPECT_EQ(now.liveSources - before.liveSources, report.voiced + 1);
        EXPECT_EQ(now.liveBuffers - before.liveBuffers, report.buffers);
    }

    // A source that ended on a fault can be played again: it plays what can
    // still be read and ends again.
    EXPECT_TRUE(truncated->play(1));
    const Clock::time_point replayed = Clock::now();
    while (!retired(truncated) && Clock::now() - replayed < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(retired(truncated));

    system->removeMusicSequence(sequence);
    delete sequence;
    system.reset();
    const vstest::AlCounts after = vstest::alCounts();
    EXPECT_EQ(after.liveSources, before.liveSources);
    EXPECT_EQ(after.liveBuffers, before.liveBuffers);
    unlink(truncatedPath.c_str());
}

// No backend OpenAL Soft can use: the device does not open. Everything still
// answers: nothing can be opened or heard, plays wait for a voice, the lists
// stay consistent, the thread ticks, and the system goes away cleanly.
TEST(FaultInjection, NoAudioDevice)
{
    const std::string conf = vstest::tempPath(".alsoftrc");
    {
        std::ofstream out(conf);
        out << "[general]\ndrivers = nosuchbackend\n";
    }
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    const coretest::Fixtures fx;
    const vstest::AlCounts before = vstest::alCounts();

    auto system = std::make_unique<xALSoundSystem>(true);
    EXPECT_TRUE(system->hasUpdateThread());
    xSoundSource* wav = system->createSoundSource("boom.wav", 0, true);
    xSoundSource* ogg = system->createSoundSource("theme.ogg", SOURCE_MUSIC, true);
    ASSERT_NE(wav, nullptr);
    ASSERT_NE(ogg, nullptr);
    EXPECT_FALSE(wav->open(fx.wavShortPath.c_str()));
    EXPECT_FALSE(static_cast<xALSoundSource*>(ogg)->openMemory(fx.oggMono.data(), static_cast<int>(fx.oggMono.size())));
    EXPECT_EQ(ogg->state(), SOUND_NOT_OPENED);
    EXPECT_FALSE(wav->play(1));  // nothing opened (no buffer to be had): refused at once
    EXPECT_FALSE(ogg->play(1));  // nothing open: refused at once

    xMusicSequence* sequence = system->createMusicSequence();
    std::istringstream playlist("[MUSIC]\nname=a.ogg\nfile=" + fx.oggMonoPath + "\n");
    EXPECT_TRUE(sequence->loadPlaylist(playlist));
    EXPECT_TRUE(static_cast<xALMusicSequence*>(sequence)->tracks().empty());
    sequence->play();
    // Created, but without a voice it cannot become the background music.
    xSoundSource* music = system->createBackgroundMusic("bg.ogg", SOURCE_MUSIC);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(system->getBackgroundMusic(), nullptr);
    system->setFXVolume(30);
    system->setVolume(80);
    const float nine[9] = {1, 2, 3, 0, 0, -1, 0, 1, 0};
    system->setListener(nine);
    std::ostringstream dump;
    EXPECT_TRUE(system->dump(dump));
    EXPECT_NE(dump.str().find(" 0 waiting sound source in queue"), std::string::npos) << dump.str();

    const unsigned long ticks = system->threadTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GT(system->threadTicks(), ticks);
    EXPECT_EQ(coretest::checkLists(*system).violations, "");

    system->destorySource(wav);
    system->destorySource(music);  // in no list: the host's
    system->removeMusicSequence(sequence);
    delete sequence;
    system.reset();
    EXPECT_EQ(vstest::alCounts().liveSources, before.liveSources);
    EXPECT_EQ(vstest::alCounts().liveBuffers, before.liveBuffers);
}

} // namespace
