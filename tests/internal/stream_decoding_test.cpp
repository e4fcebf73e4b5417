// Decoding between ticks: host threads play, stop, seek, close, reopen and
// destroy streams while the library's thread decodes their chunks. A host's
// reader is never entered by two threads at once, nor after close returned;
// every voice and buffer is accounted for afterwards. Without the library's
// thread, the host's update decodes and starts what was played.
#include "internal/ogg_test_helpers.h"
#include "internal/reliability_helpers.h"

#include "support/AlAccounting.h"

#include "source/ALSoundStream.h"

#include <AL/al.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace VeltoFX::VeltoSound;

namespace {

// The first samples of the latest upload to each buffer and every buffer
// queued, in order, through the stand-ins for alBufferData and
// alSourceQueueBuffers below (any thread may upload).
std::mutex g_uploadsMutex;
std::map<ALuint, std::vector<std::int16_t>> g_uploads;
std::vector<ALuint> g_queued;

// What has been queued so far, and the samples each buffer held then.
std::size_t queuedSoFar()
{
    std::lock_guard<std::mutex> lock(g_uploadsMutex);
    return g_queued.size();
}

// The samples of the k-th buffer queued, as it was when it was queued.
std::map<std::size_t, std::vector<std::int16_t>> g_queuedSamples;

std::vector<std::int16_t> queuedSamples(std::size_t k)
{
    std::lock_guard<std::mutex> lock(g_uploadsMutex);
    auto it = g_queuedSamples.find(k);
    return it != g_queuedSamples.end() ? it->second : std::vector<std::int16_t>();
}

} // namespace

// Stands in front of OpenAL's alBufferData (the test executable exports its
// symbols), records the start of the upload and forwards it.
extern "C" __attribute__((visibility("default"))) void AL_APIENTRY alBufferData(ALuint buffer, ALenum format,
                                                                              const ALvoid* data, ALsizei size,
                                                                              ALsizei frequency)
{
    using Fn = void(AL_APIENTRY*)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "alBufferData"));
    if (real == nullptr)
        std::abort();
    {
        std::lock_guard<std::mutex> lock(g_uploadsMutex);
        const std::int16_t* samples = static_cast<const std::int16_t*>(data);
        const std::size_t n = data != nullptr && size > 0 ? std::min<std::size_t>(static_cast<std::size_t>(size) / 2, 256) : 0;
        g_uploads[buffer].assign(samples, samples + n);
    }
    real(buffer, format, data, size, frequency);
}

extern "C" __attribute__((visibility("default"))) void AL_APIENTRY alSourceQueueBuffers(ALuint source, ALsizei n,
                                                                                      const ALuint* buffers)
{
    using Fn = void(AL_APIENTRY*)(ALuint, ALsizei, const ALuint*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "alSourceQueueBuffers"));
    if (real == nullptr)
        std::abort();
    {
        std::lock_guard<std::mutex> lock(g_uploadsMutex);
        for (ALsizei i = 0; i < n; ++i) {
            g_queuedSamples[g_queued.size()] = g_uploads[buffers[i]];
            g_queued.push_back(buffers[i]);
        }
    }
    real(source, n, buffers);
}

namespace {

// A host's reader that notices being entered twice at once, or after the
// host was told its stream is closed.
class GuardedReader final : public xStreamReader {
public:
    GuardedReader(const vskit::Bytes& bytes, std::atomic<int>& faults) : m_bytes(bytes), m_faults(faults) {}

    unsigned int read(void* dst, unsigned int count) override
    {
        Entry entry(*this);
        const long n = std::min<long>(static_cast<long>(count), static_cast<long>(m_bytes.size()) - m_pos);
        if (n <= 0)
            return 0;
        std::memcpy(dst, m_bytes.data() + m_pos, static_cast<std::size_t>(n));
        m_pos += n;
        return static_cast<unsigned int>(n);
    }
    int seek(int offset, int origin) override
    {
        Entry entry(*this);
        const long base = origin == 0 ? 0 : origin == 1 ? m_pos : static_cast<long>(m_bytes.size());
        const long to = base + offset;
        if (origin < 0 || origin > 2 || to < 0 || to > static_cast<long>(m_bytes.size()))
            return -1;
        m_pos = to;
        return 0;
    }
    int tell() override
    {
        Entry entry(*this);
        return static_cast<int>(m_pos);
    }
    int close() override
    {
        Entry entry(*this);
        return 0;
    }
    // The stream's close has returned: no call may come any more.
    void closed() { m_closed = true; }

private:
    struct Entry {
        explicit Entry(GuardedReader& r) : reader(r)
        {
            if (reader.m_inside.fetch_add(1) != 0 || reader.m_closed.load())
                ++reader.m_faults;
        }
        ~Entry() { reader.m_inside.fetch_sub(1); }
        GuardedReader& reader;
    };
    const vskit::Bytes& m_bytes;
    std::atomic<int>& m_faults;
    std::atomic<int> m_inside{0};
    std::atomic<bool> m_closed{false};
    long m_pos = 0;
};

TEST(StreamDecoding, HostThreadsAgainstTheDecodingThread)
{
    vstest::useNullOutput(256);
    const coretest::Fixtures fixtures;
    const vstest::AlCounts before = vstest::alCounts();
    std::atomic<int> faults{0};
    {
        xALSoundSystem system(true);
        ASSERT_TRUE(system.hasUpdateThread());
        std::atomic<bool> stop{false};
        std::vector<std::thread> hosts;
        for (int h = 0; h < 3; ++h) {
            hosts.emplace_back([&, h] {
                std::mt19937 random(1234 + h);
                int made = 0;
                struct Stream {
                    xSoundSource* source = nullptr;
                    std::unique_ptr<GuardedReader> reader;
                };
                std::vector<Stream> streams(3);
                auto open = [&](Stream& s) {
                    // A name of its own, so that no stopped source is handed back.
                    const std::string name = "host" + std::to_string(h) + "-" + std::to_string(made++) + ".ogg";
                    if (s.source == nullptr)
                        s.source = system.createSoundSource(name.c_str(), SOURCE_MUSIC, true);
                    s.reader.reset(new GuardedReader(fixtures.oggStereo, faults));
                    EXPECT_TRUE(s.source->openReader(s.reader.get()));
                    s.source->setLoop(random() % 2 ? -1 : 2, 0);
                };
                auto closeIt = [&](Stream& s, bool destroy) {
                    if (destroy) {
                        system.destorySource(s.source);
                        s.source = nullptr;
                    } else {
                        s.source->close();
                    }
                    s.reader->closed();
                };
                for (Stream& s : streams)
                    open(s);
                while (!stop.load()) {
                    Stream& s = streams[random() % streams.size()];
                    switch (random() % 8) {
                    case 0: case 1: case 2: s.source->play(1); break;
                    case 3: s.source->stop(); break;
                    case 4: s.source->time_seek((random() % 100) / 100.0); break;
                    case 5: s.source->pause(); s.source->resume(); break;
                    case 6: closeIt(s, false); open(s); s.source->play(1); break;
                    default: s.source->play(1); closeIt(s, true); open(s); break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                }
                for (Stream& s : streams)
                    closeIt(s, true);
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        stop = true;
        for (std::thread& t : hosts)
            t.join();
        SoundLockGuard guard(g_soundLock);
        EXPECT_TRUE(system.streamedPlaying().empty());
    }
    EXPECT_EQ(faults.load(), 0) << "a reader was entered twice at once or after its stream was closed";
    const vstest::AlCounts after = vstest::alCounts();
    EXPECT_EQ(after.liveSources, before.liveSources);
    EXPECT_EQ(after.liveBuffers, before.liveBuffers);
}

// Without the library's thread nothing is decoded until the host's update:
// play takes the voice and reports a playing sound; the update decodes the
// first chunk and starts the voice before it returns.
TEST(StreamDecoding, SingleThreadModeStartsInTheNextUpdate)
{
    vstest::useNullOutput(256);
    const coretest::Fixtures fixtures;
    xALSoundSystem system(false);
    auto* source = static_cast<xALSoundSource*>(system.createSoundSource("one.ogg", SOURCE_MUSIC, true));
    ASSERT_TRUE(source->openMemory(fixtures.oggStereo.data(), static_cast<int>(fixtures.oggStereo.size())));
    ASSERT_TRUE(source->play(1));
    const ALuint voice = static_cast<xALSoundStream*>(static_cast<xSoundSource*>(source))->voice();
    ALint queued = -1, state = AL_INITIAL;
    alGetSourcei(voice, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(source->state(), SOUND_PLAYING);
    system.update(0);
    alGetSourcei(voice, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(voice, AL_SOURCE_STATE, &state);
    EXPECT_GE(queued, 1);
    EXPECT_EQ(state, AL_PLAYING);
    // A stop before the next update drops the chunk decoded but not queued;
    // the voice stops once its fade has played.
    ASSERT_TRUE(source->stop());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    system.update(100);
    alGetSourcei(voice, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(source->state(), SOUND_STOPPED);
}

// Holds the next read of any reader it is armed on, so that a test can act
// while a chunk is being decoded.
class ReadGate {
public:
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
        m_holding = false;
    }
    // Called by a reader inside read: waits there while the gate holds it.
    void pass(const void* reader)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_armed)
            return;
        m_armed = false;
        m_holding = true;
        m_held = reader;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holding; });
    }
    bool waitUntilHolding(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_holding; });
    }
    // The reader whose read was held last.
    const void* held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        m_armed = false;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_holding = false;
    const void* m_held = nullptr;
};

class GatedReader final : public xStreamReader {
public:
    GatedReader(const vskit::Bytes& bytes, ReadGate& gate, std::function<void(const GatedReader*)> onRead = nullptr)
        : m_bytes(bytes), m_gate(gate), m_onRead(std::move(onRead))
    {
    }
    unsigned int read(void* dst, unsigned int count) override
    {
        m_gate.pass(this);
        if (m_onRead)
            m_onRead(this);
        const long n = std::min<long>(static_cast<long>(count), static_cast<long>(m_bytes.size()) - m_pos);
        if (n <= 0)
            return 0;
        std::memcpy(dst, m_bytes.data() + m_pos, static_cast<std::size_t>(n));
        m_pos += n;
        return static_cast<unsigned int>(n);
    }
    int seek(int offset, int origin) override
    {
        const long base = origin == 0 ? 0 : origin == 1 ? m_pos : static_cast<long>(m_bytes.size());
        if (base + offset < 0 || base + offset > static_cast<long>(m_bytes.size()))
            return -1;
        m_pos = base + offset;
        return 0;
    }
    int tell() override { return static_cast<int>(m_pos); }
    int close() override { return 0; }

private:
    const vskit::Bytes& m_bytes;
    ReadGate& m_gate;
    std::function<void(const GatedReader*)> m_onRead;
    long m_pos = 0;
};

// Runs the host's update on a thread of its own, every 20 ms, until stopped:
// the decoding inside it can then be held while the test calls in.
class UpdateLoop {
public:
    explicit UpdateLoop(xSoundFXSystem* system)
        : m_thread([this, system] {
              while (!m_stop.load()) {
                  system->update(20);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~UpdateLoop()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class StreamDecodingRules : public coretest::OggTest {};

// A play while a chunk of the old run is being decoded: that chunk is never
// queued. The new run starts with the stream's first chunk: the buffer its
// voice plays first holds what the first run's first upload held.
TEST_F(StreamDecodingRules, AChunkDecodedForAnOlderRunIsNeverQueued)
{
    start();
    // Dense (about 30 KB a second), so that a refill reads past the start the
    // checked reader keeps and reaches the host's reader.
    vskit::OggSpec dense = coretest::tone(2, {440, 660}, 3.0);
    dense.quality = 1.0f;
    const vskit::Bytes& image = keep(vskit::makeOgg(dense));
    ReadGate gate;
    GatedReader reader(image, gate);
    xALOggStreamSource* source = create(SOURCE_MUSIC);
    ASSERT_TRUE(source->openReader(&reader));
    const std::size_t firstRun = queuedSoFar();
    ASSERT_TRUE(source->play(1));
    m_ticker->tick();
    const ALuint voice = coretest::voiceOf(source);
    const std::vector<std::int16_t> start = queuedSamples(firstRun);
    ASSERT_FALSE(start.empty());
    m_ticker->runFor(800);
    {
        UpdateLoop loop(m_system.get());
        gate.arm();
        ASSERT_TRUE(gate.waitUntilHolding(3000)) << "no refill was decoded";
        const std::size_t secondRun = queuedSoFar();
        ASSERT_TRUE(source->play(1));  // while the refill of the old run is held
        gate.release();
        ALint state = AL_INITIAL;
        for (int i = 0; i < 2000 && state != AL_PLAYING; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            alGetSourcei(voice, AL_SOURCE_STATE, &state);
        }
        ASSERT_EQ(state, AL_PLAYING);
        EXPECT_EQ(queuedSamples(secondRun), start) << "the new run did not start from the beginning";
    }
    source->close();  // before its reader goes
}

// A play's first chunk is decoded ahead of the refills already asked for:
// held behind a slow refill, its voice starts before any other refill is
// decoded.
TEST_F(StreamDecodingRules, APlaysFirstChunkIsDecodedAheadOfQueuedRefills)
{
    start();
    // Dense (about 30 KB a second), so that a refill reads past the start the
    // checked reader keeps and reaches the host's reader.
    vskit::OggSpec dense = coretest::tone(2, {440, 660}, 3.0);
    dense.quality = 1.0f;
    const vskit::Bytes& image = keep(vskit::makeOgg(dense));
    ReadGate gate;
    ReadGate open;  // never armed: the new stream's reader does not wait
    std::atomic<unsigned> watched{0};
    std::atomic<int> refillsBeforeItsVoice{0};
    std::atomic<int> refillsAfterItsVoice{0};
    // Every read of the other streams already playing (the chunk held goes on
    // reading once released) looks whether the new stream's voice has started.
    auto look = [&](const GatedReader* reader) {
        const unsigned voice = watched.load();
        if (voice == 0 || reader == gate.held())
            return;
        ALint state = AL_INITIAL;
        alGetSourcei(voice, AL_SOURCE_STATE, &state);
        ++(state == AL_PLAYING ? refillsAfterItsVoice : refillsBeforeItsVoice);
    };
    std::vector<std::unique_ptr<GatedReader>> readers;
    std::vector<xALOggStreamSource*> playing;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back(new GatedReader(image, gate, look));
        playing.push_back(create(SOURCE_MUSIC, ("busy" + std::to_string(i) + ".ogg").c_str()));
        ASSERT_TRUE(playing.back()->openReader(readers.back().get()));
    }
    GatedReader fresh(image, open);
    xALOggStreamSource* newcomer = create(SOURCE_MUSIC, "new.ogg");
    ASSERT_TRUE(newcomer->openReader(&fresh));
    m_system->lock();
    for (xALOggStreamSource* s : playing)
        ASSERT_TRUE(s->play(1));
    m_system->unlock();
    // Their first buffers play out together: the next tick asks for a refill
    // of each, and the first of those is held.
    m_ticker->runFor(250);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        UpdateLoop loop(m_system.get());
        gate.arm();
        ASSERT_TRUE(gate.waitUntilHolding(3000)) << "no refill was decoded";
        ASSERT_TRUE(newcomer->play(1));
        watched = coretest::voiceOf(newcomer);
        gate.release();
        // The refills queued behind it come once its first chunks are in: on
        // a loaded machine under a sanitizer that can take a while.
        for (int waited = 0; waited < 5000 && refillsAfterItsVoice.load() + refillsBeforeItsVoice.load() == 0;
             waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(refillsBeforeItsVoice.load(), 0) << "refills decoded before the new voice started";
    EXPECT_GT(refillsAfterItsVoice.load(), 0);
    // Before their readers go.
    for (xALOggStreamSource* s : playing)
        s->close();
    newcomer->close();
}

} // namespace
