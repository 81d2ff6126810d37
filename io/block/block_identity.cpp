// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/block_identity.h"

#include <algorithm>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"

namespace io::block {

std::string block_identity_t::ToString() const {
  return util::str_format("Ordinal number: %1, offset: %2, size: %3", m_blockId, m_offset, m_length);
}

void block_identity_t::Serialize(binary_stream_tt& stream) const {
  try {
    stream.WriteValue(m_blockId);
    stream.WriteValue(m_offset);
    stream.WriteValue(util::checked_cast<std::uint32_t>(m_length));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize block identity.", e);
  }
}

void block_identity_t::Deserialize(binary_stream_tt& stream) {
  try {
    stream.ReadValue(m_blockId);
    stream.ReadValue(m_offset);
    m_length = stream.ReadValue<std::uint32_t>();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize block identity.", e);
  }
}

block_geometry_t::block_geometry_t(std::uint64_t blockSize) : m_blockSize(blockSize) {
  if (blockSize == 0) throw exc::runtime_exc_t("Invalid block size: [0].");
}

std::uint64_t block_geometry_t::GetBlockLength(std::uint64_t blockId, std::uint64_t diskSize) const {
  const bool fits = blockId <= std::numeric_limits<std::uint64_t>::max() / m_blockSize;
  const std::uint64_t start = fits ? blockId * m_blockSize : 0;
  if (!fits || diskSize <= start)
    throw exc::runtime_exc_t("Invalid block id. Block id: [%1]. Disk size: [%2].", blockId, diskSize);
  return std::min(diskSize - start, m_blockSize);
}

bool block_geometry_t::GetBlockRange(std::uint64_t blockId, std::uint64_t diskSize, std::uint64_t& offset,
                                     std::uint64_t& length) const {
  if (blockId > std::numeric_limits<std::uint64_t>::max() / m_blockSize) return false;
  const std::uint64_t start = blockId * m_blockSize;
  if (diskSize < start) return false;
  offset = start;
  length = std::min(diskSize - start, m_blockSize);
  return true;
}

}  // namespace io::block
