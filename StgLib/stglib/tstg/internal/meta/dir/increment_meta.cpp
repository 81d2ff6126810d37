// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "io/cnt/blocks_bit_mask.h"
#include "logging/channels.h"

namespace stglib::tstg {

CIncrementMeta::CIncrementMeta(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator,
                               std::shared_ptr<const CStgFormat> format)
    : CPatchBlocksMeta(std::move(item), std::move(allocator), std::move(format)) {}

const CPatchBlocksMeta::texts_t& CIncrementMeta::Texts() const {
  static const texts_t kTexts{" (increment)", "Increment", "Inc. blocks number: ",
                              "FIB block [%1] is out of increment bound. FIB blocks count: [%2].",
                              "FIB block [%1] was not found in increment."};
  return kTexts;
}

void CIncrementMeta::CountCheckedBlock(CStgCheckContext& context) { context.CountIncrementBlock(); }

void CIncrementMeta::CreateRecord(SDirItemRec& record, const std::string& name,
                                  const std::shared_ptr<CPagesAllocator>& allocator,
                                  const std::shared_ptr<const CStgFormat>& format) {
  const std::uint64_t root = CPatchDescriptorsVec::CreateRoot(*allocator, format->GetVersion());
  record.InitIncrement(name, root);
}

void CIncrementMeta::FreeRecord(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator,
                                const std::shared_ptr<const CStgFormat>& format) {
  FreeBlocksRecord(record, allocator, format);
}

std::uint64_t CIncrementMeta::GetFibSize() { return m_item->GetItemRec()->patch.fibLength; }

void CIncrementMeta::SetFibSize(std::uint64_t size) { m_item->GetItemRecRW()->patch.fibLength = size; }

void CIncrementMeta::SetUpdateInProgress() { m_item->GetItemRecRW()->SetIncrementInProgress(true); }

bool CIncrementMeta::IsUpdateInProgress() { return m_item->GetItemRec()->IsIncrementInProgress(); }

std::uint32_t CIncrementMeta::IsLastFibBlock(std::uint64_t fibBlockId) {
  const std::uint64_t count = GetFibBlocksCount();
  if (fibBlockId >= count) return 2;
  return fibBlockId + 1 == count ? 1 : 0;
}

bool CIncrementMeta::FindFibBlock(std::uint64_t fibBlockId, CFibBlockInfo& info) {
  try {
    std::uint64_t position = 0;
    if (!FindPosition(fibBlockId, position)) return false;
    if (m_blocks->Get(position).GetRecord()->location.IsReserved()) return false;
    std::uint64_t found = 0;
    FillInfo(position, info, found);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve summary of the inc. block. FIB block ID: [%1].", fibBlockId, e);
  }
}

void CIncrementMeta::GetBlockSummary(std::uint64_t index, CFibBlockInfo& info, std::uint64_t& fibBlockId) {
  try {
    FillInfo(index, info, fibBlockId);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve summary of the inc. block. Inc. block ID: [%1].", index, e);
  }
}

void CIncrementMeta::CheckBlockSize(std::uint64_t fibBlockId, std::uint32_t size) {
  const std::uint64_t count = GetFibBlocksCount();
  if (fibBlockId < count && count != fibBlockId + 1 && size != StdBlockSize())
    throw exc::runtime_exc_t("The size of the internal FIB block (%1) cannot be less then the default block size (%2).",
                             size, StdBlockSize());
}

void CIncrementMeta::UpdateSizes(const CAccessor4PatchBlockDescriptor* oldDescriptor,
                                 const CAccessor4PatchBlockDescriptor& newDescriptor, bool setLength) {
  UpdateHeldSize(oldDescriptor, newDescriptor);
  if (setLength) SetFibSize(newDescriptor.GetRecord()->fibBlockId * StdBlockSize() + newDescriptor.GetRecord()->size);
}

void CIncrementMeta::WriteBlock(const CAccessor4PatchBlockDescriptor& descriptor) {
  const std::uint64_t count = GetFibBlocksCount();
  const std::uint64_t id = descriptor.GetRecord()->fibBlockId;
  const bool inner = id < count && id + 1 != count;
  bool replaced = false;
  std::uint32_t oldSize = 0;
  InsertOrReplace(descriptor, replaced, oldSize);
  if (!inner) SetFibSize(id * StdBlockSize() + descriptor.GetRecord()->size);
}

void CIncrementMeta::SetSparseBlock(std::uint64_t fibBlockId, std::uint32_t size, const SDigestBytes& digest) {
  try {
    CheckBlockSize(fibBlockId, size);
    const auto descriptor = NewDescriptor();
    descriptor->FillSparse(fibBlockId, size, digest);
    WriteBlock(*descriptor);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot modify inc. block metadata. FIB block ID: [%1]. Block size: [%2]. Block type: [%3]",
                            fibBlockId, size, "sparse", e);
  }
}

void CIncrementMeta::SetDataBlock(std::uint64_t fibBlockId, std::uint32_t size, const SDigestBytes& digest,
                                  std::uint64_t storageBlockId, const keyset_id_ptr_t& keySet) {
  try {
    CheckBlockSize(fibBlockId, size);
    const auto descriptor = NewDescriptor();
    descriptor->FillStored(fibBlockId, size, digest, storageBlockId, keySet);
    WriteBlock(*descriptor);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Cannot modify increment block metadata. FIB block ID: [%1]. Block size: [%2]. Block type: [%3]. Storage "
        "block ID: [%4].",
        fibBlockId, size, "data-block", storageBlockId, e);
  }
}

void CIncrementMeta::ResetBlock(std::uint64_t fibBlockId) {
  try {
    std::uint64_t position = 0;
    if (!FindPosition(fibBlockId, position)) throw exc::runtime_exc_t("Block not found.");
    m_blocks->Erase(position);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unable to reset increment block [%1].", fibBlockId, e);
  }
}

void CIncrementMeta::SetBlockKeySetId(std::uint64_t fibBlockId, const keyset_id_ptr_t& keySet) {
  try {
    SetBlockKeySetIdAt(fibBlockId, keySet);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot modify increment block key set ID. FIB block ID: [%1].", fibBlockId, e);
  }
}

void CIncrementMeta::CheckFibLength(std::uint64_t length) {
  const std::uint64_t count = GetBlocksCount();
  if (count == 0) return;
  const CAccessor4PatchBlockDescriptor block = m_blocks->Get(count - 1);
  const SPatchBlockDescriptor& last = *block.GetRecord();
  const std::uint64_t right = last.fibBlockId * StdBlockSize() + last.size;
  if (length == right) return;
  if (length < right)
    throw exc::runtime_exc_t(
        "The specified FIB length [%1] is less than the offset to the right boundary  of the last increment block "
        "[%2].",
        length, right);
  if (last.size != StdBlockSize())
    throw exc::runtime_exc_t(
        "The specified FIB length [%1] is not aligned with the right boundary of the last increment block [%2].",
        length, right);
}

void CIncrementMeta::StoreLength(std::uint64_t length) {
  if (length == GetFibSize()) return;
  try {
    CheckFibLength(length);
    SetFibSize(length);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set FIB size.", e);
  }
}

void CIncrementMeta::SetExpectedSize(std::uint64_t length) { StoreLength(length); }

void CIncrementMeta::CompleteUpdate(std::uint64_t length) {
  try {
    StoreLength(length);
    m_item->GetItemRecRW()->SetIncrementInProgress(false);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to complete update of the increment metadata.", e);
  }
}

void CIncrementMeta::ReserveBlocks(cnt::CBlocksBitMask& mask) {
  const std::uint64_t m = GetBlocksCount();
  if (m == 0) {
    logging::channels::stg().info("Target increment is empty: blocks reservation is not required.");
    return;
  }
  const std::uint64_t bits = mask.GetBitsCount();
  std::uint64_t k = 0;
  for (std::uint64_t j = 0; j < bits; ++j) {
    if (!mask.GetBit(j)) continue;
    std::uint64_t position = 0;
    if (FindPosition(j, position))
      mask.SetBit(j, false);
    else
      ++k;
  }
  if (k == 0) {
    logging::channels::stg().info(
        "Blocks reservation will be skipped: all required blocks are present in target increment.");
    return;
  }
  logging::channels::stg().info(util::str_format("Blocks to reserve: [%1].", k));
  for (std::uint64_t j = 0; j < bits; ++j) {
    if (!mask.GetBit(j)) continue;
    const auto reserved = NewDescriptor();
    reserved->FillReserved(j);
    m_blocks->Append(*reserved);
  }
  if (GetBlocksCount() != m + k)
    throw exc::runtime_exc_t("Internal error: failed to push reserved records into meta vector.");
  // Merge from the back: each existing record moves at most once.
  std::uint64_t pos = m + k - 1;
  for (std::uint64_t d = bits; d-- > 0 && k > 0;) {
    if (!mask.GetBit(d)) continue;
    while (pos >= k && m_blocks->Get(pos - k).GetRecord()->fibBlockId >= d) {
      m_blocks->GetRW(pos).CopyFrom(m_blocks->Get(pos - k));
      --pos;
    }
    const auto reserved = NewDescriptor();
    reserved->FillReserved(d);
    m_blocks->GetRW(pos).CopyFrom(*reserved);
    --pos;
    --k;
  }
}

}  // namespace stglib::tstg
