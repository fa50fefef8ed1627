#!/usr/bin/env bash
# Runs the X11 suite against a real X server.
#
#   tests/x11/run-xorg.sh BUILD_DIR... [--bench]
#   tests/x11/run-xorg.sh --compare BUILD_DIR... [-- COMPARE_OPTIONS...]
#
# Starts Xorg with the dummy video driver on a free display number with the
# configuration tests/x11/xorg-dummy.conf, turns on a second output with
# modes added through RandR, runs the tests labelled x11 in each BUILD_DIR
# with QJV_X11_TEST_DISPLAY naming that server (and, with --bench, the X11
# benchmark of each build that has one). Then it serves the same server on a
# second display number with the Present extension taken away (Xorg cannot
# turn Present off; hide_extension.py hides it from every client of that
# display) and runs the tests labelled x11_nopresent there, with
# QJV_X11_NOPRESENT_DISPLAY naming it. Both are stopped on the way out.
#
# --compare runs no test: it sets the server up the same way and runs
# bench/compare.py (qjv beside xrandr, lua5.4, brandy and yabasic, one table
# for all the builds given) against it, with the options after "--".
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
builds=()
bench=0
compare=0
compare_options=()
while [ $# -gt 0 ]; do
  arg=$1; shift
  case "$arg" in
    --bench) bench=1 ;;
    --compare) compare=1 ;;
    --) compare_options=("$@"); break ;;
    *) [ -d "$arg" ] || { echo "run-xorg.sh: no build folder $arg" >&2; exit 2; }
       builds+=("$(cd "$arg" && pwd)") ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || { echo "usage: run-xorg.sh [--compare] BUILD_DIR... [--bench] [-- COMPARE_OPTIONS...]" >&2; exit 2; }

. "$here/../common/servers.sh"

command -v Xorg >/dev/null || fail "Xorg is not installed (packages xserver-xorg-core xserver-xorg-video-dummy)"
command -v xrandr >/dev/null || fail "xrandr is not installed (package x11-xserver-utils)"
[ "$(id -u)" -eq 0 ] || say "not root: Xorg may refuse the configuration file or the console"

work=$(mktemp -d "${TMPDIR:-/tmp}/qjv-xorg.XXXXXX")
xorg_pid=""
hide_pid=""
hide_number=""

stop() {
  end "$hide_pid"
  # The socket and lock file of the display without Present, when its server
  # could not remove them itself (the lock names its process).
  if [ -n "$hide_number" ] && [ -n "$hide_pid" ] &&
     [ "$(tr -d ' ' 2>/dev/null < "/tmp/.X$hide_number-lock")" = "$hide_pid" ]; then
    rm -f "/tmp/.X11-unix/X$hide_number" "/tmp/.X$hide_number-lock"
  fi
  end "$xorg_pid"
  rm -rf "$work"
}
trap stop EXIT

# The first display number tried; runs side by side start apart.
start_xorg "$here/xorg-dummy.conf" "${QJV_XORG_FIRST_DISPLAY:-20}" "$work"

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
# The layout as xrandr arguments: the tests put it back after each test.
export QJV_X11_LAYOUT="--output DUMMY0 --mode 1024x768 --rate 60 --pos 0x0 --primary --output DUMMY1 --mode 1280x720_59.94 --pos 1024x0"
xrandr --query | grep -E '^(Screen|DUMMY[01] )'

if [ "$compare" -eq 1 ]; then
  say "qjv beside its peers on $DISPLAY"
  status=0
  QJV_X11_TEST_DISPLAY=$DISPLAY python3 "$here/../../bench/compare.py" "${compare_options[@]}" "${builds[@]}" || status=1
  exit "$status"
fi

# QJV_X11_TESTS, when set, narrows both runs to the tests it matches (a
# ctest -R expression), for a run of a few tests while working on them.
only=(--no-tests=error)
[ -n "${QJV_X11_TESTS:-}" ] && only=(-R "$QJV_X11_TESTS" --no-tests=ignore)

status=0
for build in "${builds[@]}"; do
  say "running the X11 suite of $build on $DISPLAY"
  # Two at a time: every test that uses the server holds the x11-server lock,
  # so only those that do not (a server that never answers, no server, the
  # arithmetic) run beside one that does.
  QJV_X11_TEST_DISPLAY=$DISPLAY ctest --test-dir "$build" -L '^x11$' --output-on-failure "${only[@]}" --timeout 300 \
    -j 2 || status=1
  if [ "$bench" -eq 1 ]; then
    if [ -x "$build/bin/bench_x11" ]; then
      say "benchmark of $build against $DISPLAY"
      QJV_X11_TEST_DISPLAY=$DISPLAY QJV_X11_SERVER_PID=$xorg_pid "$build/bin/bench_x11" || status=1
    else
      say "no bench_x11 in $build"
    fi
  fi
done

# The same server without Present, on a display number of its own.
command -v python3 >/dev/null || fail "python3 is not installed"
say "serving :$number without the Present extension"
python3 "$here/hide_extension.py" --server "$number" --from $((number + 1)) --hide Present \
  --ready "$work/hidden" >"$work/hide.out" 2>&1 &
hide_pid=$!
for _ in $(seq 100); do
  [ -s "$work/hidden" ] && break
  kill -0 "$hide_pid" 2>/dev/null || break
  sleep 0.05
done
[ -s "$work/hidden" ] || { cat "$work/hide.out" >&2; fail "hide_extension.py did not start"; }
hidden=$(cat "$work/hidden")
hide_number=${hidden#:}
if command -v xdpyinfo >/dev/null; then
  # Present on the server, and not on the display in front of it.
  DISPLAY=$hidden xdpyinfo -queryExtensions >"$work/hidden.ext" || fail "xdpyinfo cannot open $hidden"
  xdpyinfo -queryExtensions >"$work/server.ext" || fail "xdpyinfo cannot open :$number"
  grep -q '^ *Present ' "$work/server.ext" || fail ":$number has no Present extension to take away"
  ! grep -q '^ *Present ' "$work/hidden.ext" || fail "$hidden still has the Present extension"
  grep -q '^ *RANDR ' "$work/hidden.ext" || fail "$hidden has no RANDR extension"
  say "$hidden: $(grep -c 'opcode:' "$work/hidden.ext") extensions, none of them Present"
else
  say "no xdpyinfo (package x11-utils): only the tests check that $hidden has no Present"
fi
# (The tests check the absence themselves as well, by every query a client has.)
for build in "${builds[@]}"; do
  say "running the tests without Present of $build on $hidden"
  QJV_X11_NOPRESENT_DISPLAY=$hidden ctest --test-dir "$build" -L '^x11_nopresent$' --output-on-failure \
    "${only[@]}" --timeout 300 || status=1
done
exit "$status"
