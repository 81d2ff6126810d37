// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/windows_api.h"

#include "io/platform_helpers.h"

namespace util {

// Windows writes no core files: the switch only records the request.
void DisableCoreDumps(core_dump_switch_t& dump_switch) { dump_switch.core_dumps_disabled = true; }

int EnableCoreDumps() { return 0; }

std::int64_t GetProcessorCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

}  // namespace util
