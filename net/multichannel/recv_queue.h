// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/io/io_dev.h"
#include "core/synch/event.h"
#include "core/synch/trigger.h"
#include "net/multichannel/traffic_block.h"
#include "net/multichannel/traffic_heaps.h"

namespace synch {
class i_completion_port;
class thread_t;
}  // namespace synch

namespace alglib::transmission::net {

class CRecvWindowHeap;
class CRecvRequest;
class CRecvRetryThread;

// Puts the blocks of all receive threads back into id order and offers them
// as one byte stream. Receive threads push; one reader reads, waiting for the
// next block up to the given time-out.
class CRecvQueue : public io::io_dev_t {
 public:
  CRecvQueue(std::uint64_t activeStreams, std::shared_ptr<CRecvWindowHeap> heap,
             std::int32_t waitTimeoutMs = kTrafficWaitMs);
  ~CRecvQueue() override;
  CRecvQueue(const CRecvQueue&) = delete;
  CRecvQueue& operator=(const CRecvQueue&) = delete;

  // A block the reader has passed, or one already pending, is refused.
  void PushBlock(const traffic_block_ptr_t& block);
  // exc::term_exc_t once terminated. Past the time-out the failure names the
  // block the reader needs and the later ones that have come or wait for a
  // buffer.
  void WaitForData();
  // Throws when all streams ended while blocks are still pending (one
  // missing), and exc::term_exc_t once terminated.
  bool IsEndOfData();
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t TryRead(void* buffer, std::uint64_t size);
  void Terminate();
  void OnStreamFinished();
  void UpdateEvent();

 private:
  void SelectNextBlock();
  std::uint64_t ReadStep(void* buffer, std::uint64_t size, bool& consumed);

  const std::int32_t m_waitTimeoutMs;
  synch::posix_event_t m_dataEvent{false};
  std::recursive_mutex m_mutex;
  std::shared_ptr<CRecvWindowHeap> m_heap;
  std::uint64_t m_nextBlockId = 0;
  traffic_block_ptr_t m_current;
  std::list<traffic_block_ptr_t> m_pending;
  std::uint64_t m_activeStreams;
  bool m_terminated = false;
};

// The stop order of one receive thread: wakes it from a buffer wait or a read.
class CRecvThreadTermEvent {
 public:
  CRecvThreadTermEvent(std::shared_ptr<io::io_dev_t> connection, std::shared_ptr<CRecvRequest> request)
      : m_connection(std::move(connection)), m_request(std::move(request)) {}

  void Fire();
  bool IsTerminated() const { return m_terminated; }
  void MarkFinished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
  }

 private:
  std::mutex m_mutex;
  const std::shared_ptr<io::io_dev_t> m_connection;
  const std::shared_ptr<CRecvRequest> m_request;
  std::atomic<bool> m_terminated{false};
  std::atomic<bool> m_finished{false};
};

class CRecvQueueCompletionSink : public synch::trigger_sink_t {
 public:
  explicit CRecvQueueCompletionSink(std::shared_ptr<CRecvQueue> queue) : m_queue(std::move(queue)) {}
  void notify(bool state) override;

 private:
  std::shared_ptr<CRecvQueue> m_queue;
};

class CRecvThreadCompletionSink : public synch::trigger_sink_t {
 public:
  explicit CRecvThreadCompletionSink(std::shared_ptr<CRecvThreadTermEvent> event) : m_event(std::move(event)) {}
  void notify(bool state) override;

 private:
  std::shared_ptr<CRecvThreadTermEvent> m_event;
};

// Reads the blocks of one data connection, checks them, has damaged ones
// sent again and hands the good ones to the queue.
class CRecvThread {
 public:
  CRecvThread(const std::string& name, std::shared_ptr<io::io_dev_t> connection, std::shared_ptr<CRecvQueue> queue,
              std::shared_ptr<CRecvWindowHeap> heap, std::shared_ptr<synch::i_completion_port> port,
              std::shared_ptr<CRecvRetryThread> retryThread);
  // Never throws.
  ~CRecvThread();
  CRecvThread(const CRecvThread&) = delete;
  CRecvThread& operator=(const CRecvThread&) = delete;

  bool IsRunning() const;
  void Stop();
  std::uint64_t GetCorruptedBlockCount() const { return m_corrupted; }
  const std::shared_ptr<CRecvThreadTermEvent>& GetTermEvent() const { return m_termEvent; }
  void FireTermEvent() { m_termEvent->Fire(); }

 private:
  static void ThreadProc(void* self);
  void Body();
  void ReceiveBlocks();
  traffic_block_ptr_t RefetchCorruptedBlock(std::uint64_t blockId);
  void DumpBlock(const CTrafficBlock& block, bool corrupted) const;

  const std::string m_name;
  const std::shared_ptr<io::io_dev_t> m_connection;
  const std::shared_ptr<CRecvRequest> m_request;
  const std::shared_ptr<CRecvWindowHeap> m_heap;
  const std::shared_ptr<CRecvQueue> m_queue;
  const std::shared_ptr<synch::i_completion_port> m_port;
  const std::shared_ptr<CRecvRetryThread> m_retryThread;
  const bool m_dumpBlocks;
  const std::shared_ptr<CRecvThreadTermEvent> m_termEvent;
  std::atomic<std::uint64_t> m_corrupted{0};
  std::shared_ptr<synch::thread_t> m_thread;
};

// "CorruptedTraffic." or "CorrectedTraffic.", the id, "." and the local date as DDMMYYYY, ".bin".
std::string MakeTrafficDumpName(bool corrupted, std::uint64_t blockId);

}  // namespace alglib::transmission::net
