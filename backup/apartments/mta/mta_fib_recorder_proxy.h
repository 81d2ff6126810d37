// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/recorder/fib_recorder.h"
#include "backup/recorders/fib_record_handle.h"
#include "core/synch/mta_invoke_ctx.h"

namespace synch {
class CMtaInvokeThread;
class CMtaLock;
}  // namespace synch

namespace backup {

class CBackupApartmentBusyFlag;
class CMtaAreasProcessingQueue;

// The FIB recorder of a multi-threaded apartment as its one producing thread sees it. Areas are
// queued on the producer and written in batches on the invoke thread, one batch in flight, so the
// producer fills the next batch while the previous one is written under the MTA lock.
//
// The first failure sticks: once a batch or a call has failed, later ProcessArea, FlushQueue and
// Finalize fail with it, so no later area is written after a gap. Finalize after a failure, or
// with a failed port, waits for the batch in flight, drops what is queued and finalizes the FIB
// with a failed port: when it returns nothing of this FIB is left on the invoke thread.
class CMtaFibRecorderProxy final : public IFibRecorder {
 public:
  CMtaFibRecorderProxy(std::shared_ptr<synch::CMtaInvokeThread> invokeThread, std::shared_ptr<synch::CMtaLock> lock,
                       std::shared_ptr<IFibRecorder> recorder, std::string name,
                       std::shared_ptr<CBackupApartmentBusyFlag> busy);
  // Releases the batch in flight, the idle invoke contexts and the wrapped recorder under the MTA
  // lock. Neither waits for a batch in flight nor writes what is still queued.
  ~CMtaFibRecorderProxy() override;

  std::string GetName() override;
  void ProcessArea(const io::area::area_ptr_t& area) override;
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override;
  // A raw area: the queued areas are written first, so it never overtakes them; a kept failure is
  // thrown instead.
  void Write(const io::area::area_t& area) override;
  std::uint64_t GetStdBlockSize() override;
  // Without the lock: the answer is fixed for the recorder's life.
  bool IsDirectWrite() override;

  // Writes everything queued and waits for it.
  void FlushQueue();

  // For tests: areas waiting on the producer's side, and whether a batch is in flight.
  std::uint64_t GetQueuedCount() const;
  bool HasPendingCommit() const { return m_pending != nullptr; }
  // For tests: a batch is in flight and the invoke thread has done with it.
  bool IsPendingCommitProcessed() const { return m_pending && m_pending->IsProcessed(); }

 private:
  void CheckQueue(bool wait);
  void ScheduleCommit();
  void WaitCommit();
  // Waits for the batch in flight; past the busy time-out it warns and marks the apartment busy
  // while it waits on. A failure of the batch is thrown.
  void WaitPending();
  void CollectCommit();
  // Keeps the first failure the producer met.
  void RememberFailure(const std::exception& e);
  void ThrowFailure() const;
  // After a failure: the batch in flight runs out, the queue is dropped.
  void AbandonQueued();
  std::string RecorderAddress() const;

  std::shared_ptr<CBackupApartmentBusyFlag> m_busy;
  std::shared_ptr<synch::CMtaInvokeThread> m_invokeThread;
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<IFibRecorder> m_recorder;
  // Kept for messages after the wrapped recorder went.
  const void* m_recorderAddress;
  std::shared_ptr<CMtaAreasProcessingQueue> m_queue;
  std::shared_ptr<synch::CMtaInvokeCtx> m_pending;
  // A pointer, so that the destructor can release the idle contexts under the MTA lock.
  std::unique_ptr<synch::CMtaInvokeCtxPool> m_pool = std::make_unique<synch::CMtaInvokeCtxPool>();
  std::string m_name;
  std::shared_ptr<exc::exc_base_t> m_failure;
};

// A FIB record handle of a multi-threaded apartment. Its constant answers are read once; its
// recorder is the FIB recorder proxy of this record.
class CMtaFibRecordHandleProxy final : public IFibRecordHandle {
 public:
  // Reads the constant answers of the handle under the MTA lock.
  CMtaFibRecordHandleProxy(std::shared_ptr<synch::CMtaInvokeThread> invokeThread, std::shared_ptr<synch::CMtaLock> lock,
                           std::shared_ptr<IFibRecordHandle> handle, std::shared_ptr<CMtaFibRecorderProxy> recorder);
  // Releases the wrapped handle and then the recorder proxy under the MTA lock.
  ~CMtaFibRecordHandleProxy() override;
  CMtaFibRecordHandleProxy(const CMtaFibRecordHandleProxy&) = delete;
  CMtaFibRecordHandleProxy& operator=(const CMtaFibRecordHandleProxy&) = delete;

  bool IsIncremental() override { return m_incremental; }
  std::shared_ptr<digest::digests_array_t> GetDigests() override;
  std::shared_ptr<IFibRecorder> GetRecorder() override;
  std::shared_ptr<io::area::area_write_dev_t> GetAreaWriter() override;
  std::uint64_t GetStdBlockSize() override { return m_stdBlockSize; }
  io::block::compression_spec_t GetCompressionSpec() override { return m_compressionSpec; }
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) override;
  // Writes the queued areas first (on the calling thread, without the lock), then flushes.
  void Flush() override;

 private:
  std::shared_ptr<synch::CMtaInvokeThread> m_invokeThread;
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<IFibRecordHandle> m_handle;
  std::shared_ptr<CMtaFibRecorderProxy> m_recorder;
  bool m_incremental = false;
  std::uint64_t m_stdBlockSize = 0;
  io::block::compression_spec_t m_compressionSpec;
};

}  // namespace backup
