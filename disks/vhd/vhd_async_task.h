// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Gathers the asynchronous file reads that the units of a chain start for
// one disk read, and tells the disk's caller once, when every part is done
// after the last was submitted, or at the first failure.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>

#include "io/disk/async_io_task.h"
#include "core/io/io_async_task.h"

namespace disklib::vhd {

class CVhdDiskAsyncIoTaskAdaptor;

class CVhdDiskAsyncIoTask : public std::enable_shared_from_this<CVhdDiskAsyncIoTask> {
 public:
  CVhdDiskAsyncIoTask(std::uint64_t offset, std::uint64_t length, void* buffer,
                      std::shared_ptr<io::disk::IAsyncIoTask> caller);
  // A task released unfinished fails its caller: it will never be told otherwise.
  virtual ~CVhdDiskAsyncIoTask();
  CVhdDiskAsyncIoTask(const CVhdDiskAsyncIoTask&) = delete;
  CVhdDiskAsyncIoTask& operator=(const CVhdDiskAsyncIoTask&) = delete;

  virtual void OnPartCompleted(std::uint64_t partOffset, std::uint64_t partLength);
  virtual void OnFailed(const std::exception& error);
  // Before the adaptor goes to the file object.
  void AddPart(std::uint64_t partOffset, const std::shared_ptr<CVhdDiskAsyncIoTaskAdaptor>& adaptor);
  // Every unit of the chain has been walked.
  void SubmitDone();
  // Submission failed and the caller hears of it from the throw: the task
  // tells it nothing more.
  void Abandon();

  std::uint64_t GetOffset() const { return m_offset; }
  std::uint64_t GetLength() const { return m_length; }
  void* GetBuffer() const { return m_buffer; }

 private:
  // Under the mutex: whether the task has just finished with success.
  bool FinishIfDone();

  std::shared_ptr<io::disk::IAsyncIoTask> m_caller;
  std::mutex m_lock;
  std::uint64_t m_offset;
  std::uint64_t m_length;
  void* m_buffer;
  // A multiset: parts of two units may start at the same file offset.
  std::multiset<std::uint64_t> m_outstanding;
  bool m_finished = false;
  bool m_allSubmitted = false;
};

class CVhdDiskAsyncIoTaskAdaptor : public io::io_async_task_t {
 public:
  CVhdDiskAsyncIoTaskAdaptor(std::shared_ptr<CVhdDiskAsyncIoTask> parent, std::uint64_t partOffset,
                             std::uint64_t expectedLength, std::uint64_t bufferPosition);
  ~CVhdDiskAsyncIoTaskAdaptor() override;

  void OnComplete(std::uint64_t transferred) override;
  void OnFailed(const std::exception& error) override;

  std::uint64_t GetBufferPosition() const { return m_bufferPosition; }

 private:
  std::shared_ptr<CVhdDiskAsyncIoTask> m_parent;
  std::uint64_t m_partOffset;
  std::uint64_t m_expectedLength;
  std::uint64_t m_bufferPosition;
  std::atomic<bool> m_done{false};
};

}  // namespace disklib::vhd
