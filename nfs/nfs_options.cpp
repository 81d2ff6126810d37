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
#include "logging/options/option_rows.h"
#include "logging/options/options.h"
#include "logging/options/options_registry.h"
#include "logging/trace.h"

namespace nfs {
namespace {

using row_t = logging::option_row_t<SNfsOptions>;
using logging::option_shown_t;
constexpr logging::option_line_t kLine = logging::option_line_t::kBracketed;

// In the order the values are read, which is not the order of the fields.
// Each present value is logged under its label, or its name without one.
const row_t kRows[] = {
    {"NfsConnectRetryCount", &SNfsOptions::NfsConnectRetryCount, kLine},
    {"NfsConnectRetryMaxTimeoutSec", &SNfsOptions::NfsConnectRetryMaxTimeoutSec, kLine},
    {"NfsConnectRetryCooldownTimeoutSec", &SNfsOptions::NfsConnectRetryCooldownTimeoutSec, kLine},
    {"NfsReadCacheSizeMb2", &SNfsOptions::NfsReadCacheSizeMb2, kLine, "NFS read cache size in MB",
     option_shown_t::kSigned},
    {"NFSClientsThreadsNum", &SNfsOptions::NFSClientsThreadsNum, kLine, nullptr, option_shown_t::kSigned},
    {"NfsMultipleWriteEnabled", &SNfsOptions::NfsMultipleWriteEnabled, kLine, "NFS multiple write: Enabled"},
    {"NfsPrereadMaxSizeMb", &SNfsOptions::NfsPrereadMaxSizeMb, kLine, "NFS preread max size", option_shown_t::kSigned},
    {"NfsPrereadQueueDepth", &SNfsOptions::NfsPrereadQueueDepth, kLine, "NFS preread queue depth",
     option_shown_t::kSigned},
    {"NfsAsyncPrereadBlockSizeMb", &SNfsOptions::NfsAsyncPrereadBlockSizeMb, kLine, "NFS async preread block size",
     option_shown_t::kSigned},
    {"NfsAsyncPrereadQueueDepthChunks", &SNfsOptions::NfsAsyncPrereadQueueDepthChunks, kLine,
     "NFS async preread queue depth", option_shown_t::kSigned},
    {"NfsTintryAsyncPrereadBlockSizeMb", &SNfsOptions::NfsTintryAsyncPrereadBlockSizeMb, kLine,
     "NFS Tintry async preread block size", option_shown_t::kSigned},
    {"NfsTintryAsyncPrereadQueueDepthChunks", &SNfsOptions::NfsTintryAsyncPrereadQueueDepthChunks, kLine,
     "NFS Tintry async preread queue depth", option_shown_t::kSigned},
    {"NfsClientMinPort", &SNfsOptions::NfsClientMinPort, kLine, nullptr, option_shown_t::kSigned},
    {"NfsClientMaxPort", &SNfsOptions::NfsClientMaxPort, kLine, nullptr, option_shown_t::kSigned},
    {"NfsDefaultMountTcpPort", &SNfsOptions::NfsDefaultMountTcpPort, kLine, nullptr, option_shown_t::kSigned},
    {"NfsRecvTimeoutSec", &SNfsOptions::NfsRecvTimeoutSec, kLine, nullptr, option_shown_t::kSigned},
    {"NfsSyncTaskTimeoutSec", &SNfsOptions::NfsSyncTaskTimeoutSec, kLine},
    {"NfsFileCommandRetryCount", &SNfsOptions::NfsFileCommandRetryCount, kLine, nullptr, option_shown_t::kSigned},
    {"NfsAsyncSessionEnabled", &SNfsOptions::NfsAsyncSessionEnabled, kLine},
    {"NfsAsyncWriteEnabled", &SNfsOptions::NfsAsyncWriteEnabled, kLine},
    {"NfsAsyncRpcRecvThreadsNum", &SNfsOptions::NfsAsyncRpcRecvThreadsNum, kLine, nullptr, option_shown_t::kSigned},
    {"NfsAsyncIoTimeoutSec", &SNfsOptions::NfsAsyncIoTimeoutSec, kLine},
    {"NfsSessionCacheEnabled", &SNfsOptions::NfsSessionCacheEnabled, kLine},
    {"NfsProtocolVersion", &SNfsOptions::NfsProtocolVersion, kLine, nullptr, option_shown_t::kSigned},
    {"NfsCommandRetryNumber", &SNfsOptions::NfsCommandRetryNumber, kLine, "NFS command retry number",
     option_shown_t::kSigned},
    {"NfsDirCacheTimeoutSec", &SNfsOptions::NfsDirCacheTimeoutSec, kLine, "NFS dir cache timeout in sec"},
    {"NfsDirCacheSize", &SNfsOptions::NfsDirCacheSize, kLine, "NFS dir cache size"},
    {"NfsDirListingMaxEntries", &SNfsOptions::NfsDirListingMaxEntries, kLine},
};

constexpr std::uint32_t kMostReceiveThreads = 8;
constexpr std::uint32_t kXidStep = 4096;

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
  logging::LoadOptionsLogged(logging::channels::nfs(), "Failed to load NFS registry options.", [&options] {
    logging::trace_t scope(logging::channels::nfs(), "Loading NFS registry options");
    options.NfsAsyncRpcRecvThreadsNum = std::min(options.NfsAsyncRpcRecvThreadsNum, kMostReceiveThreads);
    win::registry_t& registry = win::GetProductRegistry();
    // Opened for reading and writing, created when missing (then it holds no values).
    const std::wstring keyPath = CAgentOptions::Instance().GetSettingsLocation();
    std::shared_ptr<win::reg_key_t> key = registry.CreateKey(keyPath);
    win::reg_options_source_t source(key);
    logging::ReadOptionRows(kRows, source, logging::channels::nfs(), options);
    options.nfsSubKey = registry.CreateKey(keyPath + L"\\NFS");
    scope.finish_ok();
  });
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
