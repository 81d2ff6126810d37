#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The floors check against small projects of its own: how a README's floor lines place files,
which includes it lists, and what makes it fail."""
import os
import unittest

import project_checks

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "floors.py")

TOP_README = "# p\n\nThe folders are layered one way, lowest first: low, StgLib, top. A folder ...\n"
# StgLib: four floors; the first names the folder rooted at the repository, a sub-folder of a lower
# floor's folder lies above it, the last is the folder itself (whatever no longer entry places).
STGLIB_README = """# StgLib

Prose before the floors is not read.

## Floors

- `StgLib/base/`, `stglib/name*`: base: names
- `stglib/`: middle: the rest of stglib, but for
- `stglib/high/`: high: a sub-folder above its folder
- `StgLib/`: top: the folder's own files

## Later section

- `ignored/`: lines of other sections are not floors
"""


# The build's list of the same folders, in the same order, among other lines.
CMAKE_LISTS = ("project(p)\n# set(EXTRACT_ALL_FOLDERS a commented line is not read)\n"
               "set(EXTRACT_ALL_FOLDERS low StgLib\n    top)\nset(EXTRACT_WINDOWS_FOLDERS low)\n")


def inc(*paths):
    return "".join('#include "%s"\n' % p for p in paths)


ONE_FLOOR_README = """# low

## Floors

A file includes files of its own floor and of the floors below it, never one above.

One floor: its sub-folders include each other both ways.
"""

# Files every case starts from: all includes in them run down or stay on their floor.
BASE = {
    "README.md": TOP_README,
    "CMakeLists.txt": CMAKE_LISTS,
    "StgLib/README.md": STGLIB_README,
    "low/README.md": ONE_FLOOR_README,
    "top/README.md": "# top\n\n## Floors\n\nOne floor: a single file.\n",
    "StgLib/base/a.h": "",
    "StgLib/stglib/name_one.h": inc("StgLib/base/a.h"),
    "StgLib/stglib/mid.h": inc("StgLib/stglib/name_one.h", "low/x/y.h"),
    "StgLib/stglib/tstg/internal/secret.h": "",
    "StgLib/stglib/tstg/user.cpp": inc("StgLib/stglib/tstg/internal/secret.h"),
    "StgLib/stglib/high/h.cpp": inc("StgLib/stglib/mid.h"),
    "StgLib/door.cpp": inc("StgLib/stglib/mid.h", "StgLib/stglib/high/h.cpp"),
    # No floors: sub-folders include each other both ways.
    "low/x/y.h": inc("low/z/w.h"),
    "low/z/w.h": inc("low/x/y.h"),
    "top/t.cpp": inc("StgLib/door.cpp"),
    # Tests may reach anything.
    "tests/StgLib/t.cpp": inc("StgLib/stglib/tstg/internal/secret.h"),
}

PLATFORM = (" tests _WIN32 outside a seam header "
            "(name the difference in a header, or move it into a *_win.cpp and a *_posix.cpp)")

# name, files added or replaced, the findings listed ("NEW: ..." lines), exit status
CASES = [
    ("clean", {}, [], 0),
    ("upward by a sub-folder", {"StgLib/base/b.h": inc("StgLib/stglib/mid.h")},
     ["StgLib/base/b.h includes StgLib/stglib/mid.h (a higher floor)"], 1),
    ("upward from a file prefix to the folder's own files",
     {"StgLib/stglib/name_two.cpp": inc("StgLib/door.cpp")},
     ["StgLib/stglib/name_two.cpp includes StgLib/door.cpp (a higher floor)"], 1),
    ("upward into a sub-folder of a higher floor", {"StgLib/stglib/up.cpp": inc("StgLib/stglib/high/h.cpp")},
     ["StgLib/stglib/up.cpp includes StgLib/stglib/high/h.cpp (a higher floor)"], 1),
    ("a later folder in the order line", {"low/x/up.h": inc("top/t.cpp"), "StgLib/base/c.h": inc("top/t.cpp")},
     ["low/x/up.h includes top/t.cpp (a later folder)", "StgLib/base/c.h includes top/t.cpp (a later folder)"], 1),
    ("an earlier folder, and paths that name no folder of the line",
     {"top/u.cpp": inc("low/x/y.h", "StgLib/base/a.h", "lowish/q.h", "gtest/gtest.h")}, [], 0),
    ("a prefix places only the files it begins", {"StgLib/stglib/other.cpp": inc("StgLib/stglib/name_one.h")}, [], 0),
    ("same floor and downward", {"StgLib/stglib/deep/d.cpp": inc("StgLib/stglib/mid.h", "StgLib/base/a.h")}, [], 0),
    ("private part from outside its users", {"top/leak.cpp": inc("StgLib/stglib/tstg/internal/secret.h")},
     ["top/leak.cpp includes StgLib/stglib/tstg/internal/secret.h (a private part)"], 1),
    ("private part from a folder of the same library",
     {"StgLib/stglib/cache/c.cpp": inc("StgLib/stglib/tstg/internal/secret.h")},
     ["StgLib/stglib/cache/c.cpp includes StgLib/stglib/tstg/internal/secret.h (a private part)"], 1),
    ("the Windows build tested in a shared source, each line",
     {"low/x/p.cpp": "int a;\n#ifdef _WIN32\n#endif\n  #  if !defined(_WIN64) && X\n#elif defined(_WIN32)\n#endif\n"},
     ["low/x/p.cpp:2" + PLATFORM, "low/x/p.cpp:4" + PLATFORM, "low/x/p.cpp:5" + PLATFORM], 1),
    ("a source of a folder with floors", {"StgLib/stglib/p.cpp": "#ifndef _WIN32\n#endif\n"},
     ["StgLib/stglib/p.cpp:1" + PLATFORM], 1),
    ("seam headers and the files of one build",
     {"low/x/seam.h": "#ifdef _WIN32\n#endif\n", "low/x/seam.hpp": "#if defined(_WIN32)\n#endif\n",
      "low/x/p_win.cpp": "#ifdef _WIN32\n#endif\n", "low/x/p_posix.cpp": "#ifndef _WIN32\n#endif\n",
      "low/win/w.cpp": "#ifdef _WIN32\n#endif\n", "low/posix/q.cpp": "#ifdef _WIN32\n#endif\n"}, [], 0),
    ("words, other macros and tests",
     {"low/x/p.cpp": "// #ifdef _WIN32 in a comment\n#ifdef _WIN32_WINNT\n#endif\n#ifdef MY_WIN32\n#endif\n",
      "tests/low/t.cpp": "#ifdef _WIN32\n#endif\n"}, [], 0),
]


class FloorsCheck(project_checks.ProjectCheck, unittest.TestCase):
    SCRIPT = SCRIPT
    BASE = BASE
    PREFIX = "NEW: "

    def test_lists_exactly_the_includes_against_the_floors(self):
        self.check_cases(CASES)

    def test_reports_every_folder_with_its_floor_count(self):
        lines = self.run_check(self.project({})).stdout.splitlines()
        self.assertIn("low: one floor, 0 includes against them", lines)
        self.assertIn("StgLib: 4 floors, 0 includes against them", lines)
        self.assertIn("top: one floor, 0 includes against them", lines)
        self.assertIn("0 shared sources test _WIN32, 0 new, 0 known ones gone", lines)
        self.assertEqual(lines[-1], "0 includes against the floors, 0 new, 0 known ones gone")

    def test_the_build_lists_the_folders_of_the_order_line_in_its_order(self):
        order = "(low, StgLib, top)"
        cases = [
            ("another order", "set(EXTRACT_ALL_FOLDERS StgLib low top)\n",
             "ORDER: EXTRACT_ALL_FOLDERS of CMakeLists.txt (StgLib low top) is not the order line of README.md " + order),
            ("a folder missing", "set(EXTRACT_ALL_FOLDERS low top)\n",
             "ORDER: EXTRACT_ALL_FOLDERS of CMakeLists.txt (low top) is not the order line of README.md " + order),
            ("a folder more", "set(EXTRACT_ALL_FOLDERS low StgLib top cli)\n",
             "ORDER: EXTRACT_ALL_FOLDERS of CMakeLists.txt (low StgLib top cli) is not the order line of README.md "
             + order),
            ("no list", "project(p)\n# set(EXTRACT_ALL_FOLDERS low StgLib top)\n",
             'ERROR: CMakeLists.txt sets no EXTRACT_ALL_FOLDERS ("set(EXTRACT_ALL_FOLDERS ...)")'),
        ]
        for name, cmake, line in cases:
            with self.subTest(name):
                result = self.run_check(self.project({"CMakeLists.txt": cmake}))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(line, result.stdout.splitlines())

    def test_a_file_no_entry_places_fails(self):
        readme = STGLIB_README.replace("- `StgLib/`: top: the folder's own files\n", "")
        result = self.run_check(self.project({"StgLib/README.md": readme}))
        self.assertEqual(result.returncode, 1)
        self.assertIn("NO FLOOR: StgLib/door.cpp (add an entry for it to StgLib/README.md)", result.stdout)

    def test_a_folder_that_declares_no_floors_fails(self):
        for name, readme in [("no README", None), ("no section", "# low\n\nProse only.\n")]:
            with self.subTest(name):
                root = self.project({})
                path = os.path.join(root, "low", "README.md")
                if readme is None:
                    os.remove(path)
                else:
                    project_checks.write(root, {"low/README.md": readme})
                result = self.run_check(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn('NO FLOORS: low/README.md declares none (list them under "## Floors", '
                              'or write there "One floor" and why)', result.stdout.splitlines())

    def test_a_section_of_neither_floor_lines_nor_one_floor_fails(self):
        result = self.run_check(self.project({"low/README.md": "# low\n\n## Floors\n\nTwo floors, some day.\n"}))
        self.assertEqual(result.returncode, 1)
        self.assertIn('ERROR: low/README.md: the section "## Floors" lists no floor', result.stdout)

    def test_a_floor_line_it_cannot_read_fails(self):
        readme = STGLIB_README.replace("- `stglib/`: middle", "- stglib/ middle")
        result = self.run_check(self.project({"StgLib/README.md": readme}))
        self.assertEqual(result.returncode, 1)
        self.assertIn('ERROR: StgLib/README.md: cannot read the floor line "- stglib/ middle', result.stdout)


if __name__ == "__main__":
    unittest.main()
