#!/usr/bin/env bash
# Runs the fuzz targets under libFuzzer with ASan+UBSan, each for a fixed time.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [--build DIR] [TARGET...]
#   scripts/fuzz.sh --merge [--build DIR] [TARGET...]
#
# Builds DIR (default build/fuzz) with clang first. Each target starts from
# its seeds in the source tree (fuzz/seeds.txt, copied into DIR/seeds/NAME),
# the saved corpus fuzz/corpus/NAME and what earlier runs found in
# DIR/corpus/NAME, with the keywords of fuzz/dict/NAME.dict. Up to --jobs
# targets run at once (default: the cores present), --seconds each (default
# 30, or $QJV_FUZZ_SECONDS). A crash, a leak, a hang or an input that uses
# too much memory fails the run; the input is kept in DIR/crashes/NAME/ and
# named on stderr. docs/fuzzing.md says how to turn it into a reproducer.
# --merge fuzzes nothing: it adds to fuzz/corpus/NAME the inputs of
# DIR/corpus/NAME that reach code the seeds and the saved corpus do not.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${QJV_FUZZ_SECONDS:-30}
jobs=$(nproc 2>/dev/null || echo 1)
build="$here/build/fuzz"
targets=()
merging=0

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --build) build=$2; shift ;;
    --merge) merging=1 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$here"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
[ "$jobs" -ge 1 ] || jobs=1

say() { printf '== %s\n' "$*"; }

say "building the fuzz targets in $build"
# At -O1 with line tables only and in unity batches, as the sanitized test
# builds: reports still name every file and line, and the build takes half
# the processor time.
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DQJV_UNITY_BUILD=ON -DQJV_FUZZ=ON -DQJV_SANITIZE=address,undefined -DQJV_TESTS=OFF -DQJV_BENCH=OFF \
  -DQJV_X11=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# seed NAME: a fresh copy in $build/seeds/NAME of the source files that
# fuzz/seeds.txt gives for NAME (libFuzzer takes folders of seeds, not
# files), each named after its path so that two of one name both stay.
seed() {
  local name=$1 dir="$build/seeds/$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  local words pattern file found
  # Read into an array: the patterns are matched in the source tree below,
  # never against the caller's folder.
  while read -r -a words; do
    [ "${words[0]:-}" = "$name" ] || continue
    for pattern in "${words[@]:1}"; do
      found=0
      while IFS= read -r file; do
        cp "$here/$file" "$dir/${file//\//_}" || return 1
        found=1
      done < <(cd "$here" && compgen -G "$pattern" || true)
      if [ "$found" -eq 0 ]; then
        echo "fuzz.sh: fuzz/seeds.txt: $pattern (for $name) matches no file" >&2
        return 1
      fi
    done
  done <"$here/fuzz/seeds.txt"
}

# target NAME ARGS...: the fuzz target NAME on the simulated screens, never
# a real server, whatever the caller's environment says.
target() {
  local name=$1; shift
  QJV_DISPLAYS=sim QJV_SIM_CONFIG='' QJV_SIM_STATE_OUT='' QJV_SIM_TRACE='' "$build/bin/fuzz_$name" "$@"
}

# run NAME: one target for the budget; its log in $build/logs/NAME.log.
run() {
  local name=$1
  local corpus="$build/corpus/$name" crashes="$build/crashes/$name" log="$build/logs/$name.log"
  mkdir -p "$corpus" "$crashes" "$build/logs"
  local dict=()
  [ -f "$here/fuzz/dict/$name.dict" ] && dict=(-dict="$here/fuzz/dict/$name.dict")
  target "$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "${dict[@]}" -artifact_prefix="$crashes/" \
    "$corpus" "$build/seeds/$name" "$here/fuzz/corpus/$name" >"$log" 2>&1
}

# merge NAME: libFuzzer's merge into a folder that holds the seeds and the
# saved corpus to begin with, so that only what adds to both is new there;
# the new files (named by libFuzzer after their contents) go to the saved
# corpus.
merge() {
  local name=$1 into="$build/merge/$name" log="$build/logs/$name.merge.log"
  rm -rf "$into"
  mkdir -p "$into" "$build/corpus/$name"
  find "$build/seeds/$name" "$here/fuzz/corpus/$name" -maxdepth 1 -type f -exec cp -t "$into" {} +
  local before added=0 file
  before=$(ls -A "$into")
  target "$name" -merge=1 "$into" "$build/corpus/$name" >"$log" 2>&1 ||
    { echo "fuzz.sh: merging $name failed (log: $log)" >&2; return 1; }
  for file in "$into"/*; do
    grep -qxF "$(basename "$file")" <<<"$before" && continue
    cp "$file" "$here/fuzz/corpus/$name/"
    added=$((added + 1))
  done
  say "$name: $added inputs added to fuzz/corpus/$name"
}

if [ "$merging" -eq 1 ]; then
  mkdir -p "$build/logs"
  for name in "${targets[@]}"; do
    seed "$name" || exit 2
    merge "$name" || exit 1
  done
  exit 0
fi

status=0
marker="$build/logs/.started"
mkdir -p "$build/logs"
touch "$marker"
pids=()
names=()
for name in "${targets[@]}"; do
  if [ ! -x "$build/bin/fuzz_$name" ]; then
    echo "fuzz.sh: no target $name" >&2
    exit 2
  fi
  # At most $jobs at once: wait for the oldest before starting another.
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
  seed "$name" || exit 2
  say "fuzzing $name for $seconds s"
  run "$name" &
  pids+=($!)
  names+=("$name")
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

# What each target did, from libFuzzer's final statistics.
summary="$build/logs/summary.txt"
: >"$summary"
for name in "${names[@]}"; do
  log="$build/logs/$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -1 || true)
  printf '%-16s %10s runs in %ss  %s\n' "$name" "${runs:-?}" "$seconds" "${cov:-no coverage line}" | tee -a "$summary"
  # Only what this run left: earlier finds were reported by earlier runs.
  while IFS= read -r found; do
    echo "fuzz.sh: $name found a fault; its input is $found (log: $log)" >&2
    # The input itself as well, for a CI log whose build folder is gone.
    echo "fuzz.sh: base64 of the input: $(head -c 65536 "$found" | base64 -w0)" >&2
    status=1
  done < <(find "$build/crashes/$name" -type f -newer "$marker")
done
if [ "$status" -ne 0 ]; then
  for name in "${names[@]}"; do
    grep -q -E '^==[0-9]+==.*ERROR|^SUMMARY|Test unit written' "$build/logs/$name.log" &&
      { echo "---- $name ----" >&2; grep -E -A12 '^==[0-9]+==.*ERROR|deadly signal|timeout|out-of-memory' "$build/logs/$name.log" | head -40 >&2 || true; }
  done
  exit 1
fi
say "fuzzing found nothing"
