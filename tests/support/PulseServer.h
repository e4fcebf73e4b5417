// A private PulseAudio daemon for a test (scripts/pulse-test-server.sh): its
// own directory and socket, two null sinks (sink_a, the default, and sink_b,
// listed by OpenAL as "Sink A" and "Sink B"),
// stopped by the destructor, and by the script's watchdog if the test process
// dies first. Monitor recordings of a sink, and OpenAL Soft's pulse backend.
//
//   vstest::PulseServer server;          // started; ok() false when it could not be
//   ASSERT_TRUE(server.ok()) << server.error();
//   server.useFromOpenAL();              // before the first OpenAL call
//   vstest::MonitorRecording b(server, "sink_b");
//   ... play, server.removeSink("sink_a"), ...
//   vskit::WaveFile heard = b.stop();    // what sink_b played
#ifndef VSTEST_PULSESERVER_H
#define VSTEST_PULSESERVER_H

#include "kit/WaveAnalysis.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vstest {

// True when the daemon and its client tools are installed.
bool pulseAvailable();

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    const std::string& dir() const { return m_dir; }

    // Points this process's PulseAudio clients at the daemon and OpenAL Soft at
    // its pulse backend (its defaults otherwise; no server of its own).
    // pulseLines go into its [pulse] section, as a user's configuration would
    // put them ("allow-moves = false").
    void useFromOpenAL(const std::string& pulseLines = "");
    // The sound server goes away as a crash takes it (SIGKILL), and comes back.
    bool kill();
    bool start();
    bool removeSink(const std::string& sink);
    bool addSink(const std::string& sink, const std::string& description);
    bool setDefaultSink(const std::string& sink);
    // Moves this process's oldest playback stream to the sink, as the
    // desktop's mixer does; false when the server refuses.
    bool moveOurStream(const std::string& sink);
    // How many playback streams this process has on the server now; -1
    // when the server cannot tell.
    int ourStreams();

private:
    bool run(const std::string& args);
    std::string m_dir;
    std::string m_error;
};

// Records a sink's monitor into a WAV file, from construction to stop().
class MonitorRecording {
public:
    MonitorRecording(const PulseServer& server, const std::string& sink);
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;
    // Ends the recording and reads it.
    vskit::WaveFile stop();
    // When the recording's first sample was heard, on the steady clock, from
    // when it was stopped and how long it is (its start is late by however
    // long the server took to begin it).
    std::chrono::steady_clock::time_point began() const { return m_began; }

private:
    std::string m_file;
    std::chrono::steady_clock::time_point m_began{};
    pid_t m_pid = -1;
};

// The server's events from construction to stop(), as `pactl subscribe`
// words them: "Event 'new' on sink-input #7".
class ServerEvents {
public:
    explicit ServerEvents(const PulseServer& server);
    ~ServerEvents();
    ServerEvents(const ServerEvents&) = delete;
    ServerEvents& operator=(const ServerEvents&) = delete;
    std::vector<std::string> stop();

private:
    std::string m_file;
    pid_t m_pid = -1;
};

} // namespace vstest

#endif
