// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/session/disk_session.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/readable.h"
#include "core/util/str_helpers.h"
#include "io/exc_accum.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "vddk/disk_lib_context.h"
#include "vddk/fail/vddk_fails.h"
#include "vddk/session/vddk_pause.h"
#include "vsphere/vim/vi_connection_spec.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace disklib::vddk::fail::logon {

void logon_fails_collector_t::Add(const std::string& spec_text, const std::exception& failure) {
  std::shared_ptr<exc::exc_base_t> copy;
  if (const auto* base = dynamic_cast<const exc::exc_base_t*>(&failure)) {
    copy = base->clone();
  } else {
    copy = std::make_shared<exc::exc_base_t>(failure.what());
  }
  attempts.push_back({spec_text, std::move(copy)});
}

void logon_fails_collector_t::Raise(const std::string& logon_text) const {
  if (attempts.empty()) {
    throw exc::runtime_exc_t(
        util::str_format("There was no attempts to open VMDK. Logon specification: [%1].", logon_text));
  }
  const bool all_timeouts = std::all_of(attempts.begin(), attempts.end(), [](const attempt_t& a) {
    return dynamic_cast<const vddk_op_timeout_t*>(a.failure.get()) != nullptr;
  });
  if (all_timeouts) attempts.front().failure->rethrow();
  try {
    std::set<std::string> specified;
    std::set<std::string> available;
    for (const attempt_t& attempt : attempts) {
      const auto* missing = dynamic_cast<const vddk_no_transport_t*>(attempt.failure.get());
      if (!missing) throw throw_general_exc_t();
      specified.insert(missing->specified_transports.begin(), missing->specified_transports.end());
      available.insert(missing->available_transports.begin(), missing->available_transports.end());
    }
    throw vddk_no_transport_t(logon_text, vmdk_location, {specified.begin(), specified.end()},
                              {available.begin(), available.end()});
  } catch (const throw_general_exc_t&) {
  }
  exc::exc_accum_t errors;
  for (const attempt_t& attempt : attempts) {
    errors.Add("Logon attempt with parameters [%1] failed because of the following errors:", attempt.spec_text,
               *attempt.failure);
  }
  errors.RaiseAll(util::str_format("Failed to open VDDK disk [%1] ( is read-only mode - [%2] )", vmdk_location,
                                   read_only ? "true" : "false"));
}

}  // namespace disklib::vddk::fail::logon

namespace disklib::vddk::session {
namespace {

const logging::channel_t& Log() { return logging::channels::vdl(); }

constexpr std::uint32_t kReadOnlyOpenFlag = 4;
constexpr std::uint32_t kDefaultMaxSectors = 8192;

bool EqualsNoCase(const std::string& a, const std::string& b) { return util::str_to_lower(a) == util::str_to_lower(b); }

std::uint32_t CompressionFlag(const std::string& word) {
  if (word == "zlib") return 16;
  if (word == "fastlz") return 32;
  if (word == "skipz") return 64;
  if (word == "none") return 0;
  throw exc::runtime_exc_t(util::str_format("Unknown NBD compression type: '%1'", word));
}

}  // namespace

void disk_session_t::CheckRange(std::uint64_t offset, std::uint64_t size, const std::string& operation) const {
  const std::uint64_t disk_size = stat->size;
  const bool outside = offset > disk_size || size > disk_size - offset;
  if (outside || offset % api::kVddkSectorSize != 0 || size % api::kVddkSectorSize != 0) {
    throw fail::vddk_disk_av_t(operation, vmdk_location, offset, size, disk_size);
  }
}

void disk_session_t::ReadAsync(std::uint64_t offset, std::uint64_t size, std::uint8_t* buffer,
                               const std::shared_ptr<io::disk::IAsyncIoTask>& task) const {
  try {
    CheckRange(offset, size, "ReadAsync");
    api->ReadAsync(handle->handle, offset / api::kVddkSectorSize, size / api::kVddkSectorSize, buffer, task);
  } catch (const std::exception& e) {
    FailReadAsync(offset, size, task, e);
  }
}

void disk_session_t::FailReadAsync(std::uint64_t offset, std::uint64_t size,
                                   const std::shared_ptr<io::disk::IAsyncIoTask>& task,
                                   const std::exception& error) const {
  logging::LogErrorWithException(util::str_format("Failed to read VDDK disk asynchronously. Offset: %1, length: %2",
                                                  std::to_string(offset), std::to_string(size)),
                                 error);
  task->OnFailed(error);
}

std::shared_ptr<const disk_stat_t> CollectDiskStat(const std::shared_ptr<api::IVddkApi>& api,
                                                   api::vddk_disk_handle_t handle) {
  try {
    auto stat = std::make_shared<disk_stat_t>();
    stat->transport_mode = api->GetTransportMode(handle);
    stat->size = api->GetDiskSize(handle);
    return stat;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to collect VMDK statistic.", e);
  }
}

std::shared_ptr<disk_handle_t> OpenDiskHandle(const std::shared_ptr<api::IVddkApi>& api,
                                              const spec::vm_logon_spec_ptr_t& spec, const std::string& location,
                                              const std::string& compression, bool read_only,
                                              bool register_connection) {
  vm_connection_ptr_t connection = GetVmConnection(spec, read_only, register_connection, api);
  std::uint32_t flags = read_only ? kReadOnlyOpenFlag : 0;
  std::string transports;
  for (const std::string& t : spec->transports) transports += (transports.empty() ? "" : ":") + t;
  if (!compression.empty() && !MentionsSan(transports) && !MentionsHotAdd(transports)) {
    flags |= CompressionFlag(compression);
  }
  const std::uint32_t extra = CAgentOptions::Instance().GetVddkExtraFlags();
  if (extra != 0) {
    Log().warning(util::str_format("[debug] Additional VDDK flags: %1", std::to_string(extra)));
    flags |= extra;
  }
  const api::vddk_disk_handle_t handle = api->Open(connection->GetHandle(), location, flags);
  return std::make_shared<disk_handle_t>(std::move(connection), handle);
}

disk_session_ptr_t OpenDiskSession(const spec::vm_logon_spec_ptr_t& spec, const std::string& location,
                                   const std::string& compression, bool async_wanted, bool read_only,
                                   fail::logon::logon_fails_collector_t& collector, bool register_connection) {
  try {
    const std::shared_ptr<api::IVddkApi> api = CDiskLibContext::Get()->GetVddkApi();
    std::shared_ptr<disk_handle_t> handle =
        OpenDiskHandle(api, spec, location, compression, read_only, register_connection);
    Log().info(util::str_format("Disk [%1] opened.", location));
    const std::shared_ptr<const disk_stat_t> stat = CollectDiskStat(api, handle->handle);
    if (!spec->transports.empty() &&
        std::none_of(spec->transports.begin(), spec->transports.end(),
                     [&](const std::string& t) { return EqualsNoCase(t, stat->transport_mode); })) {
      throw fail::vddk_no_transport_t(spec->ToString(), location, spec->transports, {stat->transport_mode});
    }
    std::uint32_t max_sectors = kDefaultMaxSectors;
    if (EqualsNoCase(stat->transport_mode, "nbd") || EqualsNoCase(stat->transport_mode, "nbdssl")) {
      max_sectors = CAgentOptions::Instance().GetNfcMaxSectors2ReadWriteOnce();
    }
    bool async_io = async_wanted;
    std::string async_text = async_wanted ? "enabled" : "disabled";
    if (async_wanted && !api->IsAsyncIoEnabled(handle->handle)) {
      async_io = false;
      async_text = "unsupported";
    }
    Log().info(util::str_format(
        "Disk size: [%1], transport mode: [%2], max sectors to read/write: [%3], async I/O: [%4]",
        util::to_str_thousands(stat->size), stat->transport_mode, std::to_string(max_sectors), async_text));
    return std::make_shared<disk_session_t>(api, std::move(handle), stat, location, read_only, async_io, max_sectors);
  } catch (const std::exception& e) {
    Log().warning_exc(util::str_format("VDDK logon has failed. Logon specification: [%1]. VMDK path: [%2]. Read only "
                                       "mode: [%3].",
                                       spec->ToString(), location, read_only ? "true" : "false"),
                      e);
    collector.Add(spec->ToString(), e);
    return nullptr;
  }
}

std::string disk_logon_t::GetLocation() const { return FormatDatastorePath(path.vmdk_datastore_name, path.vmdk_path); }

std::string disk_logon_t::ToString() const {
  std::string text = "viConnRef: " + path.name + ";";
  if (const auto connection = kolvavi::get_vi_connections_pool()->FindConnectionSpec(path.name)) {
    text += "host: " + connection->GetHost() + ";";
    text += "login: " + Log().mask_sensitive(connection->GetLogin()) + ";";
    text += "SOAP port: " + std::to_string(connection->GetPort()) + ";";
  }
  text += "Authd port: " + std::to_string(path.authdPort) + ";";
  text += "VIC port: " + std::to_string(path.vicPort) + ";";
  text += "Datacenter: " + path.vmx_path.datacenterInventoryPath + ";";
  text += "Datacenter (mor): " + path.vmx_path.datacenterRef + ";";
  text += "Snapshot: " + path.vmx_path.snapshotRef + ";";
  text += "VMX: " + FormatDatastorePath(path.vmx_path.datastoreName, path.vmx_path.path) + ";";
  text += "VMDK: " + GetLocation() + ";";
  text += "Transports: " + JoinTransports(path.transports);
  return text;
}

disk_session_ptr_t disk_logon_t::Logon(bool first_open, bool register_connection) const {
  const std::string logon_text = ToString();
  logging::trace_t scope(Log(), util::str_format("Opening VDDK disk. Logon information: [%1].", logon_text));
  std::cout << (first_open ? "******************* Opening disk using VDDK"
                           : "******************* Reconnecting disk session using VDDK")
            << std::endl;
  const std::string location = GetLocation();
  fail::logon::logon_fails_collector_t collector(location, read_only);
  for (const spec::vm_logon_spec_ptr_t& spec : specs) {
    disk_session_ptr_t session = OpenDiskSession(spec, location, path.nbdCompressionType, path.asyncIo, read_only,
                                                 collector, register_connection);
    if (session) {
      scope.finish_with_message(util::str_format("VDDK disk opened: [%1].", location));
      return session;
    }
  }
  collector.Raise(logon_text);
}

disk_session_ptr_t disk_logon_t::LogonWithRetries(bool first_open, bool register_connection) const {
  // Counted in 64 bits, so the largest limit still gives limit + 1 logons.
  const std::uint64_t limit = CAgentOptions::Instance().GetVddkLogonRetryLimit();
  for (std::uint64_t attempt = 0;; ++attempt) {
    try {
      return Logon(first_open, register_connection);
    } catch (const std::exception& e) {
      if (!fail::IsRetryable(e) || attempt >= limit) throw;
      Log().error_exc(util::str_format("Logon attempt has failed and will be performed again in [%1] seconds. Logon "
                                       "parameters: [%2].",
                                       "10", ToString()),
                      e);
    }
    Pause(std::chrono::milliseconds(10000));
  }
}

bool disk_logon_t::DropAdvancedTransports() {
  Log().info("Disabling advanced transport modes.");
  spec::vm_logon_specs_t kept;
  for (const spec::vm_logon_spec_ptr_t& entry : specs) {
    std::vector<std::string> network;
    for (const std::string& mode : entry->transports) {
      if (!IsAdvancedTransport(mode)) network.push_back(mode);
    }
    if (network.empty()) continue;
    auto changed = std::make_shared<spec::vm_logon_spec_t>(*entry);
    changed->transports = std::move(network);
    Log().info(util::str_format("New set of transport modes: '%1'.", changed->GetTransportsText()));
    kept.push_back(std::move(changed));
  }
  if (kept.empty()) return false;
  specs = std::move(kept);
  return true;
}

}  // namespace disklib::vddk::session
