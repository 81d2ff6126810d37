// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/records/block_location.h"

#include "core/exc/exceptions.h"

namespace stglib::tstg {

// Sits on the static overload so that a raw type byte can be named without a record; the member
// overload passes its own type here.
const char* SBlockLocation::GetName(std::uint8_t type) {
  switch (type) {
    case kStored:
      return "Normal";
    case kSparse:
      return "Sparse";
    case kReserved:
      return "Reserved";
    case kArchived:
      return "Archived";
    case kBlockInBlob:
      return "BlockInBlob";
    case kBlockInBlobReserved:
      return "BlockInBlobReserved";
    default:
      return "unknown";
  }
}

// The checks keep each field inside its own bits: a blob id of 65536 would spill into bit 42, the
// lowest offset bit. Example: value 5, blob id 2 and offset 1024 give 5 | 2 << 26 | 2 << 42, which
// is 0x80008000005.
std::uint64_t PackBlobLocation(std::uint64_t value, std::uint64_t blobId, std::uint64_t offset) {
  if (blobId > kMaxBlobId)
    throw exc::runtime_exc_t("BlobId value cannot exceed maximum: blobId: %1, maximum: %2", blobId, kMaxBlobId);
  if (offset % kBlobOffsetAlign != 0)
    throw exc::runtime_exc_t("Block in blob offset %1 must be aligned to %2 bytes.", offset, kBlobOffsetAlign);
  // 0x7FFFFE00 / 512 is 0x3FFFFF, which fills all 22 offset bits; a larger offset would lose its
  // top bits in the shift.
  if (offset > kMaxBlobOffset)
    throw exc::runtime_exc_t("Block in blob offset %1 cannot exceed maximum %2", offset, kMaxBlobOffset);
  return (value & kBlobValueMask) | (blobId << kBlobIdShift) | ((offset / kBlobOffsetAlign) << kBlobOffsetShift);
}

// Equals PackBlobLocation(value, 65535, 0x7FFFFE00), so the type byte, not this word, tells a
// reserved block from a live one.
std::uint64_t PackReservedBlobLocation(std::uint64_t value) { return (value & kBlobValueMask) | ~kBlobValueMask; }

SBlobLocation UnpackBlobLocation(std::uint64_t packed) {
  SBlobLocation location;
  location.value = static_cast<std::uint32_t>(packed & kBlobValueMask);
  // The offset bits still lie above the id after the shift, hence the 16-bit mask; the offset
  // itself is topmost and needs none.
  location.blobId = static_cast<std::uint32_t>((packed >> kBlobIdShift) & 0xFFFF);
  location.offset = (packed >> kBlobOffsetShift) * kBlobOffsetAlign;
  return location;
}

}  // namespace stglib::tstg
