// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_fib_recorder_proxy.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "backup/apartments/mta/mta_areas_queue.h"
#include "backup/apartments/mta/mta_busy_flag.h"
#include "backup/apartments/mta/mta_fib_commands.h"
#include "backup/apartments/mta/mta_proxy.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "core/synch/mta_invoke_thread.h"
#include "core/util/format.h"
#include "core/util/hex_str.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace backup {

// Lets a producer hand over a FIB's areas without waiting for each one to be stored. ProcessArea
// queues clones, and CheckQueue turns the queue into a CFibWriteCmd batch posted to the invoke
// thread. At most one batch is in flight, held in m_pending, which keeps the areas in order. The
// first failure stays in m_failure: later writes and flushes refuse with it, and Finalize reports
// it to the completion port. CMtaFibRecordHandleProxy pairs this recorder with the FIB's record
// handle and drains the queue before flushing that handle.
CMtaFibRecorderProxy::CMtaFibRecorderProxy(std::shared_ptr<synch::CMtaInvokeThread> invokeThread,
                                           std::shared_ptr<synch::CMtaLock> lock,
                                           std::shared_ptr<IFibRecorder> recorder, std::string name,
                                           std::shared_ptr<CBackupApartmentBusyFlag> busy)
    : m_busy(std::move(busy)),
      m_invokeThread(std::move(invokeThread)),
      m_lock(std::move(lock)),
      m_recorder(std::move(recorder)),
      m_recorderAddress(m_recorder.get()),
      m_queue(std::make_shared<CMtaAreasProcessingQueue>(!m_recorder->IsDirectWrite())),
      m_name(std::move(name)) {}

// Areas still queued are not written here; FlushQueue or Finalize must have run before.
CMtaFibRecorderProxy::~CMtaFibRecorderProxy() {
  mta::ReleaseUnderLock(m_lock, "Failed to destroy MtaFibRecorderProxy through MTA lock.", m_pending, m_pool,
                        m_recorder);
}

std::string CMtaFibRecorderProxy::GetName() {
  return mta::LockedCall(m_lock, [this] { return m_name; });
}

void CMtaFibRecorderProxy::Write(const io::area::area_t& area) {
  // Queued areas go first, so this direct write lands after everything handed over earlier. The
  // flush runs outside the lock, because the batch needs that lock on the invoke thread.
  FlushQueue();
  try {
    mta::LockedCall(m_lock, [&] { m_recorder->Write(area); });
  } catch (const std::exception& e) {
    // A failed direct write counts against the whole FIB: later calls to ProcessArea and
    // FlushQueue throw it again.
    RememberFailure(e);
    throw;
  }
}

std::uint64_t CMtaFibRecorderProxy::GetStdBlockSize() {
  return mta::LockedCall(m_lock, [this] { return m_recorder->GetStdBlockSize(); });
}

bool CMtaFibRecorderProxy::IsDirectWrite() { return m_recorder->IsDirectWrite(); }

// Counts the areas still waiting in the queue, without those already taken into the batch in
// flight.
std::uint64_t CMtaFibRecorderProxy::GetQueuedCount() const { return m_queue->GetAreasCount(); }

std::string CMtaFibRecorderProxy::RecorderAddress() const { return util::to_hex_str(m_recorderAddress); }

void CMtaFibRecorderProxy::RememberFailure(const std::exception& e) {
  // The class is kept, so the producer can still catch the failure by its own type.
  if (!m_failure) m_failure = synch::clone_for_port(e);
}

// Call it only when m_failure is set, since the pointer is not checked here.
void CMtaFibRecorderProxy::ThrowFailure() const { m_failure->rethrow(); }

// Takes the whole queue as one batch and posts it without waiting. An empty queue posts nothing
// and leaves m_pending empty, so WaitCommit may follow in either case.
void CMtaFibRecorderProxy::ScheduleCommit() {
  if (m_pending) {
    throw exc::runtime_exc_t("Unable to schedule FIB recorder call : there is another pending call to FIB recorder.");
  }
  auto areas = m_queue->TakeAll();
  if (areas.empty()) return;
  auto context = m_pool->Get(std::make_shared<CFibWriteCmd>(m_recorder, std::move(areas)));
  m_invokeThread->Post(context);
  // Set only after Post has succeeded; otherwise a later wait would be for a command that was
  // never queued.
  m_pending = std::move(context);
}

void CMtaFibRecorderProxy::CollectCommit() {
  // The member is emptied before the result is examined, so a failed batch is reported once and
  // does not stay pending.
  auto context = std::move(m_pending);
  m_pending.reset();
  if (!context->IsProcessed()) {
    logging::channels::stg().warning("Pending invoke was not completed.");
    context->CheckResult();
  }
  // The stored error itself rather than CheckResult's copy, which would cut it to its base class.
  if (const auto error = context->GetError()) error->rethrow();
  // Reached only when the batch has no error; a failed context is dropped instead of going back to
  // the pool.
  m_pool->Put(context);
}

void CMtaFibRecorderProxy::WaitPending() {
  if (m_pending->WaitFor(CAgentOptions::Instance().GetRepoBusyTimeoutMs())) return;
  logging::channels::stg().warning(util::str_format(
      "FIB update has been going on more than '%1' minutes, recorder '%2', FIB '%3'.", "5", RecorderAddress(), m_name));
  {
    // The apartment reports itself busy while this thread waits beyond its time-out.
    CBackupApartmentBusyScope busy(m_busy);
    // This second wait has no time limit; the time-out above only decides when the apartment
    // starts to report itself busy.
    m_pending->Wait();
    busy.Reset();
  }
  logging::channels::stg().warning(util::str_format("FIB update is completed with delays, FIB '%1'.", m_name));
}

void CMtaFibRecorderProxy::WaitCommit() {
  if (!m_pending) return;
  try {
    WaitPending();
    CollectCommit();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to wait for recorder invoke.", e);
  }
}

void CMtaFibRecorderProxy::CheckQueue(bool wait) {
  try {
    // A finished batch is collected first. That brings its failure to the producer early and frees
    // m_pending for the next batch.
    if (m_pending && m_pending->IsProcessed()) CollectCommit();
    if (!m_queue->NeedsCommit()) return;
    if (!m_pending) ScheduleCommit();
    // If the batch was scheduled just above, the queue has been taken and there is nothing to wait
    // for. The wait below is for a queue that filled up while an older batch was still running.
    if (!m_queue->IsFull() || !wait) return;
    if (!m_pending) {
      throw exc::runtime_exc_t(
          "Queue of areas to backup is full, but there is no pending command to commit areas to backup storage.");
    }
    // The order matters: ScheduleCommit throws while a batch is pending, so the old one must be
    // collected first.
    WaitCommit();
    ScheduleCommit();
    if (m_queue->IsFull())
      throw exc::runtime_exc_t("Queue of areas to backup was commited, but the length of queue is not changed.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check queue and pending invoke status. Wait flag '%1'.",
                            std::string(wait ? "true" : "false"), e);
  }
}

// Queues one area. Any failure is remembered, because an area that was refused or lost with its
// batch would leave a gap in the FIB. The method changes m_pending and m_failure without taking
// the MTA lock, so calls to it, FlushQueue and Finalize must not overlap.
void CMtaFibRecorderProxy::ProcessArea(const io::area::area_ptr_t& area) {
  // Read before the try block so that the error text can name the offset; a missing area is
  // reported with offset 0.
  const std::uint64_t offset = area ? area->GetOffset() : 0;
  try {
    if (m_failure) ThrowFailure();
    if (!area) throw exc::runtime_exc_t("No area to write.");
    // This call may block until the queue has room. The one after Push only starts a batch if one
    // is due, so the new area does not make the producer wait.
    CheckQueue(true);
    // A clone is queued because the batch may run after this call has returned to the producer.
    m_queue->Push(area->Clone());
    CheckQueue(false);
  } catch (const std::exception& e) {
    RememberFailure(e);
    exc::rethrow_with_trace(
        "FIB proxy was unable to process write operation, recorder '%1', area offset '%2', FIB '%3'.",
        RecorderAddress(), std::to_string(offset), m_name, e);
  }
}

// On return nothing is queued or pending. The batch in flight is awaited first, then the rest goes
// out as one last batch and is awaited too.
void CMtaFibRecorderProxy::FlushQueue() {
  try {
    if (m_failure) ThrowFailure();
    WaitCommit();
    if (m_queue->IsEmpty()) return;
    ScheduleCommit();
    WaitCommit();
  } catch (const std::exception& e) {
    RememberFailure(e);
    throw;
  }
}

// A batch already posted is not recalled, so it is waited for; the areas still in the queue are
// dropped unwritten.
void CMtaFibRecorderProxy::AbandonQueued() {
  if (m_pending) {
    try {
      WaitPending();
    } catch (const std::exception&) {
      // Its failure is the one already kept, or the port's.
    }
    m_pending.reset();
  }
  m_queue->TakeAll();
}

// Writes what is left, then runs the finish command on the invoke thread, even after a failure.
// With m_failure set, the queue is dropped, the port is marked failed, the finish command runs,
// and the kept failure is thrown. If only the port had failed, the queue is dropped too, but the
// call returns normally when the finish command succeeds.
void CMtaFibRecorderProxy::Finalize(const std::shared_ptr<synch::i_completion_port>& port) {
  // Checked outside the try block, because the handler at the end uses the port.
  if (!port) throw exc::runtime_exc_t("No completion port to finalize FIB '%1' with.", m_name);
  const std::string text =
      util::str_format("Failed to finalize backup storage update using MTA invoker,FIB recorder '%1', FIB '%2'.",
                       std::to_string(reinterpret_cast<std::uintptr_t>(m_recorderAddress)), m_name);
  try {
    if (!m_failure && !port->is_failed()) {
      try {
        if (m_pending) WaitCommit();
        if (!m_queue->IsEmpty()) {
          ScheduleCommit();
          WaitCommit();
        }
      } catch (const std::exception& e) {
        // Kept rather than thrown, so that the finish command below still runs.
        RememberFailure(e);
      }
    }
    if (m_failure || port->is_failed()) {
      // A failed FIB must not change after Finalize returns, and the recorder must learn of the
      // failure, or it would complete the FIB with a gap.
      AbandonQueued();
      if (m_failure && !port->is_failed()) port->set_failed_with_msg(text, *m_failure);
    }
    logging::channels::stg().info(
        util::str_format("Invoking FIB finalization (recorder '%1', FIB '%2').", RecorderAddress(), m_name));
    try {
      m_invokeThread->Invoke(std::make_shared<CFibFinishCmd>(m_recorder, port));
    } catch (const std::exception& e) {
      if (!m_failure) throw;
      // The earlier failure is the cause; the finish command's own is mostly its consequence.
      logging::channels::stg().error_exc("FIB finalization failed after an earlier failure, FIB '%1'.", m_name, e);
    }
    if (m_failure) ThrowFailure();
  } catch (const std::exception& e) {
    logging::channels::stg().error_exc(text, e);
    // This also covers a failure of the finish command itself, which the earlier marking of the
    // port could not include.
    port->set_failed_with_msg(text, e);
    exc::rethrow_with_trace(text, e);
  }
}

CMtaFibRecordHandleProxy::CMtaFibRecordHandleProxy(std::shared_ptr<synch::CMtaInvokeThread> invokeThread,
                                                   std::shared_ptr<synch::CMtaLock> lock,
                                                   std::shared_ptr<IFibRecordHandle> handle,
                                                   std::shared_ptr<CMtaFibRecorderProxy> recorder)
    : m_invokeThread(std::move(invokeThread)),
      m_lock(std::move(lock)),
      m_handle(std::move(handle)),
      m_recorder(std::move(recorder)) {
  // These three values are read once, under a single lock, and kept in members.
  mta::LockedCall(m_lock, [this] {
    m_incremental = m_handle->IsIncremental();
    m_stdBlockSize = m_handle->GetStdBlockSize();
    m_compressionSpec = m_handle->GetCompressionSpec();
  });
}

CMtaFibRecordHandleProxy::~CMtaFibRecordHandleProxy() {
  mta::ReleaseUnderLock(m_lock, "Failed to destroy MtaFibRecordHandleProxy through MTA lock.", m_handle, m_recorder);
}

std::shared_ptr<digest::digests_array_t> CMtaFibRecordHandleProxy::GetDigests() {
  return mta::LockedCall(m_lock, [this] { return m_handle->GetDigests(); });
}

// Hands out the same proxy as GetAreaWriter, so areas passed through either pointer share one
// queue and one remembered failure.
std::shared_ptr<IFibRecorder> CMtaFibRecordHandleProxy::GetRecorder() { return m_recorder; }

std::shared_ptr<io::area::area_write_dev_t> CMtaFibRecordHandleProxy::GetAreaWriter() { return m_recorder; }

void CMtaFibRecordHandleProxy::SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) {
  mta::LockedCall(m_lock, [&] {
    std::shared_ptr<cnt::CPropsDictionary> copy = props;
    m_handle->SetProps(copy);
  });
}

void CMtaFibRecordHandleProxy::Flush() {
  // Must come before the lock is taken: the batch runs on the invoke thread under the MTA lock, so
  // waiting for it while holding that lock would never end. If a batch failed, this throws and the
  // handle is not flushed.
  m_recorder->FlushQueue();
  mta::LockedCall(m_lock, [this] { m_handle->Flush(); });
}

}  // namespace backup
