// Runs the project's programs (the player, the demo, the examples) as child
// processes, the way a user runs them, and collects what they printed.
#ifndef VSTEST_TOOLRUN_H
#define VSTEST_TOOLRUN_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vstest {

struct RunSpec {
    std::vector<std::string> args;                           // args[0] is the program
    std::vector<std::pair<std::string, std::string>> env;    // set on top of this process's environment
    std::string cwd;                                         // empty: this process's
    double timeoutSeconds = 60.0;
};

struct RunResult {
    int status = -1;       // exit status; 128 + signal when killed by one
    bool timedOut = false; // killed after the timeout
    std::string out;       // standard output
    std::string err;       // standard error
};

// Starts a program with its standard output and error going to files.
class Child {
public:
    explicit Child(const RunSpec& desc);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }
    // What it has written to standard output so far.
    std::string outputSoFar() const;
    void signal(int sig);
    // Waits for the end (killing it after the description's timeout) and collects.
    RunResult wait();

private:
    RunSpec m_spec;
    pid_t m_pid = -1;
    std::string m_outPath;
    std::string m_errPath;
};

RunResult run(const RunSpec& desc);

// Runs the program on a pseudo-terminal, as if from an interactive shell; out
// holds everything it wrote to the terminal (standard output and error).
RunResult runOnTerminal(const RunSpec& desc);

std::string readText(const std::string& path);

} // namespace vstest

#endif
