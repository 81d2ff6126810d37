// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/workload_stats.h"

namespace util {

bool read_cpu_times(std::uint64_t& user, std::uint64_t& nice, std::uint64_t& system, std::uint64_t& idle) {
  return read_proc_stat(user, nice, system, idle);
}

}  // namespace util
