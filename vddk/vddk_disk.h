// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/synch/event.h"
#include "io/disk/disk.h"
#include "vddk/api/vddk_api.h"
#include "vddk/session/disk_session.h"
#include "vddk/vddk_path_spec.h"

namespace synch {
class thread_t;
}

// A virtual machine's disk read and written through the virtual disk
// library. It logs on over the path's transports retry order, tells the user
// when it had to fall back to a network mode, retries failed operations over
// a new session, and serves the reads of a read-only disk asynchronously
// where the session allows it.
namespace disklib::vddk {

namespace ops {
class disk_operation_t;
}
class CVddkDiskAsyncIoCtx;
class CVddkAsyncIoEventPool;
class CVddkAbandonedReads;
class CVddkDiskAsyncIoTask;

// Whether `word` stands in the list before the mode in use, or is listed
// while that mode is not; never when the mode in use is the word itself.
bool IsFailedOverFrom(const std::vector<std::string>& transports, const std::string& word, const std::string& current);

// Open from the end of its constructor. All VixDiskLib use of one disk runs
// under its session mutex; any thread may call it.
class vddk_disk_t : public io::disk::disk_t, public io::disk::IAsyncIoDisk {
 public:
  vddk_disk_t(const vddk_path_spec_t& spec, bool read_only);
  // Stops and joins the dispatch thread first.
  ~vddk_disk_t() override;
  vddk_disk_t(const vddk_disk_t&) = delete;
  vddk_disk_t& operator=(const vddk_disk_t&) = delete;

  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override;
  // A write that ends at an end of the disk not aligned to the datastore's
  // block goes unpadded like any other: padding it would reach past the end.
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override;
  std::uint64_t GetDiskSize() override;
  std::string GetPath4Log() override;
  std::uint64_t SafeGetDiskSize4Log() override;
  void Resize(std::uint64_t newSize) override;
  bool IsManualExpandRequired() override { return false; }
  std::uint32_t GetLogicalSectorSize() override { return 512; }
  std::shared_ptr<cnt::CBlocksBitMask> TryCreateDefinedBlockMask(std::uint64_t) override { return nullptr; }
  // In sectors, as the library gives them; only the 6.7 binding answers.
  std::vector<api::vddk_extent_t> QueryAllocatedBlocks(std::uint64_t startSector, std::uint64_t sectorCount,
                                                       std::uint64_t chunkSectors);

  std::uint64_t GetPreReadBufSize() override;
  std::uint64_t GetPreReadQueueDepth() override { return queue_depth; }
  bool IsAsyncIoEnabled() override { return aio_thread != nullptr; }
  void ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;

  bool IsFailedOver() const { return failed_over; }
  // For tests: reads given up whose buffers the library still holds, and their cap.
  std::size_t CountAbandonedReads() const;
  void SetAbandonedReadLimits(std::size_t count, std::uint64_t bytes);
  // For tests: the transports retry order as it stands now.
  session::disk_logon_t GetLogon() const;

 private:
  void ExecuteWithRetries(ops::disk_operation_t& operation);
  // Holds the session mutex across the pause and the new logon; a failed
  // logon leaves no session and passes on.
  void Reconnect(const std::string& name, const std::exception& failure, bool after_write_failover);
  // Under the session mutex.
  session::disk_session_ptr_t RequireSession() const;
  std::string GetLocation() const;
  // Under the session mutex, with a session. While a time-out is set the
  // watchdog may give a read up that the library still fills, so each
  // submission then reads into a buffer of its own. False when no buffer
  // could be had: the task holds that failure and no recovery can mend it.
  bool SubmitLocked(const std::shared_ptr<CVddkDiskAsyncIoTask>& task);
  static void RunDispatchCycle(void* self);
  void DispatchCycle();

  session::disk_logon_t logon;
  session::disk_session_ptr_t session;
  const vddk_path_spec_t spec;
  const bool register_connection = false;
  const std::uint64_t queue_depth;
  mutable std::recursive_mutex session_mutex;
  std::shared_ptr<synch::posix_event_t> stop_event;
  std::shared_ptr<synch::thread_t> aio_thread;
  std::shared_ptr<CVddkDiskAsyncIoCtx> aio_ctx;
  std::shared_ptr<CVddkAsyncIoEventPool> event_pool;
  std::shared_ptr<CVddkAbandonedReads> abandoned_reads;
  bool failed_over = false;
  const std::uint64_t nbd_async_buffer_limit;
  // "VddkAsyncTimeout", read once: how reads are submitted depends on it.
  const std::uint32_t async_timeout_ms;
  // Set once the dispatch cycle has ended on a failure.
  std::atomic<bool> aio_cycle_ended{false};
};

// Fills the "vddk://" row of the disk path dispatcher.
void InstallVddkDiskBackend();

}  // namespace disklib::vddk
