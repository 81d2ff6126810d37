// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "disks/vhdx/vhdx_partition.h"
#include "io/disk/async_io_task.h"
#include "core/io/io_async_task.h"

namespace disklib::vhdx::base {

// One asynchronous read of a VHDX disk. Parts are counted per file offset:
// a differencing read may start parts of equal offset in a child's and a
// parent's file, and the read is done only when each of them is. The parent
// hears exactly once, with the lock held, so it must not call back into the
// task; a task that dies untold fails its parent.
class CVhdxDiskAsyncIoTask : public IVhdxDiskAsyncIoTask {
 public:
  CVhdxDiskAsyncIoTask(std::shared_ptr<io::disk::IAsyncIoTask> parent, std::uint64_t offset, std::uint64_t length,
                       void* buffer);
  ~CVhdxDiskAsyncIoTask() override;
  CVhdxDiskAsyncIoTask(const CVhdxDiskAsyncIoTask&) = delete;
  CVhdxDiskAsyncIoTask& operator=(const CVhdxDiskAsyncIoTask&) = delete;

  void OnPartCompleted(std::uint64_t offset, std::uint64_t length) override;
  void OnFailed(const std::exception& error) override;
  std::uint64_t GetOffset() override { return m_offset; }
  std::uint64_t GetLength() override { return m_length; }
  void* GetBuffer() override { return m_buffer; }
  void AddPart(std::uint64_t offset, std::uint64_t length) override;
  void OnAllPartsSubmitted() override;

 private:
  // Under the lock.
  void CompleteWhenDone();

  std::shared_ptr<io::disk::IAsyncIoTask> m_parent;
  std::mutex m_lock;
  const std::uint64_t m_offset;
  const std::uint64_t m_length;
  void* const m_buffer;
  // File offset -> parts started there and not yet completed.
  std::map<std::uint64_t, std::uint32_t> m_pending;
  bool m_finished = false;
  bool m_allSubmitted = false;
};

// The completion object of one part, given to the file object's read.
class CVhdxDiskAsyncIoTaskAdaptor : public io::io_async_task_t {
 public:
  CVhdxDiskAsyncIoTaskAdaptor(std::shared_ptr<IVhdxDiskAsyncIoTask> task, std::uint64_t offset,
                              std::uint64_t length, void* buffer);
  ~CVhdxDiskAsyncIoTaskAdaptor() override;

  void OnComplete(std::uint64_t transferred) override;
  void OnFailed(const std::exception& error) override;

 private:
  std::shared_ptr<IVhdxDiskAsyncIoTask> m_task;
  const std::uint64_t m_offset;
  const std::uint64_t m_length;
  void* const m_buffer;
  bool m_done = false;
};

// Forwards everything to the inner task; partitions that post-process read
// data override OnPartCompleted.
class CVhdxDiskCompositeAsyncIoTask : public IVhdxDiskAsyncIoTask {
 public:
  explicit CVhdxDiskCompositeAsyncIoTask(std::shared_ptr<IVhdxDiskAsyncIoTask> inner);

  void OnPartCompleted(std::uint64_t offset, std::uint64_t length) override { m_inner->OnPartCompleted(offset, length); }
  void OnFailed(const std::exception& error) override { m_inner->OnFailed(error); }
  std::uint64_t GetOffset() override { return m_inner->GetOffset(); }
  std::uint64_t GetLength() override { return m_inner->GetLength(); }
  void* GetBuffer() override { return m_inner->GetBuffer(); }
  void AddPart(std::uint64_t offset, std::uint64_t length) override { m_inner->AddPart(offset, length); }
  void OnAllPartsSubmitted() override { m_inner->OnAllPartsSubmitted(); }

 protected:
  const std::shared_ptr<IVhdxDiskAsyncIoTask>& Inner() const { return m_inner; }

 private:
  std::shared_ptr<IVhdxDiskAsyncIoTask> m_inner;
};

}  // namespace disklib::vhdx::base
