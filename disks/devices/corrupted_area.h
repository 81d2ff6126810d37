// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/disk/async_io_task.h"

namespace io {
class IAsyncFileReader;
}
namespace synch {
class thread_t;
}
namespace disklib {
class ICorruptedBlockTracker;
namespace async {
class CReadSubTask;
}
}  // namespace disklib

namespace disklib::win_dev {

class CCorruptedBlockReadTask;

// The pieces waiting for the re-push thread. It outlives the thread for
// the reads that still hold it: once the thread has ended it takes no
// more pieces.
class CCorruptedBlockQueue {
 public:
  // False once closed: the piece was not taken.
  bool Push(std::shared_ptr<CCorruptedBlockReadTask> item);
  // Blocks while the queue is empty; empty once told to stop.
  std::shared_ptr<CCorruptedBlockReadTask> Pop();
  std::vector<std::shared_ptr<CCorruptedBlockReadTask>> Drain();
  void Stop();
  // Takes no more pieces; returns those still queued.
  std::vector<std::shared_ptr<CCorruptedBlockReadTask>> Close();

 private:
  std::deque<std::shared_ptr<CCorruptedBlockReadTask>> m_queue;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_stop = false;
  bool m_closed = false;
};

// One piece of an area that failed with a CRC or device error, read again
// on its own: a piece that fails the same way again is zeros and reported,
// and counts as read. Told once, whoever tells it.
class CCorruptedBlockReadTask : public io::disk::IAsyncIoTask {
 public:
  CCorruptedBlockReadTask(std::string devicePath, std::uint64_t offset, void* buffer, std::uint64_t length,
                          std::shared_ptr<ICorruptedBlockTracker> tracker,
                          std::shared_ptr<async::CReadSubTask> subTask);

  std::uint64_t GetOffset() const { return m_offset; }
  std::uint64_t GetLength() const { return m_length; }
  void* GetBuffer() const { return m_buffer; }
  void OnCompleted() override;
  void OnFailed(const std::exception& error) override;

 private:
  std::string m_devicePath;
  std::uint64_t m_offset;
  void* m_buffer;
  std::uint64_t m_length;
  std::shared_ptr<ICorruptedBlockTracker> m_tracker;
  std::shared_ptr<async::CReadSubTask> m_subTask;
  std::atomic<bool> m_told{false};
};

// Wraps each asynchronous read of a device that reads corrupted areas: a
// CRC or device error splits the request into pieces that the device's
// re-push thread reads again; the caller hears once every piece is done.
class CBadDeviceReadTask : public io::disk::IAsyncIoTask {
 public:
  CBadDeviceReadTask(std::string devicePath, std::uint64_t offset, std::uint64_t size, void* buffer,
                     std::uint32_t pieceSize, std::shared_ptr<io::disk::IAsyncIoTask> task,
                     std::shared_ptr<CCorruptedBlockQueue> queue, std::shared_ptr<ICorruptedBlockTracker> tracker);

  void OnCompleted() override;
  // Runs on the thread that finished the read; only queues pieces.
  void OnFailed(const std::exception& error) override;

 private:
  std::string m_devicePath;
  std::uint64_t m_offset;
  std::uint64_t m_size;
  void* m_buffer;
  std::uint32_t m_pieceSize;
  std::shared_ptr<io::disk::IAsyncIoTask> m_task;
  // The queue, not the thread: the thread and the reader it holds go with
  // their device, never on the reader's own thread from a completion. A
  // read that fails after its device went fails its caller.
  std::shared_ptr<CCorruptedBlockQueue> m_queue;
  std::shared_ptr<ICorruptedBlockTracker> m_tracker;
};

// "Corrupted block processing thread": resubmits queued pieces one at a
// time, in queue order, to the device's asynchronous reader, so the
// reader's dispatching thread never waits for a re-read. An empty item
// ends it after the pieces queued before it; pieces it can no longer serve
// fail. Push may be called from any thread. Owned by its device alone.
class CCorruptedBlockRePushThread {
 public:
  static constexpr std::int32_t kStopWaitMs = 1800000;

  explicit CCorruptedBlockRePushThread(std::shared_ptr<io::IAsyncFileReader> reader);
  // Waits for the thread (up to kStopWaitMs, then tells it to stop).
  ~CCorruptedBlockRePushThread();
  CCorruptedBlockRePushThread(const CCorruptedBlockRePushThread&) = delete;
  CCorruptedBlockRePushThread& operator=(const CCorruptedBlockRePushThread&) = delete;

  bool Push(std::shared_ptr<CCorruptedBlockReadTask> item) { return m_queue->Push(std::move(item)); }
  std::shared_ptr<CCorruptedBlockReadTask> Pop() { return m_queue->Pop(); }
  std::vector<std::shared_ptr<CCorruptedBlockReadTask>> Drain() { return m_queue->Drain(); }
  const std::shared_ptr<CCorruptedBlockQueue>& GetQueue() const { return m_queue; }

 private:
  static void ThreadProc(void* self);
  void Run();

  std::shared_ptr<io::IAsyncFileReader> m_reader;
  std::shared_ptr<synch::thread_t> m_thread;
  std::shared_ptr<CCorruptedBlockQueue> m_queue = std::make_shared<CCorruptedBlockQueue>();
};

}  // namespace disklib::win_dev
