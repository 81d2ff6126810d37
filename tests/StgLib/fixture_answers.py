#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Answers the fixture requests the Windows build's tests leave (stgtest::python_fixture in
tests/StgLib/fixture_answers.h): for each KEY.case without an answer in DIR, runs
tests/fixtures/<script> <leading arguments> KEY.in OUT and puts OUT in place as KEY.out,
or what it printed as KEY.err when it fails. KEY.case holds the script, its leading arguments
and then the tests that asked, a line each.

usage: fixture_answers.py DIR [-- TEST COMMAND]

With a test command, runs it and answers what it asked, again and again until a run asks
nothing new (a test that stops at its first missing answer asks the next one in the next run);
when the command ends in --gtest_filter=..., a run after one that got through runs only the tests
that asked, and the last run, which asks nothing, runs them all.
"""
import os
import shlex
import subprocess
import sys

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures")


MAX_ROUNDS = 20


def answer(folder):
    """Answers the open requests; returns the tests that asked them."""
    asking = set()
    if not os.path.isdir(folder):
        return asking
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".case"):
            continue
        key = name[:-len(".case")]
        base = os.path.join(folder, key)
        if os.path.exists(base + ".out") or os.path.exists(base + ".err"):
            continue
        with open(base + ".case", encoding="utf-8") as f:
            lines = f.read().split("\n")
        script, arguments = lines[0], lines[1] if len(lines) > 1 else ""
        # Every test that asked it, one a line; none named: any test.
        tests = [test for test in lines[2:] if test]
        asking.update(tests if tests else ["*"])
        command = ["/usr/bin/python3", os.path.join(FIXTURES, script)] + shlex.split(arguments) + \
            [base + ".in", base + ".out.part"]
        run = subprocess.run(command, capture_output=True, timeout=120)
        if run.returncode != 0:
            # The test that asked reports it; a request made from a half-answered run may fail
            # here and never be asked again.
            with open(base + ".err.part", "wb") as f:
                f.write(("%s failed (%d):\n" % (" ".join(command), run.returncode)).encode() +
                        run.stdout + run.stderr)
            os.replace(base + ".err.part", base + ".err")
            continue
        os.replace(base + ".out.part", base + ".out")
    return asking


def main():
    folder = sys.argv[1]
    command = sys.argv[3:] if len(sys.argv) > 2 and sys.argv[2] == "--" else []
    if not command:
        answer(folder)
        return 0
    # Done once a run of every test got through (status 0, or 1 when some failed) and asked
    # nothing; a run that ended early (a test crashed on a missing answer, or wine did not start)
    # is repeated whole.
    run = command
    for round in range(1, MAX_ROUNDS + 1):
        status = subprocess.run(run, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=600).returncode
        asking = answer(folder)
        whole = run is command
        print("round %d (%s): %d tests answered (status %d)" % (round, "all" if whole else "asking",
                                                               len(asking), status))
        got_through = status in (0, 1)
        if not asking and got_through and whole:
            return 0
        # Only the tests that asked run again, when the command ends in a test filter and the run
        # got through; otherwise, and once they ask nothing more, all of them.
        run = command
        if asking and got_through and command[-1].startswith("--gtest_filter=") and "*" not in asking:
            run = command[:-1] + ["--gtest_filter=" + ":".join(sorted(asking))]
    print("the tests still ask after %d rounds" % MAX_ROUNDS)
    return 1


if __name__ == "__main__":
    sys.exit(main())
