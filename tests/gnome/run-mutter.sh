#!/usr/bin/env bash
# Runs the GNOME suite against real mutter compositors.
#
#   tests/gnome/run-mutter.sh BUILD_DIR... [--run COMMAND...]
#
# Each compositor gets a session bus of its own (a private dbus-daemon) and
# a private XDG_RUNTIME_DIR:
#   1. mutter --headless with two virtual monitors (1024x768 at 60 Hz,
#      800x600 at 30 Hz): one mode each and no CRTCs, so no gamma;
#   2. mutter --nested on an Xorg with the dummy driver (the X11 suite's
#      configuration), with two dummy monitors of three modes each
#      (MUTTER_DEBUG_DUMMY_MODE_SPECS): switching and SetCrtcGamma.
# On each, the tests labelled gnome of every BUILD_DIR run with
# QJV_GNOME_TEST_BUS naming the bus and QJV_GNOME_TEST_KIND saying which
# compositor it is (headless or nested); then, per build, the tests labelled
# gnome_kill on a nested mutter of their own, which they kill
# (QJV_GNOME_TEST_PID). With --run, COMMAND runs in the
# headless compositor's session instead of the tests (for trying things).
# Everything started is stopped on the way out.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
builds=()
run=()
while [ $# -gt 0 ]; do
  case "$1" in
    --run) shift; run=("$@"); break ;;
    *) [ -d "$1" ] || { echo "run-mutter.sh: no build folder $1" >&2; exit 2; }
       builds+=("$(cd "$1" && pwd)") ;;
  esac
  shift
done
if [ ${#builds[@]} -eq 0 ] && [ ${#run[@]} -eq 0 ]; then
  echo "usage: run-mutter.sh BUILD_DIR... [--run COMMAND...]" >&2
  exit 2
fi

. "$here/../common/servers.sh"

command -v mutter >/dev/null || fail "mutter is not installed (package mutter)"
command -v dbus-daemon >/dev/null || fail "dbus-daemon is not installed (package dbus)"

work=$(mktemp -d "${TMPDIR:-/tmp}/qjv-mutter.XXXXXX")
pids=()

stop() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do end "${pids[$i]}"; done
  rm -rf "$work"
}
trap stop EXIT

# session NAME: a private bus and runtime folder; exports their variables.
session() {
  local dir="$work/$1"
  mkdir -m 700 -p "$dir/runtime"
  export XDG_RUNTIME_DIR="$dir/runtime"
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" --print-address=3 \
    3>"$dir/address" >"$dir/dbus.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/address" ] && break; sleep 0.02; done
  [ -s "$dir/address" ] || { cat "$dir/dbus.out" >&2; fail "dbus-daemon did not start"; }
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/address")
  export DBUS_SESSION_BUS_ADDRESS
}

# owned: whether the display configuration's name has an owner on the bus.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.gnome.Mutter.DisplayConfig 2>/dev/null | grep -q 'boolean true'
}

# compositor NAME ARGS...: starts mutter on the current session and waits for
# its display configuration.
compositor() {
  local name=$1; shift
  local log="$work/$name/mutter.log"
  # Without Xwayland: nothing here needs X clients, and it needs a writable
  # /tmp/.X11-unix.
  mutter --no-x11 "$@" >"$log" 2>&1 &
  pids+=($!)
  mutter_pid=$!
  for _ in $(seq 200); do
    owned && return 0
    kill -0 "$mutter_pid" 2>/dev/null || break
    sleep 0.05
  done
  tail -n 20 "$log" >&2
  fail "mutter ($name) did not offer its display configuration"
}

run_suite() {
  local kind=$1 build status=0
  for build in "${builds[@]}"; do
    say "running the GNOME suite of $build on mutter $kind"
    QJV_GNOME_TEST_BUS=$DBUS_SESSION_BUS_ADDRESS QJV_GNOME_TEST_KIND=$kind QJV_GNOME_TEST_PID=$mutter_pid \
      ctest --test-dir "$build" -L '^gnome$' --output-on-failure --no-tests=error --timeout 300 || status=1
  done
  return "$status"
}

status=0

say "starting mutter --headless (two virtual monitors) on a private session bus"
session headless
compositor headless --headless --virtual-monitor 1024x768 --virtual-monitor 800x600@30
if [ ${#run[@]} -gt 0 ]; then
  QJV_GNOME_TEST_BUS=$DBUS_SESSION_BUS_ADDRESS QJV_GNOME_TEST_KIND=headless "${run[@]}"
  exit $?
fi
run_suite headless || status=1
end "$mutter_pid"

command -v Xorg >/dev/null || fail "Xorg is not installed (packages xserver-xorg-core xserver-xorg-video-dummy)"
# The first display number tried (QJV_XORG_FIRST_DISPLAY, as for the X11
# suite): runs side by side start apart.
start_xorg "$here/../x11/xorg-dummy.conf" "${QJV_XORG_FIRST_DISPLAY:-60}" "$work"
pids+=("$xorg_pid")

say "starting mutter --nested on :$number (two dummy monitors of three modes)"
session nested
DISPLAY=":$number" MUTTER_DEBUG_NUM_DUMMY_MONITORS=2 \
  MUTTER_DEBUG_DUMMY_MODE_SPECS=1024x768:800x600@30:1280x720@59.94 \
  compositor nested --nested
run_suite nested || status=1

# Last, per build, on a nested mutter of its own: the compositor killed
# while a program fades.
for build in "${builds[@]}"; do
  end "$mutter_pid"
  DISPLAY=":$number" MUTTER_DEBUG_NUM_DUMMY_MONITORS=2 \
    MUTTER_DEBUG_DUMMY_MODE_SPECS=1024x768:800x600@30:1280x720@59.94 \
    compositor nested --nested
  say "killing mutter mid-fade under $build"
  QJV_GNOME_TEST_BUS=$DBUS_SESSION_BUS_ADDRESS QJV_GNOME_TEST_KIND=nested QJV_GNOME_TEST_PID=$mutter_pid \
    ctest --test-dir "$build" -L '^gnome_kill$' --output-on-failure --no-tests=error --timeout 300 || status=1
done
exit "$status"
