#!/usr/bin/env python3
"""qjv run at the limits: programs too large to load are refused before
anything runs, memory that runs out while a program runs is the program's
OutOfMemoryException at its line (under an address-space limit, as
`ulimit -v` sets).

    limits_test.py QJV [--sanitizer-allocator | --no-memory-limit] [unittest options]

--sanitizer-allocator runs them with AddressSanitizer failing large allocations
instead of a limit;
--no-memory-limit skips the runs under a limit (sanitized builds reserve
more address space than any useful limit allows).
"""
import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest

QJV = None
MEMORY_LIMIT = True
# Sanitized with AddressSanitizer: no address-space limit (its shadow memory
# needs far more), but its allocator fails any single allocation over a size
# and returns null, which qjv turns into std::bad_alloc.
SANITIZER_ALLOCATOR = False
LIMIT_BYTES = 400 << 20
SANITIZER_OPTIONS = "allocator_may_return_null=1:max_allocation_size_mb=256"
SANITIZER_WARNING = re.compile(rb"^==\d+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n", re.M)


def run(args, cwd, stdin=None, limit=False):
    env = dict(os.environ)
    env["QJV_DISPLAYS"] = "sim"
    env.pop("QJV_SIM_CONFIG", None)

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT_BYTES, LIMIT_BYTES))

    if limit and SANITIZER_ALLOCATOR:
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), SANITIZER_OPTIONS]))
        result = subprocess.run([QJV, "run", *args], cwd=cwd, input=stdin, env=env, capture_output=True,
                                timeout=120)
        # The allocator's note on each allocation it refused is not qjv's.
        result.stderr = SANITIZER_WARNING.sub(b"", result.stderr)
        return result
    return subprocess.run([QJV, "run", *args], cwd=cwd, input=stdin, env=env, capture_output=True,
                          timeout=120, preexec_fn=limited if limit else None)


class Limits(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="qjv-limits-")
        self.folder = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w", newline="") as f:
            f.write(text)
        return name

    def test_a_program_too_large_is_refused_before_it_runs(self):
        big = self.write("big.bas", 'Print "ran"\n' + "\n" * (17 << 20))
        cases = [("an endless file", ["/dev/zero"], None, "/dev/zero"),
                 ("a large file", [big], None, big),
                 ("a large standard input", ["-"], b'Print "ran"\n' + b" " * (17 << 20), "<stdin>")]
        for label, args, stdin, name in cases:
            with self.subTest(label):
                result = run(args, self.folder, stdin=stdin)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(f"qjv: cannot read {name}: the program is larger than 16 MB".encode(), result.stderr)

    def limited(self):
        if not MEMORY_LIMIT:
            self.skipTest("no memory limit in this build")

    def test_memory_that_runs_out_is_an_exception_with_its_line(self):
        self.limited()
        cases = [
            ("a String doubled",
             'Dim s As String = "x"\nPrint "start"\nFor i As Integer = 1 To 40\n  s = s & s\nNext\n', 4),
            ("an array that grows",
             'Dim a() As String\nDim s As String = "0123456789abcdef"\nFor i As Integer = 1 To 20\n  s = s + s\nNext\n'
             'Print "start"\nDo\n  a.Append s + "!"\nLoop\n', 8),
            ("an array made too large", 'Print "start"\nDim n As Integer = 400000000\nDim a(n) As Double\n', 3),
            ("Redim too large", 'Dim a() As Integer\nPrint "start"\nRedim a(2000000000)\n', 3),
        ]
        for label, text, line in cases:
            if SANITIZER_ALLOCATOR and label == "an array that grows":
                continue  # many allocations, each small: only a limit on all the memory stops it
            with self.subTest(label):
                name = self.write("oom.bas", text)
                result = run([name], self.folder, limit=True)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, b"start\n")
                self.assertEqual(result.stderr, f"oom.bas:{line}: OutOfMemoryException\n".encode())

    def test_a_program_catches_running_out_and_goes_on(self):
        self.limited()
        name = self.write("caught.bas",
                          'Dim s As String = "x"\nTry\n  For i As Integer = 1 To 40\n    s = s & s\n  Next\n'
                          'Catch e As OutOfMemoryException\n  Print "caught at " & (Len(s) > 0)\n  s = ""\nEnd Try\n'
                          'Print "still running"\n')
        result = run([name], self.folder, limit=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"caught at True\nstill running\n")

    def test_a_program_too_large_for_the_memory_is_refused(self):
        self.limited()
        if SANITIZER_ALLOCATOR:
            self.skipTest("needs a limit on all the memory, not on one allocation")
        name = self.write("many.bas", "Print 1\n" * (15 << 17))
        result = run([name], self.folder, limit=True)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"qjv: cannot load many.bas: out of memory (the program is too large)", result.stderr)


if __name__ == "__main__":
    QJV = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if "--no-memory-limit" in rest:
        MEMORY_LIMIT = False
        rest.remove("--no-memory-limit")
    if "--sanitizer-allocator" in rest:
        SANITIZER_ALLOCATOR = True
        rest.remove("--sanitizer-allocator")
    unittest.main(argv=[sys.argv[0], *rest])
