#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The source-package fetch of scripts/windows_deps, run from the script's own
text over a stand-in apt: which version it takes, and the lines it writes when
a version's fetch fails and it takes another."""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "windows_deps")

# apt as the archive answers: the versions listed, and each fetch's output and status.
STAND_IN = r'''
log() { echo "windows_deps: $*" >&2; }
prepare_apt() { :; }
run_apt() {
  if [ "$1" = apt-cache ]; then
    for v in $LISTED; do printf 'Package: openssl\nVersion: %s\n\n' "$v"; done
    return 0
  fi
  local v=${5#*=}
  case " $FAILING " in
    *" $v "*)
      echo "Reading package lists..."
      echo "Err:1 http://deb.debian.org/debian-security bookworm-security/main openssl $v (tar)"
      echo "  404  Not Found [IP: 192.0.2.1 80]"
      echo "E: Failed to fetch http://deb.debian.org/debian-security/pool/updates/main/o/openssl/openssl_$v.tar.gz  404  Not Found [IP: 192.0.2.1 80]"
      echo "E: Failed to fetch some archives."
      return 100 ;;
  esac
  touch "openssl_$v.dsc"
}
'''


def fetch_functions():
    with open(SCRIPT, encoding="utf-8") as f:
        text = f.read()
    begin = text.index("\nfetched_version=\n")
    end = text.index("\n}\n", text.index("\nfetch_source() {", begin)) + 3
    return text[begin:end]


def run(listed, failing, call):
    with tempfile.TemporaryDirectory() as cache:
        body = ("set -euo pipefail\ncache=%s\nbuild_log=$cache/build.log\n" % cache + STAND_IN + fetch_functions() +
                call + '\necho "taken: $fetched_version"\n')
        env = dict(os.environ, LISTED=" ".join(listed), FAILING=" ".join(failing))
        result = subprocess.run(["bash", "-c", body], capture_output=True, text=True, env=env, timeout=60)
        return result.returncode, result.stdout, result.stderr.splitlines(), sorted(os.listdir(cache))


class WindowsDepsFetch(unittest.TestCase):
    def test_a_failed_fetch_says_which_version_failed_and_why_before_the_one_taken_instead(self):
        status, out, err, left = run(["3.0.22-1", "3.0.20-1"], ["3.0.22-1"], "fetch_source openssl '3\\.0\\.'")
        self.assertEqual(status, 0, err)
        self.assertEqual(out, "taken: 3.0.20-1\n")
        self.assertEqual(err, [
            "windows_deps: fetching openssl 3.0.22-1",
            "windows_deps: fetching openssl 3.0.22-1 failed: E: Failed to fetch "
            "http://deb.debian.org/debian-security/pool/updates/main/o/openssl/openssl_3.0.22-1.tar.gz  404  Not Found "
            "[IP: 192.0.2.1 80]",
            "windows_deps: fetching openssl 3.0.20-1 instead",
        ])
        # apt's whole output stays in the build log, and nothing else is left in the cache.
        self.assertEqual(left, ["build.log", "src"])

    def test_a_version_that_is_not_listed_or_does_not_fetch_is_named_before_the_fallback(self):
        call = "fetch_source openssl '3\\.0\\.17' optional || fetch_source openssl '3\\.0\\.'"
        status, out, err, _ = run(["3.0.20-1"], [], call)
        self.assertEqual((status, out), (0, "taken: 3.0.20-1\n"), err)
        self.assertEqual(err, ["windows_deps: apt-cache showsrc lists no openssl 3.0.17",
                               "windows_deps: fetching openssl 3.0.20-1"])
        status, out, err, _ = run(["3.0.17-1", "3.0.20-1"], ["3.0.17-1"], call)
        self.assertEqual((status, out), (0, "taken: 3.0.20-1\n"), err)
        self.assertEqual(err[-2:], ["windows_deps: no listed openssl 3.0.17 version could be fetched",
                                    "windows_deps: fetching openssl 3.0.20-1"])
        self.assertTrue(err[1].startswith("windows_deps: fetching openssl 3.0.17-1 failed: E: Failed to fetch "), err)

    def test_when_no_version_fetches_the_script_ends(self):
        status, out, err, _ = run(["3.0.22-1"], ["3.0.22-1"], "fetch_source openssl '3\\.0\\.'")
        self.assertEqual(status, 1)
        self.assertEqual(out, "")
        self.assertEqual(err[-1], "windows_deps: no listed openssl 3.0. version could be fetched")


if __name__ == "__main__":
    unittest.main()
