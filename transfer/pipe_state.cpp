// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/pipe_state.h"

#include <limits>
#include <map>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "logging/channel.h"
#include "logging/progress.h"

namespace alglib::transmission {

pipe_state_t::pipe_state_t(std::uint64_t tokens, std::shared_ptr<progress::offset_receiver_t> receiver)
    : m_tokensNum(tokens),
      m_queue(std::make_shared<processing_queue_t>()),
      m_port(std::make_shared<synch::completion_port_t>()),
      m_receiver(std::move(receiver)) {
  if (!m_receiver) throw exc::runtime_exc_t("Processed offset holder is null.");
  // Ids are signed 32-bit.
  if (tokens == 0 || tokens > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    throw exc::runtime_exc_t("Invalid initial state.");
  m_tokens.reserve(tokens);
  for (std::uint64_t id = 0; id < tokens; ++id) {
    auto token = std::make_shared<area_processing_token_t>(static_cast<std::uint32_t>(id));
    m_tokens.push_back(token);
    m_queue->push(token);
  }
}

pipe_state_t::~pipe_state_t() = default;

void pipe_state_t::ThrowIndexExceeds(std::int32_t index) const {
  throw exc::runtime_exc_t(
      "The specified token index exceeds the number of initialized fsend tokens. Token index: [%1]. Number of "
      "initialized tokens: [%2].",
      util::to_str(index), util::to_str(m_tokensNum));
}

void pipe_state_t::ThrowRetired(std::int32_t index) {
  throw exc::runtime_exc_t("FSend token with the specified index is retired from processing. Token index: [%1].",
                           util::to_str(index));
}

bool pipe_state_t::IsFSendTokenIndex(std::int32_t index) const {
  return index >= 0 && static_cast<std::uint64_t>(index) >= m_tokensNum;
}

token_ptr_t pipe_state_t::GetToken(std::int32_t index) const {
  if (index < 0) ThrowIndexExceeds(index);
  if (static_cast<std::uint64_t>(index) < m_tokensNum) {
    std::lock_guard<std::mutex> guard(m_tokensLock);
    token_ptr_t token = m_tokens[static_cast<std::size_t>(index)];
    if (!token) ThrowRetired(index);
    return token;
  }
  std::lock_guard<std::mutex> guard(m_fsendLock);
  const std::uint64_t slot = static_cast<std::uint64_t>(index) - m_tokensNum;
  if (slot >= m_fsendTokens.size()) ThrowIndexExceeds(index);
  token_ptr_t token = m_fsendTokens[static_cast<std::size_t>(slot)];
  if (!token) ThrowRetired(index);
  return token;
}

void pipe_state_t::RetireToken(std::int32_t index) {
  if (index < 0) ThrowIndexExceeds(index);
  // Released outside the locks.
  token_ptr_t retired;
  if (static_cast<std::uint64_t>(index) < m_tokensNum) {
    std::lock_guard<std::mutex> guard(m_tokensLock);
    retired.swap(m_tokens[static_cast<std::size_t>(index)]);
  } else {
    std::lock_guard<std::mutex> guard(m_fsendLock);
    const std::uint64_t slot = static_cast<std::uint64_t>(index) - m_tokensNum;
    if (slot >= m_fsendTokens.size()) ThrowIndexExceeds(index);
    retired.swap(m_fsendTokens[static_cast<std::size_t>(slot)]);
  }
  // After the slot emptied: the run thread that wakes on it counts this one gone.
  m_retired.set_state(true);
  {
    std::lock_guard<std::mutex> guard(m_tokensLock);
    for (const token_ptr_t& token : m_tokens)
      if (token) return;
  }
  {
    std::lock_guard<std::mutex> guard(m_fsendLock);
    for (const token_ptr_t& token : m_fsendTokens)
      if (token) return;
  }
  m_port->set_completed();
}

std::uint64_t pipe_state_t::GetLiveTokensCount() const {
  std::uint64_t live = 0;
  {
    std::lock_guard<std::mutex> guard(m_tokensLock);
    for (const token_ptr_t& token : m_tokens)
      if (token) ++live;
  }
  std::lock_guard<std::mutex> guard(m_fsendLock);
  for (const token_ptr_t& token : m_fsendTokens)
    if (token) ++live;
  return live;
}

void pipe_state_t::SetProcessedOffset(std::uint64_t offset) {
  if (m_receiver) m_receiver->set_offset(offset);
}

token_ptr_t pipe_state_t::AddFSendToken() {
  std::lock_guard<std::mutex> guard(m_fsendLock);
  std::size_t slot = 0;
  while (slot < m_fsendTokens.size() && m_fsendTokens[slot]) ++slot;
  if (slot == m_fsendTokens.size()) m_fsendTokens.resize(m_fsendTokens.size() + kFSendGrowth);
  const std::uint64_t id = m_tokensNum + slot;
  if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    throw exc::runtime_exc_t("Invalid initial state.");
  auto token = std::make_shared<area_processing_token_t>(static_cast<std::uint32_t>(id));
  m_fsendTokens[slot] = token;
  return token;
}

std::string pipe_state_t::GetStateText() const {
  return util::str_format("blocks were read: [%1], blocks were sent: [%2]", GetReadBlocks(), GetSentBlocks());
}

void pipe_state_t::Dump(const logging::channel_t& channel) const {
  std::map<std::pair<std::int32_t, std::int32_t>, std::uint64_t> counts;
  {
    std::lock_guard<std::mutex> tokensGuard(m_tokensLock);
    std::lock_guard<std::mutex> fsendGuard(m_fsendLock);
    channel.info(util::str_format("Pipe state: '%1'.", GetStateText()));
    logging::indent_scope_t indent(channel);
    for (const auto* table : {&m_tokens, &m_fsendTokens}) {
      for (const token_ptr_t& token : *table) {
        if (!token) continue;
        token->Describe(channel);
        ++counts[{token->GetState(), token->GetScheduledState()}];
      }
    }
  }
  channel.info("Summary:");
  logging::indent_scope_t indent(channel);
  std::uint64_t total = 0;
  for (const auto& [states, count] : counts) {
    channel.info(util::str_format("Tokens, state %2 -> %3: %1", count, TokenStateToString(states.first),
                                  TokenStateToString(states.second)));
    total += count;
  }
  channel.info(util::str_format("Tokens, total: %1", total));
}

}  // namespace alglib::transmission
