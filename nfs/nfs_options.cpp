// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/nfs_options.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "core/util/format.h"
#include "core/util/process_env.h"
#include "core/util/registry.h"
#include "core/util/text_conv.h"
#include "logging/channels.h"
#include "logging/options.h"
#include "logging/options_registry.h"
#include "logging/trace.h"

namespace nfs {
namespace {

// How a value shows in its "Non-default option" line.
enum class shown_as_t { kUnsigned, kSigned, kFlag };

struct option_row_t {
  const char* name;   // the registry value
  const char* label;  // %1 of the log line: the name, unless the row gives another
  std::uint32_t SNfsOptions::*number;
  bool SNfsOptions::*flag;
  shown_as_t shown;
};

// In the order the values are read, which is not the order of the fields.
constexpr option_row_t kRows[] = {
    {"NfsConnectRetryCount", nullptr, &SNfsOptions::NfsConnectRetryCount, nullptr, shown_as_t::kUnsigned},
    {"NfsConnectRetryMaxTimeoutSec", nullptr, &SNfsOptions::NfsConnectRetryMaxTimeoutSec, nullptr,
     shown_as_t::kUnsigned},
    {"NfsConnectRetryCooldownTimeoutSec", nullptr, &SNfsOptions::NfsConnectRetryCooldownTimeoutSec, nullptr,
     shown_as_t::kUnsigned},
    {"NfsReadCacheSizeMb2", "NFS read cache size in MB", &SNfsOptions::NfsReadCacheSizeMb2, nullptr,
     shown_as_t::kSigned},
    {"NFSClientsThreadsNum", nullptr, &SNfsOptions::NFSClientsThreadsNum, nullptr, shown_as_t::kSigned},
    {"NfsMultipleWriteEnabled", "NFS multiple write: Enabled", nullptr, &SNfsOptions::NfsMultipleWriteEnabled,
     shown_as_t::kFlag},
    {"NfsPrereadMaxSizeMb", "NFS preread max size", &SNfsOptions::NfsPrereadMaxSizeMb, nullptr, shown_as_t::kSigned},
    {"NfsPrereadQueueDepth", "NFS preread queue depth", &SNfsOptions::NfsPrereadQueueDepth, nullptr,
     shown_as_t::kSigned},
    {"NfsAsyncPrereadBlockSizeMb", "NFS async preread block size", &SNfsOptions::NfsAsyncPrereadBlockSizeMb, nullptr,
     shown_as_t::kSigned},
    {"NfsAsyncPrereadQueueDepthChunks", "NFS async preread queue depth",
     &SNfsOptions::NfsAsyncPrereadQueueDepthChunks, nullptr, shown_as_t::kSigned},
    {"NfsTintryAsyncPrereadBlockSizeMb", "NFS Tintry async preread block size",
     &SNfsOptions::NfsTintryAsyncPrereadBlockSizeMb, nullptr, shown_as_t::kSigned},
    {"NfsTintryAsyncPrereadQueueDepthChunks", "NFS Tintry async preread queue depth",
     &SNfsOptions::NfsTintryAsyncPrereadQueueDepthChunks, nullptr, shown_as_t::kSigned},
    {"NfsClientMinPort", nullptr, &SNfsOptions::NfsClientMinPort, nullptr, shown_as_t::kSigned},
    {"NfsClientMaxPort", nullptr, &SNfsOptions::NfsClientMaxPort, nullptr, shown_as_t::kSigned},
    {"NfsDefaultMountTcpPort", nullptr, &SNfsOptions::NfsDefaultMountTcpPort, nullptr, shown_as_t::kSigned},
    {"NfsRecvTimeoutSec", nullptr, &SNfsOptions::NfsRecvTimeoutSec, nullptr, shown_as_t::kSigned},
    {"NfsSyncTaskTimeoutSec", nullptr, &SNfsOptions::NfsSyncTaskTimeoutSec, nullptr, shown_as_t::kUnsigned},
    {"NfsFileCommandRetryCount", nullptr, &SNfsOptions::NfsFileCommandRetryCount, nullptr, shown_as_t::kSigned},
    {"NfsAsyncSessionEnabled", nullptr, nullptr, &SNfsOptions::NfsAsyncSessionEnabled, shown_as_t::kFlag},
    {"NfsAsyncWriteEnabled", nullptr, nullptr, &SNfsOptions::NfsAsyncWriteEnabled, shown_as_t::kFlag},
    {"NfsAsyncRpcRecvThreadsNum", nullptr, &SNfsOptions::NfsAsyncRpcRecvThreadsNum, nullptr, shown_as_t::kSigned},
    {"NfsAsyncIoTimeoutSec", nullptr, &SNfsOptions::NfsAsyncIoTimeoutSec, nullptr, shown_as_t::kUnsigned},
    {"NfsSessionCacheEnabled", nullptr, nullptr, &SNfsOptions::NfsSessionCacheEnabled, shown_as_t::kFlag},
    {"NfsProtocolVersion", nullptr, &SNfsOptions::NfsProtocolVersion, nullptr, shown_as_t::kSigned},
    {"NfsCommandRetryNumber", "NFS command retry number", &SNfsOptions::NfsCommandRetryNumber, nullptr,
     shown_as_t::kSigned},
    {"NfsDirCacheTimeoutSec", "NFS dir cache timeout in sec", &SNfsOptions::NfsDirCacheTimeoutSec, nullptr,
     shown_as_t::kUnsigned},
    {"NfsDirCacheSize", "NFS dir cache size", &SNfsOptions::NfsDirCacheSize, nullptr, shown_as_t::kUnsigned},
    {"NfsDirListingMaxEntries", nullptr, &SNfsOptions::NfsDirListingMaxEntries, nullptr, shown_as_t::kUnsigned},
};

constexpr std::uint32_t kMostReceiveThreads = 8;
constexpr std::uint32_t kXidStep = 4096;

void ReadRow(const option_row_t& row, win::reg_options_source_t& source, SNfsOptions& options) {
  std::string shown;
  if (row.flag != nullptr) {
    bool value = false;
    if (!source.TryGetBool(row.name, value)) return;
    options.*row.flag = value;
    shown = value ? "1" : "0";
  } else {
    std::uint32_t value = 0;
    if (!source.TryGetDword(row.name, value)) return;
    options.*row.number = value;
    shown = row.shown == shown_as_t::kSigned ? util::to_str(static_cast<std::int32_t>(value)) : util::to_str(value);
  }
  logging::channels::nfs().info(util::str_format("Non-default option [%1] : [%2]",
                                                 std::string(row.label != nullptr ? row.label : row.name), shown));
}

SNfsOptions& Record() {
  static SNfsOptions options = [] {
    SNfsOptions loaded;
    LoadNfsOptions(loaded);
    return loaded;
  }();
  return options;
}

}  // namespace

namespace {
std::atomic<unsigned> g_processorCount{0};
}  // namespace

unsigned GetNfsProcessorCount() {
  const unsigned set = g_processorCount.load();
  if (set != 0) return set;
  const unsigned machine = std::thread::hardware_concurrency();
  return machine == 0 ? 1 : machine;
}

unsigned SetNfsProcessorCount(unsigned count) { return g_processorCount.exchange(count); }

void LoadNfsOptions(SNfsOptions& options) {
  options = SNfsOptions();
  const unsigned processors = GetNfsProcessorCount();
  options.NfsAsyncRpcRecvThreadsNum = processors == 0 ? 1 : processors;
  try {
    logging::trace_t scope(logging::channels::nfs(), "Loading NFS registry options");
    options.NfsAsyncRpcRecvThreadsNum = std::min(options.NfsAsyncRpcRecvThreadsNum, kMostReceiveThreads);
    win::registry_t& registry = win::GetProductRegistry();
    // Opened for reading and writing, created when missing (then it holds no values).
    const std::wstring keyPath = CAgentOptions::Instance().GetSettingsLocation();
    std::shared_ptr<win::reg_key_t> key = registry.CreateKey(keyPath);
    win::reg_options_source_t source(key);
    for (const option_row_t& row : kRows) ReadRow(row, source, options);
    options.nfsSubKey = registry.CreateKey(keyPath + L"\\NFS");
    scope.finish_ok();
  } catch (const std::exception& e) {
    try {
      logging::channels::nfs().error_exc("Failed to load NFS registry options.", e);
    } catch (...) {
      // The options stay as they are even when the log fails.
    }
  }
}

const SNfsOptions& GetNfsOptions() { return Record(); }

void ReloadNfsOptions() { LoadNfsOptions(Record()); }

std::uint32_t SNfsOptions::GetInitialXid(std::uint16_t localPort) const {
  if (!nfsSubKey) return static_cast<std::uint32_t>(util::SeededRandom());
  try {
    const std::wstring name = L"XID_" + util::utf8_to_wstr(util::to_str(localPort));
    const std::optional<std::uint32_t> stored = win::QueryDword(*nfsSubKey, name);
    const std::uint32_t result = stored ? *stored + kXidStep : 0;
    nfsSubKey->SetDword(name, result + kXidStep);
    return result;
  } catch (const std::exception& e) {
    try {
      logging::channels::nfs().warning_exc("Failed load XID. Port: [%1]", localPort, e);
    } catch (...) {
      // Never throws: the start is 0 whatever the log does.
    }
    return 0;
  }
}

}  // namespace nfs
