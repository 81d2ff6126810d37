// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "core/io/host_file.h"
#include "core/io/io_async_task.h"
#include "io/disk/async_io_task.h"

namespace stglib::shared {

// Passes the completion of a host file read on to the task the extent's
// reader gave.
class CHtIoTaskAdapter : public io::io_async_task_t {
 public:
  explicit CHtIoTaskAdapter(std::shared_ptr<io::disk::IAsyncIoTask> task) : m_task(std::move(task)) {}

  void OnComplete(std::uint64_t transferred) override;
  void OnFailed(const std::exception& error) override;

 private:
  std::shared_ptr<io::disk::IAsyncIoTask> m_task;
};

// The replicated file of an external FIB on the host file system, over a
// file its file system opened. Reads deliver the whole length or throw,
// naming the file, the offset and both counts. One mutex keeps each seek
// with its transfer, so any thread may call.
class CHtExtFile : public IExtFile {
 public:
  explicit CHtExtFile(io::host_file_ptr_t file);

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  // Reads on the calling thread and completes the task before it returns; a
  // failure is thrown to the caller and never reaches the task.
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  // Not supported.
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override;

  std::uint64_t GetSize() override;
  // Zero data at or past the end only extends the file.
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size, bool zeroData) override;
  void SetSize(std::uint64_t newSize) override;
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>& port) override {}
  // Writing past the end needs no earlier resize.
  bool IsExpandRequired(std::uint64_t requiredSize) override { return false; }

 private:
  io::host_file_ptr_t m_file;
  std::mutex m_mutex;
};

}  // namespace stglib::shared
