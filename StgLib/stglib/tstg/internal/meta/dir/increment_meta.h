// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/internal/meta/dir/patch_blocks_meta.h"

namespace cnt {
class CBlocksBitMask;
}

namespace stglib::tstg {

// An increment item (type 5): the changed blocks of a FIB relative to an
// earlier version, sorted by FIB block id, and the file's current length,
// which follows every block written at or beyond the current last block.
// Reserved records (size 0, zero digest) hold places for blocks supplied
// later and read as absent.
class CIncrementMeta final : public CPatchBlocksMeta {
 public:
  CIncrementMeta(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator,
                 std::shared_ptr<const CStgFormat> format);

  // An empty increment of FIB size 0.
  static void CreateRecord(SDirItemRec& record, const std::string& name,
                           const std::shared_ptr<CPagesAllocator>& allocator,
                           const std::shared_ptr<const CStgFormat>& format);
  static void FreeRecord(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator,
                         const std::shared_ptr<const CStgFormat>& format);

  std::uint32_t GetType() override { return 5; }
  std::uint64_t GetFibSize() override;

  void SetUpdateInProgress();
  bool IsUpdateInProgress();
  // 1 the last block of the FIB, 0 an earlier one, 2 beyond the FIB.
  std::uint32_t IsLastFibBlock(std::uint64_t fibBlockId);
  bool FindFibBlock(std::uint64_t fibBlockId, CFibBlockInfo& info);
  void GetBlockSummary(std::uint64_t index, CFibBlockInfo& info, std::uint64_t& fibBlockId);
  // Refuses an inner block that is not of the standard size.
  void CheckBlockSize(std::uint64_t fibBlockId, std::uint32_t size);
  void SetSparseBlock(std::uint64_t fibBlockId, std::uint32_t size, const SDigestBytes& digest);
  void SetDataBlock(std::uint64_t fibBlockId, std::uint32_t size, const SDigestBytes& digest,
                    std::uint64_t storageBlockId, const keyset_id_ptr_t& keySet);
  // Erases the record; the held size and the FIB size stay.
  void ResetBlock(std::uint64_t fibBlockId);
  void SetBlockKeySetId(std::uint64_t fibBlockId, const keyset_id_ptr_t& keySet);
  // The final length against the right boundary of the last record; changes nothing.
  void CheckFibLength(std::uint64_t length);
  void SetExpectedSize(std::uint64_t length);
  // The length as SetExpectedSize, then the update bit is cleared.
  void CompleteUpdate(std::uint64_t length);
  // Bits of ids already held are cleared; a reserved record is added for
  // every id left set.
  void ReserveBlocks(cnt::CBlocksBitMask& mask);
  void UpdateSizes(const CAccessor4PatchBlockDescriptor* oldDescriptor,
                   const CAccessor4PatchBlockDescriptor& newDescriptor, bool setLength);

 private:
  const texts_t& Texts() const override;
  void CountCheckedBlock(CStgCheckContext& context) override;
  void WriteBlock(const CAccessor4PatchBlockDescriptor& descriptor);
  void SetFibSize(std::uint64_t size);
  void StoreLength(std::uint64_t length);
};

}  // namespace stglib::tstg
