#!/usr/bin/env python3
"""BASIC programs on the tests' own compositor (qjv_test_compositor), each
case with a compositor of its own, checked through the compositor's log.

  compositor_cases.py --qjv QJV --compositor PROGRAM --source TREE CASE

CASE: examples (the BASIC examples run; a fade's ramps come back to the
identity), restore (a program that switches and fades and ends: one apply
puts the mode back and the gamma controls are let go of), kill (a program
killed after a switch: qjv restore puts the mode back), lost (the
compositor killed in the middle of a fade: qjv says so and ends with
status 1, without waiting on the compositor), auto (what --displays auto
chooses from the session's variables).
"""
import argparse
import json
import os
import shutil
import signal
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


class Compositor:
    def __init__(self, config):
        self.folder = tempfile.mkdtemp(prefix="qjv-compositor.")
        self.socket = os.path.join(self.folder, "wayland-test")
        self.log = os.path.join(self.folder, "log.jsonl")
        os.mkdir(os.path.join(self.folder, "runtime"), 0o700)
        self.proc = subprocess.Popen([ARGS.compositor, os.path.join(HERE, "configs", config), "--socket",
                                      self.socket, "--log", self.log], stdin=subprocess.PIPE, text=True)
        if not self.wait(lambda e: e["event"] == "ready", 10):
            fail("the test compositor did not start")

    def events(self, kind=None):
        try:
            with open(self.log) as f:
                lines = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [e for e in lines if kind is None or e["event"] == kind]

    def wait(self, test, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(test(e) for e in self.events()):
                return True
            time.sleep(0.01)
        return False

    def env(self):
        e = dict(os.environ)
        e["WAYLAND_DISPLAY"] = self.socket
        e["XDG_RUNTIME_DIR"] = os.path.join(self.folder, "runtime")
        return e

    def run(self, *args, timeout=120, **kw):
        return subprocess.run([ARGS.qjv, *args], capture_output=True, text=True, env=self.env(), timeout=timeout, **kw)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        # The socket, the log and the programs' runtime folder go with it.
        shutil.rmtree(self.folder, ignore_errors=True)


def identity(size):
    return [round(k / (size - 1) * 65535) for k in range(size)]


def last_ramps(c):
    ramps = {}
    for e in c.events("gamma"):
        ramps[e["output"]] = e
    return ramps


def program(text):
    f = tempfile.NamedTemporaryFile("w", suffix=".bas", delete=False)
    f.write(text)
    f.close()
    return f.name


def case_examples():
    c = Compositor("three.json")
    try:
        for name in ["tour", "fade", "fade_all", "switch"]:
            run = c.run("run", "--displays", "wayland", os.path.join(ARGS.source, "examples", name + ".bas"))
            if run.returncode != 0:
                fail(f"{name}.bas ended with {run.returncode}", run.stdout, run.stderr)
            print(f"{name}.bas: {run.stdout.strip().splitlines()[-1]}")
        sets = c.events("gamma")
        outputs = {e["output"] for e in sets}
        if outputs != {"TEST-A", "TEST-B", "TEST-C"}:
            fail(f"fade_all.bas faded {sorted(outputs)}")
        # fade.bas goes to &cFF6000: the main screen's blue reaches 0 on the way.
        if not any(e["output"] == "TEST-B" and max(e["blue"]) == 0 for e in sets):
            fail("fade.bas never took the main screen's blue to 0")
        for name, e in last_ramps(c).items():
            for channel in ("red", "green", "blue"):
                wanted = identity(e["size"])
                if any(abs(a - b) > 1 for a, b in zip(e[channel], wanted)):
                    fail(f"{name}'s last {channel} ramp is not the identity: {e[channel][:8]}...")
        released = [e["output"] for e in c.events("gamma-released")]
        if sorted(set(released)) != ["TEST-A", "TEST-B", "TEST-C"]:
            fail(f"the gamma controls let go of: {released}")
        if any(e["kind"] == "apply" for e in c.events("configuration")):
            fail("an example switched without being asked to")
    finally:
        c.stop()


SWITCH_AND_FADE = """Dim d As DisplayQJV = GetDisplayQJV(0)
Dim r As ResolutionQJV = d.GetBestResolution(1024, 768, 32, True)
If r Is Nil Then
  Print "no 1024 x 768"
  Return
End If
If Not r.Switch Then
  Print "the switch failed"
  Return
End If
Print "now " & d.Width & " x " & d.Height
d.FadeGamma 300, &c000000
Print "ready"
{tail}
"""


def case_restore():
    c = Compositor("three.json")
    try:
        path = program(SWITCH_AND_FADE.format(tail=""))
        run = c.run("run", "--displays", "wayland", path)
        os.unlink(path)
        if run.returncode != 0 or "now 1024 x 768" not in run.stdout:
            fail(f"the program ended with {run.returncode}", run.stdout, run.stderr)
        applies = [e for e in c.events("configuration") if e["kind"] == "apply"]
        if len(applies) != 2:
            fail(f"{len(applies)} applies, not the switch and its put-back: {applies}")
        back = {h["name"]: h.get("mode") for h in applies[1]["heads"]}
        if back["TEST-B"] != [1920, 1080, 60000]:
            fail(f"the put-back asked for {back}")
        faded = [e for e in c.events("gamma") if e["output"] == "TEST-B"]
        if not any(abs(max(e["green"]) - round(0.3 * 65535)) <= 1 for e in faded):
            fail("the fade to 300 did not reach the compositor")
        if "TEST-B" not in [e["output"] for e in c.events("gamma-released")]:
            fail("the gamma control was not let go of at the end")
        # --keep-changes keeps the mode; the fade goes with the connection.
        path = program(SWITCH_AND_FADE.format(tail=""))
        run = c.run("run", "--keep-changes", "--displays", "wayland", path)
        os.unlink(path)
        applies = [e for e in c.events("configuration") if e["kind"] == "apply"]
        if run.returncode != 0 or len(applies) != 3:
            fail(f"with --keep-changes: status {run.returncode}, {len(applies)} applies", run.stdout, run.stderr)
        listing = json.loads(c.run("screens", "--json", "--displays", "wayland").stdout)
        main = listing["screens"][0]
        if (main["name"], main["width"], main["height"]) != ("TEST-B", 1024, 768):
            fail(f"--keep-changes did not keep the mode: {main['name']} {main['width']}x{main['height']}")
        print("put back at the end; kept with --keep-changes")
    finally:
        c.stop()


def case_kill():
    c = Compositor("three.json")
    try:
        path = program(SWITCH_AND_FADE.format(tail="While True\n  Sleep 100\nWend"))
        proc = subprocess.Popen([ARGS.qjv, "run", "--displays", "wayland", path], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=c.env())
        if not c.wait(lambda e: e["event"] == "gamma" and e["output"] == "TEST-B", 30):
            proc.kill()
            fail("the program never faded", *proc.communicate())
        proc.send_signal(signal.SIGKILL)
        out, err = proc.communicate(timeout=60)
        os.unlink(path)
        if not c.wait(lambda e: e["event"] == "gamma-released" and e["output"] == "TEST-B", 10):
            fail("the killed program's gamma control was not let go of", out, err)
        run = c.run("restore")
        if run.returncode != 0 or "TEST-B: mode 1920x1080" not in run.stdout:
            fail(f"qjv restore ended with {run.returncode}", run.stdout, run.stderr)
        applies = [e for e in c.events("configuration") if e["kind"] == "apply"]
        if len(applies) != 2 or {h["name"]: h.get("mode") for h in applies[1]["heads"]}["TEST-B"] != [1920, 1080, 60000]:
            fail(f"qjv restore applied {applies[1:]}")
        print(run.stdout.strip())
    finally:
        c.stop()


LONG_FADE = """Dim d As DisplayQJV = GetDisplayQJV(0)
d.FadeGammaTo 0, &c000000, 3000
Print "faded " & d.GammaIntensity
"""


def case_lost():
    c = Compositor("three.json")
    try:
        path = program(LONG_FADE)
        start = time.monotonic()
        proc = subprocess.Popen([ARGS.qjv, "run", "--displays", "wayland", path], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=c.env())
        if not c.wait(lambda e: e["event"] == "gamma" and e["output"] == "TEST-B", 30):
            proc.kill()
            fail("the program never faded", *proc.communicate())
        c.proc.kill()
        out, err = proc.communicate(timeout=60)
        took = time.monotonic() - start
        os.unlink(path)
        if proc.returncode != 1:
            fail(f"qjv ended with {proc.returncode}, not 1", out, err)
        if "lost the connection to the Wayland compositor" not in err:
            fail("no line says the connection was lost", out, err)
        if took > 20:
            fail(f"qjv took {took:.1f} s to end")
        print(err.strip().splitlines()[0])
    finally:
        c.stop()


def case_auto():
    """--displays auto: a wlroots compositor before DISPLAY; DISPLAY alone is
    X11; neither (or a compositor that is not there) the simulated screens;
    one line on stderr says which and why."""
    c = Compositor("three.json")
    try:
        cases = [
            ({"WAYLAND_DISPLAY": c.socket, "DISPLAY": ":199"}, "wayland", "offers wlroots output management"),
            ({"WAYLAND_DISPLAY": os.path.join(c.folder, "none")}, "sim", "runs no display server"),
            ({}, "sim", "runs no display server"),
            ({"DISPLAY": ":199"}, "x11", "DISPLAY=:199 names an X server"),
        ]
        for variables, chosen, why in cases:
            env = c.env()
            env.pop("WAYLAND_DISPLAY", None)
            env.pop("DISPLAY", None)
            env.update(variables)
            run = subprocess.run([ARGS.qjv, "screens", "--json", "--displays", "auto"], capture_output=True,
                                 text=True, env=env, timeout=60)
            lines = [l for l in run.stderr.splitlines() if "--displays auto chose" in l]
            if len(lines) != 1 or f"chose {chosen}: " not in lines[0] or why not in lines[0]:
                fail(f"with {variables}: {lines}", run.stdout, run.stderr)
            if chosen != "x11":
                server = json.loads(run.stdout)["displayServer"]
                if server != chosen:
                    fail(f"with {variables}: the listing is of {server}", run.stdout, run.stderr)
            print(lines[0])
    finally:
        c.stop()


def main():
    global ARGS, HERE
    HERE = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--qjv", required=True)
    parser.add_argument("--compositor", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("case", choices=["examples", "restore", "kill", "lost", "auto"])
    ARGS = parser.parse_args()
    globals()["case_" + ARGS.case]()


if __name__ == "__main__":
    main()
