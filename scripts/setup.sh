#!/usr/bin/env bash
# Sets up a fresh Debian machine for this project, builds it and runs a job.
#
#   scripts/setup.sh --tour    install, build (i386), run examples/tour.bas on the simulated screens
#   scripts/setup.sh --test    install, build i386, x86_64, ASan+UBSan and TSan, run every test
#
# Other options: --abi i386|x86_64 (with --tour), --no-install, --jobs N.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
job=""
abi=i386
install=1
jobs=$(nproc 2>/dev/null || echo 2)

while [ $# -gt 0 ]; do
  case "$1" in
    --tour) job=tour ;;
    --test) job=test ;;
    --build) job=build ;;
    --abi) abi=$2; shift ;;
    --no-install) install=0 ;;
    --jobs) jobs=$2; shift ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$job" ] || { echo "setup.sh: say --tour, --test or --build" >&2; exit 2; }

say() { printf '== %s\n' "$*"; }

# Debian packages the project needs, for both ABIs.
packages=(
  cmake make g++ g++-multilib pkg-config python3
  googletest libgtest-dev libbenchmark-dev
  libffi-dev libffi-dev:i386
  nlohmann-json3-dev libcli11-dev
  libx11-dev libxrandr-dev libxfixes-dev
  libx11-dev:i386 libxrandr-dev:i386 libxfixes-dev:i386
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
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

abi_options() {
  case "$1" in
    i386) echo "-DCMAKE_TOOLCHAIN_FILE=$here/cmake/i386.cmake" ;;
    x86_64) echo "" ;;
    *) echo "setup.sh: unknown ABI $1" >&2; exit 2 ;;
  esac
}

run_tests() {
  local name=$1
  say "testing $name"
  (cd "$here/build/$name" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

[ "$install" -eq 0 ] || install_packages

case "$job" in
  build)
    # shellcheck disable=SC2046
    configure_and_build "$abi" $(abi_options "$abi")
    ;;
  tour)
    # shellcheck disable=SC2046
    configure_and_build "$abi" $(abi_options "$abi") -DQJV_TESTS=OFF -DQJV_BENCH=OFF
    say "running examples/tour.bas on the simulated screens"
    "$here/build/$abi/bin/qjv" run "$here/examples/tour.bas"
    ;;
  test)
    configure_and_build i386 "-DCMAKE_TOOLCHAIN_FILE=$here/cmake/i386.cmake"
    configure_and_build x86_64
    configure_and_build asan -DQJV_SANITIZE=address,undefined -DQJV_BENCH=OFF
    configure_and_build tsan -DQJV_SANITIZE=thread -DQJV_BENCH=OFF -DQJV_X11=OFF
    run_tests i386
    run_tests x86_64
    run_tests asan
    run_tests tsan
    if [ -x "$here/tests/x11/run-xorg.sh" ]; then
      say "testing against a real X server"
      bash "$here/tests/x11/run-xorg.sh" "$here/build/x86_64" "$here/build/i386"
    fi
    say "all tests passed"
    ;;
esac
