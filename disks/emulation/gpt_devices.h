// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include "disks/emulation/lba_device.h"

namespace disklib::emulation::disk::gpt {

// Copies min(n, size - first) blocks; an access past the end copies nothing
// and is no error.
void CopyBlocks(std::vector<std::uint8_t>& bytes, const LbaAddress& addr, std::uint32_t n, void* out, const void* in);

// One block holding a GPT header; the layout builder fills it.
class CHeader : public ILbaDevice {
 public:
  explicit CHeader(std::uint64_t blockSize) : m_block(blockSize, 0), m_blockSize(blockSize) {}

  void Read(const LbaAddress& addr, void* buffer, std::uint32_t blocksToRead) override;
  void Write(const LbaAddress& addr, const void* buffer, std::uint32_t blocksToWrite) override;
  std::uint64_t GetSizeLba() override { return 1; }

  std::vector<std::uint8_t>& Block() { return m_block; }

 private:
  std::vector<std::uint8_t> m_block;
  std::uint64_t m_blockSize;
};

// The 128 entries of 128 bytes, placed twice: behind the primary header and
// in front of the backup header.
class CPartitionTable : public ILbaDevice {
 public:
  static constexpr std::uint32_t kEntries = 128;
  static constexpr std::uint32_t kEntrySize = 128;
  static constexpr std::uint32_t kBytes = kEntries * kEntrySize;

  explicit CPartitionTable(std::uint32_t blockSize) : m_entries(kBytes, 0), m_blockSize(blockSize) {}

  void Read(const LbaAddress& addr, void* buffer, std::uint32_t blocksToRead) override;
  void Write(const LbaAddress& addr, const void* buffer, std::uint32_t blocksToWrite) override;
  std::uint64_t GetSizeLba() override { return m_blockSize == 0 ? 0 : kBytes / m_blockSize; }

  std::vector<std::uint8_t>& Entries() { return m_entries; }
  std::uint32_t GetCrc() const { return m_crc; }
  void SetCrc(std::uint32_t crc) { m_crc = crc; }

 private:
  std::uint32_t m_crc = 0;
  std::vector<std::uint8_t> m_entries;
  std::uint32_t m_blockSize;
};

}  // namespace disklib::emulation::disk::gpt
