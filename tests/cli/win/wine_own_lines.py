#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""wine-run passes the program's error stream on without wine's own lines about the volume of
drive Z:, and keeps the program's own text whole.

usage: wine_own_lines.py WINE-RUN WINE64 PREFIX PROGRAM CHAIN-FOLDER

Under wine a program that asks for the volume of a file on Z: (the Linux root) makes wine print
"wine: Read access denied for device ..." in 8-bit text on the error stream, among the program's
UTF-16LE text. Run under wine directly the lines are there (else this machine's wine prints none
and the test has nothing to show: it is skipped); through wine-run they are not, and a failure's
text of the program still reads whole."""
import glob
import os
import subprocess
import sys

WINE_LINE = b"wine: Read access denied for device"
SKIP = 77


def run(command, env=None):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120, env=env)
    return done.returncode, done.stdout, done.stderr


def main():
    wine_run, wine, prefix, program, chain = sys.argv[1:6]
    backup = sorted(glob.glob(os.path.join(chain, "WebJobD*.ksi")))[-1]
    direct_env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    _, _, direct_err = run([wine, program, "-dir", backup], direct_env)
    if WINE_LINE not in direct_err:
        print("wine prints no line about drive Z:'s volume on this machine")
        return SKIP

    status, out, err = run([wine_run, program, "-dir", backup])
    if status != 0 or "web01" not in out.decode("utf-16-le", "replace"):
        print(f"the listing failed (status {status}): {out!r} {err!r}")
        return 1
    if WINE_LINE in err:
        print(f"wine's lines reached the error stream: {err!r}")
        return 1

    missing = os.path.join(chain, "WebJobD2000-01-01T000000.ksi")
    status, _, err = run([wine_run, program, "-dir", missing])
    text = err.decode("utf-16-le", "strict")
    if status == 0 or WINE_LINE.decode() in text or "cannot be opened" not in text:
        print(f"the failure's text is not the program's alone (status {status}): {text!r}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
