// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_oversize_notifier.h"
#include "StgLib/stglib/stg_path.h"
#include "core/io/host_file.h"

namespace stglib::shared {

// A storage file of the host file system. One mutex serialises every seek-and-transfer on the
// host file (reads, writes, size, flush, duplication) and is shared with the data sources the
// file hands out. The path's advisory lock is held for the object's whole life (not for "nfs3"
// paths). Created open; closes with its last shared reference.
class CHtStgFile : public IStgFile, public io::stg::IStgAliveFile {
 public:
  // Takes the path's lock; a refused lock fails the construction.
  CHtStgFile(const stglib::CStgPath& path, io::host_file_ptr_t file);
  ~CHtStgFile() override;
  CHtStgFile(const CHtStgFile&) = delete;
  CHtStgFile& operator=(const CHtStgFile&) = delete;

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  // Reads on the calling thread, then OnCompleted; a failed read is thrown and the task hears nothing.
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override;
  std::uint64_t GetFileSize() override;

  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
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

  std::shared_ptr<std::mutex> m_mutex;
  CStgOversizeNotifier m_oversize;
  stglib::CStgPath m_path;
  io::host_file_ptr_t m_file;
  bool m_blockCloning = true;
  bool m_locked = false;
  std::atomic<bool> m_copyFallbackLogged{false};
};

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

}  // namespace stglib::shared
