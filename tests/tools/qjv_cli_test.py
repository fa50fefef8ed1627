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


class InAFolder(unittest.TestCase):
    """Cases with a folder of their own (self.folder), removed after each."""
    PREFIX = "qjv-cli-"

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix=self.PREFIX)
        self.folder = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class StopsBeforeTheProgramRuns(InAFolder):
    def setUp(self):
        super().setUp()
        self.program = self.write("count.bas", 'Print "screens: " + Str(DisplayCountQJV)\n')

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


class ProgramArguments(InAFolder):
    """Where the program's file and its Args are found on qjv's command line."""

    def setUp(self):
        super().setUp()
        for name in ("args.bas", "-dash.bas"):
            self.write(name, 'For Each a As String In Args\nPrint "[" & a & "]"\nNext\n')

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

    def test_words_after_the_file_are_the_programs(self):
        result = run(["run", "args.bas", "-v", "x"], cwd=self.folder)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "[-v]\n[x]\n", ""))
        # Words that look like qjv's own options still go to the program,
        # with a note of where qjv's go.
        for words, output, meant in [
            (["args.bas", "--displays", "x11"], "[--displays]\n[x11]\n", "--displays"),
            (["args.bas", "--keep"], "[--keep]\n", "--keep-changes"),
            (["args.bas", "--display=x11"], "[--display=x11]\n", "--displays"),
        ]:
            with self.subTest(words=words):
                result = run(["run", *words], cwd=self.folder)
                self.assertEqual((result.returncode, result.stdout), (0, output))
                self.assertIn(f"qjv's own {meant} goes before the file", result.stderr)

    def test_mistyped_commands_and_options_get_a_suggestion(self):
        cases = [
            (["rn", "args.bas"], "qjv: unknown command 'rn'; did you mean 'run'?"),
            (["screen"], "qjv: unknown command 'screen'; did you mean 'screens'?"),
            (["chek", "args.bas"], "did you mean 'check'?"),
            (["run", "--display", "x11", "args.bas"], "qjv run: unknown option --display; did you mean --displays?"),
            (["run", "--keep", "args.bas"], "qjv run: unknown option --keep; did you mean --keep-changes?"),
            (["screens", "--verbos"], "qjv screens: unknown option --verbos; did you mean --verbose?"),
        ]
        for words, message in cases:
            with self.subTest(words=words):
                result = run(words, cwd=self.folder)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertIn(message, result.stderr)
        result = run(["run", "--keep", "args.bas"], cwd=self.folder)
        self.assertIn("if --keep is the program's, put it after the file", result.stderr)
        result = run(["frobnicate"])
        self.assertNotIn("did you mean", result.stderr)
        self.assertIn("The commands: run check", result.stderr)

    def test_no_file(self):
        for words in ([], ["--"], ["--keep-changes", "--"]):
            with self.subTest(words=words):
                result = run(["run", *words])
                self.assertEqual(result.returncode, 2)
                self.assertIn("file is required", result.stderr)


class CheckOnly(InAFolder):
    """`qjv check`: the errors of a program, and nothing run."""

    PREFIX = "qjv-check-"

    def test_a_sound_program_passes_and_does_not_run(self):
        state = os.path.join(self.folder, "state.json")
        path = self.write("good.bas", 'Dim d As DisplayQJV = GetDisplayQJV(0)\nd.FadeGamma 0, &c000000\nPrint "ran"\n')
        result = run(["check", path], env_extra={"QJV_SIM_STATE_OUT": state})
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        with open(state) as f:
            self.assertNotIn('"gamma_sets": 1', f.read())

    def test_errors_with_their_place(self):
        cases = [
            ("syntax.bas", "Print 1 +\n", ":1:10: expected an expression"),
            ("type.bas", 'Dim n As Integer = "x"\n', ":1:"),
            ("unknown.bas", "Print GetDisplayQJV(0).Wdth\n", ":1:"),
            ("open_if.bas", "If True Then\n  Print 1\n", ":1:1: this If has no 'End If'"),
        ]
        for name, text, message in cases:
            with self.subTest(name=name):
                path = self.write(name, text)
                result = run(["check", path])
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertIn(path + message, result.stderr)
        result = run(["check", os.path.join(self.folder, "missing.bas")])
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read", result.stderr)

    def test_from_standard_input(self):
        result = run(["check", "-"], stdin="Print 1 +\n")
        self.assertEqual(result.returncode, 2)
        self.assertIn(":1:10:", result.stderr)


class OutputAsItIsPrinted(unittest.TestCase):
    def test_a_pipe_gets_each_line_when_it_is_printed(self):
        env = dict(os.environ, QJV_DISPLAYS="sim")
        env.pop("QJV_SIM_CONFIG", None)
        process = subprocess.Popen([os.path.abspath(QJV), "run", "-"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        process.stdin.write('Print "first"\nSleep 20000\nPrint "second"\n')
        process.stdin.close()
        # The first line arrives while the program sleeps; without it the
        # read would wait the whole 20 seconds.
        import select
        ready, _, _ = select.select([process.stdout], [], [], 15)
        try:
            self.assertTrue(ready, "nothing arrived while the program slept")
            self.assertEqual(process.stdout.readline(), "first\n")
        finally:
            process.terminate()
            process.wait(timeout=30)


if __name__ == "__main__":
    QJV = sys.argv.pop(1)
    unittest.main()
