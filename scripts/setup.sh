#!/usr/bin/env bash
# Sets up a fresh Debian machine for this project, builds it and runs a job.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/setup.sh JOB [OPTIONS]

Jobs (exactly one):
  --tour            install, build one ABI (i386 unless --abi), run examples/tour.bas
                    on the simulated screens
  --build           install and build one ABI (i386 unless --abi), tests included
  --test            install, build i386, x86_64, ASan+UBSan and TSan with the tests,
                    run every test, then the X11 suite of all four against a dummy
                    Xorg and the Wayland suite against sway headless; fails when a
                    build runs no test
  --compare         install (with the peers the benchmarks compare against), build
                    i386 and x86_64, and print qjv beside xrandr, lua5.4, brandy and
                    yabasic against a dummy Xorg (bench/compare.py)

Options:
  --abi i386|x86_64 the ABI of --tour and --build (default i386)
  --no-install      do not install Debian packages
  --jobs N          parallel build and test jobs (default: the number of CPUs)
  --verbose         print the whole output of every stage (it always goes to the log)
  -h, --help        print this text

Each stage (installing, each build, each test run, fuzzing, the X11 suite)
prints one line with the time it took; its whole output goes to the log
build/setup.log, whose name is printed first. A stage that fails prints the
end of its output and stops the job.
USAGE
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
job=""
abi=i386
install=1
verbose=0
jobs=$(nproc 2>/dev/null || echo 2)

# Every mistake on the command line stops here, with status 2, before
# anything is installed or built.
bad_usage() { echo "setup.sh: $*" >&2; echo "run scripts/setup.sh --help for the options" >&2; exit 2; }
set_job() {
  [ -z "$job" ] || [ "$job" = "$1" ] || bad_usage "choose one of --tour, --test, --build and --compare"
  job=$1
}
while [ $# -gt 0 ]; do
  case "$1" in
    --tour) set_job tour ;;
    --test) set_job test ;;
    --build) set_job build ;;
    --compare) set_job compare ;;
    --abi)
      [ $# -ge 2 ] || bad_usage "--abi needs i386 or x86_64"
      abi=$2; shift ;;
    --abi=*) abi=${1#--abi=} ;;
    --no-install) install=0 ;;
    --verbose) verbose=1 ;;
    --jobs)
      [ $# -ge 2 ] || bad_usage "--jobs needs a number"
      jobs=$2; shift ;;
    --jobs=*) jobs=${1#--jobs=} ;;
    -h|--help) usage; exit 0 ;;
    *) bad_usage "unknown option $1" ;;
  esac
  shift
done
[ -n "$job" ] || bad_usage "say --tour, --test, --build or --compare"
case "$abi" in
  i386|x86_64) ;;
  *) bad_usage "unknown ABI $abi (i386 or x86_64)" ;;
esac
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || bad_usage "--jobs needs a positive number, not $jobs"

say() { printf '== %s\n' "$*"; }

# The whole output of every stage.
log="$here/build/setup.log"
mkdir -p "$here/build"
: > "$log"
echo "setup.sh: the whole output goes to $log"

# Seconds since the epoch, with a fraction.
now() { date +%s.%N; }

# stage TITLE COMMAND...: runs the command with its output in the log (and on
# the terminal too with --verbose), then prints one line: the title, ok or
# FAILED, and the time it took. A test run's closing ctest line is printed as
# well. A failure prints the end of the stage's output and ends the job with
# the command's status.
stage() {
  local title=$1; shift
  local start status=0 first
  start=$(now)
  first=$(($(wc -l < "$log") + 1))
  printf '== %s\n' "$title" >> "$log"
  if [ "$verbose" -eq 1 ]; then
    { "$@" 2>&1 | tee -a "$log"; } || status=$?
  else
    "$@" >> "$log" 2>&1 || status=$?
  fi
  local took
  took=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
  if [ "$status" -eq 0 ]; then
    printf '%-44s ok  %7s s\n' "$title" "$took"
    tail -n +"$first" "$log" | grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' | tail -1 || true
    return 0
  fi
  printf '%-44s FAILED after %s s (status %d)\n' "$title" "$took" "$status"
  if [ "$verbose" -eq 0 ]; then
    echo "---- the end of its output (all of it in $log) ----"
    tail -n +"$first" "$log" | tail -n 60
  fi
  exit "$status"
}

# Debian packages the project needs, for both ABIs.
packages=(
  cmake make g++ g++-multilib pkg-config python3
  googletest libgtest-dev
  libffi-dev libffi-dev:i386
  nlohmann-json3-dev libcli11-dev
  libx11-dev libxrandr-dev libxfixes-dev libx11-xcb-dev libxcb-present-dev libxcb-randr0-dev libxcb-xfixes0-dev
  libx11-dev:i386 libxrandr-dev:i386 libxfixes-dev:i386 libx11-xcb-dev:i386 libxcb-present-dev:i386
  libxcb-randr0-dev:i386 libxcb-xfixes0-dev:i386
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils
  libsystemd-dev libsystemd-dev:i386
  mutter dbus
  libwayland-dev libwayland-dev:i386 wayland-protocols sway
  clang libclang-rt-dev llvm
  librsvg2-bin
)

# The programs bench/compare.py runs beside qjv (xrandr comes with
# x11-xserver-utils above). Only the --compare job installs them: no test
# needs them.
bench_packages=(lua5.4 brandy yabasic)
[ "$job" != compare ] || packages+=("${bench_packages[@]}")

install_packages() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "enabling the i386 architecture"
    $sudo dpkg --add-architecture i386
    $sudo apt-get update -q
  fi
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    $sudo apt-get update -q || true
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
  fi
}

# configure_and_build NAME [cmake options...]
configure_and_build() {
  local name=$1; shift
  local dir="$here/build/$name"
  stage "building $name" build_one "$dir" "$@"
}
build_one() {
  local dir=$1; shift
  # (set -e does not reach into a stage's command: each step says its own.)
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" && cmake --build "$dir" -j "$jobs"
}

# The tested builds keep line tables only (-g1): sanitizer reports and
# backtraces still name every file and line, and the builds take a fifth less
# time. The sanitized builds are optimised at -O1, as the sanitizers advise:
# their code is checked as thoroughly and builds in half the time of -O2.
plain_flags=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
sanitized_flags=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
# The ASan+UBSan build is compiled by Clang: instrumented, it takes about
# half GCC's processor time for the same build (10 against 18 CPU-minutes),
# and the two plain builds keep GCC's warnings. The TSan build stays with
# GCC, whose shared TSan runtime lets the allocation-failure tests replace
# operator new (Clang links its TSan runtime's own into each program).
asan_compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

# The i386 and sanitized builds compile in unity batches (QJV_UNITY_BUILD:
# about a third less processor time); the plain x86_64 build compiles the
# product file by file, so a file that needs an include it lacks still fails
# in what users build, and only its tests and benchmarks in batches
# (QJV_UNITY_TESTS: 292 against 373 s on two cores).

# The ABI was checked with the options above.
abi_options() {
  case "$1" in
    i386) echo "-DCMAKE_TOOLCHAIN_FILE=$here/cmake/i386.cmake" ;;
    x86_64) echo "" ;;
  esac
}

# The fuzz targets under libFuzzer with ASan+UBSan (clang, build/fuzz), each
# for a fixed time, as many at once as there are cores; a find fails the
# job with its input kept (scripts/fuzz.sh, docs/fuzzing.md).
fuzz_stage() {
  stage "fuzzing" bash "$here/scripts/fuzz.sh" --jobs "$jobs"
}

# A build that runs no test fails: a cache left by --tour (tests off) must
# never pass for a tested build. The tests of a real X server (labels x11 and
# x11_nopresent), compositor (gnome, gnome_kill) or sway (wayland_sway) run
# only where one is given (the X11, GNOME and sway suites below), so they are
# left out here rather than listed as skipped.
#
# They run with a runtime folder of their own (XDG_RUNTIME_DIR, made afresh
# in the build folder), so that no test writes into the journal folder of
# whoever runs them; a journal left in it is a test that would have (one
# without a private folder of its own), and stays there to be looked at.
run_tests() {
  local name=$1; shift
  local runtime="$here/build/$name/test-runtime"
  rm -rf "$runtime" && mkdir -m 700 -p "$runtime"
  stage "testing $name" env XDG_RUNTIME_DIR="$runtime" \
    ctest --test-dir "$here/build/$name" --output-on-failure --no-tests=error -j "$jobs" \
    --timeout 300 -LE '^(x11|gnome|wayland_sway$)' "$@"
  stage "no journal left by the tests of $name" no_journals_in "$runtime"
}
no_journals_in() {
  local found
  found=$(find "$1" -name '*.journal')
  [ -z "$found" ] || { printf 'journals left in the tests'"'"' runtime folder:\n%s\n' "$found"; return 1; }
}


# lane_part LOG COMMAND...: runs COMMAND with its output in LOG, after a line
# giving the time it took.
lane_part() {
  local log=$1; shift
  local start status=0
  start=$(now)
  "$@" >>"$log" 2>&1 || status=$?
  awk -v a="$start" -v b="$(now)" -v c="$*" 'BEGIN { printf "== took %.1f s: %s\n", b - a, c }' >>"$log"
  return "$status"
}

# The suites against real servers, in two lanes side by side: the X11 suite
# of the i386 and TSan builds (the longest part), and beside it that of the
# x86_64 and ASan builds followed by the mutter and sway suites of all four.
# Each X server, compositor and bus is the lane's own; most of their time is
# spent waiting for servers, not on the processor. Each lane's output goes
# to the log as one block when both are done.
server_lanes() {
  local out="$here/build/server-lanes" status=0
  local all=("$here/build/x86_64" "$here/build/i386" "$here/build/asan" "$here/build/tsan")
  rm -rf "$out"
  mkdir -p "$out"
  (
    lane_part "$out/first.log" env QJV_XORG_FIRST_DISPLAY=20 \
      bash "$here/tests/x11/run-xorg.sh" "$here/build/x86_64" "$here/build/asan" || exit 1
    lane_part "$out/first.log" env QJV_XORG_FIRST_DISPLAY=100 bash "$here/tests/gnome/run-mutter.sh" "${all[@]}" ||
      exit 1
    lane_part "$out/first.log" bash "$here/tests/wayland/run-sway.sh" "${all[@]}"
  ) &
  local first=$!
  lane_part "$out/second.log" env QJV_XORG_FIRST_DISPLAY=60 \
    bash "$here/tests/x11/run-xorg.sh" "$here/build/i386" "$here/build/tsan" &
  local second=$!
  local failed=()
  wait "$first" || failed+=("$out/first.log")
  wait "$second" || failed+=("$out/second.log")
  # A failing lane comes last, where the stage's summary shows the end.
  for lane in "$out/first.log" "$out/second.log"; do
    [[ " ${failed[*]} " == *" $lane "* ]] || cat "$lane"
  done
  [ ${#failed[@]} -eq 0 ] || { cat "${failed[@]}"; status=1; }
  return "$status"
}

[ "$install" -eq 0 ] || stage "installing Debian packages" install_packages

case "$job" in
  build)
    # shellcheck disable=SC2046
    configure_and_build "$abi" $(abi_options "$abi") -DQJV_TESTS=ON
    ;;
  tour)
    # shellcheck disable=SC2046
    configure_and_build "$abi" $(abi_options "$abi") -DQJV_TESTS=OFF -DQJV_BENCH=OFF
    say "running examples/tour.bas on the simulated screens"
    "$here/build/$abi/bin/qjv" run "$here/examples/tour.bas"
    ;;
  compare)
    configure_and_build i386 "-DCMAKE_TOOLCHAIN_FILE=$here/cmake/i386.cmake" -DQJV_BENCH=ON -DQJV_X11=ON
    configure_and_build x86_64 -DQJV_BENCH=ON -DQJV_X11=ON
    say "qjv beside its peers"
    bash "$here/tests/x11/run-xorg.sh" --compare "$here/build/x86_64" "$here/build/i386"
    ;;
  test)
    # Tests (and, for both ABIs, the X11, GNOME and Wayland backends and
    # their suites) are switched on explicitly: a build folder configured by
    # --tour keeps them off in its cache otherwise.
    configure_and_build i386 "${plain_flags[@]}" -DQJV_UNITY_BUILD=ON "-DCMAKE_TOOLCHAIN_FILE=$here/cmake/i386.cmake" -DQJV_TESTS=ON -DQJV_BENCH=ON -DQJV_X11=ON -DQJV_GNOME=ON -DQJV_WAYLAND=ON
    configure_and_build x86_64 "${plain_flags[@]}" -DQJV_UNITY_TESTS=ON -DQJV_TESTS=ON -DQJV_BENCH=ON -DQJV_X11=ON -DQJV_GNOME=ON -DQJV_WAYLAND=ON
    configure_and_build asan "${sanitized_flags[@]}" "${asan_compiler[@]}" -DQJV_UNITY_BUILD=ON -DQJV_SANITIZE=address,undefined -DQJV_TESTS=ON -DQJV_BENCH=OFF -DQJV_X11=ON -DQJV_GNOME=ON -DQJV_WAYLAND=ON
    configure_and_build tsan "${sanitized_flags[@]}" -DQJV_UNITY_BUILD=ON -DQJV_SANITIZE=thread -DQJV_TESTS=ON -DQJV_BENCH=OFF -DQJV_X11=ON -DQJV_GNOME=ON -DQJV_WAYLAND=ON
    run_tests i386
    run_tests x86_64
    run_tests asan
    # Under TSan, the tests whose programs run one thread only are left out:
    # the fault sweeps without signals and the text of the command line's
    # reports (a quarter of the TSan run's time, each run in the other three
    # builds). The signal sweeps, where a restore runs beside a fade, stay.
    run_tests tsan -E '^(sweep\.(tour|fade|switch|switch_fade_gamma)|tools\.(screens|qjv_cli|docs|classes_doc))$'
    fuzz_stage
    stage "testing against X11, mutter and sway" server_lanes
    say "all tests passed"
    ;;
esac
