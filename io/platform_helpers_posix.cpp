// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/resource.h>
#include <unistd.h>

#include "io/platform_helpers.h"

namespace util {

// Sets the core-file limit through setrlimit and reads the processor count through sysconf.
void DisableCoreDumps(core_dump_switch_t& dump_switch) {
  const rlimit limit{0, 0};
  setrlimit(RLIMIT_CORE, &limit);
  dump_switch.core_dumps_disabled = true;
}

int EnableCoreDumps() {
  const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
  // Raising a hard limit needs privilege, so after DisableCoreDumps an unprivileged process gets
  // -1.
  return setrlimit(RLIMIT_CORE, &limit);
}

std::int64_t GetProcessorCount() { return sysconf(_SC_NPROCESSORS_CONF); }

}  // namespace util
