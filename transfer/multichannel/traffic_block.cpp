// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/traffic_block.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/util/crc.h"
#include "core/util/le_coding.h"
#include "io/file/host_file_ops.h"
#include "logging/channels.h"
#include "transfer/multichannel/traffic_dump.h"

namespace alglib::transmission::net {

// Packs a header and payload into one contiguous buffer, so that a block can be sent with a single
// write, and checks blocks that arrive. When sending, Reset sets the id, Append fills the payload
// and Seal computes the CRCs; it must come last, since later changes make them stale. When
// receiving, AcceptHeader stores a parsed header and returns the address to read the payload into,
// after which VerifyData can compare the CRC and Read can drain the bytes. The header object lies
// inside the buffer, so changing a field changes the wire image directly.
void STrafficBlockHeader::MakeEndMarker() { *this = STrafficBlockHeader{}; }

std::uint32_t STrafficBlockHeader::ComputeHeaderCrc() const {
  STrafficBlockHeader copy = *this;
  // The stored CRC is cleared in a copy, so sealing and checking compute over the same bytes
  // whatever the field holds.
  copy.HeaderCrc = 0;
  std::uint8_t bytes[kTrafficHeaderSize];
  copy.ToBytes(bytes);
  return util::crc32_update_fast(0, bytes, sizeof(bytes));
}

bool STrafficBlockHeader::CheckLengths() const {
  // The result is true for a bad header; a length of exactly 0x800000 still passes.
  if (DataSize <= kTrafficMaxCheckedLength && BlockSize <= kTrafficMaxCheckedLength) return false;
  logging::channels::alg().warning(
      "Length of the traffic block is incorrect ( specified data size '%1', maximum size of the data '%2').", DataSize,
      BlockSize);
  return true;
}

void STrafficBlockHeader::Reset(std::uint64_t blockId) {
  // BlockSize is left alone because GetOffset multiplies it by the id: with a BlockSize of 1000,
  // block 3 starts at 3000.
  BlockId = blockId;
  DataSize = 0;
  DataCrc = 0;
  HeaderCrc = 0;
}

void STrafficBlockHeader::ToBytes(std::uint8_t* bytes) const {
  util::store_le(bytes, BlockId);
  util::store_le(bytes + 8, DataSize);
  util::store_le(bytes + 12, BlockSize);
  util::store_le(bytes + 16, DataCrc);
  util::store_le(bytes + 20, HeaderCrc);
}

// Only decodes; the CRC and the lengths are for the caller to check before using the values.
STrafficBlockHeader STrafficBlockHeader::FromBytes(const std::uint8_t* bytes) {
  STrafficBlockHeader header;
  header.BlockId = util::load_le<std::uint64_t>(bytes);
  header.DataSize = util::load_le<std::uint32_t>(bytes + 8);
  header.BlockSize = util::load_le<std::uint32_t>(bytes + 12);
  header.DataCrc = util::load_le<std::uint32_t>(bytes + 16);
  header.HeaderCrc = util::load_le<std::uint32_t>(bytes + 20);
  return header;
}

CTrafficBlock::CTrafficBlock(std::uint64_t bufferSize) : m_capacity(0) {
  // Tested before the subtraction below, which would otherwise give zero or wrap around. A buffer
  // of 0x100000 bytes leaves 1048552 for payload.
  if (bufferSize <= kTrafficHeaderSize)
    throw exc::runtime_exc_t(
        "Maximum size of the TCP traffic block (%1) is less than the size of the traffic block header (%2).",
        bufferSize, kTrafficHeaderSize);
  // BlockSize is a u32 on the wire.
  if (bufferSize - kTrafficHeaderSize > 0xFFFFFFFFULL)
    throw exc::runtime_exc_t("Size of the TCP traffic block (%1) is too large.", bufferSize);
  m_capacity = bufferSize - kTrafficHeaderSize;
  m_buffer.assign(bufferSize, 0);
  // The zero-filled buffer would read as block 0, a valid id; the default header marks the block
  // as having none.
  Header() = STrafficBlockHeader{};
  Header().BlockSize = static_cast<std::uint32_t>(m_capacity);
}

CTrafficBlock::CTrafficBlock(const CTrafficBlock& other) : m_capacity(other.m_capacity), m_buffer(other.m_buffer) {}

std::shared_ptr<CTrafficBlock> CTrafficBlock::Clone() const { return std::make_shared<CTrafficBlock>(*this); }

void CTrafficBlock::CopyFrom(const CTrafficBlock& other) {
  if (other.m_capacity != m_capacity)
    throw exc::runtime_exc_t("Unable to copy a traffic block of capacity '%1' into one of capacity '%2'.",
                             other.m_capacity, m_capacity);
  // Only the header and the used payload are copied. Bytes beyond DataSize keep their old content,
  // so nothing may read past it.
  std::memcpy(m_buffer.data(), other.m_buffer.data(), other.GetWireSize());
  m_readPosition = 0;
}

void CTrafficBlock::Reset(std::uint64_t blockId) {
  m_readPosition = 0;
  Header().Reset(blockId);
}

std::uint64_t CTrafficBlock::Append(const void* bytes, std::uint64_t count) {
  const std::uint64_t size = Header().DataSize;
  // Takes what fits and returns that count, leaving the rest to the caller: with capacity 100 and
  // 90 bytes held, a count of 25 takes 10. The inner minimum keeps the subtraction from wrapping.
  const std::uint64_t taken = std::min(count, m_capacity - std::min(size, m_capacity));
  if (taken == 0) return 0;
  std::memcpy(GetPayload() + size, bytes, taken);
  Header().DataSize = static_cast<std::uint32_t>(size + taken);
  return taken;
}

std::uint64_t CTrafficBlock::Read(void* destination, std::uint64_t count) {
  const std::uint64_t size = Header().DataSize;
  if (m_readPosition >= size) return 0;
  const std::uint64_t given = std::min(count, size - m_readPosition);
  std::memcpy(destination, GetPayload() + m_readPosition, given);
  m_readPosition += given;
  return given;
}

std::uint32_t CTrafficBlock::ComputeDataCrc() const {
  // The bound keeps the CRC inside the buffer even if the header states more data than the
  // capacity.
  return util::crc32_update_fast(0, GetPayload(), std::min<std::uint64_t>(Header().DataSize, m_capacity));
}

const std::uint8_t* CTrafficBlock::Seal(std::uint64_t& size) {
  std::uint32_t dataCrc = 0;
  return Seal(size, dataCrc);
}

const std::uint8_t* CTrafficBlock::Seal(std::uint64_t& size, std::uint32_t& dataCrc) {
  // The data CRC must be set first because the header CRC covers that field. The returned pointer
  // refers to the block's own buffer and is valid only while the block lives.
  Header().DataCrc = ComputeDataCrc();
  Header().SealHeader();
  dataCrc = Header().DataCrc;
  size = GetWireSize();
  return m_buffer.data();
}

void CTrafficBlock::SetHeader(const STrafficBlockHeader& header) {
  Header() = header;
  m_readPosition = 0;
}

std::uint8_t* CTrafficBlock::AcceptHeader(const STrafficBlockHeader& header) {
  // The limit is m_capacity, the real buffer size, and not the header's BlockSize, which comes
  // from the sender and replaces the local value.
  if (header.DataSize > m_capacity)
    throw exc::runtime_exc_t("Size of the received data '%1' exceeds size allocated buffer size '%2'.", header.DataSize,
                             m_capacity);
  SetHeader(header);
  return GetPayload();
}

bool CTrafficBlock::VerifyData() const {
  const std::uint32_t computed = ComputeDataCrc();
  if (computed == Header().DataCrc) return true;
  // The CRCs are logged as signed numbers, so values above 0x7FFFFFFF appear negative.
  logging::channels::general().info(
      util::str_format("Traffic block '%1' is corrupted, source side crc '%2', target side crc '%3'.", Header().BlockId,
                       static_cast<std::int32_t>(Header().DataCrc), static_cast<std::int32_t>(computed)));
  return false;
}

void CTrafficBlock::DumpData(const std::string& path) const {
  const auto file = OpenTrafficDumpFile(path);
  io::hostfile::write(*file, GetPayload(), Header().DataSize);
  // A dump of the same name made earlier (the same block id on the same day) may be longer.
  io::hostfile::set_size(*file, Header().DataSize);
}

}  // namespace alglib::transmission::net
