#!/usr/bin/env python3
"""qjv's command line as people use it: runs that must stop before the
program does, programs from standard input, and the informational options.

    qjv_cli_test.py QJV [unittest options]
"""
import os
import subprocess
import sys
import tempfile
import unittest

QJV = None


def run(args, stdin=None, env_extra=None, unset=()):
    env = dict(os.environ)
    env["QJV_DISPLAYS"] = "sim"
    for name in ("QJV_SIM_CONFIG", "QJV_FRAMEWORKS_DIR", *unset):
        env.pop(name, None)
    env.update(env_extra or {})
    return subprocess.run([QJV, *args], input=stdin, env=env, capture_output=True, text=True, timeout=60)


class StopsBeforeTheProgramRuns(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="qjv-cli-")
        self.folder = self.dir.name
        self.program = os.path.join(self.folder, "count.bas")
        with open(self.program, "w") as f:
            f.write('Print "screens: " + Str(DisplayCountQJV)\n')

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_program_that_cannot_be_read(self):
        for path, reason in [(self.folder, "it is a folder"),
                             (os.path.join(self.folder, "missing.bas"), "No such file or directory")]:
            with self.subTest(path=path):
                result = run(["run", path])
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertIn(f"qjv: cannot read {path}: {reason}", result.stderr)

    def test_an_unusable_configuration(self):
        cases = [
            ("invalid", self.write("bad.json", '{"screens": [{"modes": 3}]}'), "screens[0].modes"),
            ("not JSON", self.write("garbage.json", "{screens"), "not valid JSON"),
            ("missing", os.path.join(self.folder, "none.json"), "cannot read the file"),
            ("a folder", self.folder, "it is a folder"),
        ]
        for label, config, message in cases:
            with self.subTest(label):
                result = run(["run", self.program], env_extra={"QJV_SIM_CONFIG": config})
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "", "the program ran")
                self.assertIn(f"{config}: ", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertIn(f"{self.program} not run", result.stderr)

    def test_a_usable_configuration_runs(self):
        config = self.write("one.json", '{"screens": [{"modes": [{"Width": 640, "Height": 480, '
                                        '"RefreshRate": 60, "BitsPerPixel": 32}]}]}')
        result = run(["run", self.program], env_extra={"QJV_SIM_CONFIG": config})
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "screens: 1\n", ""))

    def test_a_missing_frameworks_folder_is_named(self):
        result = run(["run", self.program], env_extra={"QJV_FRAMEWORKS_DIR": "/nonexistent"})
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "screens: 0\n")
        self.assertIn("QJV_FRAMEWORKS_DIR=/nonexistent", result.stderr)


class ProgramFromStandardInput(unittest.TestCase):
    def test_runs_the_program_read_from_stdin(self):
        result = run(["run", "-"], stdin='Print "screens: " + Str(DisplayCountQJV)\n')
        self.assertEqual((result.returncode, result.stdout), (0, "screens: 2\n"), result.stderr)

    def test_errors_name_stdin(self):
        result = run(["run", "-"], stdin='Print 1\nPrint (\n')
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.startswith("<stdin>:2:"), result.stderr)
        result = run(["run", "-"], stdin='Dim d As DisplayQJV\nPrint d.Width\n')
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("<stdin>:2: "), result.stderr)


if __name__ == "__main__":
    QJV = sys.argv.pop(1)
    unittest.main()
