// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/windows_api.h"

#include "io/nano_time.h"

namespace synch {

std::uint64_t CNanoTime::CurrentNanoseconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return FromFileTime((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}  // namespace synch
