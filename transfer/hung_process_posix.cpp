// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/hung_process.h"

#include <cstdlib>

#include "io/platform_helpers.h"

namespace alglib::transmission {

// Turns off core dumps before aborting, since the SIGABRT could otherwise write one.
void EndHungProcess() {
  util::DisableCoreDumps(util::GetCoreDumpSwitch());
  std::abort();
}

}  // namespace alglib::transmission
