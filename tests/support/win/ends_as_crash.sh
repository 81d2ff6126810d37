#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the command (wine-run and a probe) and succeeds only when wine-run
# ended it as a crash: by the abort signal, which CTest reports as failed
# whatever the output says. A status of the program's own (0 among them, or
# 253 for a stack overflow) fails.
"$@"
status=$?
if [ "$status" -eq 134 ]; then
  exit 0
fi
echo "ends_as_crash: $1 ended with status $status, not by the abort signal" >&2
exit 1
