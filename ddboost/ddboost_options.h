// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

// The process-wide tuning values of the DD Boost client, read once from the
// product's registry key; never changed afterwards.
namespace ddboost {

// The key under HKEY_LOCAL_MACHINE, in the 32-bit view, that holds the
// client's values and the folder of the data-mover service.
inline constexpr wchar_t kDDBoostRegistryKey[] = L"SOFTWARE\\Kolva\\Kolvaferry";

class CDDBoostOptions {
 public:
  // Made, and loaded, by the first call; the singleton manager's failures pass through.
  static std::shared_ptr<CDDBoostOptions> Instance();

  // Every field at its default, then the values present in the registry; a
  // failure while loading is logged and leaves the fields not yet read at
  // their defaults.
  CDDBoostOptions();

  std::uint32_t DDBoostLogLevel = 2;
  std::uint32_t DDBoostRetryCount = 0;
  std::uint32_t DDBoostRetryOpenFileCount = 10;
  std::uint32_t DDBoostRetryWaitSec = 5;
  std::uint32_t DDBoostOperationTimeoutSec = 1200;
  bool DDBoostDspReopenFileDisable = false;
  std::uint32_t DDBoostDspCheckFreqGb = 2;
  // Read and logged; nothing consults the next five.
  std::uint32_t DDBoostMultiReadThreadCount = 32;
  std::uint32_t DDBoostMultiReadBlockSize = 1048576;
  bool DDBoostSkipInvalidSymbolsEnable = true;
  std::uint32_t DDBoostMaxConnectionsCount = 60;
  bool DDBoostLogMaxConnectionsLimitExceeded = false;
  std::uint32_t DDBoostCheckConnectionTimeoutSec = 60;
  bool DDBoostFileConnectionStatsLoggingEnabled = false;
  // The most entries one directory listing reads: a library that keeps
  // delivering entries would otherwise make it loop and grow for ever. A
  // folder of a million files is far beyond any job's; 0 keeps the default.
  static constexpr std::uint32_t kDefaultListingMaxEntries = 1000000;
  std::uint32_t DDBoostListingMaxEntries = kDefaultListingMaxEntries;

 private:
  void Load();
};

}  // namespace ddboost
