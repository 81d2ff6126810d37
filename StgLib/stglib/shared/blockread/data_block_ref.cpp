// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/blockread/data_block_ref.h"

namespace stglib::shared {

// Builds block references and carries them through a binary stream. Each factory starts from a
// reference with zeroed fields and sets just those its format uses; Serialize writes the unused
// ones too, so a record has the same length in each format. Serialize and Deserialize must handle
// the fields in the same order and widths, because nothing in the stream marks them.
SDataBlockRef SDataBlockRef::InitPlain(std::uint64_t storageOffset) {
  SDataBlockRef ref;
  ref.format = kFormatRbk;
  ref.storageOffset = storageOffset;
  return ref;
}

SDataBlockRef SDataBlockRef::InitWithSize(std::uint64_t storageOffset, std::uint32_t uncompressedSize) {
  SDataBlockRef ref;
  ref.format = kFormatKsf;
  ref.storageOffset = storageOffset;
  ref.uncompressedSize = uncompressedSize;
  return ref;
}

// The allocated size comes before the compressed size here; both are 64-bit, so swapped arguments
// would compile unnoticed.
SDataBlockRef SDataBlockRef::InitInBlock(std::uint64_t storageOffset, std::uint8_t compression,
                                         std::uint32_t uncompressedSize, std::uint64_t allocatedSize,
                                         std::uint64_t compressedSize) {
  SDataBlockRef ref;
  ref.format = kFormatCurrent;
  ref.storageOffset = storageOffset;
  ref.compression = compression;
  ref.uncompressedSize = uncompressedSize;
  ref.allocatedSize = allocatedSize;
  ref.compressedSize = compressedSize;
  return ref;
}

SDataBlockRef SDataBlockRef::InitUncompressed(std::uint64_t storageOffset, std::uint64_t size) {
  return InitInBlock(storageOffset, 0xFF, static_cast<std::uint32_t>(size), size, size);
}

void SDataBlockRef::Serialize(io::binary_stream_tt& stream) const {
  stream.WriteValue(format);
  stream.WriteValue(storageOffset);
  stream.WriteValue(uncompressedSize);
  // The step through int8_t makes the widening signed: 0xFF becomes -1 and is written as four FF
  // bytes, while a direct cast would give 255.
  stream.WriteValue(static_cast<std::int32_t>(static_cast<std::int8_t>(compression)));
  stream.WriteValue(compressedSize);
  stream.WriteValue(allocatedSize);
}

SDataBlockRef SDataBlockRef::Deserialize(io::binary_stream_tt& stream) {
  SDataBlockRef ref;
  stream.ReadValue(ref.format);
  stream.ReadValue(ref.storageOffset);
  stream.ReadValue(ref.uncompressedSize);
  // The mask undoes the sign extension: 0xFFFFFFFF gives 0xFF again.
  ref.compression = static_cast<std::uint8_t>(stream.ReadValue<std::uint32_t>() & 0xFF);
  stream.ReadValue(ref.compressedSize);
  stream.ReadValue(ref.allocatedSize);
  return ref;
}

}  // namespace stglib::shared
