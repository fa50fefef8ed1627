#!/usr/bin/env python3
"""One failed allocation at every operator new call of a `qjv run`.

  new_sweep.py --qjv QJV --preload LIBFAILNEW PROGRAM.bas [--jobs N]

A clean run first counts the calls (QJV_FAIL_NEW_COUNT) and gives the
expected output; then the program runs once for every N from 1 to that count
with the Nth call failing (QJV_FAIL_NEW_AT=N, the library given by --preload
loaded with LD_PRELOAD), and on past the count while the runs still reach
their Nth call (exit handlers allocate after the count is said). Every run must end with a clear status: 0 with the
clean run's output, or 1 (2 while the program is read) with a line on stderr
that says memory ran out.
Never a signal (an abort, terminate), a hang, or a program refused by the
checks (a member or class reported missing).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HANG_SECONDS = 60
MEMORY = re.compile(r"out of memory|OutOfMemoryException", re.IGNORECASE)
REACHED = "qjv-fail-new: this call fails"
NEVER = ("terminate called", "has no member", "unknown type", "ERROR: AddressSanitizer", "runtime error:")


def run(options, runtime, at):
    environment = dict(os.environ, QJV_DISPLAYS="sim", XDG_RUNTIME_DIR=runtime, LD_PRELOAD=options.preload)
    environment.pop("QJV_SIM_CONFIG", None)
    if at:
        environment["QJV_FAIL_NEW_AT"] = str(at)
    else:
        environment["QJV_FAIL_NEW_COUNT"] = "1"
    try:
        return subprocess.run([options.qjv, "run", options.program], env=environment, capture_output=True,
                              text=True, errors="replace", timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qjv", required=True)
    parser.add_argument("--preload", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("program")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="qjv-new-sweep-") as runtime:
        clean = run(options, runtime, 0)
        counted = re.search(r"qjv-fail-new: (\d+) calls", clean.stderr) if clean else None
        if clean is None or clean.returncode != 0 or not counted:
            print("the clean run failed:", clean and clean.returncode, clean and clean.stderr, file=sys.stderr)
            return 1
        calls = int(counted.group(1))
        expected = clean.stdout

        def check(at):
            """Whether the run reached its failing call, and what is wrong with it (None: nothing)."""
            result = run(options, runtime, at)
            if result is None:
                return True, f"call {at}: still running after {HANG_SECONDS} s"
            said = result.stderr
            reached = REACHED in said
            for text in NEVER:
                if text in said:
                    return reached, f"call {at}: stderr says {text!r} (status {result.returncode})\n{said}"
            if result.returncode < 0:
                return reached, f"call {at}: ended by signal {-result.returncode}\n{said}"
            if result.returncode == 0:
                if result.stdout != expected:
                    return reached, f"call {at}: status 0 with other output\n{result.stdout}"
                return reached, None
            if result.returncode not in (1, 2) or not MEMORY.search(said):
                return reached, f"call {at}: status {result.returncode} without a line saying memory ran out\n{said}"
            return reached, None

        # The count is said at exit, before the last exit handlers (the
        # restore at the end of the process) have run: the calls after it
        # are swept in batches until a batch no longer reaches its calls.
        with ThreadPoolExecutor(max_workers=options.jobs) as pool:
            results = list(pool.map(check, range(1, calls + 1)))
            while True:
                batch = list(pool.map(check, range(calls + 1, calls + 1 + 2 * options.jobs)))
                hits = [index for index, (reached, _) in enumerate(batch) if reached]
                results += batch[: hits[-1] + 1] if hits else []
                if len(hits) < len(batch):
                    calls += hits[-1] + 1 if hits else 0
                    break
                calls += len(batch)
        outcomes = [outcome for _, outcome in results]
    failures = [outcome for outcome in outcomes if outcome]
    for failure in failures[:20]:
        print(failure, file=sys.stderr)
    print(f"{calls} single allocation failures: {calls - len(failures)} clean, {len(failures)} not")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
