// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/traffic_control.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/io_dev.h"
#include "core/synch/completion_port.h"
#include "core/util/le_coding.h"
#include "logging/channels.h"
#include "transfer/multichannel/traffic_heaps.h"

namespace alglib::transmission::net {

// Sends the receiver's control messages and reads the blocks that come back for resend requests. A
// command's work is done in Execute, and its outcome passes through m_error, m_isDone and the
// m_done event to WaitResult, so that one thread can run it while another waits. Terminate may
// finish a command first; whichever of the two sets m_isDone decides the result. GetBlock is meant
// for after a successful WaitResult on a resend command. A message is twelve bytes, a four-byte
// type followed by an eight-byte id, both little-endian.
void STrafficControlMessage::ToBytes(std::uint8_t* bytes) const {
  util::store_le(bytes, Type);
  util::store_le(bytes + 4, BlockId);
}

STrafficControlMessage STrafficControlMessage::FromBytes(const std::uint8_t* bytes) {
  STrafficControlMessage message;
  message.Type = util::load_le<std::uint32_t>(bytes);
  // The id starts at offset 4 with no padding, so the fields are loaded one by one instead of
  // copying the struct, which would normally have a gap there.
  message.BlockId = util::load_le<std::uint64_t>(bytes + 4);
  return message;
}

std::string GetCommandTypeName(std::uint32_t type) {
  switch (type) {
    case kControlSendAck:
      return "SEND_ACK";
    case kControlResendReq:
      return "RESEND_REQ";
    case kControlFinReq:
      return "FIN_REQ";
    default:
      // Unknown types are shown as signed numbers, so 0xFFFFFFFF becomes "-1".
      return std::to_string(static_cast<std::int32_t>(type));
  }
}

void WriteControlMessage(io::io_dev_t& connection, const STrafficControlMessage& message) {
  std::uint8_t bytes[kControlMessageSize];
  message.ToBytes(bytes);
  const std::uint64_t written = connection.Write(bytes, sizeof(bytes));
  // A partial message would shift the boundaries of all later ones for the fixed-size reads at the
  // other end, so it counts as a failure.
  if (written != sizeof(bytes))
    throw exc::runtime_exc_t("Unable to write traffic control message: only '%1' bytes of '%2' were written.", written,
                             kControlMessageSize);
}

// Checks everything it can from the header before reading any payload. Only the header CRC is
// tested here; the payload's can be tested with VerifyData on the returned block.
traffic_block_ptr_t ReadResentBlock(io::io_dev_t& connection, std::uint64_t requestedId, std::uint64_t maxCapacity) {
  std::uint8_t bytes[kTrafficHeaderSize];
  const std::uint64_t got = connection.Read(bytes, sizeof(bytes));
  if (got != kTrafficHeaderSize)
    throw exc::runtime_exc_t(
        "Failed to retrieve traffic block header from network by traffic control connection: '%1' bytes were read "
        "instead of '%2'.",
        got, kTrafficHeaderSize);
  const STrafficBlockHeader header = STrafficBlockHeader::FromBytes(bytes);
  // This test precedes the CRC check because the sender writes its marker unsealed, with a
  // HeaderCrc of 0, and would otherwise be reported as corrupted.
  if (header.IsEndMarker()) throw exc::runtime_exc_t("There is no traffic block '%1' on the source side.", requestedId);
  // With a damaged header DataSize can't tell where the payload ends, so the stream can't be read
  // any further.
  if (header.IsHeaderCrcBad()) {
    logging::channels::alg().info(util::str_format("Traffic header is corrupted : traffic block %1.", header.BlockId));
    throw exc::runtime_exc_t("Invalid length of the traffic block '%1'.", header.DataSize);
  }
  // A block whose CRCs check but that is not the one asked for would be
  // delivered in its place: refused.
  if (header.BlockId != requestedId)
    throw exc::runtime_exc_t("Traffic block '%1' was sent in answer to the request for traffic block '%2'.",
                             header.BlockId, requestedId);
  // The peer's BlockSize sizes the new buffer: bounded by our own buffers.
  if (header.BlockSize > maxCapacity)
    throw exc::runtime_exc_t(
        "Size of the re-sent traffic block '%1' is '%2' bytes, more than the '%3' bytes of the receive buffers.",
        requestedId, header.BlockSize, maxCapacity);
  // A BlockSize of 0 makes the constructor throw, and AcceptHeader refuses a DataSize above
  // BlockSize, so the read below stays inside the buffer.
  auto block = std::make_shared<CTrafficBlock>(static_cast<std::uint64_t>(header.BlockSize) + kTrafficHeaderSize);
  std::uint8_t* payload = block->AcceptHeader(header);
  const std::uint64_t read = header.DataSize == 0 ? 0 : connection.Read(payload, header.DataSize);
  if (read != header.DataSize)
    throw exc::runtime_exc_t("Only '%1' bytes of block '%2' received instead of requested '%3'.", read, requestedId,
                             header.DataSize);
  block->SetHeader(header);
  return block;
}

CRecvRetryCommand::CRecvRetryCommand(std::uint32_t type, std::uint64_t blockId, std::uint64_t maxCapacity)
    : m_type(type), m_blockId(blockId), m_maxCapacity(maxCapacity) {}

void CRecvRetryCommand::Resend(io::io_dev_t& connection) {
  // Request and answer share the connection, so no other read may come between them. m_block is
  // set only once the whole block has arrived.
  WriteControlMessage(connection, {kControlResendReq, m_blockId});
  logging::channels::alg().info(util::str_format("Waiting for content for block '%1'.", m_blockId));
  m_block = ReadResentBlock(connection, m_blockId, m_maxCapacity);
}

void CRecvRetryCommand::SendAck(const std::shared_ptr<io::io_dev_t>& connection) {
  try {
    WriteControlMessage(*connection, {kControlSendAck, m_blockId});
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send delivery ack., traffic block id '%1'.", m_blockId, e);
  }
}

void CRecvRetryCommand::SendFin(const std::shared_ptr<io::io_dev_t>& connection) {
  try {
    // The id is a filler: the sender's loop ends on the type alone.
    WriteControlMessage(*connection, {kControlFinReq, 0});
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send control to close transmission control session.", e);
  }
}

void CRecvRetryCommand::Execute(const std::shared_ptr<io::io_dev_t>& connection) {
  std::shared_ptr<exc::exc_base_t> error;
  try {
    switch (m_type) {
      case kControlSendAck:
        SendAck(connection);
        break;
      case kControlFinReq:
        SendFin(connection);
        break;
      case kControlResendReq:
        Resend(*connection);
        break;
      default:
        throw exc::runtime_exc_t("Unsupported command type '%1'.", GetCommandTypeName(m_type));
    }
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc(e);
    // The exception is kept for WaitResult instead of leaving Execute, so the caller of Execute
    // sees no failure. The copy outlives this handler.
    error = synch::clone_for_port(e);
  }
  // The lock is taken only after the network work, so Terminate can finish the command while
  // Execute is still blocked on the connection.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // After Terminate its error stands, even if the command succeeded late.
  if (m_isDone) return;
  m_error = error;
  m_isDone = true;
  m_done.set();
}

void CRecvRetryCommand::WaitResult() {
  try {
    // A timeout ends only this wait. The command isn't marked done, so Execute may still complete
    // it afterwards.
    if (!m_done.wait(kTrafficWaitMs)) throw exc::runtime_exc_t("Timed out to wait for command result.");
    std::shared_ptr<exc::exc_base_t> error;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      // The pointer is copied under the lock and rethrown outside it, so the mutex isn't held
      // while the exception travels.
      error = m_error;
    }
    if (error) error->rethrow();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to wait for traffic resend command (%1).", GetCommandTypeName(m_type), e);
  }
}

traffic_block_ptr_t CRecvRetryCommand::GetBlock() const {
  // Acknowledgement and finish commands never set a block, nor does a failed resend.
  if (!m_block) throw exc::runtime_exc_t("Traffic block is not initialized ( null reference ).");
  return m_block;
}

void CRecvRetryCommand::Terminate() {
  try {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A finished command keeps its result. Otherwise the waiter is woken with an error, but a read
    // or write in progress in Execute isn't interrupted.
    if (m_isDone) return;
    m_error = std::make_shared<exc::runtime_exc_t>("Command was terminated.");
    m_isDone = true;
    m_done.set();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to terminate command '%1', traffic block index '%2'.", GetCommandTypeName(m_type),
                            m_blockId, e);
  }
}

}  // namespace alglib::transmission::net
