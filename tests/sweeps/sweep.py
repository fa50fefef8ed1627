#!/usr/bin/env python3
"""Fault sweeps: one program run by `qjv run` on the simulated screens again
and again, with a fault each time, and every run checked afterwards.

  sweep.py --qjv QJV --default-config DefaultConfig.cpp PROGRAM.bas --alloc
      alloc_fail_after = 0, 1, 2, ... until a run gets to its end.
  sweep.py ... PROGRAM.bas --faults
      each fault the configuration knows, on each screen in turn.
  sweep.py ... PROGRAM.bas --signals INT,TERM,INT+INT
      each signal (or pair, sent back to back) at a range of times into the
      run; a run that ended before its signal counts as a clean run.

Every run must end with a clear status: 0, or 1 with the place of the error
(FILE:LINE: ...) on stderr, never a signal, a sanitizer report or a hang.
The state file must then show each screen's own gamma table, no screen
captured and the cursor shown. With --modes also each screen in its mode of
before the run (or the one a clean run of the program ends in: a mode the
program keeps on purpose).
"""
import argparse
import atexit
import json
import os
import re
import shutil
import signal as signals
import time
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

CODE_FAULTS = ["lookup", "capture", "switch", "gamma_get", "gamma_set"]
FLAG_FAULTS = ["no_modes", "no_current"]
# The state of a run that was stopped at once before it changed a screen.
UNTOUCHED = object()
SANITIZERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer")


def takes_signals(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("SigBlk:"):
                    return int(line.split()[1], 16) & (1 << (signals.SIGINT - 1)) != 0
    except OSError:
        pass
    return False


def default_config(source):
    # The built-in configuration, as the platform's source states it.
    with open(source, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r'R"(\w*)\((.*?)\)\1"', text, re.S)
    return json.loads(m.group(2))


class Runner:
    def __init__(self, qjv, program, timeout):
        self.qjv = qjv
        self.program = os.path.abspath(program)
        self.name = os.path.basename(program)
        self.timeout = timeout
        self.tmp = tempfile.mkdtemp(prefix="qjv-sweep-")
        atexit.register(shutil.rmtree, self.tmp, True)

    def run(self, label, config, text=None, send=()):
        """Runs the program (or `text`) under `config`; returns (result, state)."""
        folder = os.path.join(self.tmp, re.sub(r"[^A-Za-z0-9_.-]", "_", label))
        os.makedirs(folder, exist_ok=True)
        config_file = os.path.join(folder, "config.json")
        with open(config_file, "w", encoding="utf-8") as f:
            json.dump(config, f)
        program = self.program
        if text is not None:
            program = os.path.join(folder, "probe.bas")
            with open(program, "w", encoding="utf-8") as f:
                f.write(text)
        state_file = os.path.join(folder, "state.json")
        trace_file = os.path.join(folder, "trace.jsonl")
        env = dict(os.environ, QJV_DISPLAYS="sim", QJV_SIM_CONFIG=config_file, QJV_SIM_STATE_OUT=state_file)
        env.pop("QJV_SIM_TRACE", None)
        if send:
            # What the run did to the screens, call by call (created when it
            # opens them): a run stopped at once writes no state file.
            env["QJV_SIM_TRACE"] = trace_file
        proc = subprocess.Popen([self.qjv, "run", program], cwd=os.path.dirname(self.program), env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if send:
            at, names = send
            # Times count from when qjv takes signals (before that, in the
            # dynamic loader, nothing can): its signal thread has started
            # once SIGINT shows as blocked.
            started = time.monotonic()
            while proc.poll() is None and time.monotonic() - started < self.timeout and not takes_signals(proc.pid):
                time.sleep(0.002)
            try:
                proc.wait(timeout=at)
            except subprocess.TimeoutExpired:
                for name in names:
                    proc.send_signal(getattr(signals, "SIG" + name))
        try:
            out, err = proc.communicate(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            return ("timeout", out, err), None
        result = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
        state = None
        if os.path.exists(state_file):
            with open(state_file, encoding="utf-8") as f:
                text = f.read()
            try:
                state = json.loads(text)
            except ValueError:
                # Half a file is a fault of its own: say so, as a missing one.
                err = (err or "") + f"\n[sweep: the state file is not JSON: {text[:200]!r}]"
                state = None
        elif send and (not os.path.exists(trace_file) or os.path.getsize(trace_file) == 0):
            # A second signal ends the process there and then, with the
            # screens put back but without the end of the process that writes
            # the state file. Stopped so before it opened the screens (no
            # trace) or changed any (an empty one), the run left them as they
            # were and has nothing to show.
            state = UNTOUCHED
        return (result.returncode, result.stdout, err), state


def problems(runner, label, outcome, state, baseline, kept, modes, allowed=(0, 1), first=None):
    status, out, err = outcome
    found = []
    if status == "timeout":
        return [f"{label}: no end after {runner.timeout} s"]
    if state is UNTOUCHED:
        # Only two runs end without their state file: one stopped at once
        # (the first signal's status), and one whose first signal came
        # before the program began, which takes the signal's own action.
        if first is not None and status == -first and not out:
            allowed = (*allowed, -first)
        elif status != (128 + first if first else None) or "stopped at once by a second" not in (err or ""):
            state = None
    if status not in allowed:
        found.append(f"{label}: exit status {status}")
    if status == 1 and not re.search(r"^(\S*%s:\d+: |qjv: )" % re.escape(runner.name), err or "", re.M):
        found.append(f"{label}: status 1 without the place of the error: {err!r}")
    for report in SANITIZERS:
        if report in (err or ""):
            found.append(f"{label}: {report}\n{err}")
    if state is None:
        return found + [f"{label}: no state file; stderr: {(err or '')[-600:]!r}"]
    if state is UNTOUCHED:
        return found
    for screen, before in zip(state["screens"], baseline["screens"]):
        where = f"{label}: screen {screen['id']}"
        for channel in ("red", "green", "blue"):
            now, native = screen["gamma"][channel], before["gamma"][channel]
            if len(now) != len(native) or any(abs(a - b) > 1e-6 for a, b in zip(now, native)):
                found.append(f"{where}: {channel} is not the screen's own table")
                break
        if screen["captured"]:
            found.append(f"{where}: left captured")
        # A screen that cannot say which mode it is in cannot have its mode
        # put back: nothing could read the original.
        unreadable = label == f"no_current on screen {screen['id']}"
        if modes and not unreadable and screen["current"] not in (before["current"], kept.get(screen["id"])):
            found.append(f"{where}: left in mode {screen['current']} (was {before['current']})")
    if state["cursor"]["hidden"] != 0:
        found.append(f"{label}: cursor left hidden ({state['cursor']})")
    return found



def Untimed(output):
    """A program's output with the times it measured itself ("after 91
    ticks") left out: two whole runs print the same lines but not always the
    same number of ticks."""
    return re.sub(r"\b\d+ ticks\b", "N ticks", output or "")

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qjv", required=True)
    ap.add_argument("--default-config", required=True)
    ap.add_argument("--alloc", action="store_true")
    ap.add_argument("--faults", action="store_true")
    ap.add_argument("--modes", action="store_true")
    ap.add_argument("--signals", default="")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("program")
    opts = ap.parse_args()

    runner = Runner(os.path.abspath(opts.qjv), opts.program, opts.timeout)
    config = default_config(opts.default_config)
    # The screens as a run that changes nothing leaves them, and what a clean
    # run of the program leaves: the modes it keeps on purpose.
    outcome, baseline = runner.run("baseline", config, text="Print DisplayCountQJV\n")
    if outcome[0] != 0 or baseline is None:
        sys.exit(f"FAIL baseline run: {outcome}")
    clean_outcome, clean = runner.run("clean", config)
    outcome = clean_outcome
    found = problems(runner, "clean run", outcome, clean, baseline, {}, opts.modes)
    if outcome[0] != 0:
        found.append(f"clean run: exit status {outcome[0]}: {outcome[2]}")
    kept = {s["id"]: s["current"] for s in (clean or baseline)["screens"]}

    cases = []
    if opts.faults:
        for screen in config["screens"]:
            for fault in CODE_FAULTS + FLAG_FAULTS:
                faulted = json.loads(json.dumps(config))
                target = next(s for s in faulted["screens"] if s.get("id") == screen.get("id"))
                target.setdefault("faults", {})[fault] = True if fault in FLAG_FAULTS else 1000
                cases.append((f"{fault} on screen {screen.get('id')}", faulted))
    with ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        runs = list(pool.map(lambda case: (case[0], *runner.run(case[0], case[1])), cases))
        if opts.alloc:
            # Batches of allocation counts, in order, until a run gets to its
            # end as a clean run does.
            start, done = 0, False
            while not done:
                batch = [(f"alloc_fail_after {n}", dict(config, alloc_fail_after=n))
                         for n in range(start, start + max(1, opts.jobs) * 2)]
                results = list(pool.map(lambda case: (case[0], *runner.run(case[0], case[1])), batch))
                for label, outcome, state in results:
                    runs.append((label, outcome, state))
                    # The end: the program's whole output, as a clean run gives it.
                    if outcome[0] == 0 and Untimed(outcome[1]) == Untimed(clean_outcome[1]):
                        done = True
                        break
                start += len(batch)
                if start > 5000:
                    found.append("no run got to its end within 5000 allocations")
                    break
    for label, outcome, state in runs:
        found += problems(runner, label, outcome, state, baseline, kept, opts.modes)

    # Signals at times spread over the clean run's length.
    sent = []
    for group in filter(None, opts.signals.split(",")):
        names = group.split("+")
        for at in (0.02, 0.1, 0.3, 0.6, 1.0, 1.5, 2.2, 3.0):
            sent.append((f"SIG{group} after {at} s", names, at))
    with ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        results = list(pool.map(lambda case: (case, *runner.run(case[0], config, send=(case[2], case[1]))), sent))
    for (label, names, _), outcome, state in results:
        # The first signal decides the status.
        first = getattr(signals, "SIG" + names[0])
        found += problems(runner, label, outcome, state, baseline, kept, opts.modes, allowed=(0, 1, 128 + first),
                          first=first)
        if outcome[0] == 128 + first and "interrupted by SIG" + names[0] not in (outcome[2] or ""):
            found.append(f"{label}: stderr does not say it was interrupted by SIG{names[0]}: {outcome[2]!r}")
    runs += [(label, None, None) for (label, _, _), _, _ in results]
    if found:
        print(f"FAIL {runner.name}: {len(found)} problems in {len(runs) + 1} runs")
        for line in found:
            print("  " + line)
        sys.exit(1)
    print(f"ok {runner.name}: {len(runs) + 1} runs")


if __name__ == "__main__":
    main()
