#!/usr/bin/env bash
# Runs the Wayland suite against a real wlroots compositor: sway, headless.
#
#   tests/wayland/run-sway.sh BUILD_DIR...
#
# Starts sway with the headless backend and the pixman renderer
# (WLR_BACKENDS=headless WLR_RENDERER=pixman) on a runtime folder of its own,
# with HEADLESS-1 at 1024x768, adds a second output with
# `swaymsg create_output` (HEADLESS-2, 1280x720 at 59.94 Hz, right of the
# first), and runs the tests labelled wayland_sway in each BUILD_DIR with
# QJV_WAYLAND_TEST_DISPLAY naming sway's socket (a full path) and SWAYSOCK
# its IPC socket. sway refuses to run as root: as root, it runs as the user
# nobody (setpriv), and the runtime folder belongs to that user. sway is
# stopped on the way out.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
builds=()
for arg in "$@"; do
  [ -d "$arg" ] || { echo "run-sway.sh: no build folder $arg" >&2; exit 2; }
  builds+=("$(cd "$arg" && pwd)")
done
[ ${#builds[@]} -gt 0 ] || { echo "usage: run-sway.sh BUILD_DIR..." >&2; exit 2; }

. "$here/../common/servers.sh"

command -v sway >/dev/null || fail "sway is not installed (package sway)"
command -v swaymsg >/dev/null || fail "swaymsg is not installed (package sway)"

work=$(mktemp -d "${TMPDIR:-/tmp}/qjv-sway.XXXXXX")
chmod 755 "$work"
sway_pid=""
stop() {
  end "$sway_pid"
  rm -rf "$work"
}
trap stop EXIT

# sway's own runtime folder (its sockets), private to the user it runs as.
mkdir -m 700 "$work/sway-runtime"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || fail "setpriv is not installed (package util-linux)"
  chown nobody:nogroup "$work/sway-runtime"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
cat >"$work/sway.conf" <<'CONF'
output HEADLESS-1 mode 1024x768@60Hz position 0 0
CONF
chmod 644 "$work/sway.conf"

say "starting sway (headless, pixman)"
env -i PATH="$PATH" XDG_RUNTIME_DIR="$work/sway-runtime" WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 "${as_user[@]}" sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
socket="" ipc=""
for _ in $(seq 100); do
  kill -0 "$sway_pid" 2>/dev/null || break
  for s in "$work"/sway-runtime/wayland-*; do [ -S "$s" ] && socket=$s; done
  for s in "$work"/sway-runtime/sway-ipc.*.sock; do [ -S "$s" ] && ipc=$s; done
  if [ -n "$socket" ] && [ -n "$ipc" ] && SWAYSOCK=$ipc swaymsg -t get_version >/dev/null 2>&1; then break; fi
  socket="" ipc=""
  sleep 0.05
done
[ -n "$socket" ] || { tail -n 20 "$work/sway.log" >&2; fail "sway did not start"; }
export SWAYSOCK=$ipc
export QJV_WAYLAND_TEST_DISPLAY=$socket
# Journals of the programs under test go to a folder of this run's own.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

say "adding HEADLESS-2 with swaymsg create_output"
swaymsg -q create_output
swaymsg -q output HEADLESS-2 mode 1280x720@59.94Hz position 1024 0
swaymsg -t get_outputs -r | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    m = o["current_mode"]
    print("  %s %dx%d@%.3f Hz +%d+%d" % (o["name"], m["width"], m["height"], m["refresh"] / 1000, o["rect"]["x"], o["rect"]["y"]))'

status=0
for build in "${builds[@]}"; do
  say "running the sway suite of $build on $socket"
  ctest --test-dir "$build" -L '^wayland_sway$' --output-on-failure --no-tests=error --timeout 300 || status=1
done
exit "$status"
