// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "core/util/str_t.h"
#include "core/win/request.h"
#include "core/win/win_handle.h"

namespace io {
class io_async_task_t;
}

namespace win {

// One overlapped read of a file opened for overlapped I/O, and the request
// that finishes it on a processing thread and tells the caller's task.
class CWinFileReadRequest : public io::request::IRequest {
 public:
  // One read in flight. Its OVERLAPPED record lives inside the worker, so
  // the worker must outlive the read: released with the read still in
  // flight, it cancels the read and waits for its end before the record and
  // the caller's buffer are let go.
  class CWorker {
   public:
    ~CWorker();
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // Waits for the read and returns its byte count; once per worker.
    // "Failed to read data from the file [%1]." with the system's code.
    std::uint32_t WaitResult();

    // The offset halves as the system was given them.
    std::uint32_t GetOffsetLow() const;
    std::uint32_t GetOffsetHigh() const;

   private:
    friend class CWinFileReadRequest;
    CWorker();

    struct overlapped_t;
    bool m_active = false;
    bool m_collected = false;
    // The error of a ReadFile that failed at once (not pending); nothing
    // will signal the event then.
    std::uint32_t m_immediateError = 0;
    handle_t m_file = nullptr;
    util::str_t m_path;
    std::unique_ptr<overlapped_t> m_overlapped;
    win_handle_t m_event;
  };

  // Issues the read; its outcome is learnt in WaitResult.
  static std::shared_ptr<CWorker> BeginRead(handle_t file, const util::str_t& path, void* buffer,
                                            std::uint32_t length, std::uint64_t offset);
  static std::shared_ptr<io::request::IRequest> Create(std::shared_ptr<CWorker> worker,
                                                       std::shared_ptr<io::io_async_task_t> task);

  CWinFileReadRequest(std::shared_ptr<CWorker> worker, std::shared_ptr<io::io_async_task_t> task);
  // The byte count to the task's OnComplete; a failure to its OnFailed,
  // then thrown on to the processing thread.
  void Process() override;
  // The task's OnFailed with the reason; the worker cancels its read when released.
  void Abandon(const std::exception& reason) noexcept override;

 private:
  std::shared_ptr<CWorker> m_worker;
  std::shared_ptr<io::io_async_task_t> m_task;
};

}  // namespace win
