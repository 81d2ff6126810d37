// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/synch/trigger.h"
#include "transfer/multichannel/traffic_block.h"

namespace io {
class io_dev_t;
}
namespace synch {
class i_completion_port;
class thread_t;
}  // namespace synch

namespace alglib::transmission::net {

// The send history keeps at most this many blocks: reaching it drops the oldest.
inline constexpr std::uint64_t kSendHistoryLimit = 150;
// Spare buffers the history keeps for later copies.
inline constexpr std::size_t kSendHistorySpareLimit = 16;
// An acknowledgement is logged when it is more than this many blocks past the last one logged.
inline constexpr std::uint64_t kAckLogStep = 2500;

// Copies of sent blocks until the receiver acknowledges them, for re-sending.
// Shared by the upload threads (adding) and the send retry thread.
class CSendHistory {
 public:
  CSendHistory() = default;
  CSendHistory(const CSendHistory&) = delete;
  CSendHistory& operator=(const CSendHistory&) = delete;

  void SwitchOff();
  bool IsSwitchedOff() const;
  void Add(const traffic_block_ptr_t& copy);
  // Adds a copy of the block, in a buffer of an earlier copy when one is spare.
  void AddCopyOf(const CTrafficBlock& block);
  traffic_block_ptr_t Find(std::uint64_t blockId) const;
  // All ones when empty.
  std::uint64_t GetLowestId() const;
  std::uint64_t GetCount() const;
  // Acknowledgements are cumulative.
  void AcknowledgeUpTo(std::uint64_t blockId);
  void Clear();

 private:
  mutable std::recursive_mutex m_mutex;
  bool m_overflowWarned = false;
  void Recycle(traffic_block_ptr_t block);

  std::map<std::uint64_t, traffic_block_ptr_t> m_blocks;
  // Buffers of dropped copies that nobody else holds, for the next copies:
  // a copy per block sent must not cost an allocation per block.
  std::vector<traffic_block_ptr_t> m_spare;
  bool m_switchedOff = false;
};

// Closes the control connection when the transfer's port completes, which
// ends the send retry thread's pending read.
class CSendRetryThread_CompletionSink : public synch::trigger_sink_t {
 public:
  explicit CSendRetryThread_CompletionSink(std::shared_ptr<io::io_dev_t> connection)
      : m_connection(std::move(connection)) {}
  void notify(bool state) override;

 private:
  std::shared_ptr<io::io_dev_t> m_connection;
};

// The sending end of the control connection: reads the receiver's messages,
// drops acknowledged blocks from the history, re-sends damaged ones, and
// ends at the receiver's finish message.
class CSendRetryThread {
 public:
  CSendRetryThread(std::shared_ptr<io::io_dev_t> connection, std::shared_ptr<CSendHistory> history,
                   std::shared_ptr<synch::i_completion_port> port);
  // Never throws; closes the connection when the thread does not end in 20 s.
  ~CSendRetryThread();
  CSendRetryThread(const CSendRetryThread&) = delete;
  CSendRetryThread& operator=(const CSendRetryThread&) = delete;

  void WaitFinish();

 private:
  static void ThreadProc(void* self);
  void Body();
  void Resend(std::uint64_t blockId);

  std::uint64_t m_lastLoggedAck = 0;
  const std::shared_ptr<io::io_dev_t> m_connection;
  const std::shared_ptr<synch::i_completion_port> m_port;
  const std::shared_ptr<CSendHistory> m_history;
  std::shared_ptr<synch::thread_t> m_thread;
};

// The option MaxUploadStopTimeoutMs with its floor of 10 s.
std::int32_t GetUploadStopTimeoutMs();

}  // namespace alglib::transmission::net
