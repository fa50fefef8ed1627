#!/usr/bin/env python3
"""Runs every example of docs/classes.md: each ```basic block is a program,
run with `qjv run -` on the screens of tests/scripts/classes_example.json,
and the ```output block after it is its exact output.

    classes_doc_test.py QJV SOURCE_ROOT
"""
import os
import re
import subprocess
import sys
import unittest

QJV = SOURCE = None
BLOCK = re.compile(r"```basic\n(.*?)```\s*```output\n(.*?)```", re.S)


class ClassReferenceExamples(unittest.TestCase):
    def test_every_example_prints_what_the_page_says(self):
        with open(os.path.join(SOURCE, "docs", "classes.md")) as f:
            page = f.read()
        examples = BLOCK.findall(page)
        self.assertEqual(len(examples), page.count("```basic"), "a basic block without its output block")
        env = dict(os.environ, QJV_DISPLAYS="sim",
                   QJV_SIM_CONFIG=os.path.join(SOURCE, "tests", "scripts", "classes_example.json"))
        env.pop("QJV_FRAMEWORKS_DIR", None)
        for program, expected in examples:
            with self.subTest(program=program.splitlines()[0]):
                result = subprocess.run([QJV, "run", "-"], input=program, env=env, capture_output=True, text=True,
                                        timeout=120)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, expected)


if __name__ == "__main__":
    QJV, SOURCE = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
