// veltosound-bench: the driver of the benchmarks.
//
//   veltosound-bench [--rounds N] [--out FILE.md] [--work DIR] [--only TEXT]
//       makes the sound material and an OpenAL Soft config (null backend) in
//       DIR, runs every measurement in a child process of its own, N rounds in
//       alternation (default 3, or $VSBENCH_ROUNDS), and prints the table to
//       standard output and FILE.md. Children's diagnostics go to DIR/bench.log.
//       --only runs just the measurements whose title holds TEXT (while
//       working on one; the others' rows read "–").
//   veltosound-bench --child NAME ARGS...
//       one measurement; prints "key value" lines.
#include "Children.h"
#include "Common.h"
#include "Report.h"

#include "kit/AlsoftConfig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace vsbench {

int intArg(const Args& args, size_t i, int fallback)
{
    // The fallback stands in only for a missing argument. Text that does not start with a number
    // gives 0 from atoi, not the fallback.
    return i < args.size() ? std::atoi(args[i].c_str()) : fallback;
}

Format formatArg(const Args& args, size_t i)
{
    Format f = Format::Vorbis;
    // The length test comes first, so args[i] is read only when it exists. With no argument f
    // keeps Vorbis, and a name formatOf does not know ends the child with an exception that main
    // reports.
    if (i < args.size() && !formatOf(args[i], f))
        throw std::runtime_error("unknown stream format " + args[i]);
    return f;
}

namespace {

using ChildFn = int (*)(const Args&);

// Maps the word after --child to the function that measures it. roundJobs puts the same words
// first in each job's args, so a name changed here must change there too, or main rejects the
// child with exit code 2.
const std::map<std::string, ChildFn>& children()
{
    static const std::map<std::string, ChildFn> table = {
        {"decode-floor", childDecodeFloor},   {"mix-floor", childMixFloor},
        {"raw-stream", childRawStream},       {"lib-stream", childLibStream},
        {"sfml-stream", childSfmlStream},     {"tick", childTick},
        {"start", childStart},                {"start-thread", childStartThread},
        {"tick-hold", childTickHold},                {"sfml-start", childSfmlStart},
        {"lock", childLockWait},              {"mem-lib-stream", childMemLibStream},
        {"mem-raw-stream", childMemRawStream}, {"mem-sfml-stream", childMemSfmlStream},
        {"mem-lib-wav", childMemLibWav},      {"mem-raw-wav", childMemRawWav},
        {"mem-sfml-wav", childMemSfmlWav},    {"heard", childHeard},
    };
    return table;
}

// One process to run in a round. args holds the measurement's name first and its own arguments
// after it; for another program than this one, args is passed on without --child in front.
struct Job {
    std::string title;
    std::string program;  // empty: this program
    Args args;
    std::string suffix;   // appended to every key the job reports (a repeat in the same round)
};

// Builds the list drive walks once per round, top to bottom. Rivals for the same figure stand next
// to each other, so they run close together in time and a slow change in the machine's speed
// touches them about equally.
std::vector<Job> roundJobs()
{
    std::vector<Job> jobs;
    auto add = [&jobs](const std::string& title, Args args, std::string suffix = "") {
        jobs.push_back(Job{title, "", std::move(args), std::move(suffix)});
    };
    add("decode floor", {"decode-floor"});
    for (const char* n : {"1", "8", "32"}) {
        const std::string s = n;
        add("streaming CPU, N = " + s + ": mixing floor", {"mix-floor", s});
        add("streaming CPU, N = " + s + ": raw streamer", {"raw-stream", s});
        add("streaming CPU, N = " + s + ": VeltoSound", {"lib-stream", s});
        add("streaming CPU, N = " + s + ": SFML", {"sfml-stream", s});
        // The goals' pair once more: a few ms per stream-second wander with
        // the machine, so each round gives two side-by-side ratios.
        if (s != "1") {
            // The suffix keeps the repeat apart: without it the second run would report the same
            // keys in the same round, and runJob would overwrite the first value. A key "k" from
            // this run is stored as "k#2".
            add("streaming CPU, N = " + s + ": raw streamer again", {"raw-stream", s}, "#2");
            add("streaming CPU, N = " + s + ": VeltoSound again", {"lib-stream", s}, "#2");
        }
    }
    // The other formats against their own raw streamers (the same pairs, twice).
    for (Format f : kFormats) {
        // Vorbis already ran in the loop above, whose jobs name no format and so get formatArg's
        // default.
        if (f == Format::Vorbis)
            continue;
        const std::string key = formatKey(f), title = formatTitle(f);
        for (const char* n : {"8", "32"}) {
            const std::string s = n;
            for (const char* again : {"", "#2"}) {
                // The suffix itself tells the two runs apart: an empty one starts with the
                // terminating zero, so the first run gets no note, while "#2" gives " again" in
                // the title.
                const std::string note = *again ? " again" : "";
                add("streaming CPU, " + title + ", N = " + s + ": raw streamer" + note, {"raw-stream", s, key}, again);
                add("streaming CPU, " + title + ", N = " + s + ": VeltoSound" + note, {"lib-stream", s, key}, again);
            }
        }
    }
    add("tick cost and scale (Google Benchmark)", {"tick"});
    add("start latency", {"start"});
    add("start latency: SFML", {"sfml-start"});
    add("start latency with the library's thread", {"start-thread"});
    add("lock wait, 32 streams started together", {"lock", "together"});
    add("lock wait, 32 streams, one replayed every 50 ms", {"lock", "replay"});
    add("tick's hold of the lock, 32 streams", {"tick-hold"});
    add("memory per stream: VeltoSound", {"mem-lib-stream", "32"});
    add("memory per stream: raw streamer", {"mem-raw-stream", "32"});
    add("memory per stream: SFML", {"mem-sfml-stream", "32"});
    for (Format f : kFormats) {
        if (f == Format::Vorbis)
            continue;
        const std::string key = formatKey(f), title = formatTitle(f);
        add("memory per stream, " + title + ": VeltoSound", {"mem-lib-stream", "32", key});
        add("memory per stream, " + title + ": raw streamer", {"mem-raw-stream", "32", key});
    }
    add("memory per WAV: VeltoSound, from a file", {"mem-lib-wav", "32", "file"});
    add("memory per WAV: VeltoSound, from memory", {"mem-lib-wav", "32", "memory"});
    add("memory per WAV: OpenAL's copy", {"mem-raw-wav", "32"});
    add("memory per WAV: SFML", {"mem-sfml-wav", "32"});
    add("heard: seams, loop points, a stop's ramp and a track change (wave backend)", {"heard"});
    return jobs;
}

// Makes one shell word of any text, since popen hands the command to a shell. Inside single quotes
// only the quote itself is special, so each one closes the string, adds an escaped quote and opens
// it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string selfPath()
{
    char path[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one set
    // below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find this program");
    path[n] = '\0';
    return path;
}

// Gives "/a" for "/a/b" and "." for a bare name. For "/b" the result is empty, which still works
// because the callers append a path that starts with a slash.
std::string dirOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Runs one job; adds what it printed to results at index round.
bool runJob(const Job& job, const std::string& self, const std::string& log, int round, Results& results)
{
    std::string command = shellQuote(job.program.empty() ? self : job.program);
    if (job.program.empty())
        command += " --child";
    for (const std::string& a : job.args)
        command += " " + shellQuote(a);
    // Appends, because every job of the run shares the log; drive empties it once at the start.
    command += " 2>>" + shellQuote(log);
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char key[256];
        double value = 0;
        // Takes only lines that hold a word and a number, so other output is skipped. The width
        // 255 leaves room for the terminating zero in key.
        if (std::sscanf(line, "%255s %lf", key, &value) == 2) {
            std::vector<double>& v = results[key + job.suffix];
            // Rounds in which the key was not reported are filled with NaN, so an index always
            // means the same round: a key first seen at round 2 becomes NaN, NaN, value. resize
            // also shortens, so the rounds for one key must not go backwards.
            v.resize(static_cast<size_t>(round) + 1, NAN);
            v[static_cast<size_t>(round)] = value;
        }
    }
    // Zero means the command exited with code 0. Figures read before a failure stay in results;
    // the caller only counts the failure.
    const int status = pclose(pipe);
    return status == 0;
}

// Returns what follows the colon and one space on the first line starting with prefix, so "model
// name : X" gives "X". A file that cannot be read, or has no such line, gives "unknown".
std::string firstLine(const std::string& path, const std::string& prefix)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

// The exit status is not looked at: a command that fails without printing, such as git outside a
// repository, shows up as "unknown".
std::string commandOutput(const std::string& command)
{
    std::string text;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe) != nullptr)
            text += line;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "unknown" : text;
}

std::string machineText()
{
    std::ostringstream out;
    utsname u{};
    uname(&u);
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    // The cast comes first so that pages times page size is computed in double and cannot overflow
    // a long.
    const double memoryGiB = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) / (1024.0 * 1024 * 1024);
    char memory[32];
    std::snprintf(memory, sizeof memory, "%.0f GiB", memoryGiB);
    cpu_set_t usable;
    CPU_ZERO(&usable);
    // Counts the cores this process may run on, which can be fewer than those online when it is
    // pinned or in a container. The count is -1 when the affinity cannot be read.
    const int cores = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : -1;
    out << "Ran " << date << " on " << firstLine("/proc/cpuinfo", "model name") << ", " << cores << " of "
        << sysconf(_SC_NPROCESSORS_ONLN) << " cores usable, " << memory << " of memory, Linux " << u.release << "; OpenAL Soft "
        << VSBENCH_OPENAL_VERSION << " (null backend), SFML " << VSBENCH_SFML_VERSION << ", commit "
        << commandOutput("git -C " + shellQuote(VSBENCH_SOURCE_DIR) + " describe --always --dirty 2>/dev/null")
        << ".\n";
    return out.str();
}

int drive(int argc, char** argv)
{
    int rounds = 3;
    // Read before the arguments, so --rounds wins over the environment. Both are raised to at
    // least 1, which also covers text atoi reads as 0.
    if (const char* env = std::getenv("VSBENCH_ROUNDS"))
        rounds = std::max(1, std::atoi(env));
    std::string outPath = "bench.md";
    std::string work, only;
    // Options come in pairs of name and value. An unknown name is skipped together with its value,
    // and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--out") == 0)
            outPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--work") == 0)
            work = argv[i + 1];
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    const std::string self = selfPath();
    if (work.empty())
        work = dirOf(self) + "/bench-work";
    // A directory left from an earlier run is used again. Only the last level is created, so its
    // parent must exist.
    mkdir(work.c_str(), 0755);
    const std::string log = work + "/bench.log";
    std::ofstream(log, std::ios::trunc).close();

    // Children inherit the material's place and ALSOFT_CONF.
    setenv("VSBENCH_DIR", work.c_str(), 1);
    setenv("VELTOSOUND_TEST_TMP", work.c_str(), 1);
    vskit::AlsoftConfig config;
    config.driver = vskit::AlsoftConfig::Driver::Null;
    config.sources = 512;  // 255 playing sources, the music voice and the floors' voices
    config.linear = true;
    std::string error;
    // An empty result means failure, with the reason in error. This has to come before the first
    // runJob, as a child takes over the environment at the moment it is started.
    if (vskit::useAlsoftConfig(config, work + "/bench-XXXXXX", error).empty()) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cerr << "making the sound material in " << work << "; diagnostics in " << log << "\n";
    // Must finish before any job starts: the children only read the material back from this
    // directory.
    makeMaterial(work);

    Results results;
    const std::vector<Job> jobs = roundJobs();
    int failures = 0;
    const double started = wallSeconds();
    for (int round = 0; round < rounds; ++round) {
        // The jobs are the inner loop, so each round passes through all of them before the next
        // begins and a disturbance spoils one round's values rather than every value of one
        // measurement.
        for (const Job& job : jobs) {
            // A plain, case-sensitive substring test: "memory per WAV" picks four jobs in every
            // round.
            if (!only.empty() && job.title.find(only) == std::string::npos)
                continue;
            std::cerr << "[round " << round + 1 << "/" << rounds << "] " << job.title << "\n";
            if (!runJob(job, self, log, round, results)) {
                std::cerr << "  failed; see " << log << "\n";
                ++failures;
            }
        }
    }
    std::cerr << "[once] heap allocations in steady-state ticks\n";
    // Runs once, after the rounds and only without --only, and is stored as round 0. It is looked
    // for beside this program, so the two must be in the same directory.
    if (only.empty() && !runJob(Job{"alloc", dirOf(self) + "/veltosound-bench-alloc", {}, ""}, self, log, 0, results)) {
        std::cerr << "  failed; see " << log << "\n";
        ++failures;
    }
    std::cerr << "all measurements took " << static_cast<int>(wallSeconds() - started) << " s\n";

    const std::string table = renderReport(results, rounds, machineText());
    // Standard output gets the table alone; progress goes to standard error, so the output can be
    // redirected to a file.
    std::cout << table;
    std::ofstream(outPath) << table;
    std::cerr << "table written to " << outPath << "\n";
    // The table is written even after failures, so a script has to check the exit code to know
    // whether every measurement ran.
    return failures == 0 ? 0 : 1;
}

} // namespace

} // namespace vsbench

int main(int argc, char** argv)
{
    try {
        if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
            const auto& table = vsbench::children();
            auto it = table.find(argv[2]);
            if (it == table.end()) {
                std::fprintf(stderr, "unknown measurement %s\n", argv[2]);
                return 2;
            }
            // Drops the program, --child and the name, so args[0] in a child is its first own
            // argument. With nothing after the name the list is empty and the defaults apply.
            return it->second(vsbench::Args(argv + 3, argv + argc));
        }
        return vsbench::drive(argc, argv);
    } catch (const std::exception& e) {
        // In a child this text lands in the log, and the exit code 1 makes runJob report the job
        // as failed while the driver goes on with the next.
        std::fprintf(stderr, "veltosound-bench: %s\n", e.what());
        return 1;
    }
}
