// OpenAL stand-ins that keep count of sources and buffers; see AlAccounting.h.
#include "support/AlAccounting.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace vstest {

namespace {

using GenFn = void(AL_APIENTRY*)(ALsizei, ALuint*);
using DeleteFn = void(AL_APIENTRY*)(ALsizei, const ALuint*);

template <typename Fn>
Fn realFunction(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "vstest: no OpenAL function %s behind the stand-in\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(f);
}

// Names are per context (sources) or per device (buffers).
using Key = std::pair<const void*, ALuint>;

struct Ledger {
    std::mutex mutex;
    std::set<Key> sources, buffers;
    AlCounts counts;
};

Ledger& ledger()
{
    static Ledger* l = new Ledger; // never destroyed: OpenAL may be called during exit
    return *l;
}

// The set and tallies one kind of object uses.
struct Kind {
    std::set<Key> Ledger::*live;
    size_t AlCounts::*generated;
    size_t AlCounts::*deleted;
    ALboolean(AL_APIENTRY* exists)(ALuint);
    bool perDevice;
};

const Kind kSources{&Ledger::sources, &AlCounts::sourcesGenerated, &AlCounts::sourcesDeleted, alIsSource, false};
const Kind kBuffers{&Ledger::buffers, &AlCounts::buffersGenerated, &AlCounts::buffersDeleted, alIsBuffer, true};

// Null when no context is current: the call then did nothing.
const void* owner(const Kind& kind)
{
    ALCcontext* context = alcGetCurrentContext();
    if (!context || !kind.perDevice) return context;
    return alcGetContextsDevice(context);
}

// The real call runs under the ledger's lock, so that another thread cannot
// reuse a name between the call and its recording. The lock is a leaf: OpenAL
// never calls back into these functions.
void generate(GenFn real, const Kind& kind, ALsizei n, ALuint* names)
{
    Ledger& l = ledger();
    std::lock_guard<std::mutex> lock(l.mutex);
    real(n, names);
    const void* o = owner(kind);
    if (!o || n <= 0 || !names) return;
    for (ALsizei i = 0; i < n; ++i)
        if (kind.exists(names[i]) && (l.*kind.live).insert({o, names[i]}).second) ++(l.counts.*kind.generated);
}

void remove(DeleteFn real, const Kind& kind, ALsizei n, const ALuint* names)
{
    Ledger& l = ledger();
    std::lock_guard<std::mutex> lock(l.mutex);
    real(n, names);
    const void* o = owner(kind);
    if (!o || n <= 0 || !names) return;
    for (ALsizei i = 0; i < n; ++i)
        if (!kind.exists(names[i]) && (l.*kind.live).erase({o, names[i]}) > 0) ++(l.counts.*kind.deleted);
}

} // namespace

AlCounts alCounts()
{
    Ledger& l = ledger();
    std::lock_guard<std::mutex> lock(l.mutex);
    AlCounts c = l.counts;
    c.liveSources = l.sources.size();
    c.liveBuffers = l.buffers.size();
    return c;
}

size_t liveSources() { return alCounts().liveSources; }
size_t liveBuffers() { return alCounts().liveBuffers; }

void resetAlCounts()
{
    Ledger& l = ledger();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.counts = AlCounts{};
}

namespace {
std::atomic<bool> g_failBuffers{false};
}

void failBufferGeneration(bool fail) { g_failBuffers = fail; }

bool detail::linkAlAccounting() { return true; }

} // namespace vstest

// Default visibility: the build hides symbols unless told otherwise, and these
// must be exported from the test executable to reach the libraries.
#define VSTEST_EXPORT extern "C" __attribute__((visibility("default")))

VSTEST_EXPORT void AL_APIENTRY alGenSources(ALsizei n, ALuint* sources)
{
    static const auto real = vstest::realFunction<vstest::GenFn>("alGenSources");
    vstest::generate(real, vstest::kSources, n, sources);
}

VSTEST_EXPORT void AL_APIENTRY alDeleteSources(ALsizei n, const ALuint* sources)
{
    static const auto real = vstest::realFunction<vstest::DeleteFn>("alDeleteSources");
    vstest::remove(real, vstest::kSources, n, sources);
}

VSTEST_EXPORT void AL_APIENTRY alGenBuffers(ALsizei n, ALuint* buffers)
{
    static const auto real = vstest::realFunction<vstest::GenFn>("alGenBuffers");
    if (vstest::g_failBuffers)
        return;
    vstest::generate(real, vstest::kBuffers, n, buffers);
}

VSTEST_EXPORT void AL_APIENTRY alDeleteBuffers(ALsizei n, const ALuint* buffers)
{
    static const auto real = vstest::realFunction<vstest::DeleteFn>("alDeleteBuffers");
    vstest::remove(real, vstest::kBuffers, n, buffers);
}
