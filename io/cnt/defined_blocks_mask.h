// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace io {
class binary_stream_tt;
}
namespace cnt {
class CBlocksBitMask;
class CPropsDictionary;
}  // namespace cnt

namespace backup {

// Which blocks of a file in backup hold defined data, one bit per block. Kept
// in the file's property bag as the binary property "DefinedBlocksMask"
// (little-endian):
//   u64 n: length of the serialised bit mask
//   u64 c: length of the compressed data
//   c bytes: the serialised bit mask as one zlib stream, level 9
// Nothing follows. Copies share one bit mask.
class CDefinedBlocksMask {
 public:
  explicit CDefinedBlocksMask(std::shared_ptr<cnt::CBlocksBitMask> mask);

  bool IsBlockDefined(std::uint64_t block) const;
  std::uint64_t GetBlockSize() const;
  std::uint64_t GetDataSize() const;
  const std::shared_ptr<cnt::CBlocksBitMask>& GetMask() const { return m_mask; }
  static std::string PropName() { return "DefinedBlocksMask"; }

  // The mask over the bytes [offset, offset + length) of the file.
  std::shared_ptr<CDefinedBlocksMask> CutPart(std::uint64_t offset, std::uint64_t length) const;

  void WriteCompressed(io::binary_stream_tt& stream) const;
  // Replaces an earlier value; the bag is unchanged when this fails.
  void StoreInProps(cnt::CPropsDictionary& props) const;
  // The stream must be a memory stream holding exactly the compressed data
  // after the two lengths.
  static std::shared_ptr<CDefinedBlocksMask> ReadCompressed(io::binary_stream_tt& stream);
  // Empty when the bag has no such binary property.
  static std::shared_ptr<CDefinedBlocksMask> LoadFromProps(const cnt::CPropsDictionary& props);

 private:
  std::shared_ptr<cnt::CBlocksBitMask> m_mask;
};

}  // namespace backup
