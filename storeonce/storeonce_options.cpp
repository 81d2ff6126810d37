// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_options.h"

#include <exception>
#include <optional>

#include "core/exc/exceptions.h"
#include "core/util/host_path_separator.h"
#include "core/util/path_text.h"
#include "core/util/registry.h"
#include "logging/channels.h"
#include "logging/options/option_rows.h"
#include "logging/options/options_registry.h"

namespace storeonce {
namespace {

using row_t = logging::option_row_t<CStoreOnceOptions>;
using logging::option_line_t;

const logging::channel_t& Log() { return logging::channels::storeonce(); }

// The rows before the library folder, in the order they are read.
const row_t kRowsBeforeLibraryFolder[] = {
    {"StoreOnceLogLevel", &CStoreOnceOptions::logLevel, option_line_t::kWhenChanged},
    {"StoreOnceMaxLogfileSize", &CStoreOnceOptions::maxLogfileSize, option_line_t::kWhenChanged},
    {"StoreOnceCommandPort", &CStoreOnceOptions::commandPort, option_line_t::kNone},
    {"StoreOnceDataPort", &CStoreOnceOptions::dataPort, option_line_t::kNone},
};

// The rows after it: a load that found no library folder reads none of them.
const row_t kRowsAfterLibraryFolder[] = {
    {"UseLowBandwithMode", &CStoreOnceOptions::useLowBandwidthMode, option_line_t::kNone},
    {"PayloadChecksumsDisabled", &CStoreOnceOptions::payloadChecksumsDisabled, option_line_t::kWhenChanged},
    {"BodyPayloadCompressionDisabled", &CStoreOnceOptions::bodyPayloadCompressionDisabled,
     option_line_t::kWhenChanged},
    {"RetryCount", &CStoreOnceOptions::retryCount, option_line_t::kNone},
    {"RetryCountForFSOperation", &CStoreOnceOptions::retryCountForFsOperation, option_line_t::kNone},
    {"WriteDataBufferSize", &CStoreOnceOptions::writeDataBufferSize, option_line_t::kNone},
    {"ReadDataBufferSize", &CStoreOnceOptions::readDataBufferSize, option_line_t::kWhenChanged},
    {"PreferredDedupMode", &CStoreOnceOptions::preferredDedupMode, option_line_t::kNone},
    {"StoreOnceDisableInvalidSymbolsCheck", &CStoreOnceOptions::disableInvalidSymbolsCheck},
    {"StoreOnceDataSessionKeepAliveSec", &CStoreOnceOptions::dataSessionKeepAliveSec},
    {"StoreOnceTestConnectionTimeoutSec", &CStoreOnceOptions::testConnectionTimeoutSec},
    {"StoreOnceCmdConnectionTimeoutSec", &CStoreOnceOptions::cmdConnectionTimeoutSec},
    // No bound at all is what the bound is for: 0 keeps the default.
    {"StoreOnceListingMaxPages", &CStoreOnceOptions::listingMaxPages, option_line_t::kNonDefault, nullptr,
     logging::option_shown_t::kAsStored, true},
    {"StoreOnceListingMaxItems", &CStoreOnceOptions::listingMaxItems, option_line_t::kNonDefault, nullptr,
     logging::option_shown_t::kAsStored, true},
};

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
  logging::LoadOptionsLogged(Log(), "Failed to load registry options.", [this] {
    std::shared_ptr<const win::reg_key_t> key;
    try {
      key = win::GetProductRegistry().OpenKey(kStoreOnceOptionsKey, win::reg_view_t::k32);
    } catch (const std::exception&) {
      // A missing key reads as an empty one: every value keeps its default.
    }
    win::reg_options_source_t source(key);
    logging::ReadOptionRows(kRowsBeforeLibraryFolder, source, Log(), *this);

    std::optional<std::wstring> transport;
    if (key) transport = win::QueryString(*key, L"TransportSvcPath");
    if (!transport) throw exc::runtime_exc_t("Registry value [TransportSvcPath] was not found.");
    libraryFolder = LibraryFolderOf(*transport);

    logging::ReadOptionRows(kRowsAfterLibraryFolder, source, Log(), *this);
  });
}

}  // namespace storeonce
