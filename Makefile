# Front door. `make test` and `make demo` do all set-up themselves on a fresh
# Debian machine (installing missing packages when run as root).

BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); echo $$((n * 2)))

PACKAGES := cmake make g++ pkg-config libopenal-dev libalut-dev libvorbis-dev libogg-dev \
            libgtest-dev libgmock-dev

.PHONY: all deps build test demo test-asan test-tsan clean

all: build

deps:
	@scripts/ensure-packages.sh $(PACKAGES)

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS)

demo: build
	$(BUILD)/tools/veltosound-demo $(BUILD)

# The test suite under AddressSanitizer + UndefinedBehaviorSanitizer, and under
# ThreadSanitizer, each in a build directory of its own.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug "-DVELTOSOUND_SANITIZE=address;undefined"
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(CTEST_JOBS)

test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVELTOSOUND_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --test-dir build-tsan --output-on-failure -j $(CTEST_JOBS)

clean:
	rm -rf $(BUILD) build-asan build-tsan
