// Child processes for the tool tests: fork, exec, wait with a timeout.
#include "ToolRun.h"

#include "support/AlConfig.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace vstest {

namespace {

// In the child, after fork: environment, directory, exec. Never returns.
[[noreturn]] void execChild(const RunSpec& desc)
{
    // Runs in the forked copy only, so the settings never reach the test process. The last
    // argument of 1 lets an entry replace a variable that is already set.
    for (const auto& kv : desc.env)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    // _exit skips the exit handlers and stdio buffers inherited from the test process. The codes
    // tell the stages apart: 125 redirection, 126 directory, 127 exec.
    if (!desc.cwd.empty() && chdir(desc.cwd.c_str()) != 0)
        _exit(126);
    // The pointers borrow from desc.args, which must stay unchanged until execv. execv does not
    // search PATH, so args[0] has to be a path.
    std::vector<char*> argv;
    for (const std::string& a : desc.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Follows the shell's convention: a child killed by SIGKILL (9) gives 137. A program that itself
// exits with 137 looks the same.
int decodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits for pid until the deadline, then kills it.
int waitFor(pid_t pid, double timeoutSeconds, bool& timedOut)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return decodeStatus(status);
        if (r < 0 && errno != EINTR)
            return -1;
        // Checked only after waitpid found the child still running, so one that has already ended
        // keeps its own status even past the deadline.
        if (std::chrono::steady_clock::now() > deadline) {
            timedOut = true;
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so that no zombie is left.
            waitpid(pid, &status, 0);
            return decodeStatus(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Child::Child(const RunSpec& desc) : m_spec(desc), m_outPath(tempPath(".stdout")), m_errPath(tempPath(".stderr"))
{
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        const int out = open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execChild(m_spec);
    }
}

Child::~Child()
{
    // The pid is -1 after a failed fork or a finished wait(), and kill(-1) would signal every
    // process this user may signal.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string Child::outputSoFar() const
{
    return readText(m_outPath);
}

void Child::signal(int sig)
{
    if (m_pid > 0)
        kill(m_pid, sig);
}

RunResult Child::wait()
{
    RunResult result;
    if (m_pid <= 0)
        return result;
    result.status = waitFor(m_pid, m_spec.timeoutSeconds, result.timedOut);
    // Once reaped, the number may be given to another process; clearing it keeps the destructor
    // and signal() off that one.
    m_pid = -1;
    result.out = readText(m_outPath);
    result.err = readText(m_errPath);
    return result;
}

RunResult run(const RunSpec& desc)
{
    Child child(desc);
    return child.wait();
}

RunResult runOnTerminal(const RunSpec& desc)
{
    RunResult result;
    std::fflush(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return result;
    if (pid == 0)
        execChild(desc);
    // Read until the terminal closes (EIO once the child has gone).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(desc.timeoutSeconds);
    // Without this a silent child would block read() and the deadline would never be looked at.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        break;
    }
    // Closing the master hangs up the terminal, so a child still running gets SIGHUP and then up
    // to five seconds to end before waitFor kills it.
    close(master);
    result.status = waitFor(pid, 5.0, result.timedOut);
    return result;
}

} // namespace vstest
