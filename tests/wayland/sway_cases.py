#!/usr/bin/env python3
"""The Wayland backend against sway headless (tests/wayland/run-sway.sh):
what `qjv` and the probe do, checked with sway's own view (`swaymsg -t
get_outputs`).

  sway_cases.py --qjv QJV --probe PROBE --source TREE CASE

CASE: screens (qjv screens --json against swaymsg), hotplug (an output made
with swaymsg create_output shows after UpdateDisplayCountQJV), switch (a
custom-mode size and back at the program's end), kill (a program killed
after a switch: qjv restore puts the mode back), cancel (an apply that
another client's change makes stale is refused and changes nothing), tour
(examples/tour.bas runs and leaves every output as it was).
Exit status 77 (skipped) without QJV_WAYLAND_TEST_DISPLAY and SWAYSOCK.
"""
import argparse
import glob
import json
import os
import pty
import select
import subprocess
import sys
import tempfile
import time


def fail(message, out=None, err=None):
    print("FAIL: " + message)
    if out:
        print("--- stdout\n" + out)
    if err:
        print("--- stderr\n" + err)
    sys.exit(1)


def outputs():
    """sway's active outputs by name: position, size and current mode."""
    text = subprocess.run(["swaymsg", "-t", "get_outputs", "-r"], capture_output=True, text=True, check=True).stdout
    found = {}
    for o in json.loads(text):
        if not o.get("active"):
            continue
        m = o["current_mode"]
        found[o["name"]] = {"x": o["rect"]["x"], "y": o["rect"]["y"], "width": o["rect"]["width"],
                            "height": o["rect"]["height"], "mode": (m["width"], m["height"], m["refresh"])}
    return found


def env():
    e = dict(os.environ)
    e["WAYLAND_DISPLAY"] = os.environ["QJV_WAYLAND_TEST_DISPLAY"]
    e.pop("QJV_SIM_CONFIG", None)
    return e


def qjv_screens():
    run = subprocess.run([ARGS.qjv, "screens", "--json", "--displays", "wayland"], capture_output=True, text=True,
                         env=env(), timeout=60)
    if run.returncode != 0:
        fail(f"qjv screens ended with {run.returncode}", run.stdout, run.stderr)
    return json.loads(run.stdout)


def journals():
    return glob.glob(os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), "qjv", "*.journal"))


def case_screens():
    sway = outputs()
    listing = qjv_screens()
    if listing["displayServer"] != "wayland":
        fail("the display server is " + listing["displayServer"])
    screens = {s["name"]: s for s in listing["screens"]}
    if sorted(screens) != sorted(sway):
        fail(f"qjv lists {sorted(screens)}, sway {sorted(sway)}")
    main = listing["screens"][0]
    if (main["left"], main["top"]) != (0, 0):
        fail(f"screen 0 is {main['name']} at {main['left']},{main['top']}, not the output at the origin")
    for name, o in sway.items():
        s = screens[name]
        got = (s["left"], s["top"], s["width"], s["height"])
        if got != (o["x"], o["y"], o["width"], o["height"]):
            fail(f"{name}: qjv says {got}, sway {(o['x'], o['y'], o['width'], o['height'])}")
        cur = s["current"]
        width, height, mhz = o["mode"]
        if (cur["width"], cur["height"]) != (width, height):
            fail(f"{name}: current mode {cur['width']}x{cur['height']}, sway {width}x{height}")
        if abs(cur["refreshRate"] - round(mhz / 1000, 2)) > 1e-9:
            fail(f"{name}: rate {cur['refreshRate']}, sway {mhz} mHz")
        # 16.16 fixed point of the unrounded rate: 59.94 is not 60.
        if abs(cur["refreshRateFixed"] - mhz / 1000 * 65536) > 1:
            fail(f"{name}: fixed rate {cur['refreshRateFixed']}, sway {mhz} mHz")
        if s["depth"] != 32 or cur["resolution"] is None:
            fail(f"{name}: depth {s['depth']}, resolution {cur['resolution']}")
    if not any(o["mode"][2] % 1000 for o in sway.values()):
        fail("no output at a fractional rate: the harness sets HEADLESS-2 to 59.94 Hz")
    print(f"{len(sway)} outputs agree")


HOTPLUG = """Dim first As Integer = DisplayCountQJV
Print "count " & first
Print "ready"
Dim i As Integer
For i = 1 To 400
  Sleep 25
  UpdateDisplayCountQJV
  If DisplayCountQJV > first Then
    Dim d As DisplayQJV = GetDisplayQJV(DisplayCountQJV - 1)
    Print "now " & DisplayCountQJV & ": " & d.Width & " x " & d.Height & " at " & d.Left & "," & d.Top
    Return
  End If
Next
Print "unchanged"
"""


def read_until(fd, proc, word, seconds):
    """Reads a terminal's output as it comes until a line `word` (or the end);
    returns everything read."""
    deadline = time.monotonic() + seconds
    seen = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            if proc.poll() is not None:
                break
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the program has ended and closed the terminal
            chunk = b""
        if not chunk:
            break
        seen += chunk
        if word is not None and word.encode() in seen.replace(b"\r", b"").split(b"\n"):
            break
    return seen.replace(b"\r", b"").decode()


def case_hotplug():
    before = outputs()
    with tempfile.NamedTemporaryFile("w", suffix=".bas", delete=False) as f:
        f.write(HOTPLUG)
    # Standard output on a terminal of the test's own: each line arrives as
    # the program prints it.
    terminal, end = pty.openpty()
    proc = subprocess.Popen([ARGS.qjv, "run", "--displays", "wayland", f.name], stdout=end, stderr=subprocess.PIPE,
                            text=True, env=env())
    os.close(end)
    try:
        out = read_until(terminal, proc, "ready", 30)
        if f"count {len(before)}" not in out.splitlines():
            proc.kill()
            fail(f"the program counted {out!r}, sway has {len(before)} outputs")
        subprocess.run(["swaymsg", "-q", "create_output"], check=True)
        out += read_until(terminal, proc, None, 60)
        err = proc.stderr.read()
        proc.wait(timeout=60)
    finally:
        os.close(terminal)
        os.unlink(f.name)
    after = outputs()
    added = [name for name in after if name not in before]
    if len(added) != 1:
        fail(f"create_output added {added}")
    o = after[added[0]]
    wanted = f"now {len(after)}: {o['width']} x {o['height']} at {o['x']},{o['y']}"
    if wanted not in out:
        fail(f"the program did not see {added[0]} ({wanted})", out, err)
    print(wanted)


def probe(*args, stdin=None):
    return subprocess.Popen([ARGS.probe, *args], stdin=stdin or subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env())


def case_switch():
    start = outputs()
    name = "HEADLESS-1"
    proc = probe(name, "800", "600", "60000", "hold", stdin=subprocess.PIPE)
    line = proc.stdout.readline().strip()
    if line != "switched":
        proc.kill()
        fail(f"the switch answered {line!r}", *proc.communicate())
    now = outputs()
    if now[name]["mode"] != (800, 600, 60000):
        fail(f"sway shows {now[name]['mode']} after the switch to 800x600")
    for other in start:
        if other != name and now[other] != start[other]:
            fail(f"{other} changed with the switch of {name}: {start[other]} -> {now[other]}")
    listed = {s["name"]: s for s in qjv_screens()["screens"]}
    if (listed[name]["width"], listed[name]["height"]) != (800, 600):
        fail(f"qjv screens shows {name} at {listed[name]['width']}x{listed[name]['height']}")
    out, err = proc.communicate(input="", timeout=60)
    if proc.returncode != 0:
        fail(f"the probe ended with {proc.returncode}", out, err)
    if outputs() != start:
        fail(f"the end of the program left {outputs()}, not {start}", out, err)
    if journals():
        fail(f"journals left behind: {journals()}")
    print("800x600 and back")


def case_kill():
    start = outputs()
    name = "HEADLESS-1"
    proc = probe(name, "640", "480", "59940", "kill")
    out, err = proc.communicate(timeout=60)
    if "switched" not in out or proc.returncode != -9:
        fail(f"the probe ended with {proc.returncode}", out, err)
    if outputs()[name]["mode"] != (640, 480, 59940):
        fail(f"the killed program's switch is not there: {outputs()[name]}")
    if len(journals()) != 1:
        fail(f"journals: {journals()}")
    run = subprocess.run([ARGS.qjv, "restore"], capture_output=True, text=True, env=env(), timeout=60)
    if run.returncode != 0 or f"{name}: mode 1024x768" not in run.stdout:
        fail(f"qjv restore ended with {run.returncode}", run.stdout, run.stderr)
    if outputs() != start:
        fail(f"qjv restore left {outputs()}, not {start}")
    if journals():
        fail(f"journals left behind: {journals()}")
    print(run.stdout.strip())


def case_cancel():
    start = outputs()
    name, other = "HEADLESS-1", "HEADLESS-2"
    ow, oh, omhz = start[other]["mode"]
    # Another client changes HEADLESS-2 between our test and our apply: the
    # apply is on an old serial.
    change = f"swaymsg -q output {other} mode 1600x900@60Hz"
    proc = probe(name, "800", "600", "60000", "--between", change)
    out, err = proc.communicate(timeout=60)
    try:
        if not out.startswith("refused"):
            fail("the stale apply was not refused", out, err)
        now = outputs()
        if now[name] != start[name]:
            fail(f"{name} changed: {start[name]} -> {now[name]}", out, err)
        if now[other]["mode"] != (1600, 900, 60000):
            fail(f"the other client's change did not happen: {now[other]}")
    finally:
        subprocess.run(["swaymsg", "-q", "output", other, "mode", f"{ow}x{oh}@{omhz / 1000:.3f}Hz"], check=True)
    print(out.strip())


def case_tour():
    start = outputs()
    run = subprocess.run([ARGS.qjv, "run", "--displays", "wayland", os.path.join(ARGS.source, "examples", "tour.bas")],
                         capture_output=True, text=True, env=env(), timeout=120)
    if run.returncode != 0:
        fail(f"tour.bas ended with {run.returncode}", run.stdout, run.stderr)
    if f"{len(start)} screen(s)" not in run.stdout:
        fail(f"tour.bas did not count {len(start)} screens", run.stdout, run.stderr)
    if outputs() != start:
        fail(f"tour.bas left {outputs()}, not {start}")
    print(f"tour.bas on {len(start)} outputs")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--qjv", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("case", choices=["screens", "hotplug", "switch", "kill", "cancel", "tour"])
    ARGS = parser.parse_args()
    if not os.environ.get("QJV_WAYLAND_TEST_DISPLAY") or not os.environ.get("SWAYSOCK"):
        print("QJV_WAYLAND_TEST_DISPLAY or SWAYSOCK is not set: tests/wayland/run-sway.sh runs these")
        sys.exit(77)
    globals()["case_" + ARGS.case]()


if __name__ == "__main__":
    main()
