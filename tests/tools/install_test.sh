#!/bin/sh
# Installs the build into a temporary prefix and uses it as an outside project
# would: the examples built with find_package(VeltoSound), both examples built
# with pkg-config, the installed player, each of them run on the null backend.
#
#   install_test.sh BUILD_DIR SOURCE_DIR MATERIAL_TOOL C_COMPILER CXX_COMPILER
set -eu
build=$1 src=$2 material_tool=$3 cc=$4 cxx=$5
tmp=$(mktemp -d "${VELTOSOUND_TEST_TMP:-/tmp}/install-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "cmake --install into $tmp/prefix"
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install failed"; }
prefix=$tmp/prefix

lib=$(find "$prefix" -name 'libveltosound.so.*.*.*' | head -n 1)
[ -n "$lib" ] || fail "no versioned libveltosound.so.X.Y.Z installed"
libdir=$(dirname "$lib")
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libveltosound.so.1" ] || fail "SONAME is '$soname', not libveltosound.so.1"
[ "$(readlink "$libdir/libveltosound.so.1")" = "$(basename "$lib")" ] || fail "libveltosound.so.1 does not point at $(basename "$lib")"
[ "$(readlink "$libdir/libveltosound.so")" = "libveltosound.so.1" ] || fail "libveltosound.so does not point at libveltosound.so.1"
for f in include/VeltoSound/VeltoSound.h include/VeltoSound/VeltoSound.hpp; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
for f in cmake/VeltoSound/VeltoSoundConfig.cmake cmake/VeltoSound/VeltoSoundConfigVersion.cmake \
         cmake/VeltoSound/VeltoSoundTargets.cmake pkgconfig/veltosound.pc; do
  [ -f "$libdir/$f" ] || fail "$libdir/$f not installed"
done
[ -x "$prefix/bin/veltoplay" ] || fail "veltoplay not installed"
# Nothing of the build tree may leak into the installed package files.
if grep -l "$build\|$src" "$libdir"/cmake/VeltoSound/*.cmake "$libdir/pkgconfig/veltosound.pc"; then
  fail "installed package files name the build or source tree"
fi

"$material_tool" "$tmp/material"
printf '[general]\ndrivers = null\n' >"$tmp/null.conf"
ALSOFT_CONF=$tmp/null.conf
export ALSOFT_CONF

run_examples() { # DIR-WITH-BINARIES LABEL
  "$1/example_effect" "$tmp/material/boom.wav" >"$tmp/out.txt" 2>&1 || { cat "$tmp/out.txt"; fail "$2: example_effect failed"; }
  grep -q "played twice, finished" "$tmp/out.txt" || { cat "$tmp/out.txt"; fail "$2: example_effect did not finish"; }
  "$1/example_game_loop" "$tmp/material" 1.5 >"$tmp/out.txt" 2>&1 || { cat "$tmp/out.txt"; fail "$2: example_game_loop failed"; }
  grep -q " No.1 name: theme-b.opus" "$tmp/out.txt" || { cat "$tmp/out.txt"; fail "$2: example_game_loop did not load its playlist"; }
}

step "find_package(VeltoSound): the examples as an outside project"
cmake -S "$src/examples" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$tmp/configure.log" 2>&1 \
  || { cat "$tmp/configure.log"; fail "configuring the examples against the installed package failed"; }
cmake --build "$tmp/cmake-build" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "building the examples failed"; }
run_examples "$tmp/cmake-build" "find_package"

step "find_package(VeltoSound 2) is refused"
mkdir -p "$tmp/v2"
cat >"$tmp/v2/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(WantsTwo LANGUAGES C)
find_package(VeltoSound 2 REQUIRED)
CMAKE
if cmake -S "$tmp/v2" -B "$tmp/v2/build" -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/v2.log" 2>&1; then
  fail "version 2 was accepted from a version 1 package"
fi

step "pkg-config: both examples with plain compiler calls"
PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion veltosound)" = "1.0.0" ] || fail "pkg-config version is $(pkg-config --modversion veltosound)"
flags=$(pkg-config --cflags --libs veltosound)
mkdir -p "$tmp/pc"
"$cc" -std=c99 -Wall -Wextra -Werror -o "$tmp/pc/example_effect" "$src/examples/c/effect.c" $flags \
  || fail "compiling the C example with pkg-config failed"
"$cxx" -std=c++17 -Wall -Wextra -Werror -o "$tmp/pc/example_game_loop" "$src/examples/cpp/game_loop.cpp" $flags \
  || fail "compiling the C++ example with pkg-config failed"
LD_LIBRARY_PATH=$libdir
export LD_LIBRARY_PATH
run_examples "$tmp/pc" "pkg-config"
unset LD_LIBRARY_PATH

step "pkg-config with an rpath: runs without LD_LIBRARY_PATH (as README shows)"
mkdir -p "$tmp/rpath"
"$cc" -std=c99 -o "$tmp/rpath/example_effect" "$src/examples/c/effect.c" $flags \
  -Wl,-rpath,"$(pkg-config --variable=libdir veltosound)" || fail "compiling with an rpath failed"
"$cxx" -std=c++17 -o "$tmp/rpath/example_game_loop" "$src/examples/cpp/game_loop.cpp" $flags \
  -Wl,-rpath,"$(pkg-config --variable=libdir veltosound)" || fail "compiling with an rpath failed"
run_examples "$tmp/rpath" "pkg-config with an rpath"

step "the installed player"
"$prefix/bin/veltoplay" --out "$tmp/played.wav" "$tmp/material/boom.wav" >"$tmp/out.txt" 2>&1 \
  || { cat "$tmp/out.txt"; fail "the installed veltoplay failed"; }
grep -q "Output: $tmp/played.wav" "$tmp/out.txt" || { cat "$tmp/out.txt"; fail "the installed veltoplay rendered nothing"; }

echo "install test: ok"
