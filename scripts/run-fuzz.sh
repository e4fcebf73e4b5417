#!/bin/sh
# Builds the libFuzzer targets (fuzz/) with clang and runs each for SECONDS.
#
#   scripts/run-fuzz.sh SECONDS
#
# Environment: VELTOSOUND_FUZZ_BUILD (build directory, default build-fuzz),
# VELTOSOUND_FUZZ_JOBS (targets run at once, default: one per core, nproc),
# VELTOSOUND_FUZZ_BUILD_JOBS (compile jobs, default nproc).
#
# Every target that fuzz/CMakeLists.txt declares is run. Each libFuzzer
# process keeps one core busy, so with a core per target the whole run takes
# SECONDS (plus the build); with fewer cores, rounds of that many targets.
#
# Seeds are generated into BUILD/seeds on every run; what a run finds is kept
# in BUILD/corpus/TARGET and grows from run to run. A crash, a leak or a broken
# invariant writes its input to BUILD/crashes/ and makes the script fail after
# every target has had its turn. Reproduce one with BUILD/fuzz/TARGET FILE.
set -eu

seconds=${1:-}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 SECONDS" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTOSOUND_FUZZ_BUILD:-$root/build-fuzz}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${VELTOSOUND_FUZZ_JOBS:-$cores}
build_jobs=${VELTOSOUND_FUZZ_BUILD_JOBS:-$cores}
case "$jobs$build_jobs" in
  ''|*[!0-9]*) echo "run-fuzz: VELTOSOUND_FUZZ_JOBS and VELTOSOUND_FUZZ_BUILD_JOBS take a number" >&2; exit 2 ;;
esac

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-fuzz: clang++ not found (Debian packages: clang libclang-rt-14-dev)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELTOSOUND_BUILD_FUZZERS=ON -DVELTOSOUND_BUILD_TESTS=OFF -DVELTOSOUND_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target veltosound_fuzzers -j "$build_jobs"

rm -rf "$build/seeds"
"$build/fuzz/fuzz_make_seeds" "$build/seeds"
mkdir -p "$build/crashes"

# Leaks count as findings; the OpenAL device and its thread live until exit.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Largest input per target: sound images need room, text and programs less.
max_len() {
  case "$1" in
    fuzz_ogg_memory | fuzz_ogg_threaded | fuzz_flac_memory | fuzz_opus_memory | fuzz_mp3_decoder) echo 16384 ;;
    fuzz_wav_memory) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

# The sound targets' inputs are nearly all refused, and the library says why on
# standard error each time: that output is dropped (libFuzzer keeps its own
# and the sanitizers' reports). Reproducing an input shows all of it.
quiet() {
  case "$1" in
    fuzz_wav_memory | fuzz_ogg_memory | fuzz_ogg_threaded) echo "-close_fd_mask=2" ;;
    *) echo "-close_fd_mask=0" ;;
  esac
}

# A long run goes in slices of at most three minutes, each a fresh process on
# the shared corpus: what the decoder libraries lose on damaged streams (see
# tests/lsan.supp) is given back between slices instead of piling up.
slice_max=180

failed=""
run_one() {
  target=$1
  mkdir -p "$build/corpus/$target" "$build/seeds/$target"
  log="$build/crashes/$target.log"
  echo "run-fuzz: $target for ${seconds}s"
  left=$seconds
  : >"$log"
  while [ "$left" -gt 0 ]; do
    slice=$left
    [ "$slice" -gt "$slice_max" ] && slice=$slice_max
    if ! "$build/fuzz/$target" -max_total_time="$slice" -max_len="$(max_len "$target")" "$(quiet "$target")" \
         -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="$build/crashes/$target-" \
         "$build/corpus/$target" "$build/seeds/$target" >>"$log" 2>&1; then
      echo "run-fuzz: $target FAILED; its output:" >&2
      tail -n 60 "$log" >&2
      return 1
    fi
    left=$((left - slice))
  done
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | sed "s/^/run-fuzz: $target: /"
  return 0
}

# The targets as fuzz/CMakeLists.txt declares them, so that none is left out.
targets=$(sed -n 's/^veltosound_add_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' "$root/fuzz/CMakeLists.txt")
if [ -z "$targets" ]; then
  echo "run-fuzz: no fuzz target found in $root/fuzz/CMakeLists.txt" >&2
  exit 1
fi
count=$(echo $targets | wc -w)
echo "run-fuzz: $count targets, $jobs at a time, ${seconds}s each"
if [ "$jobs" -le 1 ]; then
  for t in $targets; do
    run_one "$t" || failed="$failed $t"
  done
else
  # Side by side, in rounds of $jobs (every run lasts SECONDS, so a round ends
  # when its runs do); each reports into its own log.
  running=0
  for t in $targets; do
    ( run_one "$t" || touch "$build/crashes/$t.failed" ) &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then wait; running=0; fi
  done
  wait
  for t in $targets; do
    if [ -e "$build/crashes/$t.failed" ]; then failed="$failed $t"; rm -f "$build/crashes/$t.failed"; fi
  done
fi

if [ -n "$failed" ]; then
  echo "run-fuzz: findings in:$failed (inputs in $build/crashes/)" >&2
  exit 1
fi
echo "run-fuzz: no findings"
