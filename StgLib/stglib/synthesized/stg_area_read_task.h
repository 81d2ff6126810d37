// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "io/area/async_area_reader.h"
#include "io/block/content_buf.h"
#include "io/disk/async_io_task.h"

namespace synch {
class i_completion_port;
}

namespace stglib::synthesized {

// An asynchronous read made of parts that complete on their own. The issuer holds one part
// itself: it calls AddPart before starting each part's read and Commit once every part is
// issued. A part that needs no read calls AddPart and then OnCompleted at once.
class IAsyncMultipartTask : public io::disk::IAsyncIoTask {
 public:
  virtual void AddPart() = 0;
  virtual void Commit() = 0;
};

// Collects the parts of one area read into one pooled buffer and, when the last part is in,
// hands the area to the pipeline's callback. OnCompleted and OnFailed may run on any thread,
// concurrently; only the call that brings the count of outstanding parts to zero delivers, so
// the area goes out once and after every part wrote its bytes. No lock is held while the
// callbacks run.
class StgAreaReadTask : public IAsyncMultipartTask {
 public:
  // Told when a task has finished: delivered, or failed.
  class CompletionTaskCallback {
   public:
    virtual ~CompletionTaskCallback() = default;
    virtual void OnTaskCompleted(std::int32_t requestId) = 0;
  };

  StgAreaReadTask(std::int32_t requestId, std::shared_ptr<io::area::async_area_reader_t::callback_t> callback,
                  std::shared_ptr<synch::i_completion_port> port, std::uint64_t areaSize, std::uint64_t position,
                  std::uint64_t areaId, std::uint64_t deliveredBefore,
                  std::shared_ptr<CompletionTaskCallback> completionCallback);
  // Warns when parts are still outstanding.
  ~StgAreaReadTask() override;

  void OnCompleted() override;
  // The failure goes to the port; the area is never delivered.
  void OnFailed(const std::exception& error) override;
  void AddPart() override;
  void Commit() override { OnCompleted(); }

  // The buffer the parts read into.
  io::block::content_ref_t GetBuffer() const { return m_buffer; }
  std::int32_t GetOutstandingParts() const { return m_outstanding.load(); }

 private:
  void Deliver();

  const std::int32_t m_requestId;
  const std::uint64_t m_position;
  const std::uint64_t m_areaId;
  const std::uint64_t m_deliveredMark;
  std::atomic<std::int32_t> m_outstanding{1};
  io::block::content_ref_t m_buffer;
  std::shared_ptr<synch::i_completion_port> m_port;
  std::shared_ptr<io::area::async_area_reader_t::callback_t> m_callback;
  std::shared_ptr<CompletionTaskCallback> m_completionCallback;
};

}  // namespace stglib::synthesized
