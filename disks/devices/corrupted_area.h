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

class CCorruptedBlockRePushThread;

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
                     const std::shared_ptr<CCorruptedBlockRePushThread>& rePushThread,
                     std::shared_ptr<ICorruptedBlockTracker> tracker);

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
  // Weak: the thread object must go with its device, on the device's
  // thread, never on the reader's thread while it waits for the re-push
  // thread, which may wait for the reader. A read that fails after its
  // device went fails its caller.
  std::weak_ptr<CCorruptedBlockRePushThread> m_rePushThread;
  std::shared_ptr<ICorruptedBlockTracker> m_tracker;
};

// "Corrupted block processing thread": resubmits queued pieces one at a
// time, in queue order, to the device's asynchronous reader, so the
// reader's dispatching thread never waits for a re-read. An empty item
// ends it after the pieces queued before it. Push may be called from any
// thread.
class CCorruptedBlockRePushThread {
 public:
  static constexpr std::int32_t kStopWaitMs = 1800000;

  explicit CCorruptedBlockRePushThread(std::shared_ptr<io::IAsyncFileReader> reader);
  // Waits for the thread (up to kStopWaitMs, then tells it to stop).
  ~CCorruptedBlockRePushThread();
  CCorruptedBlockRePushThread(const CCorruptedBlockRePushThread&) = delete;
  CCorruptedBlockRePushThread& operator=(const CCorruptedBlockRePushThread&) = delete;

  void Push(std::shared_ptr<CCorruptedBlockReadTask> item);
  // Blocks while the queue is empty; empty once told to stop.
  std::shared_ptr<CCorruptedBlockReadTask> Pop();
  std::vector<std::shared_ptr<CCorruptedBlockReadTask>> Drain();

 private:
  static void ThreadProc(void* self);
  void Run();

  std::shared_ptr<io::IAsyncFileReader> m_reader;
  std::shared_ptr<synch::thread_t> m_thread;
  std::deque<std::shared_ptr<CCorruptedBlockReadTask>> m_queue;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_stop = false;
};

}  // namespace disklib::win_dev
