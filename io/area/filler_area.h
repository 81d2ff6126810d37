// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "io/area/area.h"
#include "io/block/block_identity.h"

namespace io::area {

// A run of whole blocks without data of their own: zero blocks (sparse, hands
// out a sparse FIB block per block) or blocks that are not to be transferred
// (unchanged, hands out none). Block counts and lengths are computed on demand.
class CFillerArea : public IArea {
 public:
  // The start offset must be a multiple of the block size, the block size
  // not 0, and the area must end within the 64-bit range.
  CFillerArea(bool sparse, std::uint64_t id, std::uint64_t startOffset, std::uint64_t length, std::uint64_t blockSize,
              const area_ext_info_t& extInfo = area_ext_info_t());
  // An unchanged filler area.
  static std::shared_ptr<CFillerArea> CreateShared(std::uint64_t id, std::uint64_t startOffset, std::uint64_t length,
                                                   std::uint64_t blockSize, const area_ext_info_t& extInfo);
  // A sparse filler area.
  static std::shared_ptr<CFillerArea> CreateSparseShared(std::uint64_t id, std::uint64_t startOffset,
                                                         std::uint64_t length, std::uint64_t blockSize,
                                                         const area_ext_info_t& extInfo);

  area_ptr_t Clone() const override;
  std::uint32_t GetType() const override { return m_sparse ? kAreaSparse : kAreaUnchanged; }
  std::uint64_t GetId() const override { return m_id; }
  void ShiftId(std::uint64_t delta) override { m_id += delta; }
  std::uint64_t GetOffset() const override { return m_startOffset; }
  std::uint64_t GetFirstBlockId() const override { return m_geometry.OffsetToBlock(m_startOffset).first; }
  std::uint64_t GetLength() const override { return m_length; }
  std::uint64_t GetBlocksCount() const override { return m_geometry.GetBlocksCount(m_length); }
  void LoadContent() override {}
  block::fib_block_ref_t GetFibBlock(std::uint64_t index) const override;
  bool NeedsDigest() const override { return false; }
  void CalcDigest(const std::shared_ptr<IDigestCalc>&, const std::shared_ptr<ICrypter>&) override {}
  void Compress(const std::shared_ptr<ICompressor>&, std::int32_t) override {}
  void Crypt(const std::shared_ptr<ICrypter>&) override {}
  bool IsCryptRequired(const block::crypto_policy_t&) const override { return false; }
  std::string ToString() const override;
  void Serialize(binary_stream_tt& stream) const override;
  std::uint64_t GetSerializedSize() const override { return 32; }
  area_ext_info_t& GetExtInfo() override { return m_extInfo; }
  const area_ext_info_t& GetExtInfo() const override { return m_extInfo; }

  // The id just past the area.
  virtual std::uint64_t GetEndBlockId() const { return GetFirstBlockId() + GetBlocksCount(); }
  bool IsSparse() const { return m_sparse; }
  // Length of that block of the area; a block outside it is refused.
  std::uint64_t GetBlockLength(std::uint64_t blockId) const;
  std::uint64_t GetLastBlockLength() const;
  std::uint64_t GetBlockSize() const { return m_geometry.GetBlockSize(); }

  static std::shared_ptr<CFillerArea> Deserialize(binary_stream_tt& stream, const area_ext_info_t& extInfo);

 private:
  bool m_sparse;
  std::uint64_t m_id;
  std::uint64_t m_startOffset;
  std::uint64_t m_length;
  block::block_geometry_t m_geometry;
  area_ext_info_t m_extInfo;
};

}  // namespace io::area
