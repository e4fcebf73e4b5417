#!/bin/sh
# The shared library's own exported functions are exactly the C functions,
# each under its version node: the first 33 under VELTOSOUND_1, so that a host
# linked against them binds as before, the later ones under VELTOSOUND_2.
set -eu
lib="$1"
v1=$(cat <<'NAMES'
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
v2=$(cat <<'NAMES'
Velto_setDistanceModel
Velto_getDistanceModel
Velto_setDopplerFactor
Velto_getDopplerFactor
Velto_setSpeedOfSound
Velto_getSpeedOfSound
Velto_setHrtf
Velto_getHrtfCount
Velto_getHrtfName
Velto_getHrtfStatus
Velto_getOutputCount
Velto_getOutputName
Velto_setOutput
Velto_getOutputInUse
Velto_pollOutputEvent
NAMES
)
# Each function as NAME@@NODE.
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwi]$/ { print $3 }' | sort)
want=$({ printf '%s@@VELTOSOUND_1\n' $v1; printf '%s@@VELTOSOUND_2\n' $v2; } | sort)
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
echo "exports: $(printf '%s\n' $v1 | wc -l) C functions under VELTOSOUND_1, $(printf '%s\n' $v2 | wc -l) under VELTOSOUND_2, nothing else"
