// Decoding between ticks: host threads play, stop, seek, close, reopen and
// destroy streams while the library's thread decodes their chunks. A host's
// reader is never entered by two threads at once, nor after close returned;
// every voice and buffer is accounted for afterwards. Without the library's
// thread, the host's update decodes and starts what was played.
#include "internal/reliability_helpers.h"

#include "support/AlAccounting.h"

#include "source/ALSoundStream.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace VeltoFX::VeltoSound;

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

} // namespace
