# SPDX-License-Identifier: GPL-3.0-or-later
"""What the checks of the tree share in their tests: a small project of their own, written into a
folder that is gone after the test, the check run over it, and a table of cases each listing
exactly the lines the check must print."""
import os
import stat
import subprocess
import sys
import tempfile


def run(script, project):
    return subprocess.run([sys.executable, script, "--project", project], capture_output=True, text=True)


def write(root, files):
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(content)
        if content.startswith("#!"):
            os.chmod(full, os.stat(full).st_mode | stat.S_IXUSR)


class ProjectCheck:
    """Mixed into a unittest.TestCase that sets SCRIPT, BASE (the files every project holds) and
    PREFIX (what starts the lines the cases list)."""

    def project(self, files):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        write(tmp.name, dict(self.BASE, **files))
        return tmp.name

    def run_check(self, project):
        return run(self.SCRIPT, project)

    def check_cases(self, cases):
        for name, files, findings, status in cases:
            with self.subTest(name):
                result = self.run_check(self.project(files))
                listed = sorted(line[len(self.PREFIX):] for line in result.stdout.splitlines()
                                if line.startswith(self.PREFIX))
                self.assertEqual(listed, sorted(findings), result.stdout)
                self.assertEqual(result.returncode, status, result.stdout)
