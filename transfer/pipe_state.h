// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/synch/completion_port.h"
#include "core/synch/trigger.h"
#include "transfer/processing_queue.h"
#include "transfer/processing_token.h"

namespace logging {
class channel_t;
}
namespace progress {
class offset_receiver_t;
}

namespace alglib::transmission {

// What the run thread of one pipeline and the threads of its stages share:
// the token table (ids 0 to n-1), the table of fsend tokens (ids n and up),
// the queue through which tokens come back to the run thread, the
// completion port that ends the run, two block counters and the receiver of
// processed offsets.
//
// A slot only ever goes from a token to empty (the token is retired); the
// port is completed when the last occupied slot of both tables empties.
// Lock order: token table lock before fsend table lock (only the dump holds
// both); the queue and the port have locks of their own.
class pipe_state_t {
 public:
  // "Processed offset holder is null." without a receiver, "Invalid initial
  // state." for no tokens or more than signed 32-bit ids can name.
  pipe_state_t(std::uint64_t tokens, std::shared_ptr<progress::offset_receiver_t> receiver);
  ~pipe_state_t();
  pipe_state_t(const pipe_state_t&) = delete;
  pipe_state_t& operator=(const pipe_state_t&) = delete;

  // Each counter is changed by one thread at a time (the run thread); the
  // dump may read it from another.
  void IncrementReadBlocks() { m_readBlocks.fetch_add(1, std::memory_order_relaxed); }
  void IncrementSentBlocks() { m_sentBlocks.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t GetReadBlocks() const { return m_readBlocks.load(std::memory_order_relaxed); }
  std::uint64_t GetSentBlocks() const { return m_sentBlocks.load(std::memory_order_relaxed); }

  const std::shared_ptr<synch::i_completion_port>& GetCompletionPort() const { return m_port; }
  const std::shared_ptr<processing_queue_t>& GetProcessingQueue() const { return m_queue; }
  std::uint64_t GetTokensNum() const { return m_tokensNum; }

  void QueueToken(const token_ptr_t& token) { m_queue->push(token); }
  // "FSend token with the specified index is retired from processing. Token
  // index: [%1]." for an empty slot; "The specified token index exceeds the
  // number of initialized fsend tokens. ..." past the fsend table (and for a
  // negative index).
  token_ptr_t GetToken(std::int32_t index) const;
  // Empties the slot; the call that leaves both tables empty completes the port.
  // Every retirement sets the retired trigger, which the run thread clears.
  void RetireToken(std::int32_t index);
  // Tokens not retired yet, in both tables.
  std::uint64_t GetLiveTokensCount() const;
  synch::trigger_t& GetRetiredTrigger() { return m_retired; }
  bool IsFSendTokenIndex(std::int32_t index) const;
  void SetProcessedOffset(std::uint64_t offset);
  // A token in the first free fsend slot (the table grows by 8 slots when
  // none is free); it is not queued.
  token_ptr_t AddFSendToken();

  // "blocks were read: [%1], blocks were sent: [%2]".
  std::string GetStateText() const;
  // Every live token's description and a count of tokens by (current,
  // scheduled) state, at info level.
  void Dump(const logging::channel_t& channel) const;

 private:
  static constexpr std::uint64_t kFSendGrowth = 8;

  [[noreturn]] void ThrowIndexExceeds(std::int32_t index) const;
  [[noreturn]] static void ThrowRetired(std::int32_t index);

  std::atomic<std::uint64_t> m_readBlocks{0};
  std::atomic<std::uint64_t> m_sentBlocks{0};
  const std::uint64_t m_tokensNum;
  mutable std::mutex m_tokensLock;
  std::vector<token_ptr_t> m_tokens;
  std::shared_ptr<processing_queue_t> m_queue;
  std::shared_ptr<synch::i_completion_port> m_port;
  mutable std::mutex m_fsendLock;
  std::vector<token_ptr_t> m_fsendTokens;
  std::shared_ptr<progress::offset_receiver_t> m_receiver;
  synch::trigger_t m_retired{false};
};

using pipe_state_ptr_t = std::shared_ptr<pipe_state_t>;

}  // namespace alglib::transmission
