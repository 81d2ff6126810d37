#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Answers the fixture requests the Windows build's tests leave (stgtest::python_fixture in
tests/StgLib/fixture_answers.h): for each KEY.case without an answer in DIR, runs
tests/fixtures/<script> <leading arguments> KEY.in OUT and puts OUT in place as KEY.out,
or what it printed as KEY.err when it fails.

usage: fixture_answers.py DIR [-- TEST COMMAND]

With a test command, runs it and answers what it asked, again and again until a run asks
nothing new (a test that stops at its first missing answer asks the next one in the next run).
"""
import os
import shlex
import subprocess
import sys

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures")


MAX_ROUNDS = 20


def answer(folder):
    """Answers the open requests; returns how many there were."""
    if not os.path.isdir(folder):
        return 0
    answered = 0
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
        answered += 1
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
    return answered


def main():
    folder = sys.argv[1]
    command = sys.argv[3:] if len(sys.argv) > 2 and sys.argv[2] == "--" else []
    if not command:
        answer(folder)
        return 0
    for round in range(1, MAX_ROUNDS + 1):
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600)
        asked = answer(folder)
        print("round %d: %d requests answered" % (round, asked))
        if asked == 0:
            return 0
    print("the tests still ask after %d rounds" % MAX_ROUNDS)
    return 1


if __name__ == "__main__":
    sys.exit(main())
