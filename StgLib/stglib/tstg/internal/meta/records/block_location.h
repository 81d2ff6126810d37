// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace stglib::tstg {

// Where a block of a FIB, patch or increment lives: the one-byte location
// type of every block descriptor. The eight location bytes that follow it
// in a descriptor are read by the type.
#pragma pack(push, 1)
struct SBlockLocation {
  static constexpr std::uint8_t kStored = 0;       // u64 storage block id
  static constexpr std::uint8_t kSparse = 1;       // nothing stored
  static constexpr std::uint8_t kReserved = 2;     // u32 compressed size it had while stored
  static constexpr std::uint8_t kArchived = 3;     // u32 archive reference
  static constexpr std::uint8_t kBlockInBlob = 4;  // packed blob location
  static constexpr std::uint8_t kBlockInBlobReserved = 5;

  std::uint8_t type;

  bool IsStored() const { return type == kStored; }
  bool IsSparse() const { return type == kSparse; }
  bool IsReserved() const { return type == kReserved; }
  bool IsArchived() const { return type == kArchived; }
  bool IsBlockInBlob() const { return type == kBlockInBlob; }
  bool IsBlockInBlobReserved() const { return type == kBlockInBlobReserved; }

  void Set(std::uint8_t value) { type = value; }
  void SetStored() { type = kStored; }
  void SetSparse() { type = kSparse; }
  void SetReserved() { type = kReserved; }
  void SetArchived() { type = kArchived; }
  void SetBlockInBlob() { type = kBlockInBlob; }
  void SetBlockInBlobReserved() { type = kBlockInBlobReserved; }
  void Clear() { type = kStored; }

  // "Normal", "Sparse", "Reserved", "Archived", "BlockInBlob",
  // "BlockInBlobReserved", else "unknown".
  const char* GetName() const { return GetName(type); }
  static const char* GetName(std::uint8_t type);
};
#pragma pack(pop)
static_assert(sizeof(SBlockLocation) == 1);

// Packed blob location (types 4 and 5), a little-endian u64:
//   bits 0-25   L, a value the blob's writer gives and its reader gets back
//   bits 26-41  blob id
//   bits 42-63  offset in the blob / 512
inline constexpr std::uint64_t kBlobValueMask = 0x3FFFFFF;
inline constexpr std::uint32_t kBlobIdShift = 26;
inline constexpr std::uint32_t kBlobOffsetShift = 42;
inline constexpr std::uint64_t kMaxBlobId = 65535;
inline constexpr std::uint64_t kBlobOffsetAlign = 512;
inline constexpr std::uint64_t kMaxBlobOffset = 0x7FFFFE00;

struct SBlobLocation {
  std::uint32_t value;
  std::uint32_t blobId;
  std::uint64_t offset;
};

// Refuses a blob id above 65535, an offset that is not a multiple of 512 and
// an offset above 0x7FFFFE00, in that order. Bits of the value above bit 25
// are dropped.
std::uint64_t PackBlobLocation(std::uint64_t value, std::uint64_t blobId, std::uint64_t offset);
// L kept, every other bit set: blob id 65535, offset 0x7FFFFE00.
std::uint64_t PackReservedBlobLocation(std::uint64_t value);
SBlobLocation UnpackBlobLocation(std::uint64_t packed);

}  // namespace stglib::tstg
