// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/disks/nfs_disk_file.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "core/util/process.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/disks/nfs_direct_session.h"
#include "nfs/v3/nfs_status.h"

namespace nfs {
namespace {

// Serves one remote file over NFSv3. OpenNfsFile connects, resolves the path to a handle and
// checks access before the CNfsFile is handed out. Each later operation is packed into a command
// and given to CNfsFile::Execute, which runs it on the current session and handle and starts it
// again after a failure, reconnecting if the session was dropped. A command must therefore be
// repeatable from its beginning; results such as a size stay in it and are read after Execute
// returns.
constexpr std::int32_t kEvFileOpened = 6657;
constexpr std::int32_t kEvHandleResolved = 6658;
constexpr std::int32_t kEvFileClosed = 6659;
constexpr std::int32_t kEvFileClosedEnd = 6660;

constexpr std::uint32_t kDiskFileAttempts = 29;
constexpr std::uint32_t kResetEvery = 5;
constexpr std::uint32_t kResetPauseStepMs = 300;

// The largest piece of one READ or WRITE call: its count is 32 bits.
constexpr std::uint64_t kMaxPiece = std::numeric_limits<std::uint32_t>::max();

std::mutex g_diskFileSleepLock;
nfs_file_sleep_t g_diskFileSleep;

// Calls a copy of the hook after releasing the lock, so that a long pause does not block
// SetNfsFileRetrySleep and a hook may call that function itself. A hook is told of 0 ms pauses
// too; the real sleep is skipped for them.
void RetryPause(std::uint32_t ms) {
  nfs_file_sleep_t sleep;
  {
    std::lock_guard<std::mutex> guard(g_diskFileSleepLock);
    sleep = g_diskFileSleep;
  }
  if (sleep) {
    sleep(ms);
  } else if (ms != 0) {
    util::sleep_ms(static_cast<std::int32_t>(ms));
  }
}

void OpenedEvent(const CNfsViPath& location) {
  if (perf::IsPerfEventEnabled(kEvFileOpened))
    perf::LogPerfEvent(kEvFileOpened, perf::CPerfEventArg(location.GetDescription()));
}

void ResolvedEvent(const CNfsViPath& location, const nfs_fh3& handle) {
  // The FID is computed even when the event is off: a handle too short for
  // one is refused here as in every call that logs it.
  const std::uint64_t fid = Nfs3HandleToFid(handle);
  if (perf::IsPerfEventEnabled(kEvHandleResolved))
    perf::LogPerfEvent(kEvHandleResolved, perf::CPerfEventArg(location.GetDescription()), perf::CPerfEventArg(fid));
}

// Cuts the rest of a transfer to a count that fits 32 bits. With 5368709120 bytes (5 GiB) left it
// gives 4294967295; once that piece is through, the last 1073741825 bytes fit one call.
std::uint32_t DiskPiece(std::uint64_t remaining) { return static_cast<std::uint32_t>(std::min(remaining, kMaxPiece)); }

}  // namespace

nfs_file_sleep_t SetNfsFileRetrySleep(nfs_file_sleep_t sleep) {
  std::lock_guard<std::mutex> guard(g_diskFileSleepLock);
  std::swap(g_diskFileSleep, sleep);
  return sleep;
}

// The session lock is held until all pieces are in. Progress lives in the local variable, so when
// Execute runs the command again it reads from m_offset once more, over what an earlier attempt
// put in the buffer. A size of 0 makes no call.
void CNfsDiskReadCommand::Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3 handle) {
  std::lock_guard<std::recursive_mutex> guard(session->GetLock());
  std::uint64_t done = 0;
  while (done < m_size) {
    const std::uint32_t count = DiskPiece(m_size - done);
    const std::uint32_t got = Cli_NFSPROC3_READ(session->GetConnection(), handle, m_offset + done, count,
                                                m_buffer + done, session->GetMachineName());
    // Without this check a server that keeps answering 0 bytes, as at the end of the file, would
    // keep the loop running forever.
    if (got == 0)
      throw exc::runtime_exc_t("The NFS server read 0 bytes at offset %1 with %2 of %3 bytes still to read.",
                               m_offset + done, m_size - done, m_size);
    // A reply may be shorter than asked: after 65536 of 100000 bytes the next call asks for 34464
    // at m_offset + 65536.
    done += got;
  }
}

std::string CNfsDiskReadCommand::GetInfo() const {
  return util::str_format("NfsDiskRead, offset '%1', size '%2'", m_offset, m_size);
}

// A retry writes the whole range again from m_offset. That gives the same content as long as the
// caller leaves the buffer unmodified until Execute returns.
void CNfsDiskWriteCommand::Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3 handle) {
  std::lock_guard<std::recursive_mutex> guard(session->GetLock());
  std::uint64_t done = 0;
  while (done < m_size) {
    const std::uint32_t count = DiskPiece(m_size - done);
    const std::uint32_t put = Cli_NFSPROC3_WRITE(session->GetConnection(), handle, m_offset + done, count,
                                                 m_buffer + done, session->GetMachineName());
    if (put == 0)
      throw exc::runtime_exc_t("The NFS server wrote 0 bytes at offset %1 with %2 of %3 bytes still to write.",
                               m_offset + done, m_size - done, m_size);
    done += put;
  }
}

std::string CNfsDiskWriteCommand::GetInfo() const {
  return util::str_format("NfsDiskWrite, offset '%1', size '%2'", m_offset, m_size);
}

void CNfsDiskFlushCommand::Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3 handle) {
  std::lock_guard<std::recursive_mutex> guard(session->GetLock());
  // One call covers the range, with no splitting as in the read and write loops, so the size has
  // to fit the 32-bit count.
  Cli_NFSPROC3_COMMIT(session->GetConnection(), handle, m_offset, util::checked_cast<std::uint32_t>(m_size),
                      session->GetMachineName());
}

std::string CNfsDiskFlushCommand::GetInfo() const {
  return util::str_format("NfsDiskFlush, offset '%1', size '%2'", m_offset, m_size);
}

void CNfsDiskGetFileSizeCommand::Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3) {
  const nfs_fh3 handle = session->GetHandle(m_path);
  m_fileSize = session->GetAttr(handle).size;
}

std::string CNfsDiskGetFileSizeCommand::GetInfo() const {
  return util::str_format("NfsDiskGetFileSize, path '%1'", m_path);
}

void CNfsDiskGetFSinfoCommand::Execute(const std::shared_ptr<CNfsSession>& session, nfs_fh3) {
  std::lock_guard<std::recursive_mutex> guard(session->GetLock());
  const FSINFO3res res =
      Cli_NFSPROC3_FSINFO(session->GetConnection(), session->GetRootHandle(), session->GetMachineName());
  // The status travels in a CNfsExc, the type by which Execute knows that the server answered in
  // turn, so the session is not dropped for it.
  if (res.status != kNfs3Ok)
    throw CNfsExc(util::str_format("Failed to get file system Information. Handle: '%1'.",
                                   Nfs3HandleToText(session->GetRootHandle())),
                  res.status);
  m_preferredRead = res.rtpref;
  m_preferredWrite = res.wtpref;
}

CNfsFile::CNfsFile(const CNfsViPath& location, std::shared_ptr<CNfsSession> session, nfs_fh3 handle)
    : m_location(location), m_session(std::move(session)), m_handle(std::move(handle)) {}

CNfsFile::~CNfsFile() {
  if (!perf::IsPerfEventEnabled(kEvFileClosed) && !perf::IsPerfEventEnabled(kEvFileClosedEnd)) return;
  // A handle under 8 bytes is logged as 0 and kept from Nfs3HandleToFid, which refuses it: an
  // exception leaving the destructor would end the process.
  const std::uint64_t fid = m_handle.size() >= 8 ? Nfs3HandleToFid(m_handle) : 0;
  perf::LogPerfEvent(kEvFileClosed, perf::CPerfEventArg(fid));
  perf::LogPerfEvent(kEvFileClosedEnd, perf::CPerfEventArg(fid));
}

// Repeats the connecting steps of OpenNfsFile from the stored location, with the same two events
// but without the access check.
void CNfsFile::Reconnect() {
  m_session = MakeNfsSession(m_location.GetHost(), m_location.GetMount());
  OpenedEvent(m_location);
  nfs_fh3 handle = m_session->GetHandle(m_location.GetPath());
  ResolvedEvent(m_location, handle);
  m_handle = std::move(handle);
}

// The loop ends in two ways: a finished command returns, and the failure of attempt 29 is rethrown
// with the command's description. Earlier failures are logged as warnings. With the real sleep, a
// call that fails throughout blocks its thread for at least 3000 ms of pauses.
void CNfsFile::Execute(INfsDiskCommand& command) {
  for (std::uint32_t attempt = 1;; ++attempt) {
    try {
      if (attempt % kResetEvery == 0) {
        // Integer division lets the pause grow by 300 ms from reset to reset, starting at none:
        // attempt 5 gives 4 / 5 * 300 = 0, attempt 10 gives 9 / 5 * 300 = 300, attempt 25 gives
        // 1200.
        const std::uint32_t pause = (attempt - 1) / kResetEvery * kResetPauseStepMs;
        RetryPause(pause);
        logging::channels::nfs().info(util::str_format("Reseting NFS session on retry '%1' of command '%2', sleep '%3'",
                                                       attempt, command.GetInfo(), pause));
        m_session.reset();
      }
      // Empty after a periodic reset or a failure that was not an NFS status. Reconnecting inside
      // the try makes a failed connection count as an attempt, like a failed command.
      if (!m_session) Reconnect();
      const nfs_fh3 handle = m_handle;
      const std::shared_ptr<CNfsSession> session = m_session;
      command.Execute(session, handle);
      return;
    } catch (const std::exception& e) {
      // Only a status reply leaves the connection in step; after a time-out
      // or a reply out of turn the next call could read an earlier answer.
      if (dynamic_cast<const CNfsExc*>(&e) == nullptr) m_session.reset();
      if (attempt >= kDiskFileAttempts) exc::rethrow_with_trace("Failed to execute command: %1", command.GetInfo(), e);
      logging::channels::nfs().warning(
          util::str_format("Error while executing command: %1. %2", command.GetInfo(), exc::get_full_text(e)));
    }
  }
}

// Sends ACCESS directly, not through Execute, so nothing is retried or reconnected here: m_session
// must be set, as it is right after OpenNfsFile builds the object.
void CNfsFile::CheckAccess(bool readOnly) {
  logging::trace_fail_t scope(logging::channels::nfs(), util::str_format("Checking %1 access to file %2",
                                                                         readOnly ? "read" : "read/write",
                                                                         GetDescription()));
  try {
    const std::uint32_t mask = readOnly ? kAccess3Read : (kAccess3Read | kAccess3Modify);
    std::uint32_t granted = 0;
    {
      std::lock_guard<std::recursive_mutex> guard(m_session->GetLock());
      granted = Cli_NFSPROC3_ACCESS(m_session->GetConnection(), m_handle, mask, m_session->GetMachineName());
    }
    // The server may grant only a part. For mask 5 an answer of 1 leaves 1 & 5 = 1, which is not
    // 5, so a file open to reading alone is refused for writing.
    if ((granted & mask) != mask)
      throw exc::runtime_exc_t("Failed to open file [%1]: access is denied", GetDescription());
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check %1 access availability for file [%2]", readOnly ? "read" : "read/write",
                            GetDescription(), e);
  }
  scope.finish_ok();
}

void CNfsFile::Read(std::uint64_t offset, std::uint64_t size, void* buffer) {
  try {
    CNfsDiskReadCommand command(offset, size, buffer);
    Execute(command);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to read data from NFS file [%1], offset: %2, data size %3.", GetDescription(),
                            offset, size, e);
  }
}

void CNfsFile::Write(std::uint64_t offset, std::uint64_t size, const void* buffer) {
  try {
    CNfsDiskWriteCommand command(offset, size, buffer);
    Execute(command);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to write data to NFS file [%1], offset: %2, data size %3.", GetDescription(),
                            offset, size, e);
  }
}

void CNfsFile::Flush(std::uint64_t offset, std::uint64_t size) {
  logging::trace_fail_t scope(
      logging::channels::nfs(),
      util::str_format("Flushing NFS file [%1], offset: %2, data size %3", GetDescription(), offset, size));
  try {
    CNfsDiskFlushCommand command(offset, size);
    Execute(command);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to flush NFS file [%1], offset: %2, data size %3.", GetDescription(), offset,
                            size, e);
  }
  scope.finish_ok();
}

std::uint64_t CNfsFile::GetSize() {
  logging::trace_t scope(logging::channels::nfs(),
                         util::str_format("Getting NFS file size. Path to file: %1", GetDescription()));
  try {
    CNfsDiskGetFileSizeCommand command(m_location.GetPath());
    Execute(command);
    scope.finish_with_message(
        util::str_format("NFS file size is %1. Path to file: %2", command.GetSize(), GetDescription()));
    return command.GetSize();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot get size for NFS file %1", GetDescription(), e);
  }
}

// An empty file gives 0 as well, so the value alone does not reveal a failure.
std::uint64_t CNfsFile::SafeGetSize() {
  try {
    return GetSize();
  } catch (const std::exception& e) {
    logging::channels::nfs().error(exc::get_full_text(e));
    return 0;
  }
}

// Both references are assigned only after the command has succeeded; on an exception the caller's
// values are unchanged.
void CNfsFile::GetPreferredSizes(std::uint32_t& readSize, std::uint32_t& writeSize) {
  logging::trace_fail_t scope(logging::channels::nfs(), "Getting NFS preferred read and write size.");
  try {
    CNfsDiskGetFSinfoCommand command;
    Execute(command);
    readSize = command.GetPreferredReadSize();
    writeSize = command.GetPreferredWriteSize();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get file system information for file %1", GetDescription(), e);
  }
  scope.finish_ok();
}

// Runs outside CNfsFile::Execute, so its retry policy does not cover the opening. If the access
// check throws, the file just built is destroyed and no caller gets it.
std::shared_ptr<CNfsFile> OpenNfsFile(const CNfsViPath& location, bool readOnly) {
  logging::trace_t scope(logging::channels::nfs(),
                         util::str_format("Opening NFS file: %1", location.GetDescription()));
  try {
    auto session = MakeNfsSession(location.GetHost(), location.GetMount());
    OpenedEvent(location);
    nfs_fh3 handle = session->GetHandle(location.GetPath());
    ResolvedEvent(location, handle);
    auto file = std::make_shared<CNfsFile>(location, std::move(session), std::move(handle));
    file->CheckAccess(readOnly);
    scope.finish_quietly();
    return file;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open NFS file %1", location.GetDescription(), e);
  }
}

}  // namespace nfs
