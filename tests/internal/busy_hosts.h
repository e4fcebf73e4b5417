// Host threads that keep g_soundLock busy, as a game firing sounds from its
// job threads does: each plays and stops an Ogg stream of its own about every
// millisecond, until stop().
#ifndef CORETEST_BUSY_HOSTS_H
#define CORETEST_BUSY_HOSTS_H

#include "kit/SoundFixtures.h"

#include <VeltoSound/VeltoSound.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace coretest {

class BusyHosts {
public:
    BusyHosts(VeltoFX::VeltoSound::xSoundFXSystem* system, int threads)
    {
        vskit::OggSpec sketch;
        sketch.seconds = 2.0;
        m_ogg = vskit::makeOgg(sketch);
        for (int i = 0; i < threads; ++i) {
            const std::string name = "busy" + std::to_string(i) + ".ogg";
            auto* stream = static_cast<VeltoFX::VeltoSound::xALSoundSource*>(
                system->createSoundSource(name.c_str(), VeltoFX::VeltoSound::SOURCE_STREAMED, true));
            if (stream == nullptr || !stream->openMemory(m_ogg.data(), static_cast<int>(m_ogg.size())))
                continue;
            m_streams.push_back(stream);
        }
        for (VeltoFX::VeltoSound::xSoundSource* stream : m_streams) {
            m_threads.emplace_back([this, stream] {
                while (!m_stop.load()) {
                    stream->play(1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    stream->stop();
                    m_calls.fetch_add(2);
                }
            });
        }
    }
    ~BusyHosts() { stop(); }
    BusyHosts(const BusyHosts&) = delete;
    BusyHosts& operator=(const BusyHosts&) = delete;

    // Ends the threads and closes the streams (they read the image kept here);
    // the system deletes them.
    void stop()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
        for (VeltoFX::VeltoSound::xSoundSource* stream : m_streams)
            stream->close();
        m_streams.clear();
    }
    bool running() const { return !m_threads.empty(); }
    long calls() const { return m_calls.load(); }

private:
    vskit::Bytes m_ogg;
    std::vector<VeltoFX::VeltoSound::xSoundSource*> m_streams;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_calls{0};
};

} // namespace coretest

#endif
