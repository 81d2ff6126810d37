// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_options.h"

#include <exception>
#include <optional>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "core/util/host_path_separator.h"
#include "core/util/path_text.h"
#include "core/util/registry.h"
#include "logging/channels.h"
#include "logging/options_registry.h"

namespace storeonce {
namespace {

const logging::channel_t& Log() { return logging::channels::storeonce(); }

// A value logged "when not the default" is logged with its own name.
void LogWhenNot(const char* name, std::int64_t value, std::int64_t usual) {
  if (value != usual) Log().info(util::str_format_numbered("%1: %2", std::string(name), util::to_str(value)));
}

void LogNonDefault(const char* name, std::int64_t value) {
  Log().info(util::str_format_numbered("Non-default option '%1': %2", std::string(name), util::to_str(value)));
}

// No bound at all is what the bound is for: 0 keeps the default.
void ReadListingBound(win::reg_options_source_t& source, const char* name, std::uint32_t& field, std::uint32_t usual) {
  if (!source.TryGetDword(name, field)) return;
  LogNonDefault(name, field);
  if (field == 0) field = usual;
}

}  // namespace

std::wstring LibraryFolderOf(const std::wstring& transportSvcPath) {
  const std::wstring separator(1, util::kHostPathSeparatorW);
  return util::fs_join_path(util::fs_join_path(transportSvcPath, L"x64", separator), L"storeonce", separator);
}

CStoreOnceOptions::CStoreOnceOptions() = default;

std::shared_ptr<CStoreOnceOptions> CStoreOnceOptions::Create() {
  auto options = std::make_shared<CStoreOnceOptions>();
  options->Load();
  return options;
}

void CStoreOnceOptions::Load() {
  Log().info("Loading registry options.");
  try {
    std::shared_ptr<const win::reg_key_t> key;
    try {
      key = win::GetProductRegistry().OpenKey(kStoreOnceOptionsKey, win::reg_view_t::k32);
    } catch (const std::exception&) {
      // A missing key reads as an empty one: every value keeps its default.
    }
    win::reg_options_source_t source(key);

    if (source.TryGetInt("StoreOnceLogLevel", logLevel)) LogWhenNot("StoreOnceLogLevel", logLevel, 5);
    if (source.TryGetDword("StoreOnceMaxLogfileSize", maxLogfileSize)) {
      LogWhenNot("StoreOnceMaxLogfileSize", maxLogfileSize, 10485760);
    }
    source.TryGetInt("StoreOnceCommandPort", commandPort);
    source.TryGetInt("StoreOnceDataPort", dataPort);

    std::optional<std::wstring> transport;
    if (key) transport = win::QueryString(*key, L"TransportSvcPath");
    if (!transport) throw exc::runtime_exc_t("Registry value [TransportSvcPath] was not found.");
    libraryFolder = LibraryFolderOf(*transport);

    source.TryGetBool("UseLowBandwithMode", useLowBandwidthMode);
    if (source.TryGetInt("PayloadChecksumsDisabled", payloadChecksumsDisabled)) {
      LogWhenNot("PayloadChecksumsDisabled", payloadChecksumsDisabled, 2);
    }
    if (source.TryGetInt("BodyPayloadCompressionDisabled", bodyPayloadCompressionDisabled)) {
      LogWhenNot("BodyPayloadCompressionDisabled", bodyPayloadCompressionDisabled, 2);
    }
    source.TryGetInt("RetryCount", retryCount);
    source.TryGetInt("RetryCountForFSOperation", retryCountForFsOperation);
    source.TryGetInt("WriteDataBufferSize", writeDataBufferSize);
    if (source.TryGetInt("ReadDataBufferSize", readDataBufferSize)) {
      LogWhenNot("ReadDataBufferSize", readDataBufferSize, 20971520);
    }
    source.TryGetInt("PreferredDedupMode", preferredDedupMode);
    if (source.TryGetBool("StoreOnceDisableInvalidSymbolsCheck", disableInvalidSymbolsCheck)) {
      LogNonDefault("StoreOnceDisableInvalidSymbolsCheck", disableInvalidSymbolsCheck ? 1 : 0);
    }
    if (source.TryGetDword("StoreOnceDataSessionKeepAliveSec", dataSessionKeepAliveSec)) {
      LogNonDefault("StoreOnceDataSessionKeepAliveSec", dataSessionKeepAliveSec);
    }
    if (source.TryGetDword("StoreOnceTestConnectionTimeoutSec", testConnectionTimeoutSec)) {
      LogNonDefault("StoreOnceTestConnectionTimeoutSec", testConnectionTimeoutSec);
    }
    if (source.TryGetDword("StoreOnceCmdConnectionTimeoutSec", cmdConnectionTimeoutSec)) {
      LogNonDefault("StoreOnceCmdConnectionTimeoutSec", cmdConnectionTimeoutSec);
    }
    ReadListingBound(source, "StoreOnceListingMaxPages", listingMaxPages, kDefaultListingMaxPages);
    ReadListingBound(source, "StoreOnceListingMaxItems", listingMaxItems, kDefaultListingMaxItems);
  } catch (const std::exception& e) {
    try {
      Log().error_exc("Failed to load registry options.", e);
    } catch (...) {
      // The options are built whatever the log does.
    }
  }
}

}  // namespace storeonce
