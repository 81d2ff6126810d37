// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "io/disk/async_io_task.h"
#include "vddk/api/vddk_api.h"
#include "vddk/session/spec/vm_logon_spec.h"
#include "vddk/session/vm_connection.h"
#include "vddk/vddk_path_spec.h"

namespace disklib::vddk::fail::logon {

// The failures of one logon over its specifications, merged by rule when all fail.
class logon_fails_collector_t {
 public:
  logon_fails_collector_t(std::string vmdk_location, bool read_only)
      : vmdk_location(std::move(vmdk_location)), read_only(read_only) {}

  void Add(const std::string& spec_text, const std::exception& failure);
  // Every attempt timed out: the first time-out. Every attempt lacked its
  // transports: one such failure over all of them. Otherwise every text
  // under one heading.
  [[noreturn]] void Raise(const std::string& logon_text) const;

 private:
  struct throw_general_exc_t {};
  struct attempt_t {
    std::string spec_text;
    std::shared_ptr<exc::exc_base_t> failure;
  };

  std::string vmdk_location;
  bool read_only;
  std::vector<attempt_t> attempts;
};

}  // namespace disklib::vddk::fail::logon

namespace disklib::vddk::session {

struct disk_stat_t {
  std::uint64_t size = 0;
  std::string transport_mode;
};

// One open disk, immutable; releasing the last reference closes the disk.
class disk_session_t {
 public:
  disk_session_t(std::shared_ptr<api::IVddkApi> api, std::shared_ptr<disk_handle_t> handle,
                 std::shared_ptr<const disk_stat_t> stat, std::string vmdk_location, bool read_only, bool async_io,
                 std::uint32_t max_sectors)
      : api(std::move(api)),
        handle(std::move(handle)),
        stat(std::move(stat)),
        vmdk_location(std::move(vmdk_location)),
        read_only(read_only),
        async_io(async_io),
        max_sectors(max_sectors) {}

  std::string GetTransportMode() const { return stat->transport_mode; }
  std::uint64_t GetSize() const { return stat->size; }
  bool IsAsyncIoEnabled() const { return async_io; }
  bool IsReadOnly() const { return read_only; }
  std::uint32_t GetMaxSectors() const { return max_sectors; }
  const std::string& GetLocation() const { return vmdk_location; }
  const std::shared_ptr<api::IVddkApi>& GetApi() const { return api; }
  api::vddk_disk_handle_t GetHandle() const { return handle->handle; }
  const vm_connection_ptr_t& GetConnection() const { return handle->connection; }

  // Outside the disk or off sector bounds fails with vddk_disk_av_t.
  void CheckRange(std::uint64_t offset, std::uint64_t size, const std::string& operation) const;
  // Never throws: a failure reaches the task.
  void ReadAsync(std::uint64_t offset, std::uint64_t size, std::uint8_t* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) const;
  // How ReadAsync tells a read that could not be submitted.
  void FailReadAsync(std::uint64_t offset, std::uint64_t size, const std::shared_ptr<io::disk::IAsyncIoTask>& task,
                     const std::exception& error) const;

 private:
  const std::shared_ptr<api::IVddkApi> api;
  const std::shared_ptr<disk_handle_t> handle;
  const std::shared_ptr<const disk_stat_t> stat;
  const std::string vmdk_location;
  const bool read_only;
  const bool async_io;
  const std::uint32_t max_sectors;
};

using disk_session_ptr_t = std::shared_ptr<disk_session_t>;

std::shared_ptr<const disk_stat_t> CollectDiskStat(const std::shared_ptr<api::IVddkApi>& api,
                                                   api::vddk_disk_handle_t handle);
std::shared_ptr<disk_handle_t> OpenDiskHandle(const std::shared_ptr<api::IVddkApi>& api,
                                              const spec::vm_logon_spec_ptr_t& spec, const std::string& location,
                                              const std::string& compression, bool read_only, bool register_connection);
// Empty when this specification failed; the failure is then in the collector.
disk_session_ptr_t OpenDiskSession(const spec::vm_logon_spec_ptr_t& spec, const std::string& location,
                                   const std::string& compression, bool async_wanted, bool read_only,
                                   fail::logon::logon_fails_collector_t& collector, bool register_connection);

// How a disk logs on: its path and the transports retry order.
class disk_logon_t {
 public:
  disk_logon_t(vddk_path_spec_t path, bool read_only, spec::vm_logon_specs_t specs)
      : read_only(read_only), path(std::move(path)), specs(std::move(specs)) {}

  // The first specification that opens the disk wins.
  disk_session_ptr_t Logon(bool first_open, bool register_connection) const;
  // "VddkLogonRetryLimit" + 1 logons at most, 10 seconds apart; what
  // another logon cannot mend is not retried.
  disk_session_ptr_t LogonWithRetries(bool first_open, bool register_connection) const;
  // Keeps the network modes of each specification and drops those left
  // with none; false, and nothing changed, when no specification would stay.
  bool DropAdvancedTransports();
  // Never holds the password.
  std::string ToString() const;
  std::string GetLocation() const;
  bool IsReadOnly() const { return read_only; }
  const vddk_path_spec_t& GetPath() const { return path; }
  const spec::vm_logon_specs_t& GetSpecs() const { return specs; }

 private:
  bool read_only;
  vddk_path_spec_t path;
  spec::vm_logon_specs_t specs;
};

}  // namespace disklib::vddk::session
