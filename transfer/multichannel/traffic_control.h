// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/synch/event.h"
#include "transfer/multichannel/traffic_block.h"

namespace exc {
class exc_base_t;
}
namespace io {
class io_dev_t;
}

// The control connection of a multi-channel transfer: the receiver
// acknowledges blocks, asks for damaged ones again and ends the session;
// the source's only answers are re-sent blocks.
namespace alglib::transmission::net {

inline constexpr std::uint32_t kControlSendAck = 0;
inline constexpr std::uint32_t kControlResendReq = 1;
inline constexpr std::uint32_t kControlFinReq = 2;
inline constexpr std::uint64_t kControlMessageSize = 12;

// 12 bytes, little-endian, no padding: u32 Type at 0, u64 BlockId at 4.
struct STrafficControlMessage {
  std::uint32_t Type = 0;
  std::uint64_t BlockId = 0;

  void ToBytes(std::uint8_t* bytes) const;
  static STrafficControlMessage FromBytes(const std::uint8_t* bytes);
};

// "SEND_ACK", "RESEND_REQ", "FIN_REQ", else the number.
std::string GetCommandTypeName(std::uint32_t type);

// Reads a block the source re-sent on a control connection. Bounds the
// payload by `maxCapacity`, the receiving heap's block capacity, before
// anything is allocated; `requestedId` is the block asked for.
traffic_block_ptr_t ReadResentBlock(io::io_dev_t& connection, std::uint64_t requestedId, std::uint64_t maxCapacity);

// One control message of the receiving side, executed by the receive retry
// thread and waited for by the thread that made it. Block and error are
// written before done is set and read only after it was seen set.
class CRecvRetryCommand {
 public:
  // maxCapacity bounds a re-sent block (see ReadResentBlock).
  CRecvRetryCommand(std::uint32_t type, std::uint64_t blockId,
                    std::uint64_t maxCapacity = kTrafficBufferSize - kTrafficHeaderSize);
  CRecvRetryCommand(const CRecvRetryCommand&) = delete;
  CRecvRetryCommand& operator=(const CRecvRetryCommand&) = delete;

  std::uint32_t GetType() const { return m_type; }
  std::uint64_t GetBlockId() const { return m_blockId; }
  // Never throws: a failure is logged and kept for the waiter.
  void Execute(const std::shared_ptr<io::io_dev_t>& connection);
  void WaitResult();
  traffic_block_ptr_t GetBlock() const;
  void Terminate();
  void SendAck(const std::shared_ptr<io::io_dev_t>& connection);
  void SendFin(const std::shared_ptr<io::io_dev_t>& connection);

 private:
  void Resend(io::io_dev_t& connection);

  const std::uint32_t m_type;
  const std::uint64_t m_blockId;
  const std::uint64_t m_maxCapacity;
  traffic_block_ptr_t m_block;
  std::shared_ptr<exc::exc_base_t> m_error;
  synch::posix_event_t m_done{false};
  bool m_isDone = false;
  std::recursive_mutex m_mutex;
};

using recv_retry_command_ptr_t = std::shared_ptr<CRecvRetryCommand>;

// One write of the 12 bytes.
void WriteControlMessage(io::io_dev_t& connection, const STrafficControlMessage& message);

}  // namespace alglib::transmission::net
