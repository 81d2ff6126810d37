// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/gpt_devices.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"

namespace disklib::emulation::disk::gpt {

// Moves whole blocks between a caller's buffer and the bytes of a GPT header or entry array held
// in memory. Both devices pass their own vector here with one of the two pointers null, which
// selects the direction.
void CopyBlocks(std::vector<std::uint8_t>& bytes, const LbaAddress& addr, std::uint32_t n, void* out, const void* in) {
  const std::uint64_t b = addr.GetBlockSize();
  if (b == 0 || n == 0) return;
  const std::uint64_t blocks = bytes.size() / b;
  if (addr.Value() >= blocks) return;
  // The clamp comes before the multiplication by the block size: 16,384 bytes in blocks of 512 are
  // 32 blocks, so 4 blocks asked for at 30 copy 2, or 1024 bytes.
  const std::uint64_t size = std::min<std::uint64_t>(n, blocks - addr.Value()) * b;
  std::uint8_t* at = bytes.data() + addr.Value() * b;
  if (out != nullptr) std::memcpy(out, at, size);
  if (in != nullptr) std::memcpy(at, in, size);
}

void CHeader::Read(const LbaAddress& addr, void* buffer, std::uint32_t blocksToRead) {
  // The block is empty when the header was built with a block size of 0.
  if (m_block.empty()) throw exc::runtime_exc_t("Buffer is empty.");
  CopyBlocks(m_block, addr, blocksToRead, buffer, nullptr);
}

void CHeader::Write(const LbaAddress& addr, const void* buffer, std::uint32_t blocksToWrite) {
  if (m_block.empty()) throw exc::runtime_exc_t("Buffer is empty.");
  CopyBlocks(m_block, addr, blocksToWrite, nullptr, buffer);
}

void CPartitionTable::Read(const LbaAddress& addr, void* buffer, std::uint32_t blocksToRead) {
  CopyBlocks(m_entries, addr, blocksToRead, buffer, nullptr);
}

void CPartitionTable::Write(const LbaAddress& addr, const void* buffer, std::uint32_t blocksToWrite) {
  CopyBlocks(m_entries, addr, blocksToWrite, nullptr, buffer);
}

}  // namespace disklib::emulation::disk::gpt
