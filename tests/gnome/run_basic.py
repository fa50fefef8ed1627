#!/usr/bin/env python3
"""BASIC programs on GNOME's monitors: runs `qjv run --displays gnome` against
the mutter on the session bus named by QJV_GNOME_TEST_BUS and checks what
the programs did with the compositor's own report (gdbus GetCurrentState).

  run_basic.py --qjv QJV --source SOURCE_DIR CASE

CASE is one of:
  tour     examples/tour.bas runs and lists every logical monitor;
  switch   a program switches the main screen and ends without switching
           back: the layout it found is back once qjv has ended (nested
           mutter only: headless virtual monitors have one mode);
  journal  a program that switched and faded is killed outright: the
           switch stays, and `qjv restore` puts it back from the journal
           (nested mutter only);
  killed   the compositor is killed (QJV_GNOME_TEST_PID) while a program
           fades: qjv says the connection was lost and ends, not hung.
Exit status 77 (a skipped test) without QJV_GNOME_TEST_BUS, or where the
compositor cannot show the case.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
SERVICE = "org.gnome.Mutter.DisplayConfig"


def fail(message, out=None, err=None):
    print("FAIL: " + message)
    if out is not None:
        print("---- stdout ----\n" + out)
    if err is not None:
        print("---- stderr ----\n" + err)
    sys.exit(1)


def state():
    """The logical monitors as (x, y, connector, current mode id), from
    GetCurrentState as gdbus prints it."""
    result = subprocess.run(["gdbus", "call", "--session", "-d", SERVICE, "-o", "/org/gnome/Mutter/DisplayConfig",
                             "-m", SERVICE + ".GetCurrentState"], capture_output=True, text=True, timeout=20)
    if result.returncode != 0:
        fail("GetCurrentState failed", result.stdout, result.stderr)
    text = result.stdout
    # Each monitor: (('CONNECTOR', ...), [modes...], {props}); a mode is
    # ('ID', w, h, rate, scale, [scales], {props}) with 'is-current' among
    # the props of the current one.
    current = {}
    for m in re.finditer(r"\(\('([^']+)', '[^']*', '[^']*', '[^']*'\), \[(.*?)\], \{", text):
        for mode in re.finditer(r"\('([^']+)', \d+, \d+, [^,]+, [^,]+, \[[^\]]*\], (@a\{sv\} )?\{([^}]*)\}\)",
                                m[2]):
            if "'is-current': <true>" in mode[3]:
                current[m[1]] = mode[1]
    logical = []
    start = text.index("], [(") if "], [(" in text else -1
    for m in re.finditer(r"\((-?\d+), (-?\d+), [\d.]+, (?:uint32 )?\d+, (?:true|false), \[\('([^']+)'", text[start:]):
        logical.append((int(m[1]), int(m[2]), m[3], current.get(m[3])))
    if not logical:
        fail("no logical monitors in GetCurrentState's answer", text)
    return logical


def run(qjv, program, timeout=60, env=None):
    with tempfile.NamedTemporaryFile("w", suffix=".bas", delete=False) as f:
        f.write(program)
        path = f.name
    try:
        return subprocess.run([qjv, "run", "--displays", "gnome", path], capture_output=True, text=True,
                              timeout=timeout, env=env)
    finally:
        os.unlink(path)


SWITCH = """Dim d As DisplayQJV = GetDisplayQJV(0)
Print "before: " & d.Width & " x " & d.Height
Dim r As ResolutionQJV = d.GetBestResolution(1280, 720, 32, True)
If r Is Nil Then
  Print "no 1280 x 720"
  Return
End If
If r.Switch Then
  Print "switched: " & d.Width & " x " & d.Height & ", " & d.Hz & " Hz"
Else
  Print "the switch failed"
End If
"""

FADE = """Dim d As DisplayQJV = GetDisplayQJV(0)
Print "fading"
d.FadeGammaTo 0, RGB(0, 0, 0), 6000
Print "faded"
"""


def case_tour(qjv, source):
    result = run(qjv, open(os.path.join(source, "examples", "tour.bas")).read())
    if result.returncode != 0:
        fail("tour.bas ended with status %d" % result.returncode, result.stdout, result.stderr)
    count = len(state())
    if ("%d screen" % count) not in result.stdout:
        fail("tour.bas does not report %d screens" % count, result.stdout, result.stderr)


def case_switch(qjv, source):
    before = state()
    result = run(qjv, SWITCH)
    if "no 1280 x 720" in result.stdout:
        print("no 1280x720 mode on this compositor (headless virtual monitors have one mode)")
        sys.exit(SKIP)
    if result.returncode != 0 or "switched: 1280 x 720, 59 Hz" not in result.stdout:
        fail("the switch to 1280 x 720 at 59.94 Hz (Hz 59) did not happen", result.stdout, result.stderr)
    after = state()
    if after != before:
        fail("the layout is not the one the program found: %s, was %s" % (after, before), result.stdout,
             result.stderr)


STAY = """Dim d As DisplayQJV = GetDisplayQJV(0)
Dim r As ResolutionQJV = d.GetBestResolution(1280, 720, 32, True)
If r Is Nil Then
  Print "no 1280 x 720"
  Return
End If
If Not r.Switch Then
  Print "the switch failed"
  Return
End If
d.FadeGamma 500, RGB(0, 0, 0)
While True
Wend
"""


def case_journal(qjv, source):
    before = state()
    with tempfile.NamedTemporaryFile("w", suffix=".bas", delete=False) as f:
        f.write(STAY)
        path = f.name
    proc = subprocess.Popen([qjv, "run", "--displays", "gnome", path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        switched = False
        for _ in range(200):
            if proc.poll() is not None:
                break
            if state() != before:
                switched = True
                break
            time.sleep(0.05)
        if not switched:
            proc.kill()
            out, err = proc.communicate()
            if "no 1280 x 720" in out:
                print("no 1280x720 mode on this compositor (headless virtual monitors have one mode)")
                sys.exit(SKIP)
            fail("the program did not switch", out, err)
        time.sleep(0.3)  # the fade's ramp, after the switch
        proc.kill()
        proc.communicate()
    finally:
        os.unlink(path)
    if state() == before:
        fail("the switch did not outlive the killed program")
    result = subprocess.run([qjv, "restore"], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        fail("qjv restore ended with status %d" % result.returncode, result.stdout, result.stderr)
    for line in ("mode 1024x768 put back", "gamma ramp put back (256 entries)"):
        if line not in result.stdout + result.stderr:
            fail("qjv restore does not say '%s'" % line, result.stdout, result.stderr)
    after = state()
    if after != before:
        fail("qjv restore left %s, was %s" % (after, before), result.stdout, result.stderr)
    print(result.stdout + result.stderr)
    again = subprocess.run([qjv, "restore"], capture_output=True, text=True, timeout=60)
    if again.returncode != 0 or "put back" in again.stdout + again.stderr:
        fail("a second qjv restore found the journal again", again.stdout, again.stderr)


def case_killed(qjv, source):
    pid = int(os.environ.get("QJV_GNOME_TEST_PID", "0"))
    if pid <= 0:
        print("QJV_GNOME_TEST_PID is not set: no compositor of the harness to kill")
        sys.exit(SKIP)
    with tempfile.NamedTemporaryFile("w", suffix=".bas", delete=False) as f:
        f.write(FADE)
        path = f.name
    proc = subprocess.Popen([qjv, "run", "--displays", "gnome", path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        # Well into the fade (its output comes only at the end: a pipe is
        # buffered): the program starts in well under a second, and the
        # fade lasts six.
        time.sleep(2.0)
        if proc.poll() is not None:
            out, err = proc.communicate()
            fail("the program ended before the compositor was killed", out, err)
        os.kill(pid, signal.SIGKILL)
        started = time.monotonic()
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            fail("qjv hung after the compositor was killed", out, err)
        took = time.monotonic() - started
    finally:
        os.unlink(path)
    lost = [l for l in err.splitlines() if "lost the connection to GNOME's display configuration" in l]
    if len(lost) != 1:
        fail("expected one line saying the connection was lost (status %d)" % proc.returncode, out, err)
    if not any("could not put back" in l for l in err.splitlines()):
        fail("qjv does not say what it could not put back", out, err)
    print("qjv ended %.2f s after the kill with status %d:\n%s" % (took, proc.returncode, err))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qjv", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("case", choices=["tour", "switch", "journal", "killed"])
    args = parser.parse_args()
    bus = os.environ.get("QJV_GNOME_TEST_BUS")
    if not bus:
        print("QJV_GNOME_TEST_BUS is not set: no mutter to test against")
        sys.exit(SKIP)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus
    cases = {"tour": case_tour, "switch": case_switch, "journal": case_journal, "killed": case_killed}
    cases[args.case](args.qjv, args.source)
    print("ok")


if __name__ == "__main__":
    main()
