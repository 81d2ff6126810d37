// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "logging/options/options.h"
#include "tests/support/map_options.h"

namespace disklib::hook::test {

// A load sets only the keys its source holds: every key the adaptations
// read gets its default unless the test names it, so no test's values leak.
inline void LoadOptions(const std::map<std::string, std::int64_t>& values) {
  std::map<std::string, std::int64_t> all = {
      {"VddkAioPatchEnabled", 0},      {"VddkAsyncNfcBlocked", 0},
      {"VddkVmSearchPatch", 1},        {"VddkNonUniqueUuidPatch", 0},
      {"WorkaroundPollDefaultCallbackWorkCrash", 1}, {"VddkLibCurlDnsInitMethod", 1},
      {"WaitForMultipleObjectsTimeoutSec", 0},       {"VDLOpenTimeoutSec", 1800},
  };
  for (const auto& [key, value] : values) all[key] = value;
  testsupport::load_options(all);
}

}  // namespace disklib::hook::test
