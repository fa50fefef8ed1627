#!/usr/bin/env python3
"""A program on the simulated screens maps no display server's client
library: the X11 backend (and every backend but the built-in simulated one)
is a module of its own, loaded only when a process chooses it.

    client_libraries_test.py QJV
"""
import os
import pty
import re
import signal
import subprocess
import sys
import unittest

QJV = None

# Client libraries of the display servers, and the backend modules.
CLIENT_LIBRARY = re.compile(r"/(libX11|libXrandr|libXfixes|libxcb|libwayland|libsystemd|libgio|libdbus)[^/]*\.so"
                            r"|/qjv-backends/")


def mapped_while_running(env_extra):
    """The files mapped by `qjv run` on a program that is still running."""
    env = dict(os.environ)
    for name in ("QJV_SIM_CONFIG", "QJV_FRAMEWORKS_DIR", "QJV_DISPLAYS"):
        env.pop(name, None)
    env.update(env_extra)
    program = 'Print "screens " & DisplayCountQJV\nSleep 20000\n'
    # On a terminal qjv's output is line-buffered: the first line says the
    # program runs, on the screens the backend found.
    leader, follower = pty.openpty()
    child = subprocess.Popen([QJV, "run", "-"], stdin=subprocess.PIPE, stdout=follower, stderr=subprocess.DEVNULL,
                             text=True, env=env)
    os.close(follower)
    try:
        child.stdin.write(program)
        child.stdin.close()
        with os.fdopen(leader, "r") as terminal:
            first = terminal.readline()
            with open(f"/proc/{child.pid}/maps") as f:
                files = {line.split()[-1] for line in f if len(line.split()) >= 6}
        return first, files
    finally:
        child.send_signal(signal.SIGTERM)
        child.wait(timeout=30)


class ClientLibraries(unittest.TestCase):
    def test_a_simulated_run_maps_no_client_library(self):
        for env in ({}, {"QJV_DISPLAYS": "sim"}):
            with self.subTest(env=env):
                first, files = mapped_while_running(env)
                self.assertEqual(first.strip(), "screens 2")
                # The plug-in and the platform library are there; no client library is.
                self.assertTrue(any(f.endswith("/libqjvplatform.so") for f in files), files)
                self.assertEqual(sorted(f for f in files if CLIENT_LIBRARY.search(f)), [])


if __name__ == "__main__":
    QJV = os.path.abspath(sys.argv.pop(1))
    unittest.main()
