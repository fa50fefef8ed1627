#!/usr/bin/env python3
"""The X11 backend and qjv against a server that refuses every gamma ramp.

    refused_ramp.py HIDE_EXTENSION_PY TEST_BINARY QJV

Starts the relay (hide_extension.py --refuse-gamma) in front of the server
QJV_X11_TEST_DISPLAY names, runs the test binary against it, then checks
that `qjv reset-gamma` there says each output's ramp was refused and ends
with status 1, and that the real server's ramps are as they were.

Exit status 77 (a skipped test) without QJV_X11_TEST_DISPLAY.
"""
import os
import subprocess
import sys
import tempfile
import time

SKIP = 77


def ramps(display):
    result = subprocess.run(["xrandr", "--display", display, "--verbose"], capture_output=True, text=True,
                            check=True)
    return [line.strip() for line in result.stdout.splitlines() if line.strip().startswith(("Gamma:", "Brightness:"))]


def main():
    hide_extension, binary, qjv = sys.argv[1:4]
    real = os.environ.get("QJV_X11_TEST_DISPLAY")
    if not real:
        print("QJV_X11_TEST_DISPLAY is not set: skipped")
        return SKIP
    before = ramps(real)
    with tempfile.TemporaryDirectory(prefix="qjv-refused-ramp-") as work:
        ready = os.path.join(work, "relay")
        relay = subprocess.Popen([sys.executable, hide_extension, "--server", real.lstrip(":"), "--from", "160",
                                  "--refuse-gamma", "--ready", ready])
        try:
            for _ in range(200):
                if os.path.exists(ready):
                    break
                time.sleep(0.05)
            else:
                print("hide_extension.py did not start", file=sys.stderr)
                return 1
            with open(ready) as f:
                display = f.read().strip()
            runtime = os.path.join(work, "runtime")
            os.mkdir(runtime, 0o700)
            environment = dict(os.environ, QJV_X11_TEST_DISPLAY=display, XDG_RUNTIME_DIR=runtime)
            status = subprocess.run([binary], env=environment, timeout=120).returncode
            if status != 0:
                return 1
            environment = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime)
            reset = subprocess.run([qjv, "reset-gamma"], env=environment, capture_output=True, text=True, timeout=60)
            refused = [line for line in reset.stderr.splitlines() if "the server refused the identity ramp" in line]
            if reset.returncode != 1 or not refused or "gamma reset to identity" in reset.stdout:
                print(f"qjv reset-gamma through a server that refuses every ramp: status {reset.returncode}\n"
                      f"{reset.stdout}{reset.stderr}", file=sys.stderr)
                return 1
        finally:
            relay.terminate()
            relay.wait(timeout=10)
    after = ramps(real)
    if after != before:
        print(f"the real server's ramps changed:\n{before}\n{after}", file=sys.stderr)
        return 1
    print("refused ramps: the call failed, the ramps stayed, reset-gamma said so")
    return 0


if __name__ == "__main__":
    sys.exit(main())
