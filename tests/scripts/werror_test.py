#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Which builds turn warnings into errors (cmake/werror.cmake): the decision for compilers and
versions in a table, then the project configured with the compilers this machine has."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WERROR = os.path.join(ROOT, "cmake", "werror.cmake")

# mode, compiler id, version, sanitizer or fuzz build, -Werror, a configure line
DECISIONS = [
    ("AUTO", "GNU", "12.2.0", False, True, False),
    ("", "GNU", "12.3.0", False, True, False),
    ("AUTO", "GNU", "12.2.0", True, False, False),
    ("AUTO", "GNU", "13.2.0", False, False, True),
    ("AUTO", "GNU", "14.2.0", False, False, True),
    ("AUTO", "GNU", "11.4.0", False, False, True),
    ("AUTO", "GNU", "1.2", False, False, True),
    ("AUTO", "Clang", "14.0.6", False, False, True),
    ("AUTO", "Clang", "12.0.1", False, False, True),
    ("auto", "AppleClang", "15.0.0", False, False, True),
    ("ON", "Clang", "14.0.6", False, True, False),
    ("ON", "GNU", "13.2.0", True, True, False),
    ("OFF", "GNU", "12.2.0", False, False, False),
    ("0", "GNU", "12.2.0", False, False, False),
]

def cmake(args, cwd):
    return subprocess.run(["cmake"] + args, cwd=cwd, capture_output=True, text=True, timeout=120)


def clang():
    for name in ("clang++-14", "clang++"):
        if shutil.which(name):
            return name
    return None


class WerrorDecision(unittest.TestCase):
    def test_only_gcc_12_outside_instrumented_builds_gets_werror_unless_forced(self):
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "decide.cmake")
            lines = ["include(%s)" % WERROR]
            for n, (mode, cid, version, instrumented, _, _) in enumerate(DECISIONS):
                lines.append('extract_werror_decide(d line "%s" "%s" "%s" %s)' %
                             (mode, cid, version, "ON" if instrumented else "OFF"))
                lines.append('message(STATUS "%d ${d} [${line}]")' % n)
            with open(script, "w") as f:
                f.write("\n".join(lines) + "\n")
            result = cmake(["-P", script], tmp)
            self.assertEqual(result.returncode, 0, result.stderr)
            got = {}
            for line in result.stdout.splitlines():
                number, decision, text = line.removeprefix("-- ").split(" ", 2)
                got[int(number)] = (decision, text)
            for n, (mode, cid, version, instrumented, werror, told) in enumerate(DECISIONS):
                with self.subTest(mode=mode, compiler=cid, version=version, instrumented=instrumented):
                    decision, text = got[n]
                    self.assertEqual(decision, "ON" if werror else "OFF")
                    if told:
                        self.assertEqual(text, "[Warnings are not errors with %s %s: the tree is kept free of them "
                                               "on GCC 12. -DEXTRACT_WERROR=ON makes them errors here too.]"
                                         % ({"GNU": "GCC"}.get(cid, cid), version))
                    else:
                        self.assertEqual(text, "[]")

    def test_an_unknown_mode_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "decide.cmake")
            with open(script, "w") as f:
                f.write('include(%s)\nextract_werror_decide(d line "maybe" "GNU" "12.2.0" OFF)\n' % WERROR)
            result = cmake(["-P", script], tmp)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("EXTRACT_WERROR must be AUTO, ON or OFF, not 'MAYBE'", result.stderr)


class WerrorConfigure(unittest.TestCase):
    """The project itself, configured without its tests and benchmarks: a second or two."""

    def configure(self, compiler, *options):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        result = cmake(["-S", ROOT, "-B", tmp.name, "-G", "Ninja", "-DCMAKE_CXX_COMPILER=" + compiler,
                        "-DBUILD_TESTING=OFF", "-DBUILD_BENCH=OFF"] + list(options), tmp.name)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(os.path.join(tmp.name, "compile_commands.json")) as f:
            commands = [entry["command"].split() for entry in json.load(f)]
        self.assertTrue(commands)
        with_werror = sum("-Werror" in command for command in commands)
        # All or none: one rule for the whole tree.
        self.assertIn(with_werror, (0, len(commands)))
        return with_werror == len(commands), result.stdout

    def gcc_12(self):
        for name in ("g++-12", "g++"):
            path = shutil.which(name)
            if path and subprocess.run([path, "-dumpversion"], capture_output=True,
                                       text=True).stdout.strip().split(".")[0] == "12":
                return path
        self.skipTest("no GCC 12 here")

    def test_gcc_12_gets_werror_and_says_nothing(self):
        werror, output = self.configure(self.gcc_12())
        self.assertTrue(werror)
        self.assertNotIn("Warnings are not errors", output)

    def test_gcc_12_sanitizer_build_and_forced_off_get_none(self):
        for extra in (["-DSANITIZE=address"], ["-DEXTRACT_WERROR=OFF"]):
            with self.subTest(options=extra):
                werror, _ = self.configure(self.gcc_12(), *extra)
                self.assertFalse(werror)

    def test_clang_prints_its_warnings_unless_forced(self):
        compiler = clang()
        if compiler is None:
            self.skipTest("no clang here (scripts/setup --fuzz installs clang-14)")
        werror, output = self.configure(compiler)
        self.assertFalse(werror)
        self.assertIn("-- Warnings are not errors with Clang ", output)
        self.assertIn(": the tree is kept free of them on GCC 12. -DEXTRACT_WERROR=ON makes them errors here too.",
                      output)
        werror, output = self.configure(compiler, "-DEXTRACT_WERROR=ON")
        self.assertTrue(werror)
        self.assertNotIn("Warnings are not errors", output)


if __name__ == "__main__":
    unittest.main()
