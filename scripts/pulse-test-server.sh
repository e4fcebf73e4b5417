#!/bin/sh
# A private PulseAudio for the tests: its own directory, its own socket, two
# null sinks (sink_a, the default, and sink_b), no sound card, nothing
# system-wide. Runs as root too (as on a CI machine).
#
#   pulse-test-server.sh start DIR [OWNER_PID]  start it; with OWNER_PID it also
#                                               stops when that process is gone
#   pulse-test-server.sh stop DIR               stop it (and its watchdog)
#   pulse-test-server.sh kill DIR               kill it hard, as a crash would
#   pulse-test-server.sh remove-sink DIR NAME   unload one null sink
#   pulse-test-server.sh add-sink DIR NAME DESC  load a null sink again, as a headset plugged in
#   pulse-test-server.sh set-default DIR NAME    make a sink the default, as a desktop's settings do
#   pulse-test-server.sh move-stream DIR PID SINK
#                                               move the oldest playback stream of process PID
#                                               to SINK, as the desktop's mixer does
#   pulse-test-server.sh streams DIR PID        how many playback streams process PID has
#   pulse-test-server.sh subscribe DIR FILE     write the server's events to FILE, one a line,
#                                               in the foreground; stop it with a signal
#   pulse-test-server.sh env DIR                the variables a client needs
#   pulse-test-server.sh record DIR SINK FILE   record SINK's monitor to FILE (WAV)
#                                               in the foreground; stop it with a signal
#
# A client reaches it with PULSE_SERVER=unix:DIR/native and never autospawns
# (PULSE_CLIENTCONFIG names a client.conf saying so).
set -eu

usage() { sed -n '2,24p' "$0" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1
dir=$2
shift 2

client_env() {
  PULSE_SERVER="unix:$dir/native"
  PULSE_CLIENTCONFIG="$dir/client.conf"
  PULSE_RUNTIME_PATH="$dir/runtime"
  PULSE_STATE_PATH="$dir/state"
  PULSE_COOKIE="$dir/cookie"
  export PULSE_SERVER PULSE_CLIENTCONFIG PULSE_RUNTIME_PATH PULSE_STATE_PATH PULSE_COOKIE
}

alive() { [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; }

wait_ready() {
  i=0
  while [ $i -lt 100 ]; do
    if pactl info >/dev/null 2>&1; then return 0; fi
    alive || return 1
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

case "$cmd" in
start)
  command -v pulseaudio >/dev/null 2>&1 || { echo "pulseaudio is not installed" >&2; exit 3; }
  mkdir -p "$dir/runtime" "$dir/state"
  chmod 700 "$dir/runtime"
  if alive; then echo "already running in $dir" >&2; exit 1; fi
  # An idle null sink renders two seconds ahead, and a stream that arrives
  # then is first heard when that block ends: up to 2 s late, where a sound
  # card's sink starts it at once. A silent 20 ms loopback on each sink keeps
  # it rendering in short blocks (the sinks are suspended while it is put in,
  # so that the first block is short too), and the socket opens after it.
  cat >"$dir/default.pa" <<EOF
load-module module-null-sink sink_name=sink_a rate=44100 channels=2 sink_properties=device.description="Sink\ A"
load-module module-null-sink sink_name=sink_b rate=44100 channels=2 sink_properties=device.description="Sink\ B"
suspend-sink sink_a 1
suspend-sink sink_b 1
load-module module-null-source source_name=quiet rate=44100 channels=2
load-module module-loopback source=quiet sink=sink_a latency_msec=20 source_dont_move=true sink_dont_move=true
load-module module-loopback source=quiet sink=sink_b latency_msec=20 source_dont_move=true sink_dont_move=true
suspend-sink sink_a 0
suspend-sink sink_b 0
set-default-sink sink_a
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
EOF
  printf 'autospawn = no\n' >"$dir/client.conf"
  client_env
  # HOME and XDG paths inside the directory: the daemon writes nothing
  # outside it, and reads no user or system configuration (-n, -F).
  HOME="$dir/state" XDG_CONFIG_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime" \
    pulseaudio --system=false --daemonize=no --exit-idle-time=-1 -n -F "$dir/default.pa" \
      --use-pid-file=false --disallow-module-loading=false --log-target=stderr \
      --log-level=notice --realtime=false --high-priority=false \
      </dev/null >>"$dir/daemon.log" 2>&1 &
  echo $! >"$dir/pid"
  if [ $# -ge 1 ]; then
    owner=$1
    daemon=$(cat "$dir/pid")
    # The daemon goes with its owner even when the owner dies without a stop.
    (
      trap '' HUP
      while kill -0 "$owner" 2>/dev/null && kill -0 "$daemon" 2>/dev/null; do sleep 0.5; done
      kill -9 "$daemon" 2>/dev/null || true
    ) </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watchdog"
  fi
  if ! wait_ready; then
    echo "the test PulseAudio did not start; its log:" >&2
    cat "$dir/daemon.log" >&2 || true
    "$0" stop "$dir" || true
    exit 1
  fi
  ;;
stop|kill)
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    if [ "$cmd" = kill ]; then kill -9 "$pid" 2>/dev/null || true; else kill "$pid" 2>/dev/null || true; fi
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/pid"
  fi
  if [ "$cmd" = stop ] && [ -f "$dir/watchdog" ]; then
    kill "$(cat "$dir/watchdog")" 2>/dev/null || true
    rm -f "$dir/watchdog"
  fi
  rm -f "$dir/native"
  ;;
remove-sink)
  [ $# -ge 1 ] || usage
  client_env
  module=$(pactl list short modules | awk -v n="sink_name=$1" '$2 == "module-null-sink" && index($0, n) { print $1; exit }')
  [ -n "$module" ] || { echo "no sink $1" >&2; exit 1; }
  pactl unload-module "$module"
  ;;
add-sink)
  [ $# -ge 2 ] || usage
  client_env
  # As at start: suspended while its quiet loopback is put in, so that it
  # renders in short blocks from the first.
  desc=$(printf '%s' "$2" | sed 's/ /\\ /g')
  pactl load-module module-null-sink sink_name="$1" rate=44100 channels=2 "sink_properties=device.description=\"$desc\"" >/dev/null
  pactl suspend-sink "$1" 1
  pactl load-module module-loopback source=quiet sink="$1" latency_msec=20 source_dont_move=true sink_dont_move=true >/dev/null
  pactl suspend-sink "$1" 0
  ;;
set-default)
  [ $# -ge 1 ] || usage
  client_env
  pactl set-default-sink "$1"
  ;;
move-stream)
  [ $# -ge 2 ] || usage
  client_env
  input=$(pactl list sink-inputs | awk -v pid="$1" '
    /^Sink Input #/ { n = substr($3, 2) }
    $1 == "application.process.id" && $3 == "\"" pid "\"" && first == "" { first = n }
    END { print first }')
  [ -n "$input" ] || { echo "no stream of process $1" >&2; exit 1; }
  pactl move-sink-input "$input" "$2"
  ;;
streams)
  [ $# -ge 1 ] || usage
  client_env
  pactl list sink-inputs | awk -v pid="$1" '$1 == "application.process.id" && $3 == "\"" pid "\"" { n++ } END { print n + 0 }'
  ;;
subscribe)
  [ $# -ge 1 ] || usage
  client_env
  exec pactl subscribe >"$1"
  ;;
env)
  client_env
  printf 'PULSE_SERVER=%s\nPULSE_CLIENTCONFIG=%s\nPULSE_RUNTIME_PATH=%s\nPULSE_STATE_PATH=%s\nPULSE_COOKIE=%s\n' \
    "$PULSE_SERVER" "$PULSE_CLIENTCONFIG" "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH" "$PULSE_COOKIE"
  ;;
record)
  [ $# -ge 2 ] || usage
  client_env
  # A short latency, so that the file's end is close to when it was stopped.
  exec parecord --device="$1.monitor" --latency-msec=20 --file-format=wav --rate=44100 --channels=2 --format=s16le "$2"
  ;;
*)
  usage
  ;;
esac
