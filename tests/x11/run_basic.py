#!/usr/bin/env python3
"""BASIC programs on real screens: runs `qjv run --displays x11` against the
X server named by QJV_X11_TEST_DISPLAY and checks what they did with xrandr
and with the ramp tool (which reads gamma ramps through RandR).

  run_basic.py --qjv QJV --ramp RAMPTOOL --source SOURCE_DIR [--display-variable NAME] CASE

CASE is one of: modes, switch, fade, reset, external, examples, mirror, ... Exit status 77 (a
skipped test) without QJV_X11_TEST_DISPLAY (or the variable NAME when given:
the server is named by another).
"""
import argparse
import glob
import json
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SECOND = "DUMMY1"


def fail(message, out=None, err=None):
    print("FAIL: " + message)
    if out is not None:
        print("---- stdout ----\n" + out)
    if err is not None:
        print("---- stderr ----\n" + err)
    sys.exit(1)


# xrandr --verbose, read into dictionaries.
def xrandr(*args):
    return subprocess.run(["xrandr", *args], capture_output=True, text=True, check=False)


def query():
    result = xrandr("--verbose")
    if result.returncode != 0:
        fail("xrandr --verbose failed", result.stdout, result.stderr)
    report = {"outputs": []}
    output = None
    for line in result.stdout.splitlines():
        m = re.match(r"Screen \d+: minimum \d+ x \d+, current (\d+) x (\d+)", line)
        if m:
            report["width"], report["height"] = int(m[1]), int(m[2])
            continue
        m = re.match(r"(\S+) (connected|disconnected)( primary)?(?: (\d+)x(\d+)\+(-?\d+)\+(-?\d+) \((0x[0-9a-f]+)\))?",
                     line)
        if m:
            output = {"name": m[1], "primary": bool(m[3]), "active": m[4] is not None, "modes": []}
            if m[4] is not None:
                output.update(width=int(m[4]), height=int(m[5]), x=int(m[6]), y=int(m[7]), current=int(m[8], 16))
            report["outputs"].append(output)
            continue
        m = re.match(r"  (\S+) \((0x[0-9a-f]+)\) +([0-9.]+)MHz(.*)$", line)
        if m and output is not None:
            output["modes"].append({"name": m[1], "id": int(m[2], 16), "mhz": float(m[3]),
                                    "interlace": "Interlace" in m[4], "doublescan": "DoubleScan" in m[4]})
            continue
        m = re.match(r"        h: width +(\d+) start +\d+ end +\d+ total +(\d+)", line)
        if m and output and output["modes"]:
            output["modes"][-1].update(width=int(m[1]), htotal=int(m[2]))
            continue
        m = re.match(r"        v: height +(\d+) start +\d+ end +\d+ total +(\d+)", line)
        if m and output and output["modes"]:
            output["modes"][-1].update(height=int(m[1]), vtotal=int(m[2]))
    return report


def rate(mode):
    lines = mode["vtotal"] * (2 if mode["doublescan"] else 1) / (2 if mode["interlace"] else 1)
    if mode["htotal"] == 0 or lines == 0:
        return 0.0
    return mode["mhz"] * 1e6 / (mode["htotal"] * lines)


def fixed(hz):
    """The refresh rate as the mode record holds it: a 32-bit float times 65536, truncated."""
    return int(struct.unpack("f", struct.pack("f", hz))[0] * 65536.0)


def output_at(report, x, y):
    for output in report["outputs"]:
        if output["active"] and output["x"] == x and output["y"] == y:
            return output
    return None


def by_name(report, name):
    return next(o for o in report["outputs"] if o["name"] == name)


def current_mode(output):
    return next(m for m in output["modes"] if m["id"] == output["current"])


def restore(report):
    args = []
    for output in report["outputs"]:
        if output["active"]:
            args += ["--output", output["name"], "--mode", hex(output["current"]),
                     "--pos", f"{output['x']}x{output['y']}"]
    xrandr(*args)


# Gamma ramps through the ramp tool.
def ramp(name):
    result = subprocess.run([OPTS.ramp, name], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        fail(f"cannot read the ramp of {name}", result.stdout, result.stderr)
    return [[int(v) for v in line.split()] for line in result.stdout.splitlines()]


def close(a, b, slack):
    return all(len(x) == len(y) and all(abs(p - q) <= slack for p, q in zip(x, y)) for x, y in zip(a, b))


def qjv_run(script, *options, **kw):
    return subprocess.Popen([OPTS.qjv, "run", "--displays", "x11", *options, script], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kw)


def run_to_end(script, timeout=120, options=()):
    proc = qjv_run(script, *options)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        fail(f"{os.path.basename(script)} did not end within {timeout} s", out, err)
    return proc.returncode, out, err


def case_modes():
    report = query()
    code, out, err = run_to_end(os.path.join(HERE, "basic", "modes.bas"))
    if code != 0:
        fail(f"modes.bas ended with {code}", out, err)
    active = [o for o in report["outputs"] if o["active"]]
    lines = out.splitlines()
    if lines[0] != f"count {len(active)}":
        fail(f"expected {len(active)} displays", out)
    seen = set()
    display = None
    entries = []
    for line in lines[1:]:
        words = line.split()
        if words[0] == "display":
            k, left, top, width, height, hz, depth = map(int, words[1:])
            display = output_at(report, left, top)
            if display is None:
                fail(f"display {k} at {left},{top} is no active output", out)
            if (k == 0) != display["primary"]:
                fail(f"display {k} is {display['name']}; display 0 must be the primary output", out)
            if (width, height) != (display["width"], display["height"]):
                fail(f"display {k} is {width}x{height}, xrandr says {display['width']}x{display['height']}", out)
            if hz != fixed(rate(current_mode(display))) >> 16 or depth != 32:
                fail(f"display {k}: {hz} Hz {depth} bits", out)
            seen.add(display["name"])
            # One entry per distinct size, rate and interlace, in xrandr's order.
            entries = []
            for mode in display["modes"]:
                key = (mode["width"], mode["height"], fixed(rate(mode)), mode["interlace"])
                if key not in entries:
                    entries.append(key)
        elif words[0] == "resolutions":
            if int(words[1]) != len(entries) or int(words[3]) != len(entries):
                fail(f"{display['name']}: {words[1]} resolutions ({words[3]} safe), expected {len(entries)}", out)
        elif words[0] == "res":
            i = int(words[1])
            w, h, f, _ = entries[i]
            if words[2:] != [str(w), str(h), str(f >> 16), "32", "True"]:
                fail(f"{display['name']} resolution {i} is {' '.join(words[2:])}, expected {w} {h} {f >> 16} 32 True",
                     out)
        elif words[0] == "current":
            num, w, h, hz = map(int, words[1:])
            mode = current_mode(display)
            if (w, h, hz) != (mode["width"], mode["height"], fixed(rate(mode)) >> 16):
                fail(f"{display['name']}: current {w}x{h} {hz} Hz, xrandr says {mode['name']}", out)
            if entries[num][:2] != (w, h) or entries[num][2] >> 16 != hz:
                fail(f"{display['name']}: current resolution number {num} is another mode", out)
    if seen != {o["name"] for o in active}:
        fail(f"displays {sorted(seen)}, active outputs {[o['name'] for o in active]}", out)


def fields(out, word):
    for line in out.splitlines():
        if line.startswith(word + " "):
            return line.split()[1:]
    fail(f"no line '{word} ...'", out)


def check_fitted(report):
    width = max(o["x"] + o["width"] for o in report["outputs"] if o["active"])
    height = max(o["y"] + o["height"] for o in report["outputs"] if o["active"])
    if (report["width"], report["height"]) != (width, height):
        fail(f"screen {report['width']}x{report['height']}, the outputs span {width}x{height}")


def case_switch():
    start = query()
    try:
        code, out, err = run_to_end(os.path.join(HERE, "basic", "switch.bas"), options=["--keep-changes"])
        if code != 0 or fields(out, "switched") != ["True"]:
            fail(f"switch.bas ended with {code}", out, err)
        left, top, width, height, hz = map(int, fields(out, "after"))
        now = query()
        second = output_at(now, left, top)
        if second is None or second["name"] != SECOND:
            fail(f"no {SECOND} at {left},{top} after the switch", out)
        mode = current_mode(second)
        if (second["width"], second["height"]) != (width, height) or (width, height) != (1920, 1080) or \
                fixed(rate(mode)) >> 16 != hz:
            fail(f"BASIC says {width}x{height} {hz} Hz, xrandr says {mode['name']} at {second['width']}x{second['height']}",
                 out)
        for output in start["outputs"]:
            if output["name"] != SECOND and output["active"] and \
                    by_name(now, output["name"])["current"] != output["current"]:
                fail(f"{output['name']} changed too")
        check_fitted(now)

        code, out, err = run_to_end(os.path.join(HERE, "basic", "switch_back.bas"), options=["--keep-changes"])
        if code != 0 or fields(out, "switched") != ["True"] or fields(out, "best") != ["1280", "720", "59"]:
            fail(f"switch_back.bas ended with {code}", out, err)
        now = query()
        if current_mode(by_name(now, SECOND))["name"] != "1280x720_59.94":
            fail(f"{SECOND} is in {current_mode(by_name(now, SECOND))['name']}, not the 59.94 Hz mode", out)
        check_fitted(now)
    finally:
        restore(start)


def wait_for_ramp(proc, name, wanted, slack, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        now = ramp(name)
        if close(now, wanted, slack):
            return now
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    return None


def case_fade():
    native = ramp(SECOND)
    half = [[round(v * 0.5) for v in channel] for channel in native]
    proc = qjv_run(os.path.join(HERE, "basic", "fade.bas"))
    seen = wait_for_ramp(proc, SECOND, half, 2, 10)
    out, err = proc.communicate(timeout=60)
    if seen is None:
        fail(f"the ramp of {SECOND} never showed the half fade; now {ramp(SECOND)[1][:8]}...", out, err)
    if proc.returncode != 0 or "done" not in out:
        fail(f"fade.bas ended with {proc.returncode}", out, err)
    if not close(ramp(SECOND), native, 1):
        fail(f"{SECOND}'s ramp was not faded back at the end", out, err)


def case_reset():
    names = [o["name"] for o in query()["outputs"] if o["active"]]
    dark = [[0] * len(channel) for channel in ramp(SECOND)]
    proc = qjv_run(os.path.join(HERE, "basic", "dark.bas"))
    seen = wait_for_ramp(proc, SECOND, dark, 655, 10)
    proc.send_signal(signal.SIGKILL)
    out, err = proc.communicate(timeout=30)
    if seen is None:
        fail(f"{SECOND} never went dark", out, err)
    if not close(ramp(SECOND), dark, 655):
        fail(f"{SECOND} is not dark after the crash")
    result = qjv("reset-gamma")
    if result.returncode != 0:
        fail(f"qjv reset-gamma ended with {result.returncode}", result.stdout, result.stderr)
    for name in names:
        if f"{name}: gamma reset to identity" not in result.stdout:
            fail(f"qjv reset-gamma does not name {name}", result.stdout, result.stderr)
        size = len(ramp(name)[0])
        identity = [[round(k * 65535 / (size - 1)) for k in range(size)]] * 3
        if ramp(name) != identity:
            fail(f"{name}'s ramp is not the identity after qjv reset-gamma")
    # The killed program's journal is still there; qjv restore finds nothing
    # left to change and removes it.
    result = qjv("restore")
    if result.returncode != 0 or journals():
        fail("qjv restore did not clear the killed program's journal", result.stdout, result.stderr)


# The state a program may change, as RandR reports it: the screen size,
# every output's place, size and mode, and every entry of each active
# output's ramp.
def screens():
    report = query()
    outputs = {o["name"]: (o["active"], o.get("x"), o.get("y"), o.get("width"), o.get("height"), o.get("current"))
               for o in report["outputs"]}
    ramps = {o["name"]: ramp(o["name"]) for o in report["outputs"] if o["active"]}
    return {"size": (report["width"], report["height"]), "outputs": outputs, "ramps": ramps}


def differences(before, after):
    found = []
    if before["size"] != after["size"]:
        found.append(f"screen {before['size']} became {after['size']}")
    for name, was in before["outputs"].items():
        now = after["outputs"].get(name)
        if now != was:
            found.append(f"{name} {was} became {now}")
    for name, was in before["ramps"].items():
        now = after["ramps"].get(name)
        if now != was:
            changed = 0 if now is None else sum(a != b for x, y in zip(was, now) for a, b in zip(x, y))
            found.append(f"{name}'s ramp differs in {changed} entries")
    return found


def journals():
    folder = os.path.join(os.environ["XDG_RUNTIME_DIR"], "qjv")
    return sorted(glob.glob(os.path.join(folder, "*.journal"))) if os.path.isdir(folder) else []


def remove_journals():
    for path in journals():
        os.remove(path)


def qjv(*args):
    """A qjv command run to its end, its output read."""
    return subprocess.run([OPTS.qjv, *args], capture_output=True, text=True, check=False)


def reset_screens(start):
    """The layout of `start` back, and every ramp the identity."""
    restore(start_layout(start))
    subprocess.run([OPTS.qjv, "reset-gamma"], capture_output=True, check=False)


def fail_if(failures):
    if failures:
        fail("\n".join(failures))


def fading(script, start):
    """A program started and seen to have moved the ramp of the second output."""
    proc = qjv_run_lines(script)
    if not wait_for_line(proc, "ready", 20) or wait_for_change(proc, SECOND, start["ramps"][SECOND], 10) is None:
        proc.kill()
        fail(f"{os.path.basename(script)} never faded " + SECOND, *proc.communicate())
    return proc


# What a program changes before it ends (or is stopped): (lines before
# "ready", lines after it). A timed fade that is to be cut off midway runs
# after "ready"; the test waits until the ramp has moved.
# The fade the lifetime cases interrupt: long enough that the signal or the
# kill comes in the middle of it under any load (it is sent once the ramp has
# moved), short enough that the first signal's wait for the fade's end
# (the program stops when the plug-in's call returns) costs little.
LONG_FADE_MS = 3000
CHANGES = {
    "switch": ("d0.SwitchTo 800, 600, 32, False\n", ""),
    "fade": ("", f"d1.FadeGammaTo 0, &c000000, {LONG_FADE_MS}\n"),
    "native": ("Dim g As MemoryBlock = d1.NativeGamma\n"
               "For i As Integer = 0 To 767\n  g.SingleValue(i * 4) = g.SingleValue(i * 4) * 0.5\nNext\n"
               "d1.NativeGamma = g\n", ""),
    "depth": ("Print \"depth \" + Str(d0.SetDepth(32))\n", ""),
    "both": ("d0.SwitchTo 800, 600, 32, False\nd1.FadeGamma 300, &c000000\n", ""),
}
WAYS = ["end", "error", "sigint", "sigterm", "kill-restore", "kill-next"]


def program(change, way):
    before, during = CHANGES[change]
    if way in ("end", "error") and during:
        # Nothing can cut a fade short here: a short one runs to its end.
        during = "d1.FadeGammaTo 300, &c000000, 300\n"
    text = "Dim d0 As DisplayQJV = GetDisplayQJV(0)\nDim d1 As DisplayQJV = GetDisplayQJV(1)\n" + before
    text += "Print \"ready\"\n" + during
    if way == "error":
        text += "Dim nothing As DisplayQJV\nPrint nothing.Width\n"
    elif way != "end":
        text += "While True\nWend\n"
    return text


def wait_for_line(proc, word, seconds):
    """Reads the program's output as it comes (a terminal: its lines are
    written as printed) until a line `word`."""
    deadline = time.monotonic() + seconds
    seen = b""
    fd = proc.terminal
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            if proc.poll() is not None:
                return False
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the program has ended and closed the terminal
            chunk = b""
        if not chunk:
            return False
        seen += chunk
        if word.encode() in seen.replace(b"\r", b"").split(b"\n"):
            return True
    return False


def qjv_run_lines(script, options=()):
    """qjv run with its standard output on a terminal of the test's own, so
    that each line arrives when the program prints it (a preloaded stdbuf
    would not go with the sanitizers)."""
    terminal, end = pty.openpty()
    proc = subprocess.Popen([OPTS.qjv, "run", "--displays", "x11", *options, script], stdout=end,
                            stderr=subprocess.PIPE, text=True)
    os.close(end)
    proc.terminal = terminal
    return proc


def case_lifetime():
    folder = tempfile.mkdtemp(prefix="qjv-lifetime-")
    hello = written(folder, "hello.bas", 'Print "hello"\n')
    start = screens()
    failures = []
    try:
        for change in CHANGES:
            for way in WAYS:
                name = f"{change} x {way}"
                script = written(folder, f"{change}-{way}.bas", program(change, way))
                proc = qjv_run_lines(script)
                if not wait_for_line(proc, "ready", 20):
                    proc.kill()
                    out, err = proc.communicate(timeout=60)
                    failures.append(f"{name}: never ready ({proc.returncode}): {err.strip()}")
                    restore(start_layout(start))
                    continue
                if change == "fade" and way not in ("end", "error"):
                    if wait_for_change(proc, SECOND, start["ramps"][SECOND], 10) is None:
                        failures.append(f"{name}: the fade never moved {SECOND}'s ramp")
                    elif way in ("sigint", "sigterm", "kill-restore", "kill-next"):
                        time.sleep(0.2)
                expected = {"end": 0, "error": 1, "sigint": 130, "sigterm": 143}.get(way, -9)
                if way == "sigint":
                    proc.send_signal(signal.SIGINT)
                elif way == "sigterm":
                    proc.send_signal(signal.SIGTERM)
                elif way.startswith("kill"):
                    time.sleep(0.1)
                    proc.send_signal(signal.SIGKILL)
                out, err = proc.communicate(timeout=60)
                if proc.returncode != expected:
                    failures.append(f"{name}: ended with {proc.returncode}, expected {expected}: {err.strip()}")
                # X11 offers one depth: SetDepth to it changes nothing, so
                # nothing is journaled and nothing is left to put back.
                said = "nothing to restore" if change == "depth" else "putting back what program"
                if way == "kill-restore":
                    result = qjv("restore")
                    if result.returncode != 0 or said not in result.stdout:
                        failures.append(f"{name}: qjv restore ended with {result.returncode}: "
                                        f"{result.stdout.strip()} {result.stderr.strip()}")
                elif way == "kill-next":
                    result = qjv("run", "--displays", "x11", hello)
                    lines = [l for l in result.stderr.splitlines() if l]
                    wanted = 0 if change == "depth" else 1
                    if result.returncode != 0 or result.stdout != "hello\n" or len(lines) != wanted or \
                            (wanted and "ended without putting its screens back" not in lines[0]):
                        failures.append(f"{name}: the next run said {result.stderr.strip()!r} ({result.returncode})")
                found = differences(start, screens())
                if found:
                    failures.append(f"{name}: " + "; ".join(found))
                    reset_screens(start)
                left = journals()
                if left:
                    failures.append(f"{name}: journals left: {left}")
                    remove_journals()
                print(f"ok {name}" if not found else f"FAILED {name}")
    finally:
        restore(start_layout(start))
    fail_if(failures)


# An output turned off in the middle of a fade: put back when it comes back
# within the program's life, and reached by qjv restore while it is off.
def case_offon():
    start = screens()
    second = by_name(query(), SECOND)
    on = ["--output", SECOND, "--mode", hex(second["current"]), "--pos", f"{second['x']}x{second['y']}"]
    folder = tempfile.mkdtemp(prefix="qjv-offon-")
    script = written(folder, "offon.bas",
                     program("fade", "kill-restore").replace(f", {LONG_FADE_MS}\n", ", 4000\n").replace("While True\nWend\n", ""))
    failures = []
    try:
        # Back on while the program still runs; it ends by itself.
        proc = fading(script, start)
        xrandr("--output", SECOND, "--off")
        time.sleep(1.0)
        xrandr(*on)
        out, err = proc.communicate(timeout=60)
        if proc.returncode != 0:
            failures.append(f"back on: offon.bas ended with {proc.returncode}: {err.strip()}")
        found = differences(start, screens())
        if found:
            failures.append("back on: " + "; ".join(found))
            reset_screens(start)
        # Still off when the program is killed: qjv restore reaches the CRTC
        # that is off, and the output comes back with its own ramp.
        proc = fading(script, start)
        xrandr("--output", SECOND, "--off")
        time.sleep(0.3)
        proc.send_signal(signal.SIGKILL)
        proc.communicate(timeout=60)
        result = qjv("restore")
        if result.returncode != 0 or f"{SECOND}: gamma ramp put back" not in result.stdout:
            failures.append(f"off: qjv restore said {result.stdout.strip()!r} {result.stderr.strip()!r}")
        xrandr(*on)
        found = differences(start, screens())
        if found:
            failures.append("off: " + "; ".join(found))
        # reset-gamma reaches the CRTCs that are off as well, and says so.
        xrandr("--output", SECOND, "--off")
        result = qjv("reset-gamma")
        if result.returncode != 0 or "that are off" not in result.stdout and "that is off" not in result.stdout:
            failures.append(f"reset-gamma said {result.stdout.strip()!r}")
    finally:
        restore(start_layout(start))
    fail_if(failures)


# A restore the server refuses in part: the other screens still go back, the
# failure is named, the program's status stands and the journal stays for
# qjv restore, which puts the rest back once it can.
def case_refusedrestore():
    start = screens()
    second = by_name(query(), SECOND)
    original = current_mode(second)["name"]
    folder = tempfile.mkdtemp(prefix="qjv-refusedrestore-")
    script = written(folder, "refused.bas",
                     program("native", "kill-restore").replace("d1.", "d0.").replace("While True\nWend\n", "") +
                     "Print \"switched \" + Str(d1.SwitchTo(1024, 768, 32, False))\nPrint \"ready to end\"\n" +
                     "While True\nWend\n")
    failures = []
    try:
        proc = started(script, word="ready to end")
        # The mode to go back to is no longer the output's.
        result = xrandr("--delmode", SECOND, original)
        if result.returncode != 0:
            proc.kill()
            fail(f"xrandr --delmode {SECOND} {original} failed", result.stdout, result.stderr)
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=60)
        if proc.returncode != 143:
            failures.append(f"ended with {proc.returncode}, not the program's 143: {err.strip()}")
        if f"could not put back {SECOND}" not in err or "is kept" not in err:
            failures.append(f"the failure is not named: {err.strip()!r}")
        now = screens()
        if now["ramps"]["DUMMY0"] != start["ramps"]["DUMMY0"]:
            failures.append("DUMMY0's ramp was not put back")
        if not now["outputs"][SECOND][0]:
            failures.append(f"{SECOND} was left off")
        if len(journals()) != 1:
            failures.append(f"the journal was not kept: {journals()}")
        xrandr("--addmode", SECOND, original)
        result = qjv("restore")
        if result.returncode != 0 or journals():
            failures.append(f"qjv restore after the fault: {result.stdout.strip()!r} {result.stderr.strip()!r}")
        found = differences(start, screens())
        if found:
            failures.append("after qjv restore: " + "; ".join(found))
    finally:
        xrandr("--addmode", SECOND, original)
        restore(start_layout(start))
        remove_journals()
    fail_if(failures)


def start_layout(state):
    return {"outputs": [{"name": n, "active": v[0], "x": v[1], "y": v[2], "current": v[5]}
                        for n, v in state["outputs"].items()]}


def wait_for_change(proc, name, before, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and proc.poll() is None:
        now = ramp(name)
        if now != before:
            return now
        time.sleep(0.05)
    return None


def case_keep():
    start = screens()
    folder = tempfile.mkdtemp(prefix="qjv-keep-")
    script = written(folder, "keep.bas",
                     program("switch", "end").replace('Print "ready"\n', CHANGES["native"][0] + 'Print "ready"\n'))
    try:
        code, out, err = run_to_end(script, options=["--keep-changes"])
        if code != 0:
            fail(f"keep.bas ended with {code}", out, err)
        now = screens()
        if now["outputs"]["DUMMY0"][3:5] != (800, 600):
            fail(f"--keep-changes did not keep the switch: {now['outputs']['DUMMY0']}", out, err)
        half = [[round(v * 0.5) for v in channel] for channel in start["ramps"][SECOND]]
        if not close(now["ramps"][SECOND], half, 1):
            fail("--keep-changes did not keep the ramp", out, err)
        if journals():
            fail(f"--keep-changes left a journal: {journals()}")
    finally:
        reset_screens(start)
    if differences(start, screens()):
        fail("could not put the screens back after the test: " + "; ".join(differences(start, screens())))


# Journals that are not to be trusted change nothing and are named.
def case_refused():
    start = screens()
    base = os.environ["XDG_RUNTIME_DIR"]
    folder = os.path.join(base, "qjv")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    # A real journal to spoil: a program killed after a switch.
    script = written(tempfile.mkdtemp(prefix="qjv-refused-"), "kill.bas", program("both", "kill-restore"))
    failures = []
    try:
        for spoil in ("truncated", "damaged record", "other user", "symlinked folder"):
            proc = qjv_run_lines(script)
            if not wait_for_line(proc, "ready", 20):
                proc.kill()
                fail(f"{spoil}: kill.bas never got ready")
            proc.send_signal(signal.SIGKILL)
            proc.communicate(timeout=60)
            [path] = journals()
            changed = screens()
            moved = None
            if spoil == "truncated":
                with open(path, "r+") as f:
                    text = f.read()
                    f.seek(0)
                    f.truncate()
                    f.write(text[: len(text) // 2])
                message = "does not parse"
            elif spoil == "damaged record":
                # The backend's own record inside a journal that parses.
                with open(path) as f:
                    document = json.load(f)
                document["layout"]["blob"]["data"] = document["layout"]["blob"]["data"][:-7]
                with open(path, "w") as f:
                    json.dump(document, f)
                message = "X11 record is damaged"
            elif spoil == "other user":
                if os.geteuid() != 0:
                    print("skip other user: not root")
                    os.remove(path)
                    reset_screens(start)
                    continue
                os.chown(path, 65534, 65534)
                message = "belongs to another user (uid 65534)"
            else:
                moved = folder + ".real"
                os.rename(folder, moved)
                os.symlink(moved, folder)
                message = "is a symbolic link"
            for command in (["restore"], ["run", "--displays", "x11", script.replace("kill.bas", "hello.bas")]):
                if command[0] == "run":
                    with open(command[-1], "w") as f:
                        f.write('Print "hello"\n')
                result = qjv(*command)
                if message not in result.stderr:
                    failures.append(f"{spoil}: qjv {command[0]} said {result.stderr.strip()!r}")
                if command[0] == "restore" and result.returncode == 0:
                    failures.append(f"{spoil}: qjv restore ended with 0")
                if differences(changed, screens()):
                    failures.append(f"{spoil}: qjv {command[0]} changed the screens")
                if journals() != [path]:
                    failures.append(f"{spoil}: qjv {command[0]} did not keep the journal")
            if moved:
                os.remove(folder)
                os.rename(moved, folder)
            remove_journals()
            reset_screens(start)
    finally:
        if os.path.islink(folder):
            os.remove(folder)
    fail_if(failures)


def case_external():
    start = query()
    second = by_name(start, SECOND)
    proc = qjv_run(os.path.join(HERE, "basic", "external.bas"))
    back = ["--output", SECOND, "--mode", hex(second["current"]), "--pos", f"{second['x']}x{second['y']}"]
    steps = [["--output", SECOND, "--pos", f"{second['x']}x100"],
             ["--output", SECOND, "--mode", "1024x768_60"],
             ["--output", SECOND, "--off"],
             back]
    try:
        time.sleep(1.5)  # the program has read the display
        for step in steps:
            if proc.poll() is not None:
                break
            result = xrandr(*step)
            if result.returncode != 0:
                fail("xrandr " + " ".join(step) + " failed", result.stdout, result.stderr)
            time.sleep(1.0)
        out, err = proc.communicate(timeout=60)
    finally:
        restore(start)
    if proc.returncode != 0 or "done" not in out:
        fail(f"external.bas ended with {proc.returncode}", out, err)
    x, w, h = second["x"], second["width"], second["height"]
    seen = [line[5:] for line in out.splitlines() if line.startswith("seen ")]
    wanted = [f"{x} 100 {w} {h}", f"{x} 100 1024 768", f"{x} {second['y']} {w} {h}"]
    # Each change in order (the display off may show in between).
    at = 0
    for state in seen:
        if at < len(wanted) and state == wanted[at]:
            at += 1
    if at != len(wanted):
        fail(f"Update did not show the changes {wanted}; it showed {seen}", out, err)


def case_examples():
    scripts = sorted(glob.glob(os.path.join(OPTS.source, "examples", "*.bas")))
    if not scripts:
        print("no examples/*.bas")
        sys.exit(SKIP)
    for script in scripts:
        start = query()
        ramps = {o["name"]: ramp(o["name"]) for o in start["outputs"] if o["active"]}
        try:
            code, out, err = run_to_end(script, timeout=300)
            if code != 0:
                fail(f"{os.path.basename(script)} ended with {code}", out, err)
            for name, before in ramps.items():
                if not close(ramp(name), before, 1):
                    fail(f"{os.path.basename(script)} left {name}'s ramp changed", out, err)
            print(f"ok {os.path.basename(script)}")
        finally:
            restore(start)


def case_nofixes():
    """XCB's XFixes library cannot be loaded (a file by its soname that is no
    library comes first on LD_LIBRARY_PATH): a fade, which hides the cursor,
    still runs to its end and its ramp is put back, and one message says that
    the cursor is not hidden and why."""
    import ctypes.util
    soname = ctypes.util.find_library("xcb-xfixes") or "libxcb-xfixes.so.0"
    folder = tempfile.mkdtemp(prefix="qjv-nofixes-")
    written(folder, soname, "")
    script = written(folder, "fades.bas", "Dim d1 As DisplayQJV = GetDisplayQJV(1)\n"
                     "d1.FadeGammaTo 500, &c000000, 200\nd1.FadeGammaTo 1000, &c000000, 200\nPrint \"done\"\n")
    native = ramp(SECOND)
    paths = [folder] + [p for p in os.environ.get("LD_LIBRARY_PATH", "").split(":") if p]
    proc = qjv_run(script, env=dict(os.environ, LD_LIBRARY_PATH=":".join(paths)))
    out, err = proc.communicate(timeout=60)
    if proc.returncode != 0 or "done" not in out:
        fail(f"the fade without XFixes ended with {proc.returncode}", out, err)
    said = [line for line in err.splitlines() if "cursor is not hidden" in line]
    if len(said) != 1 or soname not in said[0]:
        fail("the missing XFixes library was not said once, naming it", out, err)
    if not close(ramp(SECOND), native, 1):
        fail(f"{SECOND}'s ramp was not put back after the fade without XFixes", out, err)


def started(script, options=(), word="ready"):
    """A program started and seen to be ready (its line `word`)."""
    proc = qjv_run_lines(script, options)
    if not wait_for_line(proc, word, 20):
        proc.kill()
        fail(f"{os.path.basename(script)} never got ready", *proc.communicate())
    return proc


def written(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def ended(proc, how=signal.SIGTERM):
    proc.send_signal(how)
    _, err = proc.communicate(timeout=60)
    return err


def run_mark():
    result = subprocess.run(["xprop", "-root", "_QJV_SERVER_RUN"], capture_output=True, text=True, check=False)
    m = re.search(r'= "([0-9a-f]+)', result.stdout)
    return m[1] if m else None


# A journal is of one run of the server: a server started again under the
# same name (here: its run mark taken away, as a new server has none) is
# never given it; the journal is kept and named, and goes back once the
# mark is the journal's again.
def case_instance():
    start = screens()
    folder = tempfile.mkdtemp(prefix="qjv-instance-")
    script = written(folder, "kill.bas", program("both", "kill-restore"))
    hello = written(folder, "hello.bas", 'Print "hello"\n')
    failures = []
    try:
        ended(started(script), signal.SIGKILL)
        changed = screens()
        mark = run_mark()
        if mark is None or len(journals()) != 1:
            fail(f"no run mark ({mark}) or no journal ({journals()}) after the first change")
        subprocess.run(["xprop", "-root", "-remove", "_QJV_SERVER_RUN"], check=True)
        for command in (["run", "--displays", "x11", hello], ["restore"]):
            result = qjv(*command)
            if "earlier run of X display" not in result.stderr or "kept and not applied" not in result.stderr:
                failures.append(f"qjv {command[0]} said {result.stderr.strip()!r}")
            if command[0] == "restore" and result.returncode != 1:
                failures.append(f"qjv restore ended with {result.returncode}")
            if differences(changed, screens()):
                failures.append(f"qjv {command[0]} applied a journal of another run: " +
                                "; ".join(differences(changed, screens())))
            if len(journals()) != 1:
                failures.append(f"qjv {command[0]} did not keep the journal: {journals()}")
        # The hello run marked the server anew; the journal's own mark back.
        subprocess.run(["xprop", "-root", "-f", "_QJV_SERVER_RUN", "8s", "-set", "_QJV_SERVER_RUN", mark], check=True)
        result = qjv("restore")
        if result.returncode != 0 or journals() or differences(start, screens()):
            failures.append(f"with the mark back, qjv restore: {result.stdout.strip()!r} {result.stderr.strip()!r}")
    finally:
        reset_screens(start)
        remove_journals()
    fail_if(failures)


# Two programs on top of each other: the first to end leaves what the other
# changed since, and hands its originals to it; the other puts them back at
# its end. A mode switch each, and a fade each.
def case_overlap():
    start = screens()
    folder = tempfile.mkdtemp(prefix="qjv-overlap-")
    head = "Dim d0 As DisplayQJV = GetDisplayQJV(0)\nDim d1 As DisplayQJV = GetDisplayQJV(1)\n"
    tail = 'Print "ready"\nWhile True\nWend\n'
    first = written(folder, "first.bas", head + "d0.SwitchTo 800, 600, 32, False\nd1.FadeGamma 200, &c000000\n" + tail)
    second = written(folder, "second.bas", head + "d0.SwitchTo 640, 480, 32, False\nd1.FadeGamma 900, &c000000\n" + tail)
    failures = []
    try:
        a = started(first)
        b = started(second)
        during = screens()
        err = ended(a)
        after_a = screens()
        if differences(during, after_a):
            failures.append("the first program's end undid the second's changes: " +
                            "; ".join(differences(during, after_a)) + f" ({err.strip()})")
        if "is left to program" not in err:
            failures.append(f"the first program did not hand its originals on: {err.strip()!r}")
        err = ended(b)
        found = differences(start, screens())
        if found:
            failures.append("after both: " + "; ".join(found) + f" ({err.strip()})")
        if journals():
            failures.append(f"journals left: {journals()}")
    finally:
        reset_screens(start)
        remove_journals()
    fail_if(failures)


# Journals of two killed programs go back in the order of their first
# change: the program started first changed last here, so its journal goes
# back first and the other's original is what the screen ends with.
def case_order():
    start = screens()
    folder = tempfile.mkdtemp(prefix="qjv-order-")
    head = "Dim d0 As DisplayQJV = GetDisplayQJV(0)\n"
    late = written(folder, "late.bas", head + 'Print "ready"\nSleep 1500\nd0.SwitchTo 640, 480, 32, False\n'
                   'Print "switched"\nWhile True\nWend\n')
    early = written(folder, "early.bas", head + 'd0.SwitchTo 800, 600, 32, False\nPrint "ready"\nWhile True\nWend\n')
    failures = []
    try:
        slow = started(late)
        fast = started(early)
        if not wait_for_line(slow, "switched", 20):
            failures.append("late.bas never switched")
        ended(fast, signal.SIGKILL)
        ended(slow, signal.SIGKILL)
        result = qjv("restore")
        found = differences(start, screens())
        if result.returncode != 0 or found or journals():
            failures.append(f"qjv restore ({result.returncode}) left " + "; ".join(found) +
                            f" {journals()}: {result.stdout.strip()!r} {result.stderr.strip()!r}")
    finally:
        restore(start_layout(start))
        remove_journals()
    fail_if(failures)


# A change kept with --keep-changes is not undone later: a program killed
# after it leaves no journal, and the next program leaves the screen as it is.
# And a killed program that only switched does not put back a ramp that
# another client set after the kill.
def case_keepkill():
    start = screens()
    folder = tempfile.mkdtemp(prefix="qjv-keepkill-")
    script = written(folder, "kill.bas", program("switch", "kill-restore"))
    hello = written(folder, "hello.bas", 'Print "hello"\n')
    failures = []
    try:
        ended(started(script, ["--keep-changes"]), signal.SIGKILL)
        kept = screens()
        if journals():
            failures.append(f"a kept change left a journal: {journals()}")
        qjv("run", "--displays", "x11", hello)
        if differences(kept, screens()):
            failures.append("the next program undid a kept change: " + "; ".join(differences(kept, screens())))
        restore(start_layout(start))
        ended(started(script), signal.SIGKILL)
        xrandr("--output", "DUMMY0", "--gamma", "0.5:0.6:0.7")
        theirs = ramp("DUMMY0")
        result = qjv("restore")
        if result.returncode != 0 or ramp("DUMMY0") != theirs:
            failures.append(f"qjv restore put back a ramp the program never changed ({result.returncode}): "
                            f"{result.stdout.strip()!r}")
        if by_name(query(), "DUMMY0").get("width") != start["outputs"]["DUMMY0"][3]:
            failures.append("qjv restore did not put the mode back")
    finally:
        reset_screens(start)
        remove_journals()
    fail_if(failures)


# Two outputs that show the same rectangle are one screen: named by both,
# faded, switched and put back together, and a switch to a mode one of them
# lacks changes neither.
MIRROR_MODES = {
    "960x600_mirror": ["45.25", "960", "1008", "1104", "1248", "600", "603", "609", "629", "-hsync", "+vsync"],
    "912x570_first": ["42.00", "912", "960", "1048", "1184", "570", "573", "583", "593", "-hsync", "+vsync"],
}


def mirror_program(folder, name, text):
    return written(folder, name, "Dim d As DisplayQJV = GetDisplayQJV(0)\n" + text)


def case_mirror():
    start = screens()
    folder = tempfile.mkdtemp(prefix="qjv-mirror-")
    hold = "Dim t0 As Double = Microseconds\nWhile Microseconds - t0 < 3000000\nWend\nPrint \"done\"\n"
    fade = mirror_program(folder, "fade.bas", "d.FadeGamma(500, &c000000)\n" + hold)
    switch = mirror_program(folder, "switch.bas",
                            "Print \"switched \" + Str(d.SwitchTo(960, 600, 32, False)) + \" \" + Str(d.Width)\n" + hold)
    refused = mirror_program(folder, "refused.bas",
                             "Print \"refused \" + Str(d.SwitchTo(912, 570, 32, False)) + \" \" + Str(d.Width)\n")
    for mode, line in MIRROR_MODES.items():
        xrandr("--newmode", mode, *line)
    xrandr("--addmode", "DUMMY0", "960x600_mirror")
    xrandr("--addmode", "DUMMY1", "960x600_mirror")
    xrandr("--addmode", "DUMMY0", "912x570_first")
    try:
        result = xrandr("--output", "DUMMY1", "--mode", "1024x768_60", "--same-as", "DUMMY0")
        if result.returncode != 0:
            fail("xrandr --same-as failed", result.stdout, result.stderr)
        mirrored = screens()
        outputs = [name for name, o in mirrored["outputs"].items() if o[0]]

        # One screen for the two outputs, named by both.
        listed = qjv("screens", "--displays", "x11", "--json")
        if listed.returncode != 0:
            fail("qjv screens failed", listed.stdout, listed.stderr)
        names = [s["name"] for s in json.loads(listed.stdout)["screens"]]
        if len(names) != len(outputs) - 1 or names[0] != "DUMMY0+DUMMY1":
            fail(f"qjv screens lists {names} for the outputs {outputs}", listed.stdout)

        # A fade reaches both ramps, and both come back.
        half = {name: [[round(v * 0.5) for v in channel] for channel in mirrored["ramps"][name]]
                for name in ("DUMMY0", "DUMMY1")}
        proc = qjv_run(fade)
        seen = {name: wait_for_ramp(proc, name, half[name], 2, 10) for name in half}
        out, err = proc.communicate(timeout=60)
        if proc.returncode != 0 or None in seen.values():
            fail(f"the fade reached {[n for n, v in seen.items() if v is not None]} ({proc.returncode})", out, err)
        found = differences(mirrored, screens())
        if found:
            fail("after the fade: " + "; ".join(found), out, err)

        # A switch moves both outputs, and the end of the program puts both back.
        proc = qjv_run(switch)
        deadline = time.monotonic() + 20
        both = False
        while time.monotonic() < deadline and proc.poll() is None and not both:
            now = query()
            both = all(by_name(now, n).get("width") == 960 and by_name(now, n).get("height") == 600
                       for n in ("DUMMY0", "DUMMY1"))
            time.sleep(0.05)
        out, err = proc.communicate(timeout=60)
        if proc.returncode != 0 or "switched True 960" not in out or not both:
            fail(f"the switch did not show on both outputs ({proc.returncode})", out, err)
        found = differences(mirrored, screens())
        if found:
            fail("after the switch: " + "; ".join(found), out, err)

        # A mode only DUMMY0 offers: refused, and nothing changed (kept
        # changes would show).
        code, out, err = run_to_end(refused, options=("--keep-changes",))
        if code != 0 or "refused False 1024" not in out:
            fail(f"the switch to a mode DUMMY1 lacks was not refused ({code})", out, err)
        found = differences(mirrored, screens())
        if found:
            fail("after the refused switch: " + "; ".join(found), out, err)
        if journals():
            fail(f"journals left: {journals()}")
    finally:
        restore(start_layout(start))
        for name, mode in (("DUMMY0", "960x600_mirror"), ("DUMMY1", "960x600_mirror"), ("DUMMY0", "912x570_first")):
            xrandr("--delmode", name, mode)
        for mode in MIRROR_MODES:
            xrandr("--rmmode", mode)
    found = differences(start, screens())
    if found:
        fail("the layout the test found is not back: " + "; ".join(found))


def main():
    global OPTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--qjv", required=True)
    parser.add_argument("--ramp", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--display-variable", default="QJV_X11_TEST_DISPLAY")
    parser.add_argument("case", choices=["modes", "switch", "fade", "reset", "external", "examples", "lifetime", "keep",
                                         "refused", "offon", "refusedrestore", "instance", "overlap", "order",
                                         "keepkill", "mirror", "nofixes"])
    OPTS = parser.parse_args()
    display = os.environ.get(OPTS.display_variable)
    if not display:
        print(f"{OPTS.display_variable} is not set: no X server to test against")
        sys.exit(SKIP)
    os.environ["DISPLAY"] = display
    os.environ.pop("QJV_SIM_CONFIG", None)
    # Journals go to a folder of the test's own.
    os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="qjv-runtime-")
    os.environ["XDG_STATE_HOME"] = tempfile.mkdtemp(prefix="qjv-state-")
    try:
        globals()["case_" + OPTS.case]()
    finally:
        keep_layout()
    print("ok " + OPTS.case)


def keep_layout():
    """Puts back the layout the harness set up (QJV_X11_LAYOUT, from run-xorg.sh),
    so that a case that failed half way through a change does not fail the
    cases after it."""
    layout = os.environ.get("QJV_X11_LAYOUT")
    if not layout:
        return
    before = subprocess.run(["xrandr", "--query"], capture_output=True, text=True).stdout
    if subprocess.run(["xrandr", *layout.split()], capture_output=True).returncode != 0:
        print(f"the harness's layout (xrandr {layout}) could not be put back", file=sys.stderr)
        return
    if subprocess.run(["xrandr", "--query"], capture_output=True, text=True).stdout != before:
        print("the case left another layout; the harness's is back", file=sys.stderr)


OPTS = None

if __name__ == "__main__":
    main()
