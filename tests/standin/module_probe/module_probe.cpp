// SPDX-License-Identifier: GPL-3.0-or-later
// A library for the tests of the module loader: two exports and a count of
// calls that lives as long as the library stays loaded.
#include "tests/standin/standin_export.h"

namespace {
int g_calls = 0;
}  // namespace

STANDIN_EXPORT int module_probe_add(int a, int b) {
  ++g_calls;
  return a + b;
}

STANDIN_EXPORT int module_probe_calls() { return g_calls; }

// Not exported: a look-up must not find it.
extern "C" int module_probe_hidden() { return -1; }
