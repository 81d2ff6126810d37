// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The StoreOnce client's options, read once per process from the registry
// values under kStoreOnceOptionsKey in the 32-bit view (in the Linux build
// the memory registry that tests fill) when the library context is made.
// Read-only afterwards and shared between threads without locks.
namespace storeonce {

inline constexpr wchar_t kStoreOnceOptionsKey[] = L"SOFTWARE\\Kolva\\Kolvaferry";
// The library's folder below "TransportSvcPath", joined with the host's separator.
std::wstring LibraryFolderOf(const std::wstring& transportSvcPath);

class CStoreOnceOptions {
 public:
  // Every default, then the values present. A failure while reading (in
  // practice a missing "TransportSvcPath") is logged as "Failed to load
  // registry options." and keeps what was read so far: the object is
  // always built.
  static std::shared_ptr<CStoreOnceOptions> Create();
  CStoreOnceOptions();

  std::int32_t logLevel = 5;
  std::uint32_t maxLogfileSize = 10485760;
  std::int32_t commandPort = 9387;
  std::int32_t dataPort = 9388;
  // LibraryFolderOf "TransportSvcPath"; empty when it could not be read.
  std::wstring libraryFolder;
  bool useLowBandwidthMode = false;
  std::int32_t payloadChecksumsDisabled = 2;
  std::int32_t bodyPayloadCompressionDisabled = 2;
  std::int32_t retryCount = 33;
  std::int32_t retryCountForFsOperation = 10;
  std::int32_t writeDataBufferSize = 20971520;
  std::int32_t readDataBufferSize = 20971520;
  std::int32_t preferredDedupMode = 1;
  bool disableInvalidSymbolsCheck = false;
  std::uint32_t dataSessionKeepAliveSec = 1800;
  std::uint32_t testConnectionTimeoutSec = 60;
  // 0 stands for 21 days.
  std::uint32_t cmdConnectionTimeoutSec = 0;
  // One listing's most pages and most items ("StoreOnceListingMaxPages",
  // "StoreOnceListingMaxItems"); 0 keeps the default.
  std::uint32_t listingMaxPages = kDefaultListingMaxPages;
  std::uint32_t listingMaxItems = kDefaultListingMaxItems;

  // Fixed page sizes of the listings.
  static constexpr std::uint32_t kStoreListPageSize = 20;
  static constexpr std::uint32_t kCopyJobListPageSize = 250;
  static constexpr std::uint32_t kObjectListPageSize = 500;
  // A folder of a million backup files, or 50 million records read past at
  // 500 a page, is far beyond any job's; a library that lists for ever
  // reaches them in minutes, not never.
  static constexpr std::uint32_t kDefaultListingMaxPages = 100000;
  static constexpr std::uint32_t kDefaultListingMaxItems = 1000000;

 private:
  void Load();
};

}  // namespace storeonce
