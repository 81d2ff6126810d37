// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/boot_records.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "disks/emulation/boot/boot_program.h"

namespace disklib::emulation::disk::mbr {
namespace {

// Holds the boot area of an emulated disk in memory and serves it as a block device. CBootRecord
// assembles a single block from the built-in program, the given partition entries and the
// signature, while CLinuxBootRecord copies an area from a device and replaces only its entries.
// Both finish the buffer in the constructor; reads and writes afterwards touch that buffer alone,
// so written data lasts as long as the object.
constexpr std::size_t kProgramSize = 440;
constexpr std::size_t kEntriesAt = 446;
constexpr std::size_t kSignatureAt = 510;
constexpr std::uint64_t kRecordSize = 512;

static_assert(kBootProgram.size() == kProgramSize);
// The 64 entry bytes fill 446 to 509 and the signature takes 510 and 511, which ends the record at
// exactly 512.
static_assert(kEntriesAt + std::tuple_size_v<partition_table_t> == kSignatureAt);

// The record's byte range of blocks [first, first + count) of size b, or an
// exception when it runs past `size`.
bool Covers(std::uint64_t size, std::uint64_t b, std::uint64_t first, std::uint64_t count) {
  // Keeps the divisions below from dividing by zero; blocks of size 0 are accepted only when none
  // are asked for.
  if (b == 0) return count == 0;
  if (first > size / b) return false;
  // Counting in whole blocks and subtracting avoids a product or sum that could overflow. With
  // 1536 bytes and b = 512 there are 3 blocks: first 1, count 2 fits, but first 2, count 2 does
  // not, as only 1 is left.
  return count <= size / b - first;
}

}  // namespace

CBootRecord::CBootRecord(const partition_table_t& entries, std::uint64_t blockSize)
    : m_block(blockSize, 0), m_blockSize(blockSize) {
  // Must come before the copies: they write up to byte 511 and would run past a smaller block.
  if (blockSize < kRecordSize) throw exc::runtime_exc_t("Invalid boot record block size [%1].", util::to_str(blockSize));
  std::copy(kBootProgram.begin(), kBootProgram.end(), m_block.begin());
  std::copy(entries.begin(), entries.end(), m_block.begin() + kEntriesAt);
  m_block[kSignatureAt] = 0x55;
  m_block[kSignatureAt + 1] = 0xAA;
}

void CBootRecord::Read(const LbaAddress& addr, void* buffer, std::uint32_t blocksToRead) {
  if (blocksToRead == 0) return;
  if (addr.GetBlockSize() != m_blockSize) throw exc::runtime_exc_t("addr.GetBlockSize() != m_blockSize");
  // The size is one block, so whatever passes is address 0 with a count of 1. That is why the copy
  // below can take the whole block without using the address or the count.
  if (addr.Value() >= GetSizeLba() || blocksToRead > GetSizeLba() - addr.Value())
    throw exc::runtime_exc_t("addr.Value() + blocksToRead > GetSizeLba()");
  if (m_block.empty()) throw exc::runtime_exc_t("Buffer is empty.");
  std::memcpy(buffer, m_block.data(), m_block.size());
}

// Replaces the whole block, program, entries and signature included; nothing is checked for still
// being a valid record.
void CBootRecord::Write(const LbaAddress& addr, const void* buffer, std::uint32_t blocksToWrite) {
  if (blocksToWrite == 0) return;
  if (addr.GetBlockSize() != m_blockSize) throw exc::runtime_exc_t("addr.GetBlockSize() != m_blockSize");
  if (addr.Value() >= GetSizeLba() || blocksToWrite > GetSizeLba() - addr.Value())
    throw exc::runtime_exc_t("addr.Value() + blocksToWrite > GetSizeLba()");
  if (m_block.empty()) throw exc::runtime_exc_t("Buffer is empty.");
  std::memcpy(m_block.data(), buffer, m_block.size());
}

CLinuxBootRecord::CLinuxBootRecord(const std::string& devicePath, const partition_table_t& entries,
                                   std::uint64_t offset, std::uint64_t length, std::uint64_t blockSize)
    : m_blockSize(blockSize) {
  try {
    // GetSizeLba divides by this value.
    if (blockSize == 0) throw exc::runtime_exc_t("Invalid boot record block size [0].");
    // The area is block 0 of the disk: one shorter than a block, an empty
    // one too, would make the disk's first sector unreadable.
    if (length < std::max(kRecordSize, blockSize))
      throw exc::runtime_exc_t("Invalid boot record length [%1].", util::to_str(length));
    try {
      // Only read: the boot loader's device is someone's disk.
      std::ifstream file(devicePath, std::ios::in | std::ios::binary);
      if (!file) throw exc::runtime_exc_t("Cannot open the file.");
      // A failed seek is not tested here: the stream then delivers no bytes and the count check
      // after the read throws.
      file.seekg(static_cast<std::streamoff>(offset));
      // Read in pieces so that a huge length fails at the end of the file, not in the allocation.
      std::vector<std::uint8_t> area;
      constexpr std::uint64_t kPiece = 1 << 20;
      // A length of 2,500,000 is read as 1,048,576, again 1,048,576 and then 402,848 bytes. A
      // short piece is an error, so the area is either complete or the constructor throws.
      while (area.size() < length) {
        const std::uint64_t n = std::min<std::uint64_t>(kPiece, length - area.size());
        const std::size_t at = area.size();
        area.resize(at + n);
        file.read(reinterpret_cast<char*>(area.data() + at), static_cast<std::streamsize>(n));
        if (static_cast<std::uint64_t>(file.gcount()) != n)
          throw exc::runtime_exc_t("Read %1 of %2 bytes.", util::to_str(at + file.gcount()), util::to_str(length));
      }
      m_area = std::move(area);
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Unable to read LinuxBootRecord from device [%1].", devicePath, e);
    }
    // Fits because the length check guarantees at least 512 bytes. Only bytes 446 to 509 change;
    // the program, disk signature and closing two bytes stay as the device holds them.
    std::copy(entries.begin(), entries.end(), m_area.begin() + kEntriesAt);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to create LinuxBootRecord.", e);
  }
}

// A trailing part block is not counted: 33,280 bytes are 8 blocks of 4096, though a read addressed
// in 512-byte blocks can reach all 65.
std::uint64_t CLinuxBootRecord::GetSizeLba() { return m_area.size() / m_blockSize; }

void CLinuxBootRecord::Read(const LbaAddress& addr, void* buffer, std::uint32_t blocksToRead) {
  try {
    const std::uint64_t b = addr.GetBlockSize();
    if (!Covers(m_area.size(), b, addr.Value(), blocksToRead))
      throw exc::runtime_exc_t("The boot area holds only %1 bytes.", util::to_str(m_area.size()));
    // The byte position follows the address's own block size; Covers has already shown that the
    // products stay inside the area.
    if (blocksToRead != 0) std::memcpy(buffer, m_area.data() + addr.Value() * b, std::uint64_t{blocksToRead} * b);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("LinuxBootRecord: Unable to read data.", e);
  }
}

// Takes the same range check as Read and changes the copy in memory, never the device it came
// from.
void CLinuxBootRecord::Write(const LbaAddress& addr, const void* buffer, std::uint32_t blocksToWrite) {
  try {
    const std::uint64_t b = addr.GetBlockSize();
    if (!Covers(m_area.size(), b, addr.Value(), blocksToWrite))
      throw exc::runtime_exc_t("The boot area holds only %1 bytes.", util::to_str(m_area.size()));
    if (blocksToWrite != 0) std::memcpy(m_area.data() + addr.Value() * b, buffer, std::uint64_t{blocksToWrite} * b);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("LinuxBootRecord: Unable to write data.", e);
  }
}

}  // namespace disklib::emulation::disk::mbr
