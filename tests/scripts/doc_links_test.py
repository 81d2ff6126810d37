#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The check of the links between the documents against small projects of its own: which links and
mentions it follows, which it leaves alone, and the front page's commands."""
import os
import unittest

import project_checks

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "doc_links.py")

FRONT = """# p

    scripts/demo     # writes a demo
    scripts/test     # tests

`.ci/run` calls `scripts/test`. More in [the chains](docs/chains.md#after-a-broken-run),
[the folder](low/) and low/README.md; [a site](https://example.com/x.md), [mail](mailto:a@b.c),
[here](#p), tests/<folder>/README.md, {folder}/README.md and `*.md` name no file.
"""
CHAINS = """# Chains

See [the front page](../README.md#p) and [below](#after-a-broken-run), or low/README.md.

## After a broken run

```
[not a link](nowhere.md) inside a fence
```
"""
# Files every case starts from: every link in them resolves.
BASE = {
    "README.md": FRONT,
    "docs/chains.md": CHAINS,
    "low/README.md": "# low\n\n[Up](../README.md), [chains](../docs/chains.md), `ctk/README.md`.\n",
    "low/ctk/README.md": "# ctk\n",
    "low/a.cpp": "// How a chain is found: docs/chains.md.\n",
    ".ci/run": "#!/bin/sh\nif scripts/test --build-only; then scripts/test --no-build; fi\n",
    "scripts/demo": "#!/bin/sh\n",
    "scripts/test": "#!/bin/sh\n",
}

# name, files added or replaced, the findings listed ("BROKEN: " lines), exit status
CASES = [
    ("clean", {}, [], 0),
    ("a link to no file", {"docs/x.md": "# x\n\n[gone](gone.md), [up](../nothing/)\n"},
     ["docs/x.md:3: link to gone.md: no such file", "docs/x.md:3: link to ../nothing/: no such file"], 1),
    ("a link relative to the document, not the repository", {"docs/x.md": "# x\n\n[f](low/README.md)\n"},
     ["docs/x.md:3: link to low/README.md: no such file"], 1),
    ("a link out of the project", {"docs/x.md": "# x\n\n[out](../../etc/passwd)\n"},
     ["docs/x.md:3: link to ../../etc/passwd: no such file"], 1),
    ("a heading that is not there", {"docs/x.md": "# x\n\n[a](chains.md#before) [b](#nothing) [c](#x)\n"},
     ['docs/x.md:3: link to chains.md#before: docs/chains.md has no heading "#before"',
      'docs/x.md:3: link to #nothing: docs/x.md has no heading "#nothing"'], 1),
    ("a mention of a document that is not there",
     {"low/README.md": "# low\n\nSee docs/windows.md and `ctk/NOTES.md`.\n"},
     ["low/README.md:3: docs/windows.md: no such document", "low/README.md:3: ctk/NOTES.md: no such document"], 1),
    ("a source that mentions a document that is not there",
     {"low/b.h": "// see docs/layout.md\n", "low/c.py": "x = 'README.md of low/x.md'\n"},
     ["low/b.h:1: docs/layout.md: no such document"], 1),
    ("build trees and corpora are not read",
     {"build/x.md": "[a](gone.md)\n", "build-win/y.md": "docs/gone.md\n", "fuzz/corpus/t/z.md": "gone.md\n"},
     [], 0),
    ("a command path outside the repository",
     {"docs/x.md": "# x\n\nRun `python3 ../shared/check.py --project .` or `X=1 scripts/demo --out=../o/f`.\n\n"
                   "    ../tools/run x\n\n```\ncd build && bash scripts/../../up.sh\n```\n"},
     ["docs/x.md:3: ../shared/check.py: a command path outside the repository",
      "docs/x.md:3: ../o/f: a command path outside the repository",
      "docs/x.md:5: ../tools/run: a command path outside the repository",
      "docs/x.md:8: scripts/../../up.sh: a command path outside the repository"], 1),
    ("code that is no command, and commands within the repository",
     {"docs/x.md": "# x\n\nA name with `../` in it, `cd ..`, `less ../notes`, `python3 tools/../scripts/demo`.\n\n"
                   "    scripts/demo | tee ../log\n"},
     [], 0),
    ("a command of the front page that is not there",
     {"README.md": FRONT.replace("scripts/demo ", "scripts/demos")},
     ["README.md:3: scripts/demos: no such command"], 1),
    (".ci/run without the front page's test command",
     {".ci/run": "#!/bin/sh\n# scripts/test\nscripts/testing\n"},
     ["README.md:6: .ci/run does not run scripts/test"], 1),
    ("a front page that says not what .ci/run calls",
     {"README.md": FRONT.replace("`.ci/run` calls `scripts/test`", "CI tests")},
     ['README.md: says not which command .ci/run calls ("`.ci/run` calls `...`")'], 1),
]


class DocLinksCheck(project_checks.ProjectCheck, unittest.TestCase):
    SCRIPT = SCRIPT
    BASE = BASE
    PREFIX = "BROKEN: "

    def test_lists_exactly_the_links_that_lead_nowhere(self):
        self.check_cases(CASES)

    def test_a_command_that_may_not_be_run_fails(self):
        root = self.project({})
        os.chmod(os.path.join(root, "scripts", "demo"), 0o644)
        result = self.run_check(root)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("BROKEN: README.md:3: scripts/demo: no such command", result.stdout.splitlines())


if __name__ == "__main__":
    unittest.main()
