// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_direct_writes.h"
#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_oversize_notifier.h"
#include "StgLib/stglib/stg_path.h"
#include "core/io/host_file.h"
#include "fs/host/writeback_window.h"
#include "io/disk/async_io_task.h"
#include "io/file/async_file_reader.h"

namespace stglib::shared {

// A storage file of the host file system. One mutex serialises every seek-and-transfer on the
// host file (reads, writes, size, flush, duplication) and is shared with the data sources the
// file hands out. The path's advisory lock is held for the object's whole life (not for "nfs3"
// paths). Created open; closes with its last shared reference.
// In the asynchronous read mode (a handle opened for overlapped reads) every read goes through
// the reader: ReadAsync tells the caller's task on the reader's thread, Read waits for its own.
// Written data is handed to the medium a window at a time while the file is written (Linux), so
// that the sync of a commit finds little left to write; every flush stays where it was. A file
// the backup write path opened writes its stored data blocks past the system's cache where the
// file system allows (CStgDirectWrites); reads see them as any written bytes.
class CHtStgFile : public IStgFile, public io::stg::IStgAliveFile {
 public:
  static constexpr std::uint64_t kWritebackWindow = 16 * 1024 * 1024;

  // Takes the path's lock; a refused lock fails the construction.
  CHtStgFile(const stglib::CStgPath& path, io::host_file_ptr_t file, bool asyncRead = false,
             std::shared_ptr<io::IAsyncFileReader> reader = nullptr);
  ~CHtStgFile() override;
  CHtStgFile(const CHtStgFile&) = delete;
  CHtStgFile& operator=(const CHtStgFile&) = delete;

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  // Reads on the calling thread, then OnCompleted; a failed read is thrown and the task hears nothing.
  // In the asynchronous read mode the read is queued on the reader ("AsyncFileReader is not
  // initialized" without one); a range past the end of the file is thrown before it is queued.
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override;
  std::uint64_t GetFileSize() override;
  // The system's read-ahead of the range, outside the file mutex.
  void WillRead(std::uint64_t offset, std::uint64_t size) override;

  // Once the bytes written since the last start make a window, starts their writeback, outside
  // the file mutex. A failure to start it fails the write (the bytes are written): it is the
  // medium's or the system's, reported where it shows rather than trusted to a later flush. Only
  // a file that takes no such request at all is asked no more.
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  // With direct block writes on, the aligned front of the range goes past the cache and the rest
  // as Write writes; without them, Write.
  void WriteBlockData(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  // Stored data blocks go past the system's cache from now on, where the file system allows.
  void EnableDirectBlockWrites();
  // Shares the source's bytes (reflink, block cloning). Where the file system refuses clones
  // (EOPNOTSUPP, EXDEV, EINVAL; error 50 on Windows) the range is copied through the source's data
  // source instead, logged once per file.
  void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                       std::uint64_t sourceOffset, std::uint64_t length) override;
  void Flush() override;

  std::string GetPathText() override;
  stglib::CStgPath GetStgPath() override;
  // Logs that truncation is not supported; the file is left unchanged.
  void Truncate(std::uint64_t newSize) override;
  std::uint32_t GetStgVersion() override;
  bool IsMetaVerificationDisabled() override { return false; }
  bool AllowsFreeBlockReuse() override { return true; }
  bool IsWholeBankWriteRequired() override { return false; }
  bool IsBlockCloningAvailable() override { return m_blockCloning; }
  bool AllowsSplitWrites() override { return true; }

  // Under the file mutex, asks the system about the file (Windows); nothing on Linux.
  void KeepAlive() override;

 private:
  void CopyExtent(std::uint64_t targetOffset, const class CHtStgDataSource& source, std::uint64_t sourceOffset,
                  std::uint64_t length);
  // Under the file mutex: the buffered write, and the window to start once the mutex is released.
  std::optional<fslib::hostfs::writeback_window_t::range_t> WriteLocked(std::uint64_t offset, const void* buffer,
                                                                        std::uint64_t size);
  void StartWriteback(const std::optional<fslib::hostfs::writeback_window_t::range_t>& range);
  void QueueRead(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task);

  std::shared_ptr<std::mutex> m_mutex;
  CStgOversizeNotifier m_oversize;
  stglib::CStgPath m_path;
  io::host_file_ptr_t m_file;
  bool m_blockCloning = true;
  bool m_locked = false;
  bool m_asyncRead = false;
  std::shared_ptr<io::IAsyncFileReader> m_reader;
  std::atomic<bool> m_copyFallbackLogged{false};
  // Under the file mutex.
  fslib::hostfs::writeback_window_t m_writeback{kWritebackWindow};
  std::atomic<bool> m_writebackRefused{false};
  // Under the file mutex. Its descriptor closes after the destructor released the path's lock.
  bool m_directBlockWrites = false;
  CStgDirectWrites m_direct;
};

// The call that starts a written range's writeback, the system's error number or 0: for tests,
// which watch and fail it. Null restores hostio::StartWriteback; returns the previous call.
using writeback_call_t = int (*)(io::host_file_t& file, std::uint64_t offset, std::uint64_t length);
writeback_call_t SetWritebackCall(writeback_call_t call);

// A handle on a host storage file's data. It keeps only a weak reference to the host file, so it
// never keeps the file open: once every owner of the file is gone, its reads fail with "File is
// already closed. Path: %1".
class CHtStgDataSource : public io::stg::IStgDataSource {
 public:
  CHtStgDataSource(const stglib::CStgPath& path, std::weak_ptr<io::host_file_t> file,
                   std::shared_ptr<std::mutex> mutex);

  // The storage path's text form.
  std::string GetPathText() const override;
  // Under the file's mutex; a short read throws as the file's Read does.
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) const;

  // Empty once the file is closed.
  io::host_file_ptr_t LockFile() const { return m_file.lock(); }
  const std::shared_ptr<std::mutex>& GetMutex() const { return m_mutex; }

 private:
  stglib::CStgPath m_path;
  std::weak_ptr<io::host_file_t> m_file;
  std::shared_ptr<std::mutex> m_mutex;
};

// A read of a host storage file queued on its asynchronous reader: tells the caller's task what
// the reader reports, on the reader's thread.
class CHtStgAsyncTask : public io::disk::IAsyncIoTask {
 public:
  explicit CHtStgAsyncTask(std::shared_ptr<io::disk::IAsyncIoTask> task) : m_task(std::move(task)) {}
  void OnCompleted() override;
  void OnFailed(const std::exception& error) override;

 private:
  std::shared_ptr<io::disk::IAsyncIoTask> m_task;
};

}  // namespace stglib::shared
