#!/usr/bin/env python3
"""Every command that uses a display server stops the same way when the one
it is told to use cannot be used: status 2 before anything runs, nothing on
standard output, a line naming the server and why, and a line saying what
to do about it.

The servers: X11 with DISPLAY unset, X11 on a socket that takes the
connection and never answers (a listener of this script's own on the
abstract address Xlib tries first for ":N"), and the simulated screens with
a broken configuration. No X server is needed.

    unusable_server_test.py QJV
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

QJV = None
HAS_X11 = False


def listen_on_free_display():
    for number in range(400, 500):
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind(f"\0/tmp/.X11-unix/X{number}")
        except OSError:
            listener.close()
            continue
        listener.listen(16)
        return number, listener
    raise RuntimeError("no free X display number from :400 to :499")


class UnusableServers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="qjv-unusable-")
        cls.program = os.path.join(cls.dir.name, "ran.bas")
        with open(cls.program, "w") as f:
            f.write('Print "the program ran"\n')
        cls.broken = os.path.join(cls.dir.name, "broken.json")
        with open(cls.broken, "w") as f:
            f.write('{"screens": [{"modes": 3}]}')

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def run_qjv(self, args, env_extra, unset=()):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.dir.name)
        for name in ("QJV_SIM_CONFIG", "QJV_DISPLAYS", "QJV_FRAMEWORKS_DIR", *unset):
            env.pop(name, None)
        env.update(env_extra)
        return subprocess.run([QJV, *args], env=env, capture_output=True, text=True, timeout=60)

    def check(self, commands, env_extra, server, why, fix, unset=()):
        for command in commands:
            args = [command] + ([self.program] if command == "run" else [])
            with self.subTest(command=command, server=server):
                result = self.run_qjv(args, env_extra, unset)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                first = f"qjv: {self.program} not run" if command == "run" else f"qjv {command}"
                self.assertIn(f'{first}: display server "{server}" cannot be used: {why}', lines[0])
                self.assertEqual(len([line for line in lines if line.startswith("qjv: to fix it: ")]), 1, lines)
                self.assertIn(fix, result.stderr)

    def test_a_broken_simulated_configuration(self):
        self.check(["run", "screens", "gamma", "restore"], {"QJV_SIM_CONFIG": self.broken}, "sim",
                   "the simulated screens' configuration cannot be used: " + self.broken,
                   f"fix {self.broken}")

    def test_no_display_variable(self):
        if not HAS_X11:
            self.skipTest("this build has no X11 backend")
        self.check(["run", "screens", "gamma", "restore", "reset-gamma"], {"QJV_DISPLAYS": "x11"}, "x11",
                   "cannot open X display (none: DISPLAY is not set)", "set DISPLAY", unset=("DISPLAY",))

    def test_a_server_that_never_answers(self):
        if not HAS_X11:
            self.skipTest("this build has no X11 backend")
        number, listener = listen_on_free_display()
        accepted = []

        def accept():
            while True:
                try:
                    accepted.append(listener.accept()[0])
                except OSError:
                    return

        threading.Thread(target=accept, daemon=True).start()
        try:
            self.check(["run", "screens", "gamma", "restore", "reset-gamma"],
                       {"QJV_DISPLAYS": "x11", "DISPLAY": f":{number}"}, "x11",
                       f'X display ":{number}" did not answer within 5 s', "does not answer: restart it")
            self.assertTrue(accepted, "qjv never connected to the listener")
        finally:
            listener.close()
            for connection in accepted:
                connection.close()


if __name__ == "__main__":
    QJV = os.path.abspath(sys.argv.pop(1))
    HAS_X11 = sys.argv.pop(1) == "1"
    unittest.main()
