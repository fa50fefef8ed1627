#!/usr/bin/env python3
"""qjv against an X server that stops answering in the middle of a change.

    stopped_server.py QJV HIDE_EXTENSION_PY

The program talks to the real server (QJV_X11_TEST_DISPLAY) through a relay
(hide_extension.py, hiding an extension no server has); the relay is stopped
with SIGSTOP while the program fades or switches modes, so to qjv its server
has gone silent in the middle of a round trip, and, in a switch, with the
server grabbed. Then qjv gets SIGTERM once, or twice. Each case must end
within a bound (the test's own time limit), say what could not be done, and
leave the real server ungrabbed once the relay runs again; `qjv restore`
then puts back what the journal recorded.

Exit status 77 (a skipped test) without QJV_X11_TEST_DISPLAY.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Far above the few seconds qjv may wait for a silent server.
HANG_SECONDS = 30

# Long enough for the silent server's time limit to pass inside it (the relay
# stops 2 s in); a first SIGTERM lets the fade's call run to its end.
FADE = """Dim d As DisplayQJV = GetDisplayQJV(1)
d.FadeGammaTo 0, &c000000, 12000
Print "faded"
"""

SWITCHES = """Dim d As DisplayQJV = GetDisplayQJV(1)
Dim t0 As Double = Microseconds
While Microseconds - t0 < 30000000
  d.SwitchTo(640, 480, 32, False)
  d.SwitchTo(1024, 768, 32, False)
Wend
Print "switched"
"""


def answers(display):
    """Whether a new client of `display` is served within a few seconds (a
    grab left held would keep it waiting)."""
    try:
        result = subprocess.run(["xrandr", "--display", display, "-q"], capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        return False
    return result.returncode == 0


def start_relay(hide_extension, real, work):
    ready = os.path.join(work, "relay")
    relay = subprocess.Popen([sys.executable, hide_extension, "--server", real.lstrip(":"), "--from", "150",
                              "--hide", "NO-SUCH-EXTENSION", "--ready", ready])
    for _ in range(100):
        if os.path.exists(ready):
            with open(ready) as f:
                return relay, f.read().strip()
        time.sleep(0.05)
    relay.kill()
    sys.exit("hide_extension.py did not start")


def run_case(qjv, hide_extension, real, name, program, signals, said):
    problems = []
    with tempfile.TemporaryDirectory(prefix="qjv-stopped-") as work:
        relay, display = start_relay(hide_extension, real, work)
        script = os.path.join(work, "program.bas")
        with open(script, "w") as f:
            f.write(program)
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        environment = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime)
        environment.pop("QJV_SIM_CONFIG", None)
        proc = subprocess.Popen([qjv, "run", "--displays", "x11", script], env=environment,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            time.sleep(2.0)  # well inside the fade, or among the switches
            relay.send_signal(signal.SIGSTOP)
            time.sleep(0.3)
            for _ in range(signals):
                proc.send_signal(signal.SIGTERM)
                time.sleep(0.5)
            started = time.monotonic()
            try:
                _, errors = proc.communicate(timeout=HANG_SECONDS)
            except subprocess.TimeoutExpired:
                proc.kill()
                _, errors = proc.communicate()
                problems.append(f"still running {HANG_SECONDS} s after the signals")
            took = time.monotonic() - started
            if proc.returncode != 128 + signal.SIGTERM and not problems:
                problems.append(f"status {proc.returncode}, not {128 + signal.SIGTERM}")
            for part in said:
                if part not in errors:
                    problems.append(f"stderr does not say: {part}")
        finally:
            relay.send_signal(signal.SIGCONT)
        # The relay, running again, sees qjv's connection closed and closes
        # its own to the server, which lets go of any grab of qjv's.
        time.sleep(0.5)
        if not answers(real):
            problems.append(f"{real} does not answer a new client once the relay runs again (a grab held)")
        restored = subprocess.run([qjv, "restore"], env=environment, capture_output=True, text=True,
                                  timeout=HANG_SECONDS)
        if restored.returncode != 0:
            problems.append(f"qjv restore afterwards: status {restored.returncode}\n{restored.stderr}")
        relay.terminate()
        relay.wait(timeout=10)
    if problems:
        return [f"{name}: " + "; ".join(problems) + f"\n--- stderr\n{errors}"]
    print(f"{name}: ended after {took:.1f} s")
    return []


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    qjv, hide_extension = sys.argv[1], sys.argv[2]
    real = os.environ.get("QJV_X11_TEST_DISPLAY")
    if not real:
        print("QJV_X11_TEST_DISPLAY is not set: skipped")
        return SKIP
    silent = "did not answer within 5 s"
    forced = "stopped at once by a second SIGTERM"
    cases = [
        ("a fade, one SIGTERM", FADE, 1, [silent]),
        ("a fade, two SIGTERMs", FADE, 2, [silent, forced]),
        ("switches, two SIGTERMs", SWITCHES, 2, [silent, forced]),
    ]
    failures = []
    for name, program, signals, said in cases:
        failures += run_case(qjv, hide_extension, real, name, program, signals, said)
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
