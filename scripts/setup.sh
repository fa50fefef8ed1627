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
                    Xorg; fails when a build runs no test

Options:
  --abi i386|x86_64 the ABI of --tour and --build (default i386)
  --no-install      do not install Debian packages
  --jobs N          parallel build and test jobs (default: the number of CPUs)
  -h, --help        print this text
USAGE
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
job=""
abi=i386
install=1
jobs=$(nproc 2>/dev/null || echo 2)

# Every mistake on the command line stops here, with status 2, before
# anything is installed or built.
bad_usage() { echo "setup.sh: $*" >&2; echo "run scripts/setup.sh --help for the options" >&2; exit 2; }
set_job() {
  [ -z "$job" ] || [ "$job" = "$1" ] || bad_usage "choose one of --tour, --test and --build"
  job=$1
}
while [ $# -gt 0 ]; do
  case "$1" in
    --tour) set_job tour ;;
    --test) set_job test ;;
    --build) set_job build ;;
    --abi)
      [ $# -ge 2 ] || bad_usage "--abi needs i386 or x86_64"
      abi=$2; shift ;;
    --abi=*) abi=${1#--abi=} ;;
    --no-install) install=0 ;;
    --jobs)
      [ $# -ge 2 ] || bad_usage "--jobs needs a number"
      jobs=$2; shift ;;
    --jobs=*) jobs=${1#--jobs=} ;;
    -h|--help) usage; exit 0 ;;
    *) bad_usage "unknown option $1" ;;
  esac
  shift
done
[ -n "$job" ] || bad_usage "say --tour, --test or --build"
case "$abi" in
  i386|x86_64) ;;
  *) bad_usage "unknown ABI $abi (i386 or x86_64)" ;;
esac
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || bad_usage "--jobs needs a positive number, not $jobs"

say() { printf '== %s\n' "$*"; }

# Debian packages the project needs, for both ABIs.
packages=(
  cmake make g++ g++-multilib pkg-config python3
  googletest libgtest-dev
  libffi-dev libffi-dev:i386
  nlohmann-json3-dev libcli11-dev
  libx11-dev libxrandr-dev libxfixes-dev libx11-xcb-dev libxcb-present-dev
  libx11-dev:i386 libxrandr-dev:i386 libxfixes-dev:i386 libx11-xcb-dev:i386 libxcb-present-dev:i386
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils
  libsystemd-dev libsystemd-dev:i386
  mutter dbus
  clang libclang-rt-dev llvm
  librsvg2-bin
)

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
  say "building $name"
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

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
  say "fuzzing"
  bash "$here/scripts/fuzz.sh" --jobs "$jobs"
}

# A build that runs no test fails: a cache left by --tour (tests off) must
# never pass for a tested build.
run_tests() {
  local name=$1
  say "testing $name"
  ctest --test-dir "$here/build/$name" --output-on-failure --no-tests=error -j "$jobs" --timeout 300
}

[ "$install" -eq 0 ] || install_packages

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
  test)
    # Tests (and, for both ABIs, the X11 and GNOME backends and their
    # suites) are switched on explicitly: a build folder configured by
    # --tour keeps them off in its cache otherwise.
    configure_and_build i386 "-DCMAKE_TOOLCHAIN_FILE=$here/cmake/i386.cmake" -DQJV_TESTS=ON -DQJV_BENCH=ON -DQJV_X11=ON -DQJV_GNOME=ON
    configure_and_build x86_64 -DQJV_TESTS=ON -DQJV_BENCH=ON -DQJV_X11=ON -DQJV_GNOME=ON
    configure_and_build asan -DQJV_SANITIZE=address,undefined -DQJV_TESTS=ON -DQJV_BENCH=OFF -DQJV_X11=ON -DQJV_GNOME=ON
    configure_and_build tsan -DQJV_SANITIZE=thread -DQJV_TESTS=ON -DQJV_BENCH=OFF -DQJV_X11=ON -DQJV_GNOME=ON
    run_tests i386
    run_tests x86_64
    run_tests asan
    run_tests tsan
    fuzz_stage
    say "testing against a real X server"
    bash "$here/tests/x11/run-xorg.sh" "$here/build/x86_64" "$here/build/i386" "$here/build/asan" "$here/build/tsan"
    say "testing against real mutter compositors (headless, and nested on Xorg)"
    bash "$here/tests/gnome/run-mutter.sh" "$here/build/x86_64" "$here/build/i386"
    say "all tests passed"
    ;;
esac
