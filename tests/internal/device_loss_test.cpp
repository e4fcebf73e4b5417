// The output going away under a running system, on the null backend: this
// test stands in for OpenAL's alcGetIntegerv, so that ALC_CONNECTED reads 0
// while g_lost is set, and for alcOpenDevice, which finds no output while
// g_noOutput is set; a loss stops every voice, as OpenAL's does. It checks
// what the system does while the device is gone and when an output is found
// again. (What is heard across a real loss is
// checked through a sound server in device_follow_test.)
#include "busy_hosts.h"
#include "core_test_helpers.h"

#include "support/AlAccounting.h"
#include "support/AlConfig.h"
#include "kit/AlsoftConfig.h"

#include "music/ALMusicSequence.h"
#include "source/WavStaticSource.h"
#include "system/SoundLock.h"

#include <AL/alc.h>
#include <AL/alext.h>
#include <dlfcn.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace VeltoFX::VeltoSound;

namespace {
std::atomic<bool> g_lost{false};
std::atomic<bool> g_noOutput{false};
std::atomic<int> g_connectedQueries{0};
std::atomic<int> g_opens{0};

void loseDevice()
{
    g_noOutput = true;
    g_lost = true;
    // OpenAL Soft names sources from 1 up.
    for (ALuint name = 1; name < 1024; ++name)
        if (alIsSource(name))
            alSourceStop(name);
}
// The next look for an output finds one; the new device is connected.
void bringDeviceBack()
{
    g_lost = false;
    g_noOutput = false;
}
} // namespace

extern "C" ALCdevice* alcOpenDevice(const ALCchar* name)
{
    using Real = ALCdevice* (*)(const ALCchar*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "alcOpenDevice"));
    ++g_opens;
    return g_noOutput ? nullptr : real(name);
}

extern "C" void alcGetIntegerv(ALCdevice* device, ALCenum param, ALCsizei size, ALCint* values)
{
    using Real = void (*)(ALCdevice*, ALCenum, ALCsizei, ALCint*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "alcGetIntegerv"));
    if (param == ALC_CONNECTED && size >= 1 && values != nullptr) {
        ++g_connectedQueries;
        if (g_lost) {
            values[0] = ALC_FALSE;
            return;
        }
    }
    real(device, param, size, values);
}

namespace {

using coretest::BytesReader;

class DeviceLossTest : public coretest::SystemTest {
protected:
    void TearDown() override
    {
        coretest::SystemTest::TearDown();
        bringDeviceBack();
    }
    xSoundSource* wav(const char* name, double seconds, int type = 0)
    {
        vskit::WavSpec sketch;
        sketch.seconds = seconds;
        m_images.push_back(vskit::makeWav(sketch));
        xSoundSource* source = m_system->createSoundSource(name, type, true);
        EXPECT_TRUE(source != nullptr && static_cast<xALSoundSource*>(source)->openMemory(
                                             m_images.back().data(), static_cast<int>(m_images.back().size())));
        return source;
    }
    std::vector<vskit::Bytes> m_images;
};

// Music waits for the output: nothing of it ends while the device is gone.
// Effects keep their time: one that would have ended has ended (an
// auto-delete one is deleted), an endless one plays on; and a play while the
// device is gone is accepted, and counts its time from then.
TEST_F(DeviceLossTest, MusicWaitsForTheOutputAndEffectsKeepTheirTime)
{
    start();
    xSoundSource* music = wav("music.wav", 0.2, SOURCE_MUSIC);
    xSoundSource* pacedMusic = wav("paced-music.wav", 0.05, SOURCE_MUSIC);
    pacedMusic->setLoop(3, 100);
    xSoundSource* effect = wav("effect.wav", 0.2);
    xSoundSource* paced = wav("paced.wav", 0.05);
    paced->setLoop(3, 100);
    xSoundSource* fired = wav("fired.wav", 0.2);
    fired->setAutoDelete(true);
    xSoundSource* endless = wav("endless.wav", 0.3);
    endless->setLoop(-1, 0);
    for (xSoundSource* source : {music, pacedMusic, effect, paced, fired, endless})
        ASSERT_TRUE(source->play(1));
    m_ticker->tick();

    testing::internal::CaptureStderr();
    loseDevice();
    // Its voice stopped; the device has not been asked yet.
    EXPECT_EQ(music->state(), SOUND_PLAYING);
    // Longer than every sound with its pauses: were the tick to hold them
    // all, none would have finished.
    m_ticker->runFor(800);
    xSoundSource* late = wav("late.wav", 0.2, SOURCE_MUSIC);
    xSoundSource* lateEffect = wav("late-effect.wav", 0.2);
    EXPECT_TRUE(late->play(1)) << "a play while the device is gone waits for it";
    EXPECT_TRUE(lateEffect->play(1));
    EXPECT_EQ(lateEffect->state(), SOUND_PLAYING);
    m_ticker->runFor(400);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(m_system->deviceLost());
    for (xSoundSource* source : {music, late, endless})
        EXPECT_EQ(source->state(), SOUND_PLAYING) << source->name();
    // The pass or the pause it was in when sound went: not ended, not counted down.
    EXPECT_NE(pacedMusic->state(), SOUND_FINISHED);
    for (xSoundSource* source : {effect, paced, lateEffect})
        EXPECT_EQ(source->state(), SOUND_FINISHED) << source->name();
    // The music and the endless effect play; the finished effects wait in
    // the stopped queue, but the auto-delete one, which is gone (its memory
    // may be a later source's by now).
    EXPECT_EQ(m_system->staticPlaying().size(), 4u);
    EXPECT_EQ(m_system->stoppedQueue().size(), 3u);
    EXPECT_NE(said.find("audio device was lost"), std::string::npos) << said;
    EXPECT_EQ(said.find("lost"), said.rfind("lost")) << "said once: " << said;
}

TEST_F(DeviceLossTest, StreamsDecodeNothingAheadWhileTheDeviceIsGone)
{
    start();
    vskit::OggSpec sketch;
    sketch.seconds = 20.0;
    BytesReader reader(vskit::makeOgg(sketch));
    xSoundSource* stream = m_system->createSoundSource("long.ogg", SOURCE_STREAMED, true);
    ASSERT_TRUE(stream->openReader(&reader));
    ASSERT_TRUE(stream->play(1));
    m_ticker->runFor(200);

    loseDevice();
    m_ticker->tick();
    // The chunks asked for before the loss are the last decoded.
    m_ticker->runFor(100);
    const long long before = reader.delivered();
    m_ticker->runFor(1500);
    EXPECT_EQ(reader.delivered(), before) << "the stream kept decoding into a silent device";
    EXPECT_EQ(stream->state(), SOUND_PLAYING);
    stream->close();  // the reader goes before the system
}

TEST_F(DeviceLossTest, CallsShutdownAndDestructionStayQuickWhileTheDeviceIsGone)
{
    vstest::useNullOutput();
    auto system = std::make_unique<xALSoundSystem>(true);
    vskit::WavSpec sketch;
    const vskit::Bytes image = vskit::makeWav(sketch);
    xSoundSource* source = system->createSoundSource("effect.wav", 0, true);
    ASSERT_TRUE(static_cast<xALSoundSource*>(source)->openMemory(image.data(), static_cast<int>(image.size())));
    ASSERT_TRUE(source->play(1));
    loseDevice();
    const auto lostSeen = [&] {
        SoundLockGuard guard(g_soundLock);
        return system->deviceLost();
    };
    for (int i = 0; i < 100 && !lostSeen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(lostSeen());

    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(source->stop());
    EXPECT_TRUE(source->play(1));
    EXPECT_EQ(source->state(), SOUND_PLAYING);
    system->shutdown();
    system.reset();
    // Generous for a loaded machine; a wait for the device would take seconds.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
}

TEST_F(DeviceLossTest, TheTickAsksTheDeviceEveryTenthOfASecondAndNotWhenIdle)
{
    start();
    int before = g_connectedQueries;
    for (int i = 0; i < 10; ++i)
        m_system->update(20);
    EXPECT_EQ(g_connectedQueries - before, 0) << "nothing plays";
    xSoundSource* effect = wav("effect.wav", 1.0);
    ASSERT_TRUE(effect->play(1));
    // In this order: the first tick after the idle ones asks at once; ticks
    // that report no time ask every 16th tick.
    struct {
        int elapsedMs;
        int ticks;
        int queries;
    } const cases[] = {{20, 50, 10}, {0, 32, 2}, {1000, 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsedMs);
        before = g_connectedQueries;
        for (int i = 0; i < c.ticks; ++i)
            m_system->update(c.elapsedMs);
        EXPECT_EQ(g_connectedQueries - before, c.queries);
    }
}

// Host threads that keep taking the lock, playing and stopping streams every
// millisecond, do not keep the library's thread from noticing a loss and
// following the output to a new device.
TEST_F(DeviceLossTest, ALossIsNoticedAndFollowedWhileHostThreadsKeepTakingTheLock)
{
    vstest::useNullOutput();
    auto system = std::make_unique<xALSoundSystem>(true);
    vskit::WavSpec sketch;
    const vskit::Bytes image = vskit::makeWav(sketch);
    auto* effect = static_cast<xALSoundSource*>(system->createSoundSource("endless.wav", 0, true));
    ASSERT_TRUE(effect->openMemory(image.data(), static_cast<int>(image.size())));
    effect->setLoop(-1, 0);
    ASSERT_TRUE(effect->play(1));
    coretest::BusyHosts busy(system.get(), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto waitFor = [&](auto done) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point t0 = Clock::now();
        while (!done() && Clock::now() - t0 < std::chrono::seconds(3))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    loseDevice();
    const double noticed = waitFor([&] {
        SoundLockGuard guard(g_soundLock);
        return system->deviceLost();
    });
    bringDeviceBack();
    const double followed = waitFor([&] {
        SoundLockGuard guard(g_soundLock);
        return system->deviceChanges() > 0;
    });
    busy.stop();
    std::printf("busy hosts: the loss noticed after %.3f s, a new device %.3f s after the output came back\n", noticed,
                followed);
    EXPECT_LT(noticed, 1.0);
    EXPECT_LT(followed, 1.0);
    EXPECT_EQ(effect->state(), SOUND_PLAYING);
}

// What the ticks count while a source is heard: the time from a play to its
// end, with a loss of lossMs in the middle. Music waits for the output: its
// own length plus the loss (a pause, not a cut or a restart from the
// beginning). An effect keeps its time: its own length, whether it ends
// during the loss or goes on after it from where its time says.
struct ResumeCase {
    const char* what;
    bool music;
    bool stream;
    bool fromFile;  // a WAV opened by a relative name, the directory changed meanwhile
    double seconds;
    int loops;
    int pauseMs;
    int expectedMs;  // of sound and pauses, without the loss
};

TEST_F(DeviceLossTest, SourcesGoOnFromWhereTheyWereHeardOnTheNewDevice)
{
    const ResumeCase cases[] = {
        {"a music WAV", true, false, false, 1.2, 1, 0, 1200},
        {"a music WAV read again from its file", true, false, true, 1.2, 1, 0, 1200},
        {"music WAV passes with pauses", true, false, false, 0.3, 3, 250, 1400},
        {"seamless music WAV passes", true, false, false, 0.4, 3, 0, 1200},
        {"a music stream", true, true, false, 4.0, 1, 0, 4000},
        {"seamless music stream passes", true, true, false, 1.0, 3, 0, 3000},
        {"a WAV effect that ends during the loss", false, false, false, 1.2, 1, 0, 1200},
        {"a WAV effect read again from its file", false, false, true, 2.4, 1, 0, 2400},
        {"WAV effect passes with pauses", false, false, false, 0.5, 4, 250, 2750},
        {"seamless WAV effect passes", false, false, false, 0.7, 4, 0, 2800},
        {"a stream effect", false, true, false, 4.0, 1, 0, 4000},
        {"seamless stream effect passes", false, true, false, 1.0, 3, 0, 3000},
    };
    constexpr int kLossMs = 1000;
    start();
    std::vector<vskit::Bytes> oggs;
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int music = c.music ? SOURCE_MUSIC : 0;
        xSoundSource* source = nullptr;
        if (c.stream) {
            vskit::OggSpec sketch;
            sketch.seconds = c.seconds;
            oggs.push_back(vskit::makeOgg(sketch));
            source = m_system->createSoundSource("tone.ogg", SOURCE_STREAMED | music, false);
            ASSERT_TRUE(static_cast<xALSoundSource*>(source)->openMemory(oggs.back().data(),
                                                                         static_cast<int>(oggs.back().size())));
        } else if (c.fromFile) {
            const std::string path = vstest::tempPath(".wav");
            vskit::WavSpec sketch;
            sketch.seconds = c.seconds;
            ASSERT_TRUE(vskit::writeFile(path, vskit::makeWav(sketch)));
            const std::string dir = path.substr(0, path.rfind('/'));
            ASSERT_EQ(chdir(dir.c_str()), 0);
            source = m_system->createSoundSource("file.wav", music, true);
            ASSERT_TRUE(source->open(path.substr(dir.size() + 1).c_str()));
            ASSERT_EQ(chdir("/"), 0);
        } else {
            source = wav("tone.wav", c.seconds, music);
        }
        source->setLoop(c.loops, c.pauseMs);
        using Clock = std::chrono::steady_clock;
        m_ticker->restart();
        const Clock::time_point t0 = Clock::now();
        ASSERT_TRUE(source->play(1));
        m_ticker->runFor(c.expectedMs / 2);
        loseDevice();
        const Clock::time_point lost = Clock::now();
        m_ticker->runFor(kLossMs / 2);
        if (c.music) {
            EXPECT_NE(source->state(), SOUND_FINISHED);
        }
        bringDeviceBack();
        ASSERT_TRUE(m_ticker->runUntil([&] { return !m_system->deviceLost(); }, 2000)) << "no new device";
        const long long lossMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost).count();
        EXPECT_TRUE(alIsSource(coretest::voiceOf(source)) || source->state() != SOUND_PLAYING)
            << "a source being heard has a voice on the new device";
        ASSERT_TRUE(playToTheEnd(source, c.expectedMs + 3 * kLossMs));
        const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        // Neither cut at the loss nor started over after it. The margin is
        // ticks, generous for a loaded machine, and for a stream the chunk it
        // was playing, heard again (0.74 s of mono) or decoded after a seek;
        // below half of any sound.
        const int replayMs = c.stream ? 740 : 0;
        const long long heldMs = c.music ? lossMs : 0;
        EXPECT_GT(tookMs, c.expectedMs + heldMs - 150);
        EXPECT_LT(tookMs, c.expectedMs + heldMs + replayMs + 450);
        source->close();
        if (c.stream)
            delete source;
    }
}

// Where a stream goes on is heard: each chunk of it (32768 frames of mono)
// holds a tone of its own, and the device goes while the second one plays,
// the third queued behind it. The new device's output (the wave backend
// starts its file anew) must open with the second chunk's tone, not a later
// one's, and go on through the rest in order.
TEST_F(DeviceLossTest, AStreamGoesOnFromTheOldestChunkNotHeard)
{
    useWave();
    start();
    constexpr double kChunk = 32768.0 / 44100.0;
    const double tones[] = {400.0, 500.0, 600.0, 700.0};
    vskit::OggSpec sketch;
    sketch.seconds = 4 * kChunk;
    sketch.frequencies = {tones[0]};
    sketch.changeAt = kChunk;
    sketch.laterFrequencies = {tones[1]};
    sketch.changes = {vskit::ToneChange{2 * kChunk, {tones[2]}}, vskit::ToneChange{3 * kChunk, {tones[3]}}};
    m_images.push_back(vskit::makeOgg(sketch));
    xSoundSource* stream = m_system->createSoundSource("chunks.ogg", SOURCE_MUSIC, true);
    ASSERT_TRUE(static_cast<xALSoundSource*>(stream)->openMemory(m_images.back().data(),
                                                                 static_cast<int>(m_images.back().size())));
    m_ticker->restart();
    ASSERT_TRUE(stream->play(1));
    // The middle of the second chunk.
    m_ticker->runFor(static_cast<int>(1500 * kChunk));
    loseDevice();
    m_ticker->runFor(300);
    bringDeviceBack();
    ASSERT_TRUE(m_ticker->runUntil([&] { return !m_system->deviceLost(); }, 2000)) << "no new device";
    ASSERT_TRUE(playToTheEnd(stream, 5000));
    m_ticker->runFor(100);

    const vskit::WaveFile wave = heard();
    vskit::SegmentOptions options;
    options.threshold = 0.02;
    options.minGap = 0.05;
    const std::vector<vskit::Segment> parts = vskit::soundingSegments(wave, options);
    ASSERT_EQ(parts.size(), 1u) << vskit::toString(parts);
    const double from = parts[0].start;
    for (int k = 1; k < 4; ++k) {
        const double at = from + (k - 1) * kChunk;
        EXPECT_NEAR(vskit::dominantFrequency(wave, at + 0.1, at + kChunk - 0.1), tones[k], 10.0)
            << "the chunk heard " << k << " after the return";
    }
    EXPECT_NEAR(parts[0].length(), 3 * kChunk, 0.1) << vskit::toString(parts);
}

// The master volume is the listener's gain: the new device has it, whether
// it was set before the loss or while the device was gone.
TEST_F(DeviceLossTest, TheMasterVolumeIsInForceOnTheNewDevice)
{
    start();
    xSoundSource* effect = wav("effect.wav", 3.0);
    ASSERT_TRUE(effect->play(1));
    for (const bool whileGone : {false, true}) {
        SCOPED_TRACE(whileGone ? "set while the device is gone" : "set before the loss");
        m_system->setVolume(100);
        m_ticker->tick();
        if (!whileGone)
            m_system->setVolume(40);
        loseDevice();
        m_ticker->runFor(200);
        if (whileGone)
            m_system->setVolume(40);
        bringDeviceBack();
        ASSERT_TRUE(m_ticker->runUntil([&] { return !m_system->deviceLost(); }, 2000)) << "no new device";
        ALfloat gain = 0.0f;
        alGetListenerf(AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, 0.4f);
        EXPECT_EQ(m_system->getVolume(), 40);
    }
}

// A source paused when the device goes, or while it is gone, is put back on
// the new device paused (its voice too), stays so, and a resume plays the
// rest of it: of a 1 s sound paused at 0.3 s, well over 0.45 s.
TEST_F(DeviceLossTest, ASourcePausedDuringALossComesBackPaused)
{
    start();
    for (const bool whileGone : {false, true}) {
        SCOPED_TRACE(whileGone ? "paused while the device is gone" : "paused before the loss");
        xSoundSource* source = wav("paused.wav", 1.0);
        m_ticker->restart();
        ASSERT_TRUE(source->play(1));
        m_ticker->runFor(300);
        if (!whileGone) {
            ASSERT_TRUE(source->pause());
        }
        loseDevice();
        m_ticker->runFor(200);
        if (whileGone) {
            ASSERT_TRUE(source->pause());
        }
        bringDeviceBack();
        ASSERT_TRUE(m_ticker->runUntil([&] { return !m_system->deviceLost(); }, 2000)) << "no new device";
        m_ticker->runFor(300);
        EXPECT_EQ(source->state(), SOUND_PAUSED);
        ALint voiceState = 0;
        alGetSourcei(coretest::voiceOf(source), AL_SOURCE_STATE, &voiceState);
        EXPECT_EQ(voiceState, AL_PAUSED);

        const auto resumed = std::chrono::steady_clock::now();
        ASSERT_TRUE(source->resume());
        ASSERT_TRUE(playToTheEnd(source, 3000));
        EXPECT_GE(std::chrono::steady_clock::now() - resumed, std::chrono::milliseconds(450));
        m_system->destorySource(source);
    }
}

// A host's reader whose first read waits, holding a load inside openReader,
// until the test lets it go.
class HeldReader final : public xStreamReader {
public:
    explicit HeldReader(vskit::Bytes bytes) : m_inner(std::move(bytes)) {}
    unsigned int read(void* dst, unsigned int count) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return m_inner.read(dst, count);
    }
    int seek(int offset, int origin) override { return m_inner.seek(offset, origin); }
    int tell() override { return m_inner.tell(); }
    int close() override { return m_inner.close(); }
    void waitUntilInside()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_inside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    BytesReader m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_released = false;
};

// A WAV load runs outside the lock while the device is replaced: during its
// read, or once its buffer is filled on the old device and it waits to put it
// in place. Either way the open fails or leaves a live buffer of the sound's
// size on the new device, and OpenAL reports no error.
TEST_F(DeviceLossTest, AWavLoadFinishingAcrossADeviceChange)
{
    start();
    vskit::WavSpec sketch;
    sketch.seconds = 0.5;
    const vskit::Bytes image = vskit::makeWav(sketch);
    // An idle system does not ask the device: something plays throughout.
    xSoundSource* effect = wav("effect.wav", 10.0);
    ASSERT_TRUE(effect->play(1));
    for (const bool uploaded : {false, true}) {
        SCOPED_TRACE(uploaded ? "replaced once the buffer is filled" : "replaced during the read");
        auto* source = static_cast<xALWavStaticSource*>(m_system->createSoundSource("loading.wav", 0, true));
        ASSERT_NE(source, nullptr);
        HeldReader reader(image);
        bool opened = false;
        std::thread loader([&] { opened = source->openReader(&reader); });
        reader.waitUntilInside();
        if (uploaded) {
            // The load fills its buffer without the lock, then waits for it.
            m_system->lock();
            const std::size_t generated = vstest::alCounts().buffersGenerated;
            reader.release();
            for (int i = 0; i < 200 && vstest::alCounts().buffersGenerated == generated; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GT(vstest::alCounts().buffersGenerated, generated) << "the load made no buffer";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        loseDevice();
        EXPECT_TRUE(m_ticker->runUntil([&] { return m_system->deviceLost(); }, 1000));
        bringDeviceBack();
        EXPECT_TRUE(m_ticker->runUntil([&] { return !m_system->deviceLost(); }, 2000)) << "no new device";
        if (uploaded)
            m_system->unlock();
        else
            reader.release();
        loader.join();

        SoundLockGuard guard(g_soundLock);
        if (opened) {
            EXPECT_TRUE(alIsBuffer(source->buffer()));
            ALint size = 0;
            alGetBufferi(source->buffer(), AL_SIZE, &size);
            EXPECT_EQ(size, 2 * 22050);
        } else {
            EXPECT_EQ(source->buffer(), 0u);
        }
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        m_system->destorySource(source);
    }
}

// OpenAL Soft logs a line for every look that finds no server: the looks
// come four times a second for three seconds, then once a second. One loss
// is one line on the debug output, and one return another, said once the
// output has stayed a second: an output lost again at once (a server that
// restarts in steps) is the same outage.
TEST_F(DeviceLossTest, LooksForANewOutputLessOftenAsTheOutageGoesOnAndSaysEachChangeOnce)
{
    start();
    xSoundSource* effect = wav("effect.wav", 1.0);
    effect->setLoop(-1, 0);
    ASSERT_TRUE(effect->play(1));
    testing::internal::CaptureStderr();
    loseDevice();
    m_ticker->tick();
    int before = g_opens;
    m_ticker->runFor(2500);
    EXPECT_GE(g_opens - before, 8);
    EXPECT_LE(g_opens - before, 11);
    m_ticker->runFor(1000);
    before = g_opens;
    m_ticker->runFor(2500);
    EXPECT_GE(g_opens - before, 2);
    EXPECT_LE(g_opens - before, 3);
    bringDeviceBack();
    ASSERT_TRUE(m_ticker->runUntil([&] { return !m_system->deviceLost(); }, 2000));
    EXPECT_EQ(effect->state(), SOUND_PLAYING);
    // Gone again at once, and back.
    loseDevice();
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->deviceLost(); }, 1000));
    bringDeviceBack();
    ASSERT_TRUE(m_ticker->runUntil([&] { return !m_system->deviceLost(); }, 2000));
    EXPECT_EQ(m_system->deviceChanges(), 2u);
    m_ticker->runFor(1300);
    const std::string said = testing::internal::GetCapturedStderr();
    const auto count = [&](const char* what) {
        int n = 0;
        for (std::size_t at = said.find(what); at != std::string::npos; at = said.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("audio device was lost"), 1) << said;
    EXPECT_EQ(count("audio device is back"), 1) << said;
    EXPECT_EQ(effect->state(), SOUND_PLAYING);
}

} // namespace

namespace {

// A playlist's next track queued on the voice of the one ending when the
// device goes: on the new device the two are two sources again, and the
// list plays out.
TEST_F(DeviceLossTest, APlaylistChangeUnderWayBecomesTwoSourcesAgain)
{
    start();
    vskit::OggSpec sketch;
    sketch.seconds = 0.8;
    const vskit::Bytes image = vskit::makeOgg(sketch);
    auto* sequence = static_cast<xALMusicSequence*>(m_system->createMusicSequence());
    std::vector<xSoundSource*> tracks;
    for (const char* name : {"ending.ogg", "follower.ogg"}) {
        tracks.push_back(m_system->createSoundSource(name, xALMusicSequence::kTrackType, true));
        ASSERT_TRUE(static_cast<xALSoundSource*>(tracks.back())->openMemory(image.data(), static_cast<int>(image.size())));
        sequence->addSource(tracks.back());
    }
    sequence->setLoopMode(false);
    sequence->setTrackInterval(0);
    sequence->play();
    ASSERT_TRUE(m_ticker->runUntil([&] { return sequence->handoff().riding(); }, 3000));
    loseDevice();
    m_ticker->runFor(300);
    bringDeviceBack();
    ASSERT_TRUE(m_ticker->runUntil([&] { return !m_system->deviceLost(); }, 2000)) << "no new device";
    EXPECT_TRUE(m_system->strandedBuffers().empty()) << "names of the old device";
    EXPECT_FALSE(sequence->handoff().riding());
    EXPECT_TRUE(m_ticker->runUntil([&] { return sequence->isStopped(); }, 6000)) << "the list did not play out";
    EXPECT_EQ(tracks[1]->state(), SOUND_FINISHED);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    m_system->removeMusicSequence(sequence);
    delete sequence;
}

// What the host sets for the space and the headphones is what OpenAL has,
// before a loss and on the new device after it; bad values change nothing.
TEST_F(DeviceLossTest, SpaceAndHeadphoneSettingsReachOpenALAndSurviveANewDevice)
{
    // The tests' usual configuration turns HRTF off, as a user may: here it
    // is left to the application.
    vskit::AlsoftConfig config;
    std::string error;
    ASSERT_FALSE(vskit::useAlsoftConfig(config, vstest::tempPath(".alsoftrc"), error).empty()) << error;
    m_system = std::make_unique<xALSoundSystem>(false);
    m_ticker = std::make_unique<coretest::Ticker>(m_system.get());
    EXPECT_EQ(m_system->getDistanceModel(), DISTANCE_INVERSE_CLAMPED);
    EXPECT_FLOAT_EQ(m_system->getDopplerFactor(), 1.0f);
    EXPECT_FLOAT_EQ(m_system->getSpeedOfSound(), 343.3f);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
    ASSERT_TRUE(m_system->setDistanceModel(DISTANCE_EXPONENT));
    ASSERT_TRUE(m_system->setDopplerFactor(0.25f));
    ASSERT_TRUE(m_system->setSpeedOfSound(120.0f));
    std::vector<std::string> sets;
    ASSERT_GT(m_system->getHrtfSets(sets), 1) << "OpenAL Soft ships HRTF sets";
    ASSERT_TRUE(m_system->setHrtf(HRTF_ON, 1));
    ASSERT_TRUE(m_ticker->runUntil([] { return hrtfSettled(); }, 2000));
    EXPECT_EQ(m_system->getHrtfStatus(), HRTF_STATUS_ENABLED);

    struct Refused {
        const char* what;
        std::function<bool()> call;
    };
    const float nan = std::nanf("");
    const std::vector<Refused> refused = {
        {"model -1", [&] { return m_system->setDistanceModel(-1); }},
        {"model 7", [&] { return m_system->setDistanceModel(7); }},
        {"doppler -0.5", [&] { return m_system->setDopplerFactor(-0.5f); }},
        {"doppler NaN", [&] { return m_system->setDopplerFactor(nan); }},
        {"speed 0", [&] { return m_system->setSpeedOfSound(0.0f); }},
        {"speed infinite", [&] { return m_system->setSpeedOfSound(INFINITY); }},
        {"HRTF mode 3", [&] { return m_system->setHrtf(3, -1); }},
        {"HRTF set past the last", [&] { return m_system->setHrtf(HRTF_ON, static_cast<int>(sets.size())); }},
        {"HRTF set -2", [&] { return m_system->setHrtf(HRTF_ON, -2); }},
    };
    testing::internal::CaptureStderr();
    for (const Refused& r : refused)
        EXPECT_FALSE(r.call()) << r.what;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no HRTF set " + std::to_string(sets.size()) + "; OpenAL offers " + std::to_string(sets.size())),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("no HRTF mode 3"), std::string::npos) << said;

    const auto expectInOpenAL = [&](const char* when) {
        SoundLockGuard guard(g_soundLock);
        EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_EXPONENT_DISTANCE) << when;
        EXPECT_FLOAT_EQ(alGetFloat(AL_DOPPLER_FACTOR), 0.25f) << when;
        EXPECT_FLOAT_EQ(alGetFloat(AL_SPEED_OF_SOUND), 120.0f) << when;
        ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
        ALCint hrtf = 0;
        alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &hrtf);
        EXPECT_EQ(hrtf, ALC_TRUE) << when;
        EXPECT_STREQ(alcGetString(device, ALC_HRTF_SPECIFIER_SOFT), sets[1].c_str()) << when;
        EXPECT_EQ(m_system->getDistanceModel(), DISTANCE_EXPONENT) << when;
    };
    expectInOpenAL("before the loss");
    xSoundSource* effect = wav("effect.wav", 1.0);
    effect->setLoop(-1, 0);
    ASSERT_TRUE(effect->play(1));
    loseDevice();
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->deviceLost(); }, 1000));
    bringDeviceBack();
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->deviceChanges() > 0; }, 2000));
    expectInOpenAL("on the new device");
    EXPECT_EQ(m_system->getHrtfStatus(), HRTF_STATUS_ENABLED);
}

// The output's events, as a host polls them: each once, in order, and a
// system reads only those after its creation. The output's name is there
// throughout but for the outage; a name not listed is refused with a line.
TEST_F(DeviceLossTest, OutputEventsArePolledOnceEachInOrder)
{
    start();
    std::vector<std::string> outputs;
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->getOutputs(outputs) > 0; }, 2000));
    EXPECT_EQ(outputs.front(), "No Output");
    std::string inUse;
    EXPECT_TRUE(m_system->getOutputInUse(inUse));
    EXPECT_EQ(inUse, "No Output");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m_system->setOutput("Headset That Is Not There"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no output named \"Headset That Is Not There\""), std::string::npos) << said;
    EXPECT_TRUE(m_system->setOutput("No Output"));
    EXPECT_TRUE(m_system->setOutput(nullptr));
    EXPECT_EQ(m_system->pollOutputEvent(), OUTPUT_EVENT_NONE);

    xSoundSource* effect = wav("effect.wav", 1.0);
    effect->setLoop(-1, 0);
    ASSERT_TRUE(effect->play(1));
    m_ticker->runFor(100);
    loseDevice();
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->deviceLost(); }, 1000));
    EXPECT_FALSE(m_system->getOutputInUse(inUse));
    bringDeviceBack();
    ASSERT_TRUE(m_ticker->runUntil([&] { return m_system->deviceChanges() > 0; }, 2000));
    EXPECT_TRUE(m_system->getOutputInUse(inUse));
    // Back is said once the new output has stayed a second.
    m_ticker->runFor(1300);
    auto later = std::make_unique<xALSoundSystem>(false);
    EXPECT_EQ(m_system->pollOutputEvent(), OUTPUT_LOST);
    EXPECT_EQ(m_system->pollOutputEvent(), OUTPUT_BACK);
    EXPECT_EQ(m_system->pollOutputEvent(), OUTPUT_EVENT_NONE);
    EXPECT_EQ(later->pollOutputEvent(), OUTPUT_EVENT_NONE) << "a system made after them";
}

} // namespace
