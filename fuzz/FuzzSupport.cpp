// The fuzz targets' sound system on the null backend.
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vsfuzz {

namespace {

// OpenAL Soft reads ALSOFT_CONF once, at the process's first OpenAL call.
void configureNullBackend(int sources)
{
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. The path has to be a writable string because
    // mkstemp replaces the six X's in place, so parallel fuzzing processes each get their own
    // file.
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/vsfuzz-alsoft-XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd < 0) {
        std::perror("vsfuzz: OpenAL configuration");
        std::abort();
    }
    const std::string text = "[general]\ndrivers = null\nsources = " + std::to_string(sources) + "\n";
    // A short write counts as a failure too, since a truncated file could lose the source limit.
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    close(fd);
    // Overwrites an inherited ALSOFT_CONF, which could select a real device; the log level below
    // keeps a value the caller has set.
    setenv("ALSOFT_CONF", path.c_str(), 1);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
}

// Aborting makes libFuzzer record the current input as a crash.
void requireEmpty(const VeltoFX::VeltoSound::xALSoundSystem::SourceList& list, const char* what)
{
    if (!list.empty()) {
        std::fprintf(stderr, "vsfuzz: %zu source(s) left in the %s after every source was destroyed\n", list.size(), what);
        std::abort();
    }
}

} // namespace

void requireNoSourceListed(VeltoFX::VeltoSound::xALSoundSystem& system)
{
    requireEmpty(system.stoppedQueue(), "stopped queue");
    requireEmpty(system.streamedPlaying(), "streamed playing list");
    requireEmpty(system.staticPlaying(), "static playing list");
    requireEmpty(system.waitingQueue(), "waiting queue");
    if (!system.musicSequences().empty()) {
        std::fprintf(stderr, "vsfuzz: a deleted music sequence is still listed\n");
        std::abort();
    }
}

namespace {

VeltoFX::VeltoSound::xALSoundSystem* makeSystem(int sources, bool multiThread)
{
    // Must come before the constructor, whose OpenAL calls read the file.
    configureNullBackend(sources);
    // Never destroyed: libFuzzer leaves through exit() at any moment.
    auto* s = new VeltoFX::VeltoSound::xALSoundSystem(multiThread);
    // The device has read the file; nothing else will.
    if (const char* conf = std::getenv("ALSOFT_CONF"))
        unlink(conf);
    return s;
}

} // namespace

VeltoFX::VeltoSound::xALSoundSystem& soundSystem(int sources)
{
    // Initialised on the first call only, so a later call's count is ignored: soundSystem(16) and
    // then soundSystem(4) both return the 16-source system.
    static VeltoFX::VeltoSound::xALSoundSystem* system = makeSystem(sources, false);
    return *system;
}

VeltoFX::VeltoSound::xALSoundSystem& threadedSoundSystem(int sources)
{
    static VeltoFX::VeltoSound::xALSoundSystem* system = makeSystem(sources, true);
    return *system;
}

} // namespace vsfuzz
