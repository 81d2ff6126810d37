// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/v3/nfs_file.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/platform_exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/v3/nfs3_operations.h"
#include "nfs/v3/nfs_commands.h"
#include "nfs/fs/nfs_dir.h"
#include "nfs/v3/nfs_dispatcher_pool.h"
#include "nfs/nfs_item_info.h"
#include "nfs/nfs_lib_ctx.h"
#include "nfs/nfs_options.h"
#include "nfs/rpc/nfs_sessions.h"
#include "nfs/v3/nfs_status.h"
#include "nfs/rpc/rpc_callback.h"
#include "nfs/rpc/rpc_errors.h"
#include "nfs/rpc/rpc_session.h"

namespace nfs {

namespace {

// Serves reads, writes, size changes and flushes of one open NFS file through a dispatcher thread
// borrowed from the pool. PushCommand takes an event, sends the command and queues it in
// m_pending; once the event's trigger is set the dispatcher checks the command, then completes it,
// fails it, or reopens the file and retries the whole queue. The synchronous calls wait for the
// dispatcher, so they are refused on its thread. m_lock guards the session, handle, queue and
// failures; it is recursive because a retry calls Open and SendCommand with it held. The
// dispatcher reports outcomes without it.
constexpr std::uint64_t kStopTrigger = 0;
constexpr std::uint64_t kNewCommandTrigger = 1;
// Ids 0 and 1 are fixed, so the events use 2 up to kEventCount + 1.
constexpr std::uint64_t kFirstEventTrigger = 2;
// Every reply must fit one RPC record.
constexpr std::uint64_t kMostChunkSize = 64ull * 1024 * 1024;

const logging::channel_t& FileLog() { return logging::channels::nfs(); }

// A preference of 128 MiB is cut to 64 MiB, 1 MiB stays. 0 also passes through, and the chunked
// command's constructor then refuses it.
std::uint64_t ChunkSizeOf(std::uint64_t preferred) { return std::min(preferred, kMostChunkSize); }

// NFS3ERR_IO, NFS3ERR_DQUOT, NFS3ERR_SERVERFAULT, NFS3ERR_JUKEBOX: worth a reopen and a resend.
bool IsTransient(std::uint32_t status) { return status == 5 || status == 69 || status == 10006 || status == 10008; }

}  // namespace

CNfsFreeEventPool::CNfsFreeEventPool(std::shared_ptr<synch::wait_any_trigger_t> triggers, std::uint64_t firstId)
    : m_triggers(std::move(triggers)) {
  for (std::uint64_t i = 0; i < kEventCount; ++i) m_free.push_back(firstId + i);
}

// Hands out a free trigger id wrapped in a new event. With mayWait false it looks once and throws
// if none is free; otherwise it waits until Release frees one, Cancel is called, or kLongestWaitMs
// has passed.
event_ptr_t CNfsFreeEventPool::Acquire(bool mayWait) {
  try {
    std::unique_lock<std::mutex> guard(m_lock);
    const auto ready = [this] { return m_cancelled || !m_free.empty(); };
    const bool woken = mayWait ? m_available.wait_for(guard, std::chrono::milliseconds(kLongestWaitMs), ready) : ready();
    if (m_cancelled) throw exc::runtime_exc_t("Waiting new event was canceled");
    if (!woken && !mayWait)
      throw exc::runtime_exc_t(
          "All %1 events of the file are in use, and the thread that would free one is the one asking.", kEventCount);
    if (!woken) throw exc::CTimeIsOutExc("Time is out");
    const std::uint64_t id = m_free.front();
    m_free.pop_front();
    // The last use of the id normally ended with its trigger set; left so, it would make the new
    // command look answered.
    m_triggers->Clear(id);
    return std::make_shared<CNfsEvent>(m_triggers, id);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get free event", e);
  }
}

// Keeps the id but gives the retry a fresh event object, apart from the one that late replies to
// the old attempt still hold. No free id is needed, so a retry can't run out of them.
event_ptr_t CNfsFreeEventPool::Rearm(const event_ptr_t& event) {
  event->Detach();
  return std::make_shared<CNfsEvent>(m_triggers, event->GetId());
}

// Detached before the id goes back to the free list, so the old event object is out of use by the
// time another command gets the id. Null is ignored.
void CNfsFreeEventPool::Release(const event_ptr_t& event) {
  if (!event) return;
  event->Detach();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_free.push_back(event->GetId());
  }
  m_available.notify_one();
}

void CNfsFreeEventPool::Cancel() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = true;
  }
  m_available.notify_all();
}

std::uint64_t CNfsFreeEventPool::GetFreeCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_free.size();
}

std::shared_ptr<CNfsFileEx> CNfsFileEx::Create(const std::shared_ptr<CNfsViPath>& path, bool readOnly,
                                               bool useSharedRoots) {
  return std::shared_ptr<CNfsFileEx>(new CNfsFileEx(path, {}, readOnly, useSharedRoots));
}

std::shared_ptr<CNfsFileEx> CNfsFileEx::CreateByHandle(const nfs_fh3& handle, const std::shared_ptr<CNfsViPath>& path,
                                                       bool useSharedRoots) {
  return std::shared_ptr<CNfsFileEx>(new CNfsFileEx(path, handle, false, useSharedRoots));
}

// Open comes first, as commands need the session and handle. The dispatcher must run before
// GetSize, which waits for a reply that only the dispatcher completes.
CNfsFileEx::CNfsFileEx(std::shared_ptr<CNfsViPath> path, const nfs_fh3& handle, bool readOnly, bool useSharedRoots)
    : m_path(std::move(path)),
      m_readOnly(readOnly),
      m_useSharedRoots(useSharedRoots),
      m_triggers(std::make_shared<synch::wait_any_trigger_t>(kFirstEventTrigger + CNfsFreeEventPool::kEventCount)),
      m_events(m_triggers, kFirstEventTrigger) {
  try {
    Open(handle);
    const auto pool = CNfsFileExDispatcherThreadPool::Instance();
    m_thread = pool->AcquireThread();
    m_thread->Post([this] { DispatchPendingCommands(); });
    // A read-only file asks for its size once, and StartRead then clips to this value; growth on
    // the server after opening goes unseen.
    if (m_readOnly) m_cachedSize = GetSize();
  } catch (const std::exception& e) {
    // The destructor doesn't run when this constructor throws, and the posted job uses the object,
    // so the job must end here.
    StopDispatcher();
    exc::rethrow_with_trace("Failed to open file [%1]", m_path->GetDescription(), e);
  }
}

CNfsFileEx::~CNfsFileEx() {
  logging::trace_t scope(FileLog(), util::str_format("Closing NFS file: %1", GetDescription()));
  StopDispatcher();
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_session.reset();
}

// Must not run on the dispatcher thread, which would wait for its own job. The stop trigger ends
// the loop and Cancel frees threads blocked in Acquire; the pool may have the thread back only
// after the job has ended. Does nothing if no thread was acquired.
void CNfsFileEx::StopDispatcher() {
  if (!m_thread) return;
  m_triggers->Set(kStopTrigger);
  m_events.Cancel();
  m_thread->WaitJobDone();
  try {
    CNfsFileExDispatcherThreadPool::Instance()->ReleaseThread(m_thread);
  } catch (const std::exception& e) {
    FileLog().error_exc("Failed to give the dispatcher thread back", e);
  }
  m_thread.reset();
}

// Also used for a reopen. Everything is fetched into locals and stored together under the lock, so
// a failed call leaves the old session in place and no command is sent with a new session and an
// old handle.
void CNfsFileEx::Open(const nfs_fh3& handle) {
  try {
    std::shared_ptr<IRpcSession> session;
    nfs_fh3 base;
    std::uint64_t readChunk = 0;
    std::uint64_t writeChunk = 0;
    if (m_useSharedRoots) {
      const auto context = CNfsLibCtx::Instance();
      const auto root = context->GetRootCache()->GetOrOpenRoot(*m_path);
      session = root->GetSession();
      base = root->GetHandle();
      const SNfsRootInfo info = context->GetRootFsInfoCache()->GetRootInfo(*m_path);
      writeChunk = info.wtpref;
      readChunk = info.rtpref;
    } else {
      session = CreateReconnectableNfsSession(m_path->GetHost(), m_path->GetMount(), base);
      const FSINFO3res info = Nfs3GetFsInfo(session, base);
      readChunk = info.rtpref;
      writeChunk = info.wtpref;
    }
    nfs_fh3 fileHandle = handle.empty() ? Nfs3GetHandle(session, base, m_path->GetPath()) : handle;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_session = std::move(session);
    m_handle = std::move(fileHandle);
    m_readChunkSize = ChunkSizeOf(readChunk);
    m_writeChunkSize = ChunkSizeOf(writeChunk);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open file [%1]", m_path->GetDescription(), e);
  }
}

void CNfsFileEx::PushCommand(const std::shared_ptr<INfsCommand>& command) {
  try {
    logging::trace_fail_t scope(FileLog(), "Pushing pending command");
    // The dispatcher thread frees the events: it must not wait for one.
    const event_ptr_t event = m_events.Acquire(!OnDispatcherThread());
    try {
      SendCommand(command, event);
    } catch (const std::exception&) {
      m_events.Release(event);
      throw;
    }
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to push new command", e);
  }
}

// Queued only after Execute succeeded, under the same lock. A reply may come before that; its
// trigger stays set until the dispatcher lists the command. On failure the event remains the
// caller's to release.
void CNfsFileEx::SendCommand(const std::shared_ptr<INfsCommand>& command, const event_ptr_t& event) {
  try {
    event->reset();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The dispatcher clears the session when it ends, so nothing is queued that no one would
    // complete.
    if (!m_session) throw exc::runtime_exc_t("Invalid NFS session");
    command->Execute(m_session, event, m_handle);
    m_pending.push_back(command);
    m_triggers->Set(kNewCommandTrigger);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send command", e);
  }
}

// The job on the pooled thread, running until the stop trigger, a failed wait or a failed retry.
// Each round lists the queue's trigger ids, waits, and handles one ready entry.
void CNfsFileEx::DispatchPendingCommands() {
  m_dispatcherThread = std::this_thread::get_id();
  try {
    std::vector<std::uint64_t> ids;
    for (;;) {
      ids.clear();
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (const auto& command : m_pending) ids.push_back(command->GetEventHandle());
      }
      // Stop stands behind the commands, so replies already in are handled before it is obeyed.
      // With three commands pending, the list holds their ids at 0 to 2, stop at 3 and new command
      // at 4.
      ids.push_back(kStopTrigger);
      ids.push_back(kNewCommandTrigger);
      if (!m_triggers->WaitAny(kLongestWaitMs))
        throw exc::runtime_exc_t("Failed to wait for async I/O requests");
      // The first ready one in list order, as a wait for many handles reports it.
      std::size_t index = ids.size();
      for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != CNfsEvent::kNoTrigger && m_triggers->Get(ids[i])) {
          index = i;
          break;
        }
      if (index == ids.size()) continue;
      if (ids[index] == kStopTrigger) break;
      if (ids[index] == kNewCommandTrigger) {
        m_triggers->Clear(kNewCommandTrigger);
        continue;
      }
      std::shared_ptr<INfsCommand> done;
      {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // The index still fits though the lock was released since: only this thread removes from
        // m_pending, and others add at the back.
        done = CompleteCommand(index);
      }
      // Without the lock: the task may send the next request of this file.
      if (done) done->Complete();
      AnnounceFailures();
    }
    {
      std::lock_guard<std::recursive_mutex> guard(m_lock);
      // Cleared before the queue is cancelled: SendCommand then refuses new commands, and none can
      // slip in behind the cancellation and wait forever.
      m_session.reset();
    }
    CancelPendingCommands(exc::runtime_exc_t("NFS file dispatch thread was terminated"));
  } catch (const std::exception& e) {
    FileLog().error_exc("Failed to dispatch pending commands", e);
    {
      std::lock_guard<std::recursive_mutex> guard(m_lock);
      m_session.reset();
    }
    CancelPendingCommands(e);
  }
  AnnounceFailures();
  // The pooled thread goes on to serve other files and must no longer count as this file's
  // dispatcher. An empty id equals no running thread.
  m_dispatcherThread = std::thread::id();
}

// Called with m_lock held. Returns the command to Complete, or null if it failed or was retried; a
// final failure waits in m_failures for AnnounceFailures.
std::shared_ptr<INfsCommand> CNfsFileEx::CompleteCommand(std::size_t index) {
  if (index >= m_pending.size()) throw std::out_of_range("invalid deque<T> subscript");
  const std::shared_ptr<INfsCommand> command = m_pending[index];
  try {
    logging::trace_fail_t scope(FileLog(), util::str_format("Completing command %1", command->GetInfo()));
    const bool failed = CheckCommand(command);
    // Done before Complete wakes the writer, so a Flush it calls next already knows these
    // verifiers.
    if (!failed) NoteWriteVerifiers(*command);
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
    // A failed command's event was released by CancelCommand; a second release would put the id in
    // the free list twice.
    if (!failed) m_events.Release(command->GetEvent());
    scope.finish_quietly();
    return failed ? nullptr : command;
  } catch (const std::exception& e) {
    FileLog().error_exc(e);
    // The command is still in m_pending, so it is retried with the others. An exception from here
    // ends the dispatch loop and cancels what is left.
    ReopenAndRetry(e);
    return nullptr;
  }
}

// False means the reply is good, true that the command was cancelled, and an exception that a
// reopen and resend are worth a try. Status 2 cancels the command, 10008 throws.
bool CNfsFileEx::CheckCommand(const std::shared_ptr<INfsCommand>& command) {
  try {
    command->Check();
    return false;
  } catch (const CNfsExc& e) {
    if (IsTransient(e.GetStatus())) exc::rethrow_with_trace("Failed to check command %1", command->GetInfo(), e);
    CancelCommand(command, e);
    return true;
  } catch (const std::exception& e) {
    // What the server sent was refused: a reopen would bring the same.
    if (IsPeerRefusal(e)) {
      CancelCommand(command, e);
      return true;
    }
    exc::rethrow_with_trace("Failed to check command %1", command->GetInfo(), e);
  }
}

// Needs m_lock and leaves the removal from m_pending to the caller. Fail isn't called here, since
// the sink may call back into the file.
void CNfsFileEx::CancelCommand(const std::shared_ptr<INfsCommand>& command, const std::exception& error) {
  FileLog().error(util::str_format("Canceling command. Info: [%1]", command->GetInfo()));
  m_events.Release(command->GetEvent());
  m_failures.emplace_back(command, exc::clone_exception(error));
}

// The list is swapped out under the lock and reported without it, so a sink may send new requests.
// One that throws doesn't keep the others from hearing.
void CNfsFileEx::AnnounceFailures() {
  std::vector<std::pair<std::shared_ptr<INfsCommand>, std::shared_ptr<exc::exc_base_t>>> failures;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    failures.swap(m_failures);
  }
  for (const auto& [command, error] : failures) {
    try {
      command->Fail(*error);
    } catch (const std::exception& e) {
      FileLog().error_exc(util::str_format("Failed to report the failure of command %1", command->GetInfo()), e);
    }
  }
}

void CNfsFileEx::CancelPendingCommands(const std::exception& error) {
  try {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_pending.empty()) return;
    FileLog().error_exc(util::str_format("Canceling [%1] pending commands due to processing error", m_pending.size()),
                    error);
    for (const auto& command : m_pending) CancelCommand(command, error);
    m_pending.clear();
  } catch (const std::exception& e) {
    FileLog().error_exc("Failed to terminate pending commands", e);
  }
}

// Only the dispatcher completes commands, so a wait on its own thread, from a Complete or Fail,
// would not end.
void CNfsFileEx::RefuseWaitOnDispatcher(const char* operation) const {
  if (OnDispatcherThread())
    throw exc::runtime_exc_t(
        "%1 of an NFS file from the completion of one of its own requests would wait for itself.",
        std::string(operation));
}

// Runs on the dispatcher thread with m_lock held, so other threads can't send until it is done.
// The whole queue goes through the retry, each command counting one, not just the one that failed.
void CNfsFileEx::ReopenAndRetry(const std::exception& error) {
  FileLog().warning(util::str_format("Reopening NFS file %1", GetDescription()));
  // If this throws, the queue is still in m_pending and the dispatch loop cancels it.
  Open({});
  const std::uint64_t limit = GetNfsOptions().NfsFileCommandRetryCount;
  std::deque<std::shared_ptr<INfsCommand>> commands;
  commands.swap(m_pending);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& command = commands[i];
    try {
      command->IncrementRetryCount();
      const std::uint64_t retry = command->GetRetryCount();
      // The limit counts the first send: with 3, the first and second failures resend and the
      // third cancels. 0 or 1 means no resend.
      if (retry < limit) {
        if (retry > 1)
          FileLog().warning(util::str_format("Retry command {}/{}. Command info [{}]", retry, limit, command->GetInfo()));
        SendCommand(command, m_events.Rearm(command->GetEvent()));
      } else {
        const auto copy = exc::clone_exception(error);
        copy->add_trace_msg(util::str_format("Retry limit reached: %1 of %2", retry, limit));
        CancelCommand(command, *copy);
      }
    } catch (const std::exception& e) {
      // Those not sent again hear of it here; the ones sent end with the job.
      for (std::size_t j = i; j < commands.size(); ++j) CancelCommand(commands[j], e);
      throw;
    }
  }
}

// Called with m_lock held; commands other than writes are ignored. The first verifier noted since
// the last commit stays as reference: writes answered with A, A, B leave m_verifier at A and set
// m_verifierChanged, which makes the next Flush fail.
void CNfsFileEx::NoteWriteVerifiers(const INfsCommand& command) {
  const auto* write = dynamic_cast<const CNfsCommandWrite*>(&command);
  if (!write) return;
  writeverf3 verifier{};
  if (!write->GetVerifiers().Get(verifier)) return;
  if (write->GetVerifiers().Differ()) m_verifierChanged = true;
  if (!m_haveVerifier) {
    m_haveVerifier = true;
    m_verifier = verifier;
  } else if (verifier != m_verifier) {
    m_verifierChanged = true;
  }
}

std::uint64_t CNfsFileEx::GetSize() {
  try {
    logging::trace_fail_t scope(FileLog(), util::str_format("Getting size of file %1", GetDescription()));
    RefuseWaitOnDispatcher("Getting the size");
    const auto command = std::make_shared<CNfsCommandGetAttr>();
    PushCommand(command);
    try {
      command->Wait();
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Failed to get file size", e);
    }
    scope.finish_quietly();
    return command->GetResult().size;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get size of file %1", GetDescription(), e);
  }
}

void CNfsFileEx::SetSize(std::uint64_t size) {
  if (m_readOnly) throw exc::runtime_exc_t("Can't change read only file size");
  try {
    logging::trace_fail_t scope(FileLog(), util::str_format("Setting size of file %1. Size: %2", GetDescription(), size));
    RefuseWaitOnDispatcher("Setting the size");
    const auto command = std::make_shared<CNfsCommandSetAttr>(CNfsItemAttrs::MakeForSize(size));
    PushCommand(command);
    command->Wait();
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set size of file %1", GetDescription(), e);
  }
}

std::uint64_t CNfsFileEx::ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t count,
                                    const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  std::shared_ptr<INfsCommand> command;
  return StartRead(offset, buffer, count, task, command);
}

// Returns the bytes the read will bring, clipped to the file size, not what has arrived. With
// nothing to read the task completes at once and no command is made. Size 10000, offset 8192 and
// count 4096 give 1808.
std::uint64_t CNfsFileEx::StartRead(std::uint64_t offset, void* buffer, std::uint64_t count,
                                    const std::shared_ptr<io::disk::IAsyncIoTask>& task,
                                    std::shared_ptr<INfsCommand>& command) {
  try {
    if (count == 0) {
      FileLog().info(util::str_format("Attempt to read zero bytes detected. File: [%1], offset: [%2]", GetDescription(),
                                  offset));
      task->OnCompleted();
      return 0;
    }
    // For a writable file this waits for a GETATTR, so from a completion on the dispatcher thread
    // it throws.
    const std::uint64_t size = m_readOnly ? m_cachedSize : GetSize();
    if (offset >= size) {
      task->OnCompleted();
      return 0;
    }
    const std::uint64_t clipped = std::min(count, size - offset);
    command = std::make_shared<CNfsCommandRead>(offset, buffer, clipped, GetReadChunkSize(), task);
    PushCommand(command);
    return clipped;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to async read file. Offset: %1, Block size: %2, File: %3", offset, count,
                            GetDescription(), e);
  }
}

std::uint64_t CNfsFileEx::Read(std::uint64_t offset, void* buffer, std::uint64_t count) {
  try {
    RefuseWaitOnDispatcher("A read");
    const auto callback = std::make_shared<CNfsAsyncIoBlockCallback>();
    std::shared_ptr<INfsCommand> command;
    const std::uint64_t read = StartRead(offset, buffer, count, callback, command);
    try {
      callback->Wait();
    } catch (const std::exception&) {
      // The caller may free the buffer now, while the command may still be answered.
      if (const auto chunked = std::dynamic_pointer_cast<CNfsChunkedCommand>(command)) chunked->DropData();
      throw;
    }
    return read;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read file: Offset: %1, Block size: %2, File: %3", offset, count,
                            GetDescription(), e);
  }
}

// Returns once the calls are sent. A resend reads the data again, so it must stay valid until the
// task hears.
std::uint64_t CNfsFileEx::WriteAsync(std::uint64_t offset, std::uint64_t count, const void* data,
                                     const std::shared_ptr<io::disk::IAsyncIoTask>& task) {
  try {
    logging::trace_fail_t scope(FileLog(), util::str_format("Async writing block. Offset: %1, Block size: %2, File: %3",
                                                        offset, count, GetDescription()));
    if (m_readOnly) throw exc::runtime_exc_t("File opened in ReadOnly mode");
    if (count == 0) {
      task->OnCompleted();
    } else {
      PushCommand(std::make_shared<CNfsCommandWrite>(offset, count, data, GetWriteChunkSize(), task));
    }
    scope.finish_quietly();
    return count;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to async write block. Offset: %1, Block size: %2, File: %3", offset, count,
                            GetDescription(), e);
  }
}

std::uint64_t CNfsFileEx::Write(std::uint64_t offset, std::uint64_t count, const void* data) {
  if (count == 0) {
    FileLog().info(
        util::str_format("Attempt to write zero bytes detected. File: [%1], offset: [%2]", GetDescription(), offset));
    return 0;
  }
  try {
    logging::trace_fail_t scope(FileLog(), util::str_format("Writing block to file, Offset: %1, Block size: %2, File: %3",
                                                        offset, count, GetDescription()));
    RefuseWaitOnDispatcher("A write");
    const auto callback = std::make_shared<CNfsAsyncIoBlockCallback>();
    WriteAsync(offset, count, data, callback);
    // The server has answered, but the writes were UNSTABLE: they are sure to last only after a
    // successful Flush.
    callback->Wait();
    scope.finish_quietly();
    return count;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write block: Offset: %1, Block size: %2, File: %3", offset, count,
                            GetDescription(), e);
  }
}

// Commits earlier writes and detects a server restart by comparing verifiers: a restart between
// write and commit gives the commit another verifier than the writes had.
void CNfsFileEx::Flush(std::uint64_t offset, std::uint64_t count) {
  try {
    logging::trace_fail_t scope(FileLog(), util::str_format("Flushing NFS file. File: % 1, Offset : % 2, Data size : % 3",
                                                        GetDescription(), offset, count));
    RefuseWaitOnDispatcher("A flush");
    const auto command = std::make_shared<CNfsCommandCommit>(offset, count);
    PushCommand(command);
    // If the commit fails, the remembered verifier stays, and the next flush still compares with
    // it.
    command->Wait();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const bool lost = m_verifierChanged || (m_haveVerifier && command->GetVerifier() != m_verifier);
    // Reset even when data was lost, so a loss is reported once and the next writes start a new
    // comparison.
    m_haveVerifier = false;
    m_verifierChanged = false;
    if (lost)
      throw exc::runtime_exc_t(util::str_format(
          "NFS server restarted before the data was committed, data written since the last flush may be lost. File: %1",
          GetDescription()));
    scope.finish_quietly();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush NFS file. File: %1, Offset: %2, Data size: %3", GetDescription(), offset,
                            count, e);
  }
}

std::string CNfsFileEx::GetDescription() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return util::str_format("Path: [%1], Handle: [%2], Read chunk size: %3, Write chunk size: %4, Read only: %5",
                          m_path->GetDescription(), Nfs3HandleToText(m_handle), m_readChunkSize, m_writeChunkSize,
                          m_readOnly ? "true" : "false");
}

// Locked because a reopen may store another size.
std::uint64_t CNfsFileEx::GetReadChunkSize() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_readChunkSize;
}

std::uint64_t CNfsFileEx::GetWriteChunkSize() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_writeChunkSize;
}

std::uint64_t CNfsFileEx::GetPendingCommandCount() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_pending.size();
}

}  // namespace nfs
