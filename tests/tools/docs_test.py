#!/usr/bin/env python3
"""qjv's man page and bash completion keep up with its command line: every
command and every long option `qjv CMD --help` lists is in both, the
completion offers them where they belong, and the display servers both list
are the ones --displays takes. Both are the ones the build wrote beside bin/
(share/man/man1/qjv.1, share/bash-completion/completions/qjv).

    docs_test.py QJV SOURCE_ROOT
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

QJV = SOURCE = BUILD = None


def help_of(*command):
    text = subprocess.run([QJV, *command, "--help"], capture_output=True, text=True, timeout=30).stdout
    options = set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", text))
    commands = []
    if "Subcommands:" in text:
        block = text.split("Subcommands:", 1)[1]
        commands = re.findall(r"^  (\S+)", block, re.M)
    return options, commands


def complete(*words):
    """What the completion offers for the command line `words` (the last one
    being completed)."""
    script = os.path.join(BUILD, "share", "bash-completion", "completions", "qjv")
    quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)
    program = (f"source '{script}'; COMP_WORDS=({quoted}); COMP_CWORD={len(words) - 1}; _qjv; "
               'printf "%s\\n" "${COMPREPLY[@]}"')
    env = dict(os.environ, PATH=os.path.dirname(QJV) + os.pathsep + os.environ.get("PATH", ""))
    env.pop("QJV_SIM_CONFIG", None)
    env.pop("QJV_DISPLAYS", None)
    result = subprocess.run(["bash", "-c", program], capture_output=True, text=True, timeout=30, cwd=SOURCE,
                            env=env)
    return set(result.stdout.split())


class DocsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(BUILD, "share", "man", "man1", "qjv.1")) as f:
            cls.man = f.read().replace("\\-", "-")
        cls.top_options, cls.commands = help_of()

    def test_every_command_and_option_is_documented_and_completed(self):
        self.assertIn("screens", self.commands)
        # Builds without X11 have no reset-gamma; the completion offers it anyway.
        offered = complete("qjv", "")
        self.assertTrue(set(self.commands) <= offered, offered)
        self.assertTrue(offered - set(self.commands) <= {"reset-gamma"}, offered)
        self.assertTrue(self.top_options - {"--help"} <= complete("qjv", "--"))
        for option in self.top_options:
            self.assertIn(option, self.man)
        for command in self.commands:
            with self.subTest(command=command):
                self.assertRegex(self.man, r"\.(B|TP\n\.B) " + re.escape(command.replace("-", "-")))
                options, _ = help_of(command)
                offered = complete("qjv", command, "--")
                for option in options:
                    self.assertIn(option, self.man, f"{command} {option} is not in docs/qjv.1")
                    self.assertIn(option, offered, f"{command} {option} is not completed")

    def test_display_servers_are_the_registrys(self):
        # What --displays takes, from CLI11's refusal of a name it does not.
        refusal = subprocess.run([QJV, "screens", "--displays", "no-such-server"], capture_output=True, text=True,
                                 timeout=30).stderr
        choices = set(re.search(r"not in \{([^}]*)\}", refusal).group(1).split(","))
        self.assertIn("sim", choices)
        self.assertIn("auto", choices)
        for command in ["run", "screens", "gamma"]:
            with self.subTest(command=command):
                self.assertEqual(complete("qjv", command, "--displays", ""), choices)
                self.assertEqual(subprocess.run([QJV, command, "--displays", "no-such-server"], capture_output=True,
                                                text=True, timeout=30).returncode, 2)
        listed = set(re.findall(r"^\.TP\n\.B (\S+)\n", self.man.split("--displays \" NAME\"", 1)[1].split(".RE", 1)[0],
                                re.M))
        self.assertEqual(listed, choices)
        synopses = re.findall(r"^\.RB \[ --displays\n\.BR (.*) \]$", self.man, re.M)
        self.assertEqual(len(synopses), 3)
        for synopsis in synopses:
            self.assertEqual(set(synopsis.split(" | ")), choices)

    def test_completion_values(self):
        self.assertEqual(complete("qjv", "sc"), {"screens"})
        self.assertIn("examples/tour.bas", complete("qjv", "run", "examples/t"))
        self.assertNotIn("--screen", complete("qjv", "screens", "--"))
        # The screens that exist: the two built-in simulated ones.
        self.assertEqual(complete("qjv", "gamma", "--screen", ""), {"0", "1"})
        self.assertEqual(complete("qjv", "gamma", "--displays", "sim", "--screen", "1"), {"1"})
        self.assertIn("examples/tour.bas", complete("qjv", "check", "examples/t"))

    @unittest.skipUnless(shutil.which("groff"), "groff is not installed")
    def test_man_page_renders_cleanly(self):
        result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", os.path.join(BUILD, "share", "man", "man1", "qjv.1")],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    QJV, SOURCE = sys.argv.pop(1), sys.argv.pop(1)
    BUILD = os.path.dirname(os.path.dirname(os.path.abspath(QJV)))
    unittest.main()
