#!/usr/bin/env python3
"""A backend added from one folder with one CMake call is a backend like
the others: the conformance suite has its rows and they pass, `qjv screens
--displays NAME` lists its screen (through its module), the completion and
the man page offer its name, and `qjv --help` shows its description.

    third_backend_test.py SOURCE BUILD_FOLDER BACKEND_FOLDER CXX CC
"""
import os
import re
import subprocess
import sys
import unittest

SOURCE = BUILD = FOLDER = CXX = CC = None
NAME = "minimal"


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


class ThirdBackend(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        configure = run("cmake", "-S", SOURCE, "-B", BUILD,
                        # Unoptimised, without debug information and in unity
                        # batches: this build is here to show the backend plugs
                        # in, and compiles in a fraction of an optimised build's
                        # time.
                        "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=-O0", "-DCMAKE_C_FLAGS_DEBUG=-O0",
                        "-DQJV_UNITY_BUILD=ON",
                        f"-DCMAKE_CXX_COMPILER={CXX}", f"-DCMAKE_C_COMPILER={CC}", "-DQJV_X11=OFF",
                        "-DQJV_GNOME=OFF", "-DQJV_WAYLAND=OFF", "-DQJV_BENCH=OFF", "-DQJV_TESTS=ON",
                        f"-DQJV_BACKEND_DIRS={FOLDER}")
        assert configure.returncode == 0, configure.stdout + configure.stderr
        registered = re.search(r"QJV backends: (\S+)", configure.stdout)
        assert registered and NAME in registered.group(1).split(";"), configure.stdout
        cls.names = registered.group(1).split(";")
        build = run("cmake", "--build", BUILD, "-j", "4", "--target", "qjv", "platform_conformance_tests")
        assert build.returncode == 0, build.stdout[-4000:] + build.stderr[-4000:]
        cls.qjv = os.path.join(BUILD, "bin", "qjv")

    def test_the_conformance_rows_run_and_pass(self):
        listed = run("ctest", "--test-dir", BUILD, "-N", "-R", rf"^{NAME}\.")
        rows = re.findall(rf"^\s*Test\s+#\d+: {NAME}\.Backends/Conformance\.\w+/{NAME}", listed.stdout, re.M)
        self.assertGreaterEqual(len(rows), 6, listed.stdout)
        result = run("ctest", "--test-dir", BUILD, "-R", rf"^{NAME}\.", "--output-on-failure", "--no-tests=error")
        self.assertEqual(result.returncode, 0, result.stdout[-4000:])
        self.assertNotIn("Skipped", result.stdout)

    def test_qjv_screens_lists_its_screen_through_its_module(self):
        self.assertTrue(os.path.exists(os.path.join(BUILD, "lib", "qjv-backends", f"{NAME}.so")))
        result = run(self.qjv, "screens", "--displays", NAME)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"Display server {NAME}: 1 screen", result.stdout)
        self.assertIn("800x600", result.stdout)
        env = dict(os.environ, QJV_DISPLAYS=NAME)
        self.assertEqual(run(self.qjv, "gamma", env=env).returncode, 0)
        self.assertIn(f"{NAME} (one screen kept in memory)", run(self.qjv, "run", "--help").stdout)

    def test_completion_and_man_page_offer_it(self):
        script = os.path.join(BUILD, "share", "bash-completion", "completions", "qjv")
        program = (f"source '{script}'; COMP_WORDS=(qjv screens --displays ''); COMP_CWORD=3; _qjv; "
                   'printf "%s\\n" "${COMPREPLY[@]}"')
        offered = set(run("bash", "-c", program).stdout.split())
        self.assertEqual(offered, set(self.names) | {"auto"})
        with open(os.path.join(BUILD, "share", "man", "man1", "qjv.1")) as f:
            man = f.read()
        self.assertIn(".BR " + " | ".join(self.names) + " | auto ]", man)
        self.assertIn(f".B {NAME}\none screen kept in memory.", man)


if __name__ == "__main__":
    SOURCE, BUILD, FOLDER, CXX, CC = sys.argv[1:6]
    del sys.argv[1:6]
    unittest.main()
