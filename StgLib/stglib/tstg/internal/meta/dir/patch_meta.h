// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/internal/meta/dir/patch_blocks_meta.h"

namespace stglib::tstg {

// A patch item (type 4): the changed blocks of one FIB of another storage,
// sorted by FIB block id, and the fixed size of the FIB it applies to. A
// block written twice is replaced; every block must lie inside that FIB.
class CPatchMeta final : public CPatchBlocksMeta {
 public:
  CPatchMeta(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator,
             std::shared_ptr<const CStgFormat> format);

  // A patch for a FIB of originalFibSize bytes (what the source reports as its size).
  static void CreateRecord(SDirItemRec& record, const std::string& name, std::uint64_t originalFibSize,
                           const std::shared_ptr<CPagesAllocator>& allocator,
                           const std::shared_ptr<const CStgFormat>& format);
  static void FreeRecord(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator,
                         const std::shared_ptr<const CStgFormat>& format);

  std::uint32_t GetType() override { return 4; }
  std::uint64_t GetFibSize() override { return GetOriginalFibSize(); }
  std::uint64_t GetOriginalFibSize();

  bool FindFibBlock(std::uint64_t fibBlockId, CFibBlockInfo& info);
  void GetBlockSummary(std::uint64_t index, CFibBlockInfo& info, std::uint64_t& fibBlockId);
  // "FIB block points to block located outside the patched FIB. ..." when the block ends beyond the FIB.
  void CheckBlockBounds(std::uint64_t fibBlockId, std::uint32_t size);
  void SetSparseBlock(std::uint64_t fibBlockId, std::uint32_t size, const SDigestBytes& digest);
  void SetDataBlock(std::uint64_t fibBlockId, std::uint32_t size, const SDigestBytes& digest,
                    std::uint64_t storageBlockId, const keyset_id_ptr_t& keySet);
  void SetBlockKeySetId(std::uint64_t fibBlockId, const keyset_id_ptr_t& keySet);

 private:
  const texts_t& Texts() const override;
  void CountCheckedBlock(CStgCheckContext& context) override;
};

}  // namespace stglib::tstg
