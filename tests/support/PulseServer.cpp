// The tests' private PulseAudio, through scripts/pulse-test-server.sh.
#include "support/PulseServer.h"

#include "support/AlConfig.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Drives a private sound server by calling one shell script, in two ways. Server commands run
// through std::system and block until the script exits, leaving any failure in m_error. Recorders
// run in the background, and stop() interrupts them, waits for their exit and only then reads the
// file they wrote. The server's socket, configuration and state all sit under m_dir, which is made
// before the first start and removed in the destructor.
extern char** environ;

namespace vstest {

namespace {

const char kScript[] = VSTEST_PULSE_SCRIPT;

// Runs the script with args in the background; -1 when it could not start.
pid_t spawnScript(std::vector<std::string> args)
{
    // Must come before the loop below: argv points into these strings, and inserting afterwards
    // could move them. The script's own path becomes argv[0].
    args.insert(args.begin(), kScript);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, kScript, nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void interrupt(pid_t& pid)
{
    // kill() with 0 or -1 would signal a whole group of processes, not one child. This also makes
    // a second call harmless, which the destructors rely on when stop() has already run.
    if (pid <= 0)
        return;
    ::kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

std::string quoted(const std::string& text)
{
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

bool pulseAvailable()
{
    return std::system("command -v pulseaudio >/dev/null 2>&1 && command -v parecord >/dev/null 2>&1 "
                       "&& command -v pactl >/dev/null 2>&1") == 0;
}

static std::string shortTempDir()
{
    // A socket's path must fit in 108 bytes: not under the test's own tree.
    char name[] = "/tmp/vstest-pulse-XXXXXX";
    return mkdtemp(name) != nullptr ? name : "";
}

PulseServer::PulseServer() : m_dir(shortTempDir())
{
    if (m_dir.empty())
        m_error = "no directory for the server";
    else
        start();
}

PulseServer::~PulseServer()
{
    if (m_dir.empty())
        return;
    run("stop " + quoted(m_dir));
    std::system(("rm -rf " + quoted(m_dir)).c_str());
}

// A success does not clear an earlier error; only start() does. So after one failed command ok()
// stays false until the server is started again.
bool PulseServer::run(const std::string& args)
{
    const std::string command = std::string(kScript) + " " + args;
    if (std::system(command.c_str()) == 0)
        return true;
    m_error = "failed: " + command;
    return false;
}

bool PulseServer::start()
{
    m_error.clear();
    return run("start " + quoted(m_dir) + " " + std::to_string(getpid()));
}

bool PulseServer::kill()
{
    return run("kill " + quoted(m_dir));
}

bool PulseServer::removeSink(const std::string& sink)
{
    return run("remove-sink " + quoted(m_dir) + " " + quoted(sink));
}

bool PulseServer::addSink(const std::string& sink, const std::string& description)
{
    return run("add-sink " + quoted(m_dir) + " " + quoted(sink) + " " + quoted(description));
}

bool PulseServer::setDefaultSink(const std::string& sink)
{
    return run("set-default " + quoted(m_dir) + " " + quoted(sink));
}

bool PulseServer::moveOurStream(const std::string& sink)
{
    return run("move-stream " + quoted(m_dir) + " " + std::to_string(getpid()) + " " + quoted(sink));
}

int PulseServer::ourStreams()
{
    const std::string command = std::string(kScript) + " streams " + quoted(m_dir) + " " + std::to_string(getpid());
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr)
        return -1;
    // Zero is a real answer, so failure needs -1: no number printed, or a script that exits with
    // an error even after printing one.
    int count = -1;
    if (std::fscanf(out, "%d", &count) != 1)
        count = -1;
    return pclose(out) == 0 ? count : -1;
}

void PulseServer::useFromOpenAL(const std::string& pulseLines)
{
    setenv("PULSE_SERVER", ("unix:" + m_dir + "/native").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (m_dir + "/client.conf").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (m_dir + "/runtime").c_str(), 1);
    setenv("PULSE_STATE_PATH", (m_dir + "/state").c_str(), 1);
    setenv("PULSE_COOKIE", (m_dir + "/cookie").c_str(), 1);
    const std::string conf = m_dir + "/alsoft.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ALSOFT_CONF names it. pulseLines come last to fall under [pulse].
    std::ofstream(conf) << "[general]\ndrivers = pulse\n[pulse]\nspawn-server = false\n" << pulseLines;
    setenv("ALSOFT_CONF", conf.c_str(), 1);
}

MonitorRecording::MonitorRecording(const PulseServer& server, const std::string& sink)
    : m_file(tempPath("-" + sink + ".wav"))
{
    m_pid = spawnScript({"record", server.dir(), sink, m_file});
    // parecord connects and starts its stream in a few tens of milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

MonitorRecording::~MonitorRecording()
{
    stop();
    std::remove(m_file.c_str());
}

vskit::WaveFile MonitorRecording::stop()
{
    // Taken before the interrupt, since waiting for the exit would push the start time late.
    // Stopped at 10.0 s with 2.5 s recorded gives a beginning of 7.5 s.
    const auto stopped = std::chrono::steady_clock::now();
    interrupt(m_pid);
    vskit::WaveFile wave = vskit::readWave(m_file);
    m_began = stopped - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(wave.seconds()));
    return wave;
}

ServerEvents::ServerEvents(const PulseServer& server) : m_file(tempPath("-events.txt"))
{
    m_pid = spawnScript({"subscribe", server.dir(), m_file});
    // pactl connects and subscribes in a few tens of milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

ServerEvents::~ServerEvents()
{
    stop();
    std::remove(m_file.c_str());
}

std::vector<std::string> ServerEvents::stop()
{
    // The file stays until the destructor, so a repeated stop() reads the same lines again.
    interrupt(m_pid);
    std::vector<std::string> lines;
    std::ifstream in(m_file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace vstest
