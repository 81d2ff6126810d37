// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace disklib::emulation::disk {

// A block number together with the block size it counts in.
class LbaAddress {
 public:
  LbaAddress(std::uint64_t blockSize, std::uint64_t value) : m_blockSize(blockSize), m_value(value) {}
  std::uint64_t GetBlockSize() const { return m_blockSize; }
  std::uint64_t Value() const { return m_value; }

 private:
  std::uint64_t m_blockSize;
  std::uint64_t m_value;
};

// A small block-addressed device generated in memory: the metadata blocks of
// an emulated disk. Callers address it in the block size it was built with.
// No lock: the disk adapter in front of it serialises what needs it.
class ILbaDevice {
 public:
  virtual ~ILbaDevice() = default;
  virtual void Read(const LbaAddress& addr, void* buffer, std::uint32_t blocksToRead) = 0;
  virtual void Write(const LbaAddress& addr, const void* buffer, std::uint32_t blocksToWrite) = 0;
  virtual std::uint64_t GetSizeLba() = 0;
};

}  // namespace disklib::emulation::disk
