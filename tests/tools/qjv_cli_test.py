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


def run(args, stdin=None, env_extra=None, unset=(), cwd=None):
    env = dict(os.environ)
    env["QJV_DISPLAYS"] = "sim"
    for name in ("QJV_SIM_CONFIG", "QJV_FRAMEWORKS_DIR", *unset):
        env.pop(name, None)
    env.update(env_extra or {})
    return subprocess.run([os.path.abspath(QJV), *args], input=stdin, env=env, capture_output=True, text=True,
                          timeout=60, cwd=cwd)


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
        # A display server this build does not have is refused the same way,
        # from the environment as from --displays.
        for label, args, env in [
            ("from a file", ["run", self.program], {"QJV_DISPLAYS": "bogus"}),
            ("from stdin", ["run", "-"], {"QJV_DISPLAYS": "bogus"}),
            ("option", ["run", "--displays", "bogus", self.program], None),
        ]:
            with self.subTest(label):
                result = run(args, stdin='Print "ran"\n', env_extra=env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "", "the program ran")
                self.assertIn("bogus", result.stderr)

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


class ProgramArguments(unittest.TestCase):
    """Where the program's file and its Args are found on qjv's command line."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="qjv-cli-")
        self.folder = self.dir.name
        for name in ("args.bas", "-dash.bas"):
            with open(os.path.join(self.folder, name), "w") as f:
                f.write('For Each a As String In Args\nPrint "[" & a & "]"\nNext\n')

    def tearDown(self):
        self.dir.cleanup()

    def test_the_file_and_its_args(self):
        cases = [
            (["args.bas", "800", "600"], "[800]\n[600]\n"),
            (["args.bas", "--", "--plugin", "-x", "two words"], "[--plugin]\n[-x]\n[two words]\n"),
            (["--keep-changes", "args.bas", "--", "--"], "[--]\n"),
            # The file may itself come after the "--", also one that starts with a dash.
            (["--", "args.bas", "a", "-b"], "[a]\n[-b]\n"),
            (["--keep-changes", "--", "-dash.bas", "--"], "[--]\n"),
        ]
        for words, output in cases:
            with self.subTest(words=words):
                result = run(["run", *words], cwd=self.folder)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, output, ""))

    def test_an_option_meant_for_the_program(self):
        result = run(["run", "args.bas", "-v"], cwd=self.folder)
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertIn("-v", result.stderr)
        self.assertIn("go after --", result.stderr)

    def test_no_file(self):
        for words in ([], ["--"], ["--keep-changes", "--"]):
            with self.subTest(words=words):
                result = run(["run", *words])
                self.assertEqual(result.returncode, 2)
                self.assertIn("file is required", result.stderr)


if __name__ == "__main__":
    QJV = sys.argv.pop(1)
    unittest.main()
