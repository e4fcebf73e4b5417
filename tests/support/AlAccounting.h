// Counts the OpenAL sources and buffers that exist, for leak tests.
//
// AlAccounting.cpp defines alGenSources, alDeleteSources, alGenBuffers and
// alDeleteBuffers. Test executables export their symbols, so these definitions
// stand in front of libopenal's for the test, for a static veltosound_core and
// for a loaded libveltosound.so alike; each forwards to the real function
// (dlsym RTLD_NEXT) and then records, from OpenAL's own alIsSource/alIsBuffer,
// which names came to life or died. Failed calls therefore count nothing.
//
// The support library is static, so the definitions are linked only when the
// test references AlAccounting.o. Including this header does that: it adds a
// call into AlAccounting.o at static initialisation. Include it in any test
// file that wants the counts.
//
//   vstest::AlCounts before = vstest::alCounts();
//   ... create, use and destroy a sound system ...
//   EXPECT_EQ(vstest::alCounts().liveSources, before.liveSources);
//
// Sources are told apart per context and buffers per device, so several
// devices in one process do not mix up their names. All functions are
// thread-safe.
#ifndef VSTEST_ALACCOUNTING_H
#define VSTEST_ALACCOUNTING_H

#include <cstddef>

namespace vstest {

struct AlCounts {
    size_t liveSources = 0;      // sources that exist now
    size_t liveBuffers = 0;      // buffers that exist now
    size_t sourcesGenerated = 0; // since process start or the last resetAlCounts()
    size_t sourcesDeleted = 0;
    size_t buffersGenerated = 0;
    size_t buffersDeleted = 0;
};

AlCounts alCounts();
size_t liveSources();
size_t liveBuffers();

// Zeroes the generated/deleted tallies; live objects stay counted (they still exist).
void resetAlCounts();

// While set, alGenBuffers makes nothing and leaves the names it is given as
// they were, as OpenAL does when it has no memory left (without raising the
// error OpenAL would).
void failBufferGeneration(bool fail);

namespace detail {
bool linkAlAccounting();
}

} // namespace vstest

namespace {
// Pulls AlAccounting.o (and with it the OpenAL stand-ins) into the executable.
[[maybe_unused]] const bool vstestAlAccountingLinked = vstest::detail::linkAlAccounting();
} // namespace

#endif
