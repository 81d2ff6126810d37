#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# wine-run <peer_child>: a program whose first run ends with status 3 without
# a word is started once more and passes, and its first run is reported on
# the standard error and in the retry report all the same.
wine_run=$1
child=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
EXTRACT_WINE_RUN_REPORT=$dir/report
export EXTRACT_WINE_RUN_REPORT
"$wine_run" "$child" once:marker out:second >out 2>err
status=$?
fail() {
  echo "reports_first_failure: $*"
  for file in out err report; do
    echo "--- $file"
    cat "$file" 2>/dev/null
  done
  exit 1
}
[ "$status" -eq 0 ] || fail "the second run ended with status $status"
grep -qx second out || fail "the second run printed nothing"
grep -q "ended with status 3 before printing anything" err || fail "the first run is not on the standard error"
grep -q "ended with status 3 before printing anything" report || fail "the first run is not in the report"
exit 0
