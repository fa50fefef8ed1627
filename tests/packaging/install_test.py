#!/usr/bin/env python3
"""`cmake --install` into a scratch prefix, then the installed package used
as a client outside the tree would use it: every header compiles on its own,
examples/retrace_rate.cpp builds against find_package(QJVDisplay) and
against pkg-config and runs on the simulated screens, and the installed qjv
runs a program with its man page and completion in place.

    install_test.py --build BUILD --source SOURCE --cxx CXX [--toolchain FILE] [--flags "-m32"]
"""
import argparse
import glob
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

OPTS = None


def run(args, **kw):
    kw.setdefault("timeout", 600)
    result = subprocess.run(args, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited {result.returncode}\n{result.stdout}\n{result.stderr}")
    return result


def sim_env():
    env = dict(os.environ, QJV_DISPLAYS="sim")
    for name in ("QJV_SIM_CONFIG", "QJV_FRAMEWORKS_DIR", "PKG_CONFIG_PATH"):
        env.pop(name, None)
    return env


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="qjv-install-")
        cls.prefix = os.path.join(cls.work, "prefix")
        run(["cmake", "--install", OPTS.build, "--prefix", cls.prefix])
        cls.flags = shlex.split(OPTS.flags or "")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_layout(self):
        for path in ["bin/qjv", "lib/libqjvplatform.so", "lib/libqjvrl.a",
                     "QJVDisplay.bundle/Contents/MacOS/QJVDisplay", "QJVDisplay.bundle/Contents/Info.plist",
                     "Frameworks/ApplicationServices.framework/ApplicationServices",
                     "include/rl/ResolutionLibrary.h", "include/platform/CoreGraphics.h",
                     "lib/libqjvcpp.a", "include/qjv/Screens.h", "lib/pkgconfig/qjvdisplay-cpp.pc",
                     "lib/pkgconfig/qjvdisplay.pc", "lib/cmake/QJVDisplay/QJVDisplayConfig.cmake",
                     "lib/cmake/QJVDisplay/QJVDisplayConfigVersion.cmake",
                     "share/man/man1/qjv.1", "share/bash-completion/completions/qjv"]:
            self.assertTrue(os.path.exists(os.path.join(self.prefix, path)), path)

    def test_every_header_compiles_on_its_own(self):
        headers = sorted(glob.glob(os.path.join(self.prefix, "include", "*", "*.h")))
        self.assertGreater(len(headers), 10)
        for header in headers:
            name = os.path.relpath(header, os.path.join(self.prefix, "include"))
            with self.subTest(header=name):
                source = os.path.join(self.work, "one.cpp")
                with open(source, "w") as f:
                    f.write(f'#include "{name}"\n')
                run([OPTS.cxx, *self.flags, "-std=c++20", "-Wall", "-Werror", "-fsyntax-only",
                     "-I", os.path.join(self.prefix, "include"), source])

    def check_retrace_rate(self, program):
        result = run([program, "--seconds", "0.5"], env=sim_env(), timeout=60)
        self.assertIn("Hz", result.stdout)

    def built_with_find_package(self, folder, example, packages, libraries):
        """An example built out of tree by a CMake project of its own that
        finds the installed package (and `packages`) and links `libraries`."""
        client = os.path.join(self.work, folder)
        os.makedirs(client)
        shutil.copy(os.path.join(OPTS.source, "examples", example + ".cpp"), client)
        with open(os.path.join(client, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\n"
                    "project(client CXX)\n"
                    "set(CMAKE_CXX_STANDARD 20)\n"
                    "find_package(QJVDisplay 1 REQUIRED)\n" +
                    "".join(f"find_package({p})\n" for p in packages) +
                    f"add_executable({example} {example}.cpp)\n"
                    f"target_link_libraries({example} PRIVATE {libraries})\n")
        build = os.path.join(self.work, folder + "-build")
        configure = ["cmake", "-S", client, "-B", build, f"-DCMAKE_PREFIX_PATH={self.prefix}",
                     f"-DCMAKE_CXX_COMPILER={OPTS.cxx}"]
        if OPTS.toolchain:
            configure.append(f"-DCMAKE_TOOLCHAIN_FILE={OPTS.toolchain}")
        run(configure, cwd=self.work)
        run(["cmake", "--build", build])
        return os.path.join(build, example)

    def built_with_pkg_config(self, package, example):
        """An example compiled with the flags pkg-config gives for `package`."""
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        flags = shlex.split(run(["pkg-config", "--cflags", "--libs", package], env=env).stdout)
        program = os.path.join(self.work, example + "_pc")
        run([OPTS.cxx, *self.flags, "-std=c++20", os.path.join(OPTS.source, "examples", example + ".cpp"),
             "-o", program, *flags])
        return program

    def test_out_of_tree_build_with_find_package(self):
        self.check_retrace_rate(self.built_with_find_package("client", "retrace_rate", ["CLI11 CONFIG REQUIRED"],
                                                             "QJVDisplay::QJVDisplay CLI11::CLI11"))

    def test_pkg_config(self):
        self.check_retrace_rate(self.built_with_pkg_config("qjvdisplay", "retrace_rate"))

    def check_list_screens(self, program):
        result = run([program], env=sim_env(), timeout=60)
        self.assertIn("(main)", result.stdout)
        self.assertIn("59.940 Hz", result.stdout)

    def test_cpp_interface_with_find_package(self):
        self.check_list_screens(self.built_with_find_package("cpp-client", "list_screens", [], "QJVDisplay::cpp"))

    def test_cpp_interface_with_pkg_config(self):
        self.check_list_screens(self.built_with_pkg_config("qjvdisplay-cpp", "list_screens"))

    def test_installed_qjv_runs(self):
        qjv = os.path.join(self.prefix, "bin", "qjv")
        result = run([qjv, "run", "-"], input="Print DisplayCountQJV\n", env=sim_env(), timeout=60)
        self.assertEqual(result.stdout, "2\n")
        self.assertEqual(result.stderr, "")
        self.assertTrue(run([qjv, "--version"]).stdout.startswith("qjv "))


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--cxx", required=True)
    ap.add_argument("--toolchain")
    ap.add_argument("--flags")
    OPTS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
