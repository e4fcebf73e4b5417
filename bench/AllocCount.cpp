// Heap allocations in steady-state ticks: 8 streams and 16 WAVs play in
// single-thread mode, the host ticks every 20 ms, and every allocation the
// ticking thread makes while a tick runs is counted: those of the library,
// vorbisfile and the C++ runtime, and apart from them those OpenAL Soft makes
// inside its own calls. Refills happen in these ticks, about 8 per 0.37 s of
// audio. This program replaces malloc and its kin for the whole process,
// which is why it is not part of veltosound-bench.
#include "Common.h"

#include "system/ALSoundSystem.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>
#include <cstdio>
#include <memory>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
thread_local long t_openalAllocations = 0;

bool g_trace = false;  // VSBENCH_ALLOC_TRACE set: a stack trace of each one on stderr

// OpenAL Soft 1.19 allocates a list entry for every buffer queued on a source
// (and new storage when a buffer changes size); those are told apart by the
// object that called the allocator.
bool fromOpenAL(void* caller)
{
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "libopenal") != nullptr;
}

inline void note(void* caller)
{
    if (!t_counting)
        return;
    if (fromOpenAL(caller)) {
        ++t_openalAllocations;
        return;
    }
    ++t_allocations;
    if (g_trace) {
        t_counting = false;
        void* frames[24];
        const int n = backtrace(frames, 24);
        backtrace_symbols_fd(frames, n, 2);
        write(2, "--\n", 3);
        t_counting = true;
    }
}
} // namespace

extern "C" {
void* malloc(size_t n)
{
    note(__builtin_return_address(0));
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    note(__builtin_return_address(0));
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    note(__builtin_return_address(0));
    return __libc_realloc(p, n);
}
void free(void* p)
{
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n)
{
    note(__builtin_return_address(0));
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n)
{
    note(__builtin_return_address(0));
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n)
{
    note(__builtin_return_address(0));
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

using VeltoFX::VeltoSound::SOURCE_MUSIC;
using VeltoFX::VeltoSound::xALSoundSource;
using VeltoFX::VeltoSound::xALSoundSystem;

int main()
{
    using namespace vsbench;
    const Material m = loadMaterial(materialDir());
    if (std::getenv("VSBENCH_ALLOC_TRACE") != nullptr) {
        void* frame[1];
        backtrace(frame, 1);  // loads what backtrace needs before anything is counted
        g_trace = true;
    }
    std::unique_ptr<xALSoundSystem> system(new xALSoundSystem(false));
    for (int i = 0; i < 8; ++i) {
        auto* s = static_cast<xALSoundSource*>(system->createSoundSource(uniqueName(".ogg").c_str(), SOURCE_MUSIC, true));
        s->openMemory(m.ogg.data(), static_cast<int>(m.ogg.size()));
        s->play(0);
        sleepSeconds(0.045);  // spread the refills over the ticks
    }
    for (int i = 0; i < 16; ++i) {
        auto* s = static_cast<xALSoundSource*>(system->createSoundSource(uniqueName(".wav").c_str(), 0, true));
        s->openMemory(m.wavLong.data(), static_cast<int>(m.wavLong.size()));
        s->play(0);
    }
    // Warm up for a second (the first refills of each stream), then count
    // over two seconds of ticks.
    const int warmTicks = 50, countedTicks = 100;
    for (int tick = 0; tick < warmTicks + countedTicks; ++tick) {
        sleepSeconds(0.02);
        t_counting = tick >= warmTicks;
        system->update(20);
        t_counting = false;
    }
    const size_t playing = system->streamedPlaying().size() + system->staticPlaying().size();
    put("alloc.ticks", countedTicks);
    put("alloc.count", static_cast<double>(t_allocations));
    put("alloc.openal", static_cast<double>(t_openalAllocations));
    put("alloc.playing", static_cast<double>(playing));
    return 0;
}
