// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_options.h"

#include "core/util/registry.h"
#include "core/util/singleton_manager.h"
#include "logging/channels.h"
#include "logging/options/option_rows.h"
#include "logging/options/options_registry.h"
#include "logging/trace.h"

namespace ddboost {
namespace {

using row_t = logging::option_row_t<CDDBoostOptions>;

// In the order they are read; each present value is logged under its name.
const row_t kRows[] = {
    {"DDBoostLogLevel", &CDDBoostOptions::DDBoostLogLevel},
    {"DDBoostRetryCount", &CDDBoostOptions::DDBoostRetryCount},
    {"DDBoostRetryOpenFileCount", &CDDBoostOptions::DDBoostRetryOpenFileCount},
    {"DDBoostRetryWaitSec", &CDDBoostOptions::DDBoostRetryWaitSec},
    {"DDBoostOperationTimeoutSec", &CDDBoostOptions::DDBoostOperationTimeoutSec},
    {"DDBoostDspReopenFileDisable", &CDDBoostOptions::DDBoostDspReopenFileDisable},
    {"DDBoostDspCheckFreqGb", &CDDBoostOptions::DDBoostDspCheckFreqGb},
    {"DDBoostMultiReadThreadCount", &CDDBoostOptions::DDBoostMultiReadThreadCount},
    {"DDBoostMultiReadBlockSize", &CDDBoostOptions::DDBoostMultiReadBlockSize},
    {"DDBoostSkipInvalidSymbolsEnable", &CDDBoostOptions::DDBoostSkipInvalidSymbolsEnable},
    {"DDBoostMaxConnectionsCount", &CDDBoostOptions::DDBoostMaxConnectionsCount},
    {"DDBoostLogMaxConnectionsLimitExceeded", &CDDBoostOptions::DDBoostLogMaxConnectionsLimitExceeded},
    {"DDBoostCheckConnectionTimeoutSec", &CDDBoostOptions::DDBoostCheckConnectionTimeoutSec},
    {"DDBoostFileConnectionStatsLoggingEnabled", &CDDBoostOptions::DDBoostFileConnectionStatsLoggingEnabled},
    {"DDBoostListingMaxEntries", &CDDBoostOptions::DDBoostListingMaxEntries, logging::option_line_t::kNonDefault,
     nullptr, logging::option_shown_t::kAsStored, true},
};

}  // namespace

std::shared_ptr<CDDBoostOptions> CDDBoostOptions::Instance() {
  return util::CSingletonManager::GetSingleton<CDDBoostOptions>();
}

CDDBoostOptions::CDDBoostOptions() { Load(); }

void CDDBoostOptions::Load() {
  logging::trace_t scope(logging::channels::ddboost(), "Loading DDBoost registry options");
  logging::LoadOptionsLogged(logging::channels::ddboost(), "Failed to load registry options.", [this] {
    // The 32-bit view: the data-mover service that installs the library writes there.
    const auto source = win::CreateOptionsSource(win::GetProductRegistry(), kDDBoostRegistryKey, win::reg_view_t::k32);
    logging::ReadOptionRows(kRows, *source, logging::channels::ddboost(), *this);
  });
  scope.finish_quietly();
}

}  // namespace ddboost
