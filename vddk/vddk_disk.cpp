// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/vddk_disk.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/exc/rethrow.h"
#include "core/synch/term.h"
#include "core/synch/thread.h"
#include "core/synch/watchdog.h"
#include "core/util/format.h"
#include "core/util/readable.h"
#include "core/util/str_helpers.h"
#include "disks/disk_path_dispatcher.h"
#include "io/disk/waitable_async_io_task.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/cout_multiplexor.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "vddk/fail/vddk_fails.h"
#include "vddk/ops/disk_operation.h"
#include "vddk/session/spec/vm_logon_spec.h"
#include "vddk/session/vddk_pause.h"
#include "vddk/session/vm_connection.h"
#include "vddk/vddk_disk_async_io.h"

namespace disklib::vddk {
namespace {

const logging::channel_t& DiskLog() { return logging::channels::vdl(); }

constexpr char kSanNotice[] = "--wn:Direct SAN connection is not available, failing over to network mode...";
constexpr char kHotAddNotice[] = "--wn:Unable to hot add this disk, failing over to network mode...";
constexpr char kWriteNotice[] =
    "--wn:Unable to execute write operation using advanced transport, failing over to network mode...";
constexpr std::int32_t kThreadJoinMs = 1814400000;
constexpr std::chrono::milliseconds kReconnectPause(30000);
constexpr int kAttempts = 3;
// Past these no read gets a buffer of its own until a given-up one ends.
constexpr std::size_t kMaxAbandonedReads = 64;
constexpr std::uint64_t kMaxAbandonedBytes = 256ull << 20;

void SendNotice(const char* text) {
  if (auto multiplexor = CCommonLibCtx::Instance()->GetCoutMultiplexor())
    multiplexor->WriteAsyncNotification(text, io::kConsoleNotification);
}

// The watchdog of one recovery fails the port that every waited-for read listens to.
class port_failing_target_t : public synch::watchdog::IExceptionWatchdogTarget {
 public:
  explicit port_failing_target_t(std::shared_ptr<synch::completion_port_t> port) : port(std::move(port)) {}
  void OnWatchdogException(const std::string& text, const exc::exc_base_t& error) override {
    port->set_failed_with_msg(text, error);
  }

 private:
  const std::shared_ptr<synch::completion_port_t> port;
};

}  // namespace

bool IsFailedOverFrom(const std::vector<std::string>& transports, const std::string& word, const std::string& current) {
  const std::string in_use = util::str_to_lower(current);
  if (in_use == word) return false;
  constexpr std::size_t kNone = 0x0FFFFFFF;
  std::size_t word_at = kNone;
  std::size_t current_at = kNone;
  for (std::size_t i = 0; i < transports.size(); ++i) {
    const std::string entry = util::str_to_lower(transports[i]);
    if (entry == word) word_at = i;
    if (entry == in_use) current_at = i;
  }
  return word_at < current_at;
}

vddk_disk_t::vddk_disk_t(const vddk_path_spec_t& path, bool read_only)
    : logon(path, read_only, session::spec::BuildLogonSpecs(path, read_only)),
      spec(path),
      queue_depth(CAgentOptions::Instance().GetVddkPreReadQueueDepth()),
      nbd_async_buffer_limit(CAgentOptions::Instance().GetVddkAsyncNbdBufferLimit()),
      async_timeout_ms(CAgentOptions::Instance().GetVddkAsyncTimeout()) {
  session::spec::LogRetryOrder(logon.GetSpecs());
  session = logon.LogonWithRetries(true, register_connection);
  const std::string current = session->GetTransportMode();
  for (const auto& [word, notice] : {std::pair{"san", kSanNotice}, std::pair{"hotadd", kHotAddNotice}}) {
    if (!IsFailedOverFrom(spec.transports, word, current)) continue;
    logging::channels::dsk().trace(notice);
    SendNotice(notice);
    failed_over = true;
  }
  if (read_only && session->IsAsyncIoEnabled()) {
    stop_event = std::make_shared<synch::posix_event_t>(false);
    aio_ctx = std::make_shared<CVddkDiskAsyncIoCtx>();
    event_pool = std::make_shared<CVddkAsyncIoEventPool>(queue_depth);
    abandoned_reads = std::make_shared<CVddkAbandonedReads>(kMaxAbandonedReads, kMaxAbandonedBytes);
    aio_thread = std::make_shared<synch::thread_t>(&vddk_disk_t::RunDispatchCycle, this, "VDDK async I/O thread");
  }
}

vddk_disk_t::~vddk_disk_t() {
  if (stop_event && aio_thread) {
    try {
      logging::trace_t scope(DiskLog(), "Waiting for VDDK async I/O thread to finish");
      stop_event->set();
      aio_ctx->Stop();
      aio_thread->join(kThreadJoinMs);
      scope.finish_ok();
    } catch (const std::exception& e) {
      DiskLog().error_exc("At ~vddk_disk_t", e);
    }
  }
}

std::string vddk_disk_t::GetLocation() const { return FormatDatastorePath(spec.vmdk_datastore_name, spec.vmdk_path); }

session::disk_logon_t vddk_disk_t::GetLogon() const {
  std::lock_guard<std::recursive_mutex> lock(session_mutex);
  return logon;
}

session::disk_session_ptr_t vddk_disk_t::RequireSession() const {
  if (!session) throw exc::runtime_exc_t("VDDK disk session is not open. Disk path: [%1].", GetLocation());
  return session;
}

void vddk_disk_t::Reconnect(const std::string& name, const std::exception& failure, bool after_write_failover) {
  DiskLog().error_exc(util::str_format("Attempt to execute operation has failed. Next operation retry will be performed "
                                   "in [%1] seconds. Disk path: [%2]. Operation type: [%3].",
                                   "30", GetLocation(), name),
                  failure);
  std::lock_guard<std::recursive_mutex> lock(session_mutex);
  Pause(kReconnectPause);
  session.reset();
  if (after_write_failover) {
    DiskLog().info("Write operation has failed : clearing all cached hot-add VM connections.");
    session::GetVmConnectionPool()->RemoveAll();
  }
  session = logon.LogonWithRetries(false, register_connection);
}

void vddk_disk_t::ExecuteWithRetries(ops::disk_operation_t& operation) {
  for (int attempt = 0;; ++attempt) {
    std::lock_guard<std::recursive_mutex> lock(session_mutex);
    try {
      // Without a session (a reconnection's logon failed) the next attempt logs on again.
      const session::disk_session_ptr_t current = RequireSession();
      operation.Execute(current);
      return;
    } catch (const std::exception& e) {
      if (attempt == kAttempts - 1 || !fail::IsRetryable(e)) throw;
      bool write_failover = false;
      if (operation.IsWrite() && session && IsAdvancedTransport(session->GetTransportMode())) {
        if (!logon.DropAdvancedTransports()) throw;
        DiskLog().info(kWriteNotice);
        SendNotice(kWriteNotice);
        write_failover = true;
      }
      Reconnect(operation.GetName(), e, write_failover);
    }
  }
}

void vddk_disk_t::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  try {
    if (IsAsyncIoEnabled()) {
      const auto task = io::disk::CWaitableAsyncIoTask::Create();
      ReadAsync(offset, size, buffer, task);
      task->Wait();
    } else {
      ops::disk_read_operation_t operation(offset, size, static_cast<std::uint8_t*>(buffer));
      ExecuteWithRetries(operation);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Disk read operation has failed. Disk path: [%1]. Read offset: [%2]. Requested data size: "
                          "[%3]. Disk size: [%4]",
                          GetLocation(), util::to_str_thousands_or_zero(offset), std::to_string(size),
                          util::to_str_thousands_or_zero(SafeGetDiskSize4Log()), e);
  }
}

void vddk_disk_t::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  try {
    ops::disk_write_operation_t operation(offset, size, static_cast<const std::uint8_t*>(buffer));
    ExecuteWithRetries(operation);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Disk write operation has failed. Disk path: [%1]. Write offset: [%2]. Size of the "
                          "specified data: [%3]. Disk size: [%4]",
                          GetLocation(), util::to_str_thousands_or_zero(offset), std::to_string(size),
                          util::to_str_thousands_or_zero(SafeGetDiskSize4Log()), e);
  }
}

std::uint64_t vddk_disk_t::GetDiskSize() {
  std::lock_guard<std::recursive_mutex> lock(session_mutex);
  return RequireSession()->GetSize();
}

std::string vddk_disk_t::GetPath4Log() { return "VDDK:" + GetLocation(); }

std::uint64_t vddk_disk_t::SafeGetDiskSize4Log() {
  try {
    std::lock_guard<std::recursive_mutex> lock(session_mutex);
    return session ? session->GetSize() : std::numeric_limits<std::uint64_t>::max();
  } catch (...) {
    return std::numeric_limits<std::uint64_t>::max();
  }
}

void vddk_disk_t::Resize(std::uint64_t) { throw exc::runtime_exc_t("vddk_disk_t::Resize: Not supported"); }

std::vector<api::vddk_extent_t> vddk_disk_t::QueryAllocatedBlocks(std::uint64_t startSector, std::uint64_t sectorCount,
                                                                   std::uint64_t chunkSectors) {
  std::lock_guard<std::recursive_mutex> lock(session_mutex);
  const session::disk_session_ptr_t current = RequireSession();
  return current->GetApi()->GetAllocatedBlocks(current->GetHandle(), startSector, sectorCount, chunkSectors);
}

std::uint64_t vddk_disk_t::GetPreReadBufSize() {
  if (failed_over && aio_ctx && nbd_async_buffer_limit != 0) return nbd_async_buffer_limit;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(spec.read_buffer_size, 0));
}

void vddk_disk_t::ReadAsync(std::uint64_t offset, std::uint64_t size, void* buffer,
                            const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  if (!aio_ctx) {
    task->OnFailed(exc::runtime_exc_t("Asynchronous reads are not enabled for VDDK disk [%1].", GetLocation()));
    return;
  }
  auto vddk_task = std::make_shared<CVddkDiskAsyncIoTask>(offset, size, static_cast<std::uint8_t*>(buffer), task,
                                                          event_pool, aio_ctx->GetWake(), CVddkDiskAsyncIoCtx::kTaskDone);
  std::lock_guard<std::recursive_mutex> lock(session_mutex);
  if (!session) {
    // Dropped at once: the caller hears the failure now.
    vddk_task->OnFailed(exc::runtime_exc_t("VDDK disk session is not open. Disk path: [%1].", GetLocation()));
    return;
  }
  // A read outside the disk is the caller's fault, which no reconnection
  // mends: among the reads a recovery collects it would end the recovery of
  // them all. It never reaches the library; the caller hears now.
  try {
    session->CheckRange(offset, size, "ReadAsync");
  } catch (const std::exception& e) {
    session->FailReadAsync(offset, size, vddk_task, e);
    return;
  }
  // Refused for want of a buffer: dropped at once, so the caller hears now.
  if (!SubmitLocked(vddk_task)) return;
  // Joins the reads in flight only once submitted, and under the session
  // mutex: a recovery collecting them never waits for a read not yet
  // submitted, nor submits it a second time. Once the dispatch cycle has
  // ended nobody takes tasks from the queue, so they stay out of it and a
  // failure reaches the caller when the library lets go of the task.
  if (!aio_cycle_ended) aio_ctx->AddTask(vddk_task);
}

bool vddk_disk_t::SubmitLocked(const vddk_async_task_ptr_t& task) {
  const std::uint64_t offset = task->GetOffset();
  const std::uint64_t length = task->GetLength();
  if (async_timeout_ms == 0) {
    session->ReadAsync(offset, length, task->GetBuffer(), task);
    return true;
  }
  // A late end of a read given up has served it already.
  if (task->IsCompleted()) return true;
  std::shared_ptr<CVddkReadSubmission> submission;
  try {
    // A session of another size after a reconnection may refuse it now.
    session->CheckRange(offset, length, "ReadAsync");
    if (abandoned_reads->IsFull()) {
      throw exc::runtime_exc_t("VDDK disk [%1] starts no read while %2 reads given up still hold %3 bytes in the "
                               "library.",
                               GetLocation(), std::to_string(abandoned_reads->Count()),
                               std::to_string(abandoned_reads->Bytes()));
    }
    submission = CVddkReadSubmission::Create(task, abandoned_reads);
    if (!submission) {
      throw exc::runtime_exc_t("Unable to allocate %1 bytes for an asynchronous read of VDDK disk [%2].",
                               std::to_string(length), GetLocation());
    }
  } catch (const std::exception& e) {
    session->FailReadAsync(offset, length, task, e);
    return false;
  }
  session->ReadAsync(offset, length, submission->GetBuffer(), submission);
  return true;
}

std::size_t vddk_disk_t::CountAbandonedReads() const { return abandoned_reads ? abandoned_reads->Count() : 0; }

void vddk_disk_t::SetAbandonedReadLimits(std::size_t count, std::uint64_t bytes) {
  if (abandoned_reads) abandoned_reads->SetLimits(count, bytes);
}

void vddk_disk_t::RunDispatchCycle(void* self) { static_cast<vddk_disk_t*>(self)->DispatchCycle(); }

void vddk_disk_t::DispatchCycle() {
  logging::trace_t scope(DiskLog(), "Entering into VDDK AIO dispatch cycle");
  try {
    for (;;) {
      const vddk_async_task_ptr_t task = aio_ctx->PopNextTask(true);
      if (!task->HasFailure()) continue;
      const std::uint32_t timeout = async_timeout_ms;
      const std::shared_ptr<exc::exc_base_t> first_failure = task->GetError();
      DiskLog().warning_exc(util::str_format("VDDK AIO operation has failed, waiting %1 for pending I/O operations to "
                                         "complete before reconnection",
                                         timeout == 0 ? std::string() : util::duration_to_str(timeout)),
                        *first_failure);
      std::unique_ptr<synch::watchdog::CExceptionWatchdog> watchdog;
      if (timeout != 0) {
        const auto limit = static_cast<std::int32_t>(
            std::min<std::uint32_t>(timeout, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
        watchdog = std::make_unique<synch::watchdog::CExceptionWatchdog>(
            std::make_shared<port_failing_target_t>(aio_ctx->RenewCompletionPort()), "VDDK AIO watchdog", limit);
        watchdog->Start(*first_failure);
      }
      std::lock_guard<std::recursive_mutex> lock(session_mutex);
      std::vector<vddk_async_task_ptr_t> failed;
      for (vddk_async_task_ptr_t next = task; next; next = aio_ctx->PopNextTask(false)) {
        if (next->HasFailure()) failed.push_back(std::move(next));
      }
      for (const vddk_async_task_ptr_t& t : failed) {
        const std::shared_ptr<exc::exc_base_t> error = t->GetError();
        if (t->GetFailureCount() >= 2 || !fail::IsRetryable(*error)) error->rethrow();
      }
      if (watchdog) {
        watchdog->Stop();
        // The watchdog may have failed its port: later reads listen to a clean one.
        aio_ctx->RenewCompletionPort();
      }
      Reconnect("AsyncRead", *failed.front()->GetError(), false);
      for (const vddk_async_task_ptr_t& t : failed) SubmitLocked(t);
    }
  } catch (const exc::term_exc_t&) {
    scope.finish_with_message("Leaving VDDK AIO dispatch cycle");
  } catch (const std::exception& e) {
    DiskLog().error_exc("Failed to dispatch VDDK AIO tasks", e);
    std::vector<vddk_async_task_ptr_t> abandoned;
    {
      // Under the mutex that submission takes: no read joins the queue after this.
      std::lock_guard<std::recursive_mutex> lock(session_mutex);
      aio_cycle_ended = true;
      abandoned = aio_ctx->TakeAll();
    }
  }
}

void InstallVddkDiskBackend() {
  disklib::SetDiskBackendMaker(disk_backend_t::vddk,
                               [](const std::string& path, bool readOnly,
                                  const disk_open_context_t&) -> std::shared_ptr<io::disk::disk_t> {
                                 return std::make_shared<vddk_disk_t>(ParseVddkPath(path), readOnly);
                               });
}

}  // namespace disklib::vddk
