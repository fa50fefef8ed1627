#!/usr/bin/env python3
"""Runs one BASIC script test: `qjv run FILE.bas` in the script's folder.

Directives in the script's leading comment lines (lines starting with '):
  ' config: FILE.json        QJV_SIM_CONFIG, a file beside the script
  ' exit: N                  expected exit status (default 0)
  ' stderr: TEXT             stderr must contain TEXT (may repeat)
  ' state: PYTHON-EXPR       true with s = the state file's JSON and
                             t = the trace file's lines as JSON (may repeat)
  ' args: ...                extra qjv options (--plugin, --displays, ...)
  ' signal: INT after SECS   send SIGINT (or TERM) SECS seconds after the
                             start (may repeat)
  ' timeout: SECS            how long the run may take (default 120)
FILE.expected beside the script, if present, is the exact stdout.
--directive "KEY: VALUE" adds a directive and --expected FILE names the
expected stdout, for scripts that carry none themselves (the examples).
"""
import argparse
import json
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time


def directives(path):
    found = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            text = line.strip()
            if not text:
                continue
            if not text.startswith("'"):
                break
            body = text[1:].strip()
            key, sep, value = body.partition(":")
            if sep and key.strip().lower() in ("config", "exit", "stderr", "state", "args", "signal", "timeout"):
                found.append((key.strip().lower(), value.strip()))
    return found


def fail(script, message, result=None):
    print(f"FAIL {script}: {message}")
    if result is not None:
        print("---- stdout ----")
        print(result["stdout"], end="")
        print("---- stderr ----")
        print(result["stderr"], end="")
    sys.exit(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qjv", required=True)
    ap.add_argument("--directive", action="append", default=[])
    ap.add_argument("--expected")
    ap.add_argument("script")
    opts = ap.parse_args()

    script = os.path.abspath(opts.script)
    folder = os.path.dirname(script)
    name = os.path.basename(script)
    found = directives(script)
    for text in opts.directive:
        key, _, value = text.partition(":")
        found.append((key.strip().lower(), value.strip()))

    env = dict(os.environ)
    env["QJV_DISPLAYS"] = "sim"  # --displays in args: may choose others
    env.pop("QJV_SIM_CONFIG", None)
    expected_exit = 0
    stderr_texts, state_exprs, extra = [], [], []
    signals = []
    timeout = 120.0
    for key, value in found:
        if key == "config":
            env["QJV_SIM_CONFIG"] = os.path.join(folder, value)
        elif key == "exit":
            expected_exit = int(value)
        elif key == "stderr":
            stderr_texts.append(value)
        elif key == "state":
            state_exprs.append(value)
        elif key == "args":
            extra += shlex.split(value)
        elif key == "signal":
            sig, _, secs = value.partition(" after ")
            signals.append((float(secs), getattr(signal, "SIG" + sig.strip().upper())))
        elif key == "timeout":
            timeout = float(value)

    with tempfile.TemporaryDirectory(prefix="qjv-script-") as tmp:
        state_file = os.path.join(tmp, "state.json")
        trace_file = os.path.join(tmp, "trace.jsonl")
        env["QJV_SIM_STATE_OUT"] = state_file
        env["QJV_SIM_TRACE"] = trace_file
        cmd = [os.path.abspath(opts.qjv), "run", name] + extra
        proc = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        started = time.monotonic()
        for at, sig in sorted(signals):
            try:
                proc.wait(timeout=max(0.0, at - (time.monotonic() - started)))
                break  # it ended before the signal was due
            except subprocess.TimeoutExpired:
                proc.send_signal(sig)
        try:
            out, err = proc.communicate(timeout=max(1.0, timeout - (time.monotonic() - started)))
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            fail(name, f"no end after {timeout} s", {"stdout": out, "stderr": err})
        result = {"stdout": out, "stderr": err}

        if proc.returncode != expected_exit:
            fail(name, f"exit status {proc.returncode}, expected {expected_exit}", result)
        for text in stderr_texts:
            if text not in err:
                fail(name, f"stderr lacks {text!r}", result)
        expected_path = opts.expected or os.path.splitext(script)[0] + ".expected"
        if os.path.exists(expected_path):
            with open(expected_path, encoding="utf-8") as f:
                expected = f.read()
            if out != expected:
                import difflib
                diff = "".join(difflib.unified_diff(expected.splitlines(True), out.splitlines(True),
                                                    "expected", "stdout"))
                fail(name, "stdout differs:\n" + diff, result)
        if state_exprs:
            if not os.path.exists(state_file):
                fail(name, "no state file was written", result)
            with open(state_file, encoding="utf-8") as f:
                s = json.load(f)
            t = []
            if os.path.exists(trace_file):
                with open(trace_file, encoding="utf-8") as f:
                    t = [json.loads(line) for line in f if line.strip()]
            for expr in state_exprs:
                try:
                    ok = eval(expr, {"s": s, "t": t, "len": len, "all": all, "any": any, "abs": abs,
                                     "min": min, "max": max, "sum": sum})
                except Exception as e:  # noqa: BLE001 - report any failure of the expression
                    fail(name, f"state expression {expr!r} raised {e!r}", result)
                if not ok:
                    fail(name, f"state expression {expr!r} is false; state: {json.dumps(s)[:2000]}", result)
    print(f"ok {name}")


if __name__ == "__main__":
    main()
