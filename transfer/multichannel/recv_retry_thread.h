// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/synch/event.h"
#include "core/synch/trigger.h"
#include "transfer/multichannel/traffic_block.h"
#include "transfer/multichannel/traffic_control.h"

namespace io {
class io_dev_t;
}
namespace synch {
class i_completion_port;
class thread_t;
}  // namespace synch

namespace alglib::transmission::net {

// Delivered ids ahead of a gap are kept up to this many.
inline constexpr std::uint64_t kAckPendingLimit = 150;
// An acknowledgement is due once this many blocks were delivered in order since the last one.
inline constexpr std::uint64_t kAckStep = 15;
// Copies of a damaged block asked for before giving up.
inline constexpr int kRetryBlockAttempts = 3;

// The idle time-out of a download session: option "NetworkIdleTimeout" in
// hours (24 when not positive), in milliseconds.
std::int64_t GetNetworkIdleTimeoutMs();

// What the receive retry thread sleeps on: commands, termination, or the
// transfer's completion.
class CRecvRetryThread_AwakeEvent {
 public:
  explicit CRecvRetryThread_AwakeEvent(std::int64_t waitTimeoutMs);
  CRecvRetryThread_AwakeEvent(const CRecvRetryThread_AwakeEvent&) = delete;
  CRecvRetryThread_AwakeEvent& operator=(const CRecvRetryThread_AwakeEvent&) = delete;

  void Wait();
  bool IsTerminated() const;
  void Terminate();
  void SignalCommands();
  void ResetCommands();
  void SetCompleted();
  void Update();

 private:
  synch::posix_event_t m_event{false};
  mutable std::recursive_mutex m_mutex;
  bool m_commandsPending = false;
  bool m_terminated = false;
  bool m_completed = false;
  const std::int64_t m_waitTimeoutMs;
};

class CRecvRetryCommandsQueue {
 public:
  explicit CRecvRetryCommandsQueue(std::shared_ptr<CRecvRetryThread_AwakeEvent> awake) : m_awake(std::move(awake)) {}
  CRecvRetryCommandsQueue(const CRecvRetryCommandsQueue&) = delete;
  CRecvRetryCommandsQueue& operator=(const CRecvRetryCommandsQueue&) = delete;

  // A command pushed after TerminateAll is terminated at once.
  void Push(const recv_retry_command_ptr_t& command);
  recv_retry_command_ptr_t Pop();
  void TerminateAll();

 private:
  std::recursive_mutex m_mutex;
  bool m_terminated = false;
  std::list<recv_retry_command_ptr_t> m_commands;
  const std::shared_ptr<CRecvRetryThread_AwakeEvent> m_awake;
};

// Which delivered blocks are acknowledged: cumulatively, every 14 blocks
// delivered in order, starting with block 14.
class CRecvAckPendingBlocks {
 public:
  // (due, id to acknowledge)
  std::pair<bool, std::uint64_t> OnBlockDelivered(std::uint64_t blockId);

 private:
  std::recursive_mutex m_mutex;
  bool m_fullWarned = false;
  std::uint64_t m_lastAcknowledged = 0;
  std::uint64_t m_nextExpected = 0;
  std::set<std::uint64_t> m_pending;
};

class CRecvRetryThread_CompletionSink : public synch::trigger_sink_t {
 public:
  explicit CRecvRetryThread_CompletionSink(std::shared_ptr<CRecvRetryThread_AwakeEvent> awake)
      : m_awake(std::move(awake)) {}
  void notify(bool state) override;

 private:
  std::shared_ptr<CRecvRetryThread_AwakeEvent> m_awake;
};

// The receiving end of the control connection: the only thread that writes
// or reads it. Receive threads and the manager queue commands for it.
class CRecvRetryThread {
 public:
  // maxBlockCapacity bounds re-sent blocks: the receive heap's block capacity.
  CRecvRetryThread(const std::string& name, std::shared_ptr<io::io_dev_t> connection,
                   std::shared_ptr<synch::i_completion_port> port,
                   std::uint64_t maxBlockCapacity = kTrafficBufferSize - kTrafficHeaderSize);
  // Never throws.
  ~CRecvRetryThread();
  CRecvRetryThread(const CRecvRetryThread&) = delete;
  CRecvRetryThread& operator=(const CRecvRetryThread&) = delete;

  void OnBlockDelivered(std::uint64_t blockId);
  void SendRetryFin();
  // A copy whose payload checks, or the failure after three bad copies.
  traffic_block_ptr_t RetryBlock(std::uint64_t blockId);

 private:
  static void ThreadProc(void* self);
  void Body();

  const std::string m_name;
  const std::uint64_t m_maxBlockCapacity;
  const std::shared_ptr<io::io_dev_t> m_connection;
  const std::shared_ptr<synch::i_completion_port> m_port;
  const std::shared_ptr<CRecvAckPendingBlocks> m_acks;
  const std::shared_ptr<CRecvRetryThread_AwakeEvent> m_awake;
  std::shared_ptr<CRecvRetryCommandsQueue> m_commands;
  std::shared_ptr<synch::thread_t> m_thread;
};

}  // namespace alglib::transmission::net
