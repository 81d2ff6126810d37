// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "core/io/io_dev.h"
#include "core/synch/event.h"
#include "core/synch/trigger.h"
#include "transfer/multichannel/traffic_block.h"

namespace io::area {
class IArea;
}
namespace synch {
class i_completion_port;
class thread_t;
}  // namespace synch

namespace alglib::transmission::net {

class CSendWindowHeap;
class CSendHistory;

inline constexpr std::uint32_t kUploadSendBlock = 0;
inline constexpr std::uint32_t kUploadEndOfStream = 1;
// A partial block is handed over once this long has passed since the last hand-over.
inline constexpr std::int64_t kHandOverIdleMs = 120000;

struct SUploadCommand {
  std::uint32_t type = kUploadSendBlock;
  traffic_block_ptr_t block;
};

// Commands of one upload thread: the producer pushes, the thread pops.
class CSendCommandsQueue {
 public:
  CSendCommandsQueue() = default;
  CSendCommandsQueue(const CSendCommandsQueue&) = delete;
  CSendCommandsQueue& operator=(const CSendCommandsQueue&) = delete;

  void Push(SUploadCommand command);
  // exc::term_exc_t once terminated; queued commands are then dropped.
  SUploadCommand Pop();
  void Terminate();

 private:
  std::recursive_mutex m_mutex;
  synch::posix_event_t m_ready{false};
  std::list<SUploadCommand> m_commands;
  bool m_terminated = false;
};

// Also closes the thread's connection: a thread blocked writing to a peer
// that stopped reading would otherwise never see the queue's termination.
class CUploadThreadCompletionSink : public synch::trigger_sink_t {
 public:
  CUploadThreadCompletionSink(std::shared_ptr<CSendCommandsQueue> commands, std::shared_ptr<io::io_dev_t> connection)
      : m_commands(std::move(commands)), m_connection(std::move(connection)) {}
  void notify(bool state) override;

 private:
  std::shared_ptr<CSendCommandsQueue> m_commands;
  std::shared_ptr<io::io_dev_t> m_connection;
};

// One data connection: writes each block handed to it, keeps a copy in the
// history, gives the block back to the heap; at the end sends the end
// marker and waits for the receiver's acknowledgement.
class CSendThread {
 public:
  CSendThread(std::shared_ptr<io::io_dev_t> connection, std::shared_ptr<synch::i_completion_port> port,
              std::shared_ptr<CSendWindowHeap> heap, std::shared_ptr<CSendHistory> history);
  // Never throws.
  ~CSendThread();
  CSendThread(const CSendThread&) = delete;
  CSendThread& operator=(const CSendThread&) = delete;

  void PushBlock(const traffic_block_ptr_t& block);
  void PushEnd();
  // For tests of the thread's own command handling.
  void PushCommand(SUploadCommand command);
  bool IsRunning() const;
  void Join();
  void Stop();

 private:
  static void ThreadProc(void* self);
  void Body();
  void SendBlock(CTrafficBlock& block);
  void SendEnd();

  const std::shared_ptr<io::io_dev_t> m_connection;
  const std::shared_ptr<CSendCommandsQueue> m_commands;
  const std::shared_ptr<CSendWindowHeap> m_heap;
  const std::shared_ptr<synch::i_completion_port> m_port;
  const std::shared_ptr<CSendHistory> m_history;
  std::shared_ptr<synch::thread_t> m_thread;
};

using send_thread_ptr_t = std::shared_ptr<CSendThread>;

class IFlushSubscriber {
 public:
  virtual ~IFlushSubscriber() = default;
  virtual void OnFlush() = 0;
};

// The device the pipeline writes the stream into: packs the bytes into
// blocks numbered 0, 1, 2, ... and hands each full one to the next upload
// thread in turn. One producer thread; no lock of its own.
class CSendQueue : public io::io_dev_t, public std::enable_shared_from_this<CSendQueue> {
 public:
  // Milliseconds of a monotonic clock; tests step their own.
  using clock_t = std::function<std::int64_t()>;

  CSendQueue(std::vector<send_thread_ptr_t> threads, std::shared_ptr<CSendWindowHeap> heap, clock_t clock = {});

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  void SendArea(const std::shared_ptr<io::area::IArea>& area);
  void Flush();
  void AddFlushSubscriber(std::shared_ptr<IFlushSubscriber> subscriber);

 private:
  bool IsHandOverDue() const;
  void HandOver();

  std::uint64_t m_nextThread = 0;
  std::uint64_t m_nextBlockId = 0;
  const std::vector<send_thread_ptr_t> m_threads;
  traffic_block_ptr_t m_current;
  const std::shared_ptr<CSendWindowHeap> m_heap;
  const clock_t m_clock;
  std::int64_t m_lastHandOverMs;
  std::vector<std::shared_ptr<IFlushSubscriber>> m_subscribers;
  const std::uint64_t m_sparseLimit;
  std::uint64_t m_sparseBytes = 0;
};

}  // namespace alglib::transmission::net
