#!/usr/bin/env bash
# Runs the X11 suite against a real X server.
#
#   tests/x11/run-xorg.sh BUILD_DIR... [--bench]
#
# Starts Xorg with the dummy video driver on a free display number with the
# configuration tests/x11/xorg-dummy.conf, turns on a second output with
# modes added through RandR, runs the tests labelled x11 in each BUILD_DIR
# with QJV_X11_TEST_DISPLAY naming that server (and, with --bench, the X11
# benchmark of each build that has one), and stops the server on the way out.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
builds=()
bench=0
for arg in "$@"; do
  case "$arg" in
    --bench) bench=1 ;;
    *) [ -d "$arg" ] || { echo "run-xorg.sh: no build folder $arg" >&2; exit 2; }
       builds+=("$(cd "$arg" && pwd)") ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || { echo "usage: run-xorg.sh BUILD_DIR... [--bench]" >&2; exit 2; }

say() { printf '== %s\n' "$*"; }
fail() { printf 'run-xorg.sh: %s\n' "$*" >&2; exit 1; }

command -v Xorg >/dev/null || fail "Xorg is not installed (packages xserver-xorg-core xserver-xorg-video-dummy)"
command -v xrandr >/dev/null || fail "xrandr is not installed (package x11-xserver-utils)"
[ "$(id -u)" -eq 0 ] || say "not root: Xorg may refuse the configuration file or the console"

work=$(mktemp -d "${TMPDIR:-/tmp}/qjv-xorg.XXXXXX")
mkdir -p "$work/conf.d"
xorg_pid=""

stop() {
  if [ -n "$xorg_pid" ] && kill -0 "$xorg_pid" 2>/dev/null; then
    kill "$xorg_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$xorg_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$xorg_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT

# A display number nobody uses: no socket and no lock file.
free_display() {
  local n
  for n in $(seq "$1" 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { echo "$n"; return 0; }
  done
  return 1
}

number=""
start=20
for attempt in 1 2 3 4 5; do
  n=$(free_display "$start") || fail "no free display number"
  say "starting Xorg (dummy driver) on :$n"
  Xorg ":$n" -config "$here/xorg-dummy.conf" -configdir "$work/conf.d" -noreset -nolisten tcp -keeptty \
    -logfile "$work/Xorg.log" >"$work/Xorg.out" 2>&1 &
  xorg_pid=$!
  for _ in $(seq 100); do
    if ! kill -0 "$xorg_pid" 2>/dev/null; then break; fi
    if DISPLAY=":$n" xrandr --query >/dev/null 2>&1; then number=$n; break; fi
    sleep 0.2
  done
  [ -n "$number" ] && break
  kill "$xorg_pid" 2>/dev/null || true
  wait "$xorg_pid" 2>/dev/null || true
  xorg_pid=""
  say "Xorg did not start on :$n (attempt $attempt)"
  tail -n 5 "$work/Xorg.out" >&2 || true
  start=$((n + 1))
done
[ -n "$number" ] || fail "could not start Xorg; see the messages above"

export DISPLAY=":$number"
# Journals of the programs under test go to a folder of this run's own.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# The second output: modes added through RandR, among them one at 59.94 Hz,
# an interlaced and a double-scan one, and a copy of a built-in 60 Hz mode.
say "turning on DUMMY1 with modes added through RandR"
xrandr --newmode "1280x720_59.94" 74.175824 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
xrandr --newmode "1024x768_60" 65.000 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
xrandr --newmode "1920x1080i" 74.25 1920 2008 2052 2200 1080 1084 1094 1125 +hsync +vsync Interlace
xrandr --newmode "320x240d" 12.588 320 336 384 400 240 245 246 262 DoubleScan
for mode in 1280x720_59.94 1024x768_60 1920x1080i 320x240d; do xrandr --addmode DUMMY1 "$mode"; done
xrandr --output DUMMY0 --mode 1024x768 --rate 60 --primary
xrandr --output DUMMY1 --mode 1280x720_59.94 --right-of DUMMY0
xrandr --query | grep -E '^(Screen|DUMMY[01] )'

status=0
for build in "${builds[@]}"; do
  say "running the X11 suite of $build on $DISPLAY"
  QJV_X11_TEST_DISPLAY=$DISPLAY ctest --test-dir "$build" -L x11 --output-on-failure --no-tests=error --timeout 300 || status=1
  if [ "$bench" -eq 1 ]; then
    if [ -x "$build/bin/bench_x11" ]; then
      say "benchmark of $build against $DISPLAY"
      QJV_X11_TEST_DISPLAY=$DISPLAY QJV_X11_SERVER_PID=$xorg_pid "$build/bin/bench_x11" || status=1
    else
      say "no bench_x11 in $build"
    fi
  fi
done
exit "$status"
