// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "io/area/area.h"

namespace io::block {
class zero_block_digest_t;
}

namespace io::area {

// Exactly one block of a file as a FIB block, with its data block or sparse.
// The FIB block is shared with every reference GetFibBlock hands out.
class CDataArea : public IArea {
 public:
  // The FIB block must not be empty.
  CDataArea(std::uint64_t id, block::fib_block_ref_t fibBlock);
  CDataArea(std::uint64_t id, block::fib_block_ref_t fibBlock, const area_ext_info_t& extInfo);
  static std::shared_ptr<CDataArea> CreateShared(std::uint64_t id, block::fib_block_ref_t fibBlock);

  area_ptr_t Clone() const override;
  std::uint32_t GetType() const override { return kAreaData; }
  std::uint64_t GetId() const override { return m_id; }
  void ShiftId(std::uint64_t delta) override { m_id += delta; }
  std::uint64_t GetOffset() const override { return m_fibBlock->GetIdentity().GetOffset(); }
  std::uint64_t GetFirstBlockId() const override { return m_fibBlock->GetIdentity().GetBlockId(); }
  std::uint64_t GetLength() const override { return m_fibBlock->GetIdentity().GetLength(); }
  std::uint64_t GetBlocksCount() const override { return 1; }
  void LoadContent() override;
  block::fib_block_ref_t GetFibBlock(std::uint64_t index) const override;
  bool NeedsDigest() const override;
  void CalcDigest(const std::shared_ptr<IDigestCalc>& calculator, const std::shared_ptr<ICrypter>& crypter) override;
  void Compress(const std::shared_ptr<ICompressor>& compressor, std::int32_t mode) override;
  void Crypt(const std::shared_ptr<ICrypter>& crypter) override;
  bool IsCryptRequired(const block::crypto_policy_t& policy) const override;
  std::string ToString() const override;
  void Serialize(binary_stream_tt& stream) const override;
  // 4 plus the data block's serialised size, 4 when sparse. A failure to
  // compute it passes on: a made-up size would be taken for the real one.
  std::uint64_t GetSerializedSize() const override;
  area_ext_info_t& GetExtInfo() override { return m_extInfo; }
  const area_ext_info_t& GetExtInfo() const override { return m_extInfo; }

  bool HasData() const { return !m_fibBlock->IsSparse(); }
  // The data block's digest, or for a sparse block the zero-block digest
  // of its length. A sparse length above the block size (it comes from
  // metadata or a peer) is refused before it sizes the zero block.
  block::digest_ref_t GetBlockDigest(block::zero_block_digest_t& zeroDigest, std::uint64_t blockSize) const;

  static std::shared_ptr<CDataArea> Deserialize(binary_stream_tt& stream, const area_ext_info_t& extInfo);

 private:
  std::uint64_t m_id;
  block::fib_block_ref_t m_fibBlock;
  area_ext_info_t m_extInfo;
};

}  // namespace io::area
