// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_options.h"

#include <exception>
#include <sstream>
#include <string>

#include "core/util/format.h"
#include "core/util/registry.h"
#include "core/util/singleton_manager.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/options_log.h"
#include "logging/options_registry.h"
#include "logging/trace.h"

namespace ddboost {
namespace {

// The 32-bit view: the data-mover service that installs the library writes there.
std::unique_ptr<win::reg_options_source_t> OpenOptionsSource() {
  std::shared_ptr<const win::reg_key_t> key;
  try {
    key = win::GetProductRegistry().OpenKey(kDDBoostRegistryKey, win::reg_view_t::k32);
  } catch (const std::exception& e) {
    logging::write_options_log_exc(
        logging::options_log_level_t::warning,
        util::str_format_numbered("Unable to open registry key with product options. Registry path: %1",
                                  util::wstr_to_utf8(kDDBoostRegistryKey)),
        e);
  }
  return std::make_unique<win::reg_options_source_t>(std::move(key));
}

template <class T>
void Read(win::reg_options_source_t& source, const char* name, T& field) {
  bool found = false;
  if constexpr (std::is_same_v<T, bool>) {
    found = source.TryGetBool(name, field);
  } else {
    found = source.TryGetDword(name, field);
  }
  if (!found) return;
  std::ostringstream value;
  value << field;
  logging::channels::ddboost().info(util::str_format_numbered("Non-default option '%1': %2", name, value.str()));
}

}  // namespace

std::shared_ptr<CDDBoostOptions> CDDBoostOptions::Instance() {
  return util::CSingletonManager::GetSingleton<CDDBoostOptions>();
}

CDDBoostOptions::CDDBoostOptions() { Load(); }

void CDDBoostOptions::Load() {
  logging::trace_t scope(logging::channels::ddboost(), "Loading DDBoost registry options");
  try {
    const std::unique_ptr<win::reg_options_source_t> source = OpenOptionsSource();
    Read(*source, "DDBoostLogLevel", DDBoostLogLevel);
    Read(*source, "DDBoostRetryCount", DDBoostRetryCount);
    Read(*source, "DDBoostRetryOpenFileCount", DDBoostRetryOpenFileCount);
    Read(*source, "DDBoostRetryWaitSec", DDBoostRetryWaitSec);
    Read(*source, "DDBoostOperationTimeoutSec", DDBoostOperationTimeoutSec);
    Read(*source, "DDBoostDspReopenFileDisable", DDBoostDspReopenFileDisable);
    Read(*source, "DDBoostDspCheckFreqGb", DDBoostDspCheckFreqGb);
    Read(*source, "DDBoostMultiReadThreadCount", DDBoostMultiReadThreadCount);
    Read(*source, "DDBoostMultiReadBlockSize", DDBoostMultiReadBlockSize);
    Read(*source, "DDBoostSkipInvalidSymbolsEnable", DDBoostSkipInvalidSymbolsEnable);
    Read(*source, "DDBoostMaxConnectionsCount", DDBoostMaxConnectionsCount);
    Read(*source, "DDBoostLogMaxConnectionsLimitExceeded", DDBoostLogMaxConnectionsLimitExceeded);
    Read(*source, "DDBoostCheckConnectionTimeoutSec", DDBoostCheckConnectionTimeoutSec);
    Read(*source, "DDBoostFileConnectionStatsLoggingEnabled", DDBoostFileConnectionStatsLoggingEnabled);
    Read(*source, "DDBoostListingMaxEntries", DDBoostListingMaxEntries);
    if (DDBoostListingMaxEntries == 0) DDBoostListingMaxEntries = kDefaultListingMaxEntries;
  } catch (const std::exception& e) {
    logging::channels::ddboost().error_exc("Failed to load registry options.", e);
  }
  scope.finish_quietly();
}

}  // namespace ddboost
