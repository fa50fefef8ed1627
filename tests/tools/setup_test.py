#!/usr/bin/env python3
"""Checks scripts/setup.sh's command line and the builds --test asks for.

The script runs from a copy in a scratch tree, with cmake, ctest and the
X11 suite replaced by stand-ins that log their arguments, so nothing is
installed or built and the run takes a moment.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = None

STAND_IN = """#!/bin/sh
echo "output of $(basename "$0")"
# One write a call: stand-ins that run side by side keep their lines whole.
line=$(basename "$0")
for a in "$@"; do line="$line [$a]"; done
printf '%s\\n' "$line" >> "$QJV_SETUP_LOG"
"""


class SetupScript(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qjv-setup-")
        os.makedirs(os.path.join(self.root, "scripts"))
        os.makedirs(os.path.join(self.root, "tests", "x11"))
        os.makedirs(os.path.join(self.root, "tests", "gnome"))
        os.makedirs(os.path.join(self.root, "tests", "wayland"))
        os.makedirs(os.path.join(self.root, "fakebin"))
        shutil.copy(os.path.join(SOURCE, "scripts", "setup.sh"), os.path.join(self.root, "scripts"))
        self.log = os.path.join(self.root, "log")
        for tool in ("cmake", "ctest", "run-xorg.sh", "run-mutter.sh", "run-sway.sh", "fuzz.sh"):
            folder = {"run-xorg.sh": ("tests", "x11"), "run-mutter.sh": ("tests", "gnome"),
                      "run-sway.sh": ("tests", "wayland"),
                      "fuzz.sh": ("scripts",)}.get(tool, ("fakebin",))
            path = os.path.join(self.root, *folder, tool)
            with open(path, "w") as f:
                f.write(STAND_IN)
            os.chmod(path, stat.S_IRWXU)

    def tearDown(self):
        shutil.rmtree(self.root)

    def run_setup(self, *args):
        env = dict(os.environ)
        env["PATH"] = os.path.join(self.root, "fakebin") + os.pathsep + env["PATH"]
        env["QJV_SETUP_LOG"] = self.log
        result = subprocess.run(["bash", os.path.join(self.root, "scripts", "setup.sh"), *args],
                                env=env, capture_output=True, text=True, timeout=60)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = f.read().splitlines()
        return result, calls

    def test_bad_command_lines_stop_before_anything_is_built(self):
        cases = [
            (["--abi", "arm", "--tour"], "unknown ABI arm"),
            (["--tour", "--abi=arm"], "unknown ABI arm"),
            (["--tour", "--frobnicate"], "unknown option --frobnicate"),
            (["--tour", "--abi"], "--abi needs"),
            (["--test", "--jobs", "many"], "--jobs needs"),
            (["--tour", "--test"], "one of"),
            ([], "--tour, --test, --build or --compare"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result, calls = self.run_setup("--no-install", *args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(calls, [])
                self.assertNotIn("building", result.stdout)

    def test_help_prints_the_usage_naming_every_option(self):
        result, calls = self.run_setup("--help")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(calls, [])
        self.assertTrue(result.stdout.startswith("usage: "), result.stdout)
        for option in ("--tour", "--build", "--test", "--compare", "--abi", "--no-install", "--jobs", "--help"):
            self.assertIn(option, result.stdout)
        self.assertNotIn("sed ", result.stdout)
        self.assertNotIn("$", result.stdout)

    def test_test_job_turns_tests_on_and_refuses_empty_runs(self):
        result, calls = self.run_setup("--no-install", "--test", "--jobs", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        configures = [c for c in calls if c.startswith("cmake [-S]")]
        self.assertEqual(len(configures), 4, calls)
        for line in configures:
            self.assertIn("[-DQJV_TESTS=ON]", line)
        for build in ("i386", "x86_64", "asan", "tsan"):
            line = next(c for c in configures if f"build/{build}]" in c)
            self.assertIn("[-DQJV_X11=ON]", line)
            self.assertIn("[-DQJV_GNOME=ON]", line)
            self.assertIn("[-DQJV_WAYLAND=ON]", line)
        tests = [c for c in calls if c.startswith("ctest")]
        self.assertEqual(len(tests), 4, calls)
        for line in tests:
            self.assertIn("[--no-tests=error]", line)
        fuzz = [c for c in calls if c.startswith("fuzz.sh")]
        self.assertEqual(fuzz, ["fuzz.sh [--jobs] [2]"], calls)
        for harness in ("run-mutter.sh", "run-sway.sh"):
            runs = [c for c in calls if c.startswith(harness)]
            self.assertEqual(len(runs), 1, calls)
            for build in ("i386", "x86_64", "asan", "tsan"):
                self.assertIn(f"build/{build}]", runs[0])
        # The X11 suites run in lanes side by side: each build in exactly one.
        lanes = [c for c in calls if c.startswith("run-xorg.sh")]
        self.assertGreaterEqual(len(lanes), 2, calls)
        for build in ("i386", "x86_64", "asan", "tsan"):
            self.assertEqual(sum(f"build/{build}]" in lane for lane in lanes), 1, lanes)
        # Every build but the plain x86_64 one compiles in unity batches; that
        # one compiles the product file by file, so a missing include still
        # shows, and batches only its tests.
        for line in configures:
            self.assertEqual("[-DQJV_UNITY_BUILD=ON]" in line, "build/x86_64]" not in line, line)
            self.assertEqual("[-DQJV_UNITY_TESTS=ON]" in line, "build/x86_64]" in line, line)

    def test_one_line_per_stage_and_the_whole_output_in_the_log(self):
        result, calls = self.run_setup("--no-install", "--test", "--jobs", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        log = os.path.join(self.root, "build", "setup.log")
        self.assertIn(log, result.stdout)
        lines = result.stdout.splitlines()
        for title in ("building i386", "building x86_64", "building asan", "building tsan", "testing i386",
                      "testing tsan", "fuzzing", "testing against X11, mutter and sway"):
            with self.subTest(stage=title):
                self.assertTrue(any(re.match(re.escape(title) + r" +ok +[0-9.]+ s$", l) for l in lines), lines)
        self.assertNotIn("output of cmake", result.stdout)
        with open(log) as f:
            self.assertIn("output of cmake", f.read())
        # The plain test runs leave the tests of a real X server to the X11 suite.
        for line in (c for c in calls if c.startswith("ctest")):
            self.assertIn("[-LE] [^(x11|gnome|wayland_sway$)]", line)
        verbose, _ = self.run_setup("--no-install", "--test", "--verbose")
        self.assertEqual(verbose.returncode, 0, verbose.stderr)
        self.assertIn("output of cmake", verbose.stdout)

    def test_a_failing_stage_shows_the_end_of_its_output(self):
        with open(os.path.join(self.root, "fakebin", "cmake"), "a") as f:
            f.write("echo 'error: it broke'\nexit 3\n")
        result, _ = self.run_setup("--no-install", "--build")
        self.assertEqual(result.returncode, 3)
        self.assertRegex(result.stdout, r"building i386 +FAILED after [0-9.]+ s \(status 3\)")
        self.assertIn("error: it broke", result.stdout)

    def test_compare_job_builds_both_abis_and_runs_the_comparison_on_xorg(self):
        result, calls = self.run_setup("--no-install", "--compare")
        self.assertEqual(result.returncode, 0, result.stderr)
        configures = [c for c in calls if c.startswith("cmake [-S]")]
        self.assertEqual(len(configures), 2, calls)
        self.assertEqual([c for c in calls if c.startswith("ctest")], [], calls)
        xorg = [c for c in calls if c.startswith("run-xorg.sh")]
        self.assertEqual(len(xorg), 1, calls)
        self.assertTrue(xorg[0].startswith("run-xorg.sh [--compare]"), xorg)
        for build in ("i386", "x86_64"):
            self.assertIn(f"build/{build}]", xorg[0])

    def test_a_failing_test_run_fails_the_job(self):
        with open(os.path.join(self.root, "fakebin", "ctest"), "a") as f:
            f.write("exit 8\n")
        result, _ = self.run_setup("--no-install", "--test")
        self.assertNotEqual(result.returncode, 0)
        self.assertNotIn("all tests passed", result.stdout)


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
