// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "disks/emulation/lba_device.h"

namespace disklib::emulation::disk::mbr {

// The 64 bytes of four partition entries, as the table holds them.
using partition_table_t = std::array<std::uint8_t, 64>;

// The MBR, an EBR or a protective MBR: our boot program, a zero disk
// signature, the four entries and 0x55 0xAA, in one block of 512 or 4096
// bytes (zeros after the first 512).
class CBootRecord : public ILbaDevice {
 public:
  CBootRecord(const partition_table_t& entries, std::uint64_t blockSize);

  void Read(const LbaAddress& addr, void* buffer, std::uint32_t blocksToRead) override;
  void Write(const LbaAddress& addr, const void* buffer, std::uint32_t blocksToWrite) override;
  std::uint64_t GetSizeLba() override { return 1; }

 private:
  std::vector<std::uint8_t> m_block;
  std::uint64_t m_blockSize;
};

// Block 0 onwards taken from a real disk's boot area, so that a boot loader
// installed behind the MBR survives, with the emulated entries written in.
// The device is only read; an area shorter than one block is refused.
class CLinuxBootRecord : public ILbaDevice {
 public:
  CLinuxBootRecord(const std::string& devicePath, const partition_table_t& entries, std::uint64_t offset,
                   std::uint64_t length, std::uint64_t blockSize);

  // In the address's block size, not the record's.
  void Read(const LbaAddress& addr, void* buffer, std::uint32_t blocksToRead) override;
  void Write(const LbaAddress& addr, const void* buffer, std::uint32_t blocksToWrite) override;
  // The whole blocks of the area.
  std::uint64_t GetSizeLba() override;

 private:
  std::vector<std::uint8_t> m_area;
  std::uint64_t m_blockSize;
};

}  // namespace disklib::emulation::disk::mbr
