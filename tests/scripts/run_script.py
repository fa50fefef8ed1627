#!/usr/bin/env python3
"""Runs one BASIC script test: `qjv run FILE.bas` in the script's folder.

Directives in the script's leading comment lines (lines starting with '):
  ' config: FILE.json        QJV_SIM_CONFIG, a file beside the script
  ' exit: N                  expected exit status (default 0)
  ' stderr: TEXT             stderr must contain TEXT (may repeat)
  ' state: PYTHON-EXPR       true with s = the state file's JSON and
                             t = the trace file's lines as JSON (may repeat)
  ' args: ...                qjv options (--plugin, --displays, ...), put before the
                             file, then the program's words, after it
  ' signal: INT after SECS   send SIGINT (or TERM) SECS seconds after the
                             start (may repeat)
  ' timeout: SECS            how long the run may take (default 120)
  ' stderr once: TEXT        stderr must contain TEXT exactly once
  ' stdout: close after N    read N lines of stdout, then close it (a
                             reader that goes away, as `| head -N` does)
  ' source: fifo             qjv reads the script from a FIFO that is
                             written only after the signals were sent (their
                             times count from qjv's opening it), so they
                             reach qjv before it has read its program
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
            if sep and key.strip().lower() in ("config", "exit", "stderr", "state", "args", "signal", "timeout",
                                                            "stderr once", "stdout", "source"):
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
    once_texts = []
    close_after = None
    fifo = False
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
        elif key == "stderr once":
            once_texts.append(value)
        elif key == "stdout":
            close_after = int(value.split()[-1])
        elif key == "source":
            fifo = value == "fifo"

    with tempfile.TemporaryDirectory(prefix="qjv-script-") as tmp:
        state_file = os.path.join(tmp, "state.json")
        trace_file = os.path.join(tmp, "trace.jsonl")
        env["QJV_SIM_STATE_OUT"] = state_file
        env["QJV_SIM_TRACE"] = trace_file
        source = name
        if fifo:
            source = os.path.join(tmp, name)
            os.mkfifo(source)
        # qjv's own options go before the file; the first other word (or a
        # "--") starts the program's, which follow the file.
        own = []
        while extra and extra[0].startswith("-") and extra[0] != "--":
            own.append(extra.pop(0))
            if own[-1] in ("--plugin", "--displays") and extra:
                own.append(extra.pop(0))
        cmd = [os.path.abspath(opts.qjv), "run", *own, source] + extra
        proc = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        started = time.monotonic()
        fifo_fd = None
        if fifo:
            # Signals go out once qjv has opened the file and waits for its
            # text: a writer's non-blocking open succeeds only then.
            while proc.poll() is None and time.monotonic() - started < timeout:
                try:
                    fifo_fd = os.open(source, os.O_WRONLY | os.O_NONBLOCK)
                    break
                except OSError:
                    time.sleep(0.01)
            started = time.monotonic()
        for at, sig in sorted(signals):
            # Signals due at the same time go out back to back.
            remaining = at - (time.monotonic() - started)
            if remaining > 0:
                try:
                    proc.wait(timeout=remaining)
                    break  # it ended before the signal was due
                except subprocess.TimeoutExpired:
                    pass
            if proc.poll() is not None:
                break
            proc.send_signal(sig)
        if fifo_fd is not None:
            with open(script, "rb") as f:
                text = f.read()
            # Still read after the signal, so nothing but the signal stops it.
            time.sleep(0.1)
            try:
                os.set_blocking(fifo_fd, True)
                os.write(fifo_fd, text)
            except OSError:
                pass  # it ended without reading
            os.close(fifo_fd)
        head = ""
        if close_after is not None:
            for _ in range(close_after):
                head += proc.stdout.readline()
            proc.stdout.close()
            proc.stdout = None
        try:
            out, err = proc.communicate(timeout=max(1.0, timeout - (time.monotonic() - started)))
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            fail(name, f"no end after {timeout} s", {"stdout": head + (out or ""), "stderr": err})
        out = head + (out or "")
        result = {"stdout": out, "stderr": err}

        if proc.returncode != expected_exit:
            fail(name, f"exit status {proc.returncode}, expected {expected_exit}", result)
        for text in stderr_texts:
            if text not in err:
                fail(name, f"stderr lacks {text!r}", result)
        for text in once_texts:
            if err.count(text) != 1:
                fail(name, f"stderr has {text!r} {err.count(text)} times, not once", result)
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
