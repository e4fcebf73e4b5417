# Front door. `make test` and `make demo` do all set-up themselves on a fresh
# Debian machine (installing missing packages when run as root).

BUILD      ?= build
PREFIX     ?= /usr/local
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); echo $$((n * 2)))
FUZZ_SECONDS ?= 30
# Fuzz targets run side by side, one a core.
FUZZ_JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_ENV   = VELTOSOUND_FUZZ_JOBS=$(FUZZ_JOBS) VELTOSOUND_FUZZ_BUILD_JOBS=$(JOBS)

# The default build includes the tests, whose sound kit encodes its fixtures
# in process (libopusenc, libmp3lame), so their -dev packages are needed here.
# libpulse-dev only for its headers: the library loads libpulse at run time.
PACKAGES := cmake make g++ pkg-config libopenal-dev libalut-dev libvorbis-dev libogg-dev \
            libgtest-dev libflac-dev libopusfile-dev libmpg123-dev libopusenc-dev libmp3lame-dev \
            libpulse-dev
# The fuzz targets need clang and its fuzzer runtime; the decoder tests the
# reference codec tools; the device tests run a private sound server of their
# own (pulseaudio) and record its sinks (pulseaudio-utils).
TEST_PACKAGES := $(PACKAGES) clang libclang-rt-14-dev flac opus-tools lame mpg123 \
                 pulseaudio pulseaudio-utils

ASAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
            LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_ENV := TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp"

.PHONY: all deps deps-test demo-deps build check test demo install test-asan test-tsan fuzz fuzz-short clean

all: build

deps:
	@scripts/ensure-packages.sh $(PACKAGES)

deps-test:
	@scripts/ensure-packages.sh $(TEST_PACKAGES)

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The normal build's suite.
check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS)

# Everything CI runs: the suite in a normal build, under AddressSanitizer +
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then a short run of
# every fuzz target. Any finding fails the run.
test: deps-test
	$(MAKE) --no-print-directory check
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory fuzz-short

# The demo renders to $(BUILD)/demo.wav and draws $(BUILD)/demo.png with sox.
# Only what the demo needs is built, so that it is quick on a fresh machine.
demo-deps: deps
	@scripts/ensure-packages.sh sox

demo: demo-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target veltosound-demo veltoplay
	$(BUILD)/tools/veltosound-demo

# The library, its headers, CMake and pkg-config files and veltoplay under
# PREFIX; DESTDIR stages them for a package.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The sanitizer suites skip the long soak, which the normal suite runs.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug "-DVELTOSOUND_SANITIZE=address;undefined"
	cmake --build build-asan -j $(JOBS)
	$(ASAN_ENV) ctest --test-dir build-asan --output-on-failure -j $(CTEST_JOBS) -LE soak

test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVELTOSOUND_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	$(TSAN_ENV) ctest --test-dir build-tsan --output-on-failure -j $(CTEST_JOBS) -LE soak

# Every fuzz target for FUZZ_SECONDS seconds each (make fuzz FUZZ_SECONDS=600),
# FUZZ_JOBS of them at once.
fuzz: deps-test
	$(FUZZ_ENV) scripts/run-fuzz.sh $(FUZZ_SECONDS)

fuzz-short: deps-test
	$(FUZZ_ENV) scripts/run-fuzz.sh 30

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz

# Benchmarks against their floors and a peer: a build of their own,
# the table on standard output and in build/bench.md.
BENCH_BUILD    ?= build-bench
BENCH_ROUNDS   ?= 3
BENCH_PACKAGES := libsfml-dev libbenchmark-dev flac opus-tools lame

.PHONY: bench
bench: deps
	@scripts/ensure-packages.sh $(BENCH_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTOSOUND_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target veltosound-bench veltosound-bench-alloc
	@mkdir -p build
	$(BENCH_BUILD)/bench/veltosound-bench --rounds $(BENCH_ROUNDS) --out build/bench.md
