#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Ctrl-C ends extract.exe with the system's status for it, not with 0.

usage: interrupted_program.py WINE64 PREFIX PROGRAM

Wine turns SIGINT into the console's Ctrl-C. The program is interrupted while
its wizard waits for the first answer, so the signal always meets a program
in the middle of its work."""
import os
import select
import signal
import subprocess
import sys
import time

STATUS_CONTROL_C_EXIT = 0xC000013A
QUESTION = "Enter path to backup file".encode("utf-16-le")


def main():
    wine, prefix, program = sys.argv[1:4]
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    child = subprocess.Popen([wine, program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=env)
    output = b""
    deadline = time.monotonic() + 60
    try:
        while QUESTION not in output:
            left = deadline - time.monotonic()
            if left <= 0 or child.poll() is not None:
                sys.exit("the wizard did not ask for the backup file; its output: %r" % output)
            if select.select([child.stdout], [], [], left)[0]:
                output += os.read(child.stdout.fileno(), 4096)
        child.send_signal(signal.SIGINT)
        status = child.wait(60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    # A Windows exit code reaches the Linux side as its low byte.
    if status != STATUS_CONTROL_C_EXIT & 0xFF:
        sys.exit("interrupted, the program ended with status %d" % status)


if __name__ == "__main__":
    main()
