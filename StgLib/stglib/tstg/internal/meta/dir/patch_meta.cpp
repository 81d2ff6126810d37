// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace stglib::tstg {

// Keeps the changed blocks of one FIB in a patch item. A write is first held against the FIB size
// in the item record, then turned into a descriptor, which the base class inserts or puts in place
// of the record with the same id. A lookup by id lets the base search find a position, and the
// record there fills the caller's info; a lookup by index skips the search. The FIB size is given
// when the record is created, and the setters here leave it alone. Failures in the lookups and
// setters are rethrown with the block they concern.
CPatchMeta::CPatchMeta(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator,
                       std::shared_ptr<const CStgFormat> format)
    : CPatchBlocksMeta(std::move(item), std::move(allocator), std::move(format)) {}

const CPatchBlocksMeta::texts_t& CPatchMeta::Texts() const {
  // The values follow the field order of texts_t. All five are plain strings, so swapping two
  // still compiles and only shows up as a wrong message. Being static, the table outlives the call
  // and the returned reference stays valid.
  static const texts_t kTexts{" (patch)", "Patch",
                              "Patch blocks number: ", "FIB block [%1] is out of patch bound. FIB blocks count: [%2]",
                              "FIB block [%1] was not found in patch."};
  return kTexts;
}

void CPatchMeta::CountCheckedBlock(CStgCheckContext& context) { context.CountPatchBlock(); }

void CPatchMeta::CreateRecord(SDirItemRec& record, const std::string& name, std::uint64_t originalFibSize,
                              const std::shared_ptr<CPagesAllocator>& allocator,
                              const std::shared_ptr<const CStgFormat>& format) {
  // The root page must exist before the record is filled, since InitPatch stores its number.
  const std::uint64_t root = CPatchDescriptorsVec::CreateRoot(*allocator, format->GetVersion());
  record.InitPatch(name, root, originalFibSize);
}

void CPatchMeta::FreeRecord(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator,
                            const std::shared_ptr<const CStgFormat>& format) {
  FreeBlocksRecord(record, allocator, format);
}

// Read from the item record on each call, not cached; CheckBlockBounds and GetFibSize both rest on
// it.
std::uint64_t CPatchMeta::GetOriginalFibSize() { return m_item->GetItemRec()->patch.fibLength; }

bool CPatchMeta::FindFibBlock(std::uint64_t fibBlockId, CFibBlockInfo& info) {
  try {
    std::uint64_t position = 0;
    // A missing id is a normal result: info stays untouched and position, then only an insertion
    // point, must not reach FillInfo.
    if (!FindPosition(fibBlockId, position)) return false;
    // Takes the id FillInfo hands back, which the search has already matched, so it is dropped.
    std::uint64_t found = 0;
    FillInfo(position, info, found);
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve summary of the patch block. FIB block ID: [%1].", fibBlockId, e);
  }
}

// The index is a place in the sorted vector, not a FIB block id. In a patch holding blocks 3 and
// 7, index 1 yields fibBlockId 7.
void CPatchMeta::GetBlockSummary(std::uint64_t index, CFibBlockInfo& info, std::uint64_t& fibBlockId) {
  try {
    FillInfo(index, info, fibBlockId);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve summary of the patch block. Patch block ID: [%1].", index, e);
  }
}

// With a standard block size of 1000 and a FIB of 2500 bytes, block 2 may hold up to 500 bytes
// (end 2500); 501 is refused. Block 3 fails on its id alone, as 2500 / 1000 is 2. The size may be
// smaller than a standard block, which lets the last block be short.
void CPatchMeta::CheckBlockBounds(std::uint64_t fibBlockId, std::uint32_t size) {
  const std::uint64_t start = fibBlockId * StdBlockSize();
  const std::uint64_t end = start + size;
  const std::uint64_t fibSize = GetOriginalFibSize();
  // A FIB block id from a damaged or hostile caller must not wrap the product around.
  if (fibBlockId > fibSize / StdBlockSize() || end > fibSize)
    throw exc::runtime_exc_t(
        "FIB block points to block located outside the patched FIB. FIB length: [%1]. Block start offset: [%2], end "
        "offset: [%3].",
        fibSize, start, end);
}

void CPatchMeta::SetSparseBlock(std::uint64_t fibBlockId, std::uint32_t size, const SDigestBytes& digest) {
  try {
    // Runs before a descriptor is built, so a refused block leaves the vector as it was.
    CheckBlockBounds(fibBlockId, size);
    const auto descriptor = NewDescriptor();
    descriptor->FillSparse(fibBlockId, size, digest);
    bool replaced = false;
    std::uint32_t oldSize = 0;
    // The two results are required by the signature but not needed here: the patched FIB's size
    // does not depend on which blocks are held.
    InsertOrReplace(*descriptor, replaced, oldSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Cannot modify patch block metadata. FIB block ID: [%1]. Block size: [%2]. Block type: [%3]", fibBlockId, size,
        "sparse", e);
  }
}

void CPatchMeta::SetDataBlock(std::uint64_t fibBlockId, std::uint32_t size, const SDigestBytes& digest,
                              std::uint64_t storageBlockId, const keyset_id_ptr_t& keySet) {
  try {
    CheckBlockBounds(fibBlockId, size);
    const auto descriptor = NewDescriptor();
    // Unlike a sparse record, this one also names the storage block holding the data and its key
    // set. As records are replaced by id, a sparse block can later become a stored one and the
    // other way round.
    descriptor->FillStored(fibBlockId, size, digest, storageBlockId, keySet);
    bool replaced = false;
    std::uint32_t oldSize = 0;
    InsertOrReplace(*descriptor, replaced, oldSize);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Cannot modify patch block metadata. FIB block ID: [%1]. Block size: [%2]. Block type: [%3]. Storage block "
        "ID: [%4].",
        fibBlockId, size, "data-block", storageBlockId, e);
  }
}

// Does not go through CheckBlockBounds, as no block size is given; the base class does the work
// and this adds the id to a failure.
void CPatchMeta::SetBlockKeySetId(std::uint64_t fibBlockId, const keyset_id_ptr_t& keySet) {
  try {
    SetBlockKeySetIdAt(fibBlockId, keySet);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Cannot modify patch block key set ID. FIB block ID: [%1].", fibBlockId, e);
  }
}

}  // namespace stglib::tstg
