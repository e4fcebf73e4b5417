#!/bin/sh
# The shared library's own exported functions are exactly the 33 C functions.
set -eu
lib="$1"
expected=$(cat <<'NAMES'
createSoundFXSystem
destorySoundFXSystem
createVeltoLib
destoryVeltoLib
Velto_manageSoundSource
Velto_unmanageSoundSource
Velto_setBackgroundMusic
Velto_getBackgroundMusic
Velto_createBackgroundMusic
Velto_destorySource
Velto_createSoundSource
Velto_setMusicVolume
Velto_setFXVolume
Velto_getMusicVolume
Velto_getFXVolume
Velto_setVolume
Velto_getVolume
Velto_getNumOfMixerChannel
VSRC_name
VSRC_type
VSRC_setVolume
VSRC_getVolume
VSRC_setAutoDelete
VSRC_isAutoDelete
VSRC_time_seek
VSRC_play
VSRC_stop
VSRC_pause
VSRC_resume
VSRC_state
VSRC_setLoop
VSRC_open
VSRC_close
NAMES
)
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwi]$/ { sub(/@.*/, "", $3); print $3 }' | sort)
want=$(printf '%s\n' "$expected" | sort)
if [ "$got" != "$want" ]; then
  echo "exported functions differ from the C interface:"
  printf '%s\n' "$want" > /tmp/vs-exports-want.$$
  printf '%s\n' "$got" > /tmp/vs-exports-got.$$
  diff /tmp/vs-exports-want.$$ /tmp/vs-exports-got.$$ || true
  rm -f /tmp/vs-exports-want.$$ /tmp/vs-exports-got.$$
  exit 1
fi
# The library has a SONAME, so hosts bind to its major version.
readelf -d "$lib" | grep -q 'SONAME.*libveltosound\.so\.1' || { echo "no SONAME libveltosound.so.1"; exit 1; }
echo "exports: $(printf '%s\n' "$got" | wc -l) C functions, nothing else"
