// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/synch/wait_any_trigger.h"
#include "io/disk/async_io_task.h"
#include "nfs/v3/nfs3_records.h"
#include "nfs/rpc/nfs_event.h"
#include "nfs/nfs_path.h"

// One open file on an NFSv3 share. Every request becomes a command that is
// sent at once and kept pending; one dispatcher thread of the pool waits for
// the replies of all pending commands of the file and completes them as they
// come, reopening the file and sending the pending commands again after a
// transient failure. A command's task hears of its end on the dispatcher
// thread, after the command's event was given back and without the file's
// lock, success and failure alike, so a task may send the next request of
// the file from there; a synchronous call of the file made there, or a
// request when every event is in use, would wait for the thread that is
// waiting, and fails at once instead.
namespace nfs {

class CNfsFileExDispatcherThread;
class INfsCommand;
class IRpcSession;

// The dispatch events a file may hand out: 62, which bounds its commands in
// flight. Each hand-out is a fresh event on one trigger of the file's set,
// so that a late reply of an abandoned attempt sets nothing the dispatcher sees.
class CNfsFreeEventPool {
 public:
  static constexpr std::uint64_t kEventCount = 62;

  // Triggers firstId .. firstId + 61 of the set.
  CNfsFreeEventPool(std::shared_ptr<synch::wait_any_trigger_t> triggers, std::uint64_t firstId);

  // Waits for a free one (21 days at most, "Time is out"), or with `mayWait`
  // false fails at once when none is; after Cancel "Waiting new event was
  // canceled". Failures get "Failed to get free event".
  event_ptr_t Acquire(bool mayWait = true);
  // A fresh, cleared event on the same trigger; the old one is detached.
  event_ptr_t Rearm(const event_ptr_t& event);
  // Detaches the event and frees its trigger, first in, first out.
  void Release(const event_ptr_t& event);
  void Cancel();
  std::uint64_t GetFreeCount() const;

 private:
  std::shared_ptr<synch::wait_any_trigger_t> m_triggers;
  mutable std::mutex m_lock;
  std::condition_variable m_available;
  bool m_cancelled = false;
  std::deque<std::uint64_t> m_free;
};

class CNfsFileEx {
 public:
  // The handle is looked up by path. Failures get "Failed to open file [%1]".
  static std::shared_ptr<CNfsFileEx> Create(const std::shared_ptr<CNfsViPath>& path, bool readOnly,
                                            bool useSharedRoots);
  // Writable, on the handle given.
  static std::shared_ptr<CNfsFileEx> CreateByHandle(const nfs_fh3& handle, const std::shared_ptr<CNfsViPath>& path,
                                                    bool useSharedRoots);
  // Fails the commands still pending with "NFS file dispatch thread was
  // terminated" and gives the dispatcher thread back.
  ~CNfsFileEx();
  CNfsFileEx(const CNfsFileEx&) = delete;
  CNfsFileEx& operator=(const CNfsFileEx&) = delete;

  // Asks the server each time.
  std::uint64_t GetSize();
  // Returns once the server has changed the size; a refusal is raised.
  void SetSize(std::uint64_t size);
  // Clipped to the size (the one taken at open for a read-only file); the
  // count that is or will be read. A Read that stops waiting (NfsAsyncIoTimeoutSec)
  // leaves the buffer alone from then on.
  std::uint64_t Read(std::uint64_t offset, void* buffer, std::uint64_t count);
  std::uint64_t ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t count,
                          const std::shared_ptr<io::disk::IAsyncIoTask>& task);
  std::uint64_t Write(std::uint64_t offset, std::uint64_t count, const void* data);
  // An empty write completes its task at once.
  std::uint64_t WriteAsync(std::uint64_t offset, std::uint64_t count, const void* data,
                           const std::shared_ptr<io::disk::IAsyncIoTask>& task);
  // COMMIT. Raises a refusal, and a server restart since the first write
  // after the last flush ("NFS server restarted before the data was
  // committed"), since the data written before it may be lost.
  void Flush(std::uint64_t offset, std::uint64_t count);

  std::string GetDescription() const;
  const std::shared_ptr<CNfsViPath>& GetPath() const { return m_path; }
  bool IsReadOnly() const { return m_readOnly; }
  std::uint64_t GetCachedSize() const { return m_cachedSize; }
  std::uint64_t GetReadChunkSize() const;
  std::uint64_t GetWriteChunkSize() const;
  std::uint64_t GetPendingCommandCount() const;

 private:
  CNfsFileEx(std::shared_ptr<CNfsViPath> path, const nfs_fh3& handle, bool readOnly, bool useSharedRoots);

  void Open(const nfs_fh3& handle);
  // ReadAsync, giving the command sent (none when nothing is to be read).
  std::uint64_t StartRead(std::uint64_t offset, void* buffer, std::uint64_t count,
                          const std::shared_ptr<io::disk::IAsyncIoTask>& task, std::shared_ptr<INfsCommand>& command);
  void PushCommand(const std::shared_ptr<INfsCommand>& command);
  void SendCommand(const std::shared_ptr<INfsCommand>& command, const event_ptr_t& event);
  void DispatchPendingCommands();
  // The command to complete once the lock is let go, or none.
  std::shared_ptr<INfsCommand> CompleteCommand(std::size_t index);
  // Whether the command failed alone.
  bool CheckCommand(const std::shared_ptr<INfsCommand>& command);
  // Under the lock: gives the command's event back and keeps the failure
  // for AnnounceFailures.
  void CancelCommand(const std::shared_ptr<INfsCommand>& command, const std::exception& error);
  void CancelPendingCommands(const std::exception& error);
  // Without the lock, on the dispatcher thread: the failures CancelCommand kept.
  void AnnounceFailures();
  bool OnDispatcherThread() const { return m_dispatcherThread.load() == std::this_thread::get_id(); }
  // A synchronous call from the dispatcher thread would wait for itself.
  void RefuseWaitOnDispatcher(const char* operation) const;
  void ReopenAndRetry(const std::exception& error);
  // The verifiers a completed WRITE brought, against those since the last flush.
  void NoteWriteVerifiers(const INfsCommand& command);
  // Stops the dispatch job and gives the thread back.
  void StopDispatcher();

  std::shared_ptr<CNfsViPath> m_path;
  bool m_readOnly;
  bool m_useSharedRoots;
  std::uint64_t m_cachedSize = 0;
  mutable std::recursive_mutex m_lock;
  std::shared_ptr<IRpcSession> m_session;
  nfs_fh3 m_handle;
  std::uint64_t m_readChunkSize = 0;
  std::uint64_t m_writeChunkSize = 0;
  std::deque<std::shared_ptr<INfsCommand>> m_pending;
  std::vector<std::pair<std::shared_ptr<INfsCommand>, std::shared_ptr<exc::exc_base_t>>> m_failures;
  std::atomic<std::thread::id> m_dispatcherThread{};
  // Trigger 0 is the stop event, 1 the new-command event, the rest the
  // dispatch events.
  std::shared_ptr<synch::wait_any_trigger_t> m_triggers;
  CNfsFreeEventPool m_events;
  std::shared_ptr<CNfsFileExDispatcherThread> m_thread;
  // The write verifier since the last flush.
  bool m_haveVerifier = false;
  bool m_verifierChanged = false;
  writeverf3 m_verifier{};
};

}  // namespace nfs
