// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/io/binary_stream.h"

namespace stglib::shared {

// Where a stored block lies and how it is stored. Formats: 1 RBK and 2 KSF
// block of the legacy format, 4 data block of the current format. Fields a
// format does not use stay zero and are ignored.
//
// Wire form, 33 bytes, little-endian: u8 format, u64 storage offset, u32
// uncompressed size, i32 compression type (the byte sign-extended, so none
// is FF FF FF FF; a reader keeps the low byte), u64 compressed size, u64
// allocated size.
struct SDataBlockRef {
  static constexpr std::uint8_t kFormatRbk = 1;
  static constexpr std::uint8_t kFormatKsf = 2;
  static constexpr std::uint8_t kFormatCurrent = 4;
  static constexpr std::uint64_t kSerializedSize = 33;

  std::uint8_t format = 0;
  std::uint64_t storageOffset = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint8_t compression = 0;
  std::uint64_t compressedSize = 0;
  // Bytes reserved for the block at its offset; a read never goes beyond.
  std::uint64_t allocatedSize = 0;

  // Format 1: the stored block carries its own sizes.
  static SDataBlockRef InitPlain(std::uint64_t storageOffset);
  // Format 2.
  static SDataBlockRef InitWithSize(std::uint64_t storageOffset, std::uint32_t uncompressedSize);
  // Format 4.
  static SDataBlockRef InitInBlock(std::uint64_t storageOffset, std::uint8_t compression,
                                   std::uint32_t uncompressedSize, std::uint64_t allocatedSize,
                                   std::uint64_t compressedSize);
  // Format 4, not compressed: all three sizes are `size` (the u32 field its low 32 bits).
  static SDataBlockRef InitUncompressed(std::uint64_t storageOffset, std::uint64_t size);

  bool IsLegacyFormat() const { return format != kFormatCurrent; }

  void Serialize(io::binary_stream_tt& stream) const;
  static SDataBlockRef Deserialize(io::binary_stream_tt& stream);
};

}  // namespace stglib::shared
