// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"

#include <algorithm>
#include <limits>

#include "StgLib/stglib/shared/stgfile/stg_extent.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/block_version_meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_block_meta_container.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_content_meta_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/byte_text.h"
#include "core/util/text_table.h"
#include "io/block/content_buf.h"
#include "io/block_processors.h"
#include "io/digest/digests_array.h"
#include "logging/channels.h"

#include <cstring>

namespace stglib::tstg {

namespace {

// Maintains the block table of one FIB, whose root page, block count and total size sit in the
// directory item's record. Appends and replacements build a descriptor of their own and pass it to
// AppendDescriptor or ReplaceDescriptor, which check it against the table and adjust the FIB size.
// Changes in place take a mutable reference, edit the record and end with Commit. The block count
// follows the container through the header adapter, while the FIB size is set separately here, so
// code that adds or drops blocks has to keep both in step. The remaining methods scan the table
// for archiving, checks and dumps.
constexpr std::uint64_t kFibDigestSize = 16;
constexpr std::uint32_t kKeySetIdTextWidth = 32;
// Content type of bytes hashed as they are.
constexpr std::uint8_t kStoredAsIs = 0xFF;

std::string FibDigestHex(const SFibBlockDescriptor& record) {
  return util::bytes_to_hex(record.digest, sizeof(record.digest));
}

}  // namespace

// The item record's block table fields, seen as the header of the container.
class CFibContentMeta::CBlocksVecHdr final : public IFibMetaHdr {
 public:
  explicit CBlocksVecHdr(std::shared_ptr<CDirItemAccessor> item) : m_item(std::move(item)) {}
  // The record is fetched through the accessor on each call and no pointer to it is kept, so the
  // header sees changes made elsewhere and follows the item when its index moves.
  std::uint64_t GetRootPage() override { return m_item->GetItemRec()->fib.blocksRootPage; }
  std::uint64_t GetSize() override { return m_item->GetItemRec()->fib.blocksCount; }
  void SetSize(std::uint64_t size) override { m_item->GetItemRecRW()->fib.blocksCount = size; }
  std::uint32_t GetContentFormat() override { return m_item->GetItemRec()->GetContentFormat(); }

 private:
  std::shared_ptr<CDirItemAccessor> m_item;
};

CFibContentMeta::CFibContentMeta(std::shared_ptr<CDirItemAccessor> item,
                                 const std::shared_ptr<CPagesAllocator>& allocator,
                                 std::shared_ptr<const CStgFormat> format)
    : m_item(std::move(item)), m_format(std::move(format)) {
  // The header gets m_item, as the parameter was already moved from in the initializer list.
  // Header and object share one accessor, so the item stays locked while either of them lives.
  m_blocks = LoadFibContentMeta(std::make_shared<CBlocksVecHdr>(m_item), allocator, m_format);
}

CFibContentMeta::~CFibContentMeta() = default;

std::uint64_t CFibContentMeta::Create(std::int32_t contentFormat, const std::shared_ptr<CPagesAllocator>& allocator,
                                      const std::shared_ptr<const CStgFormat>& format) {
  return AllocateFibContentMeta(allocator, contentFormat, format);
}

// Works on a bare record, without an accessor or a loaded container. The root page is reset right
// after the pages are given back, so a second call on the same record skips the freeing and just
// zeroes the two counters again.
void CFibContentMeta::FreeContent(SDirItemRec& record, const std::shared_ptr<const CStgFormat>& format,
                                  const std::shared_ptr<CPagesAllocator>& allocator) {
  if (record.fib.blocksRootPage != kNoPage) {
    UnallocateFibContentMeta(record, allocator, format);
    record.fib.blocksRootPage = kNoPage;
  }
  record.fib.blocksCount = 0;
  record.fib.fibSize = 0;
}

std::uint64_t CFibContentMeta::StdBlockSize() const { return static_cast<std::uint64_t>(m_format->GetStdBlockSize()); }

std::uint64_t CFibContentMeta::GetBlocksCount() { return m_blocks->GetBlocksCount(); }

std::uint64_t CFibContentMeta::GetFibSize() { return m_item->GetItemRec()->fib.fibSize; }

void CFibContentMeta::SetFibSize(std::uint64_t size) { m_item->GetItemRecRW()->fib.fibSize = size; }

std::uint64_t CFibContentMeta::GetLastBlockId() {
  const std::uint64_t count = GetBlocksCount();
  // With no blocks, count - 1 would wrap to the largest 64-bit number and pass for an id.
  if (count == 0)
    throw exc::runtime_exc_t("The identifier is of the last FIB block is undefined because the FIB is empty.");
  return count - 1;
}

// Common gate of the methods that treat an unknown id as an error. Valid ids run from 0 to count -
// 1, so with 3 blocks id 3 throws. The Try methods and GetBlockStat test the range themselves and
// answer instead of throwing.
CAccessor4FibBlockDescriptor CFibContentMeta::CheckedBlock(std::uint64_t id) {
  const std::uint64_t count = GetBlocksCount();
  if (id >= count) throw exc::runtime_exc_t("Invalid FIB block ID: [%1]. Total FIB blocks number: [%2]", id, count);
  return m_blocks->GetBlockRef(id).Get();
}

void CFibContentMeta::GetBlock(CFibBlockInfo& info, std::uint64_t id) {
  // The descriptor is read before info is reset, so a bad id throws with the caller's info
  // untouched.
  const CAccessor4FibBlockDescriptor descriptor = CheckedBlock(id);
  info = CFibBlockInfo();
  info.AssignFromFibDescriptor(descriptor);
}

bool CFibContentMeta::TryGetBlock(std::uint64_t id, CFibBlockInfo& info) {
  if (id >= GetBlocksCount()) return false;
  info.AssignFromFibDescriptor(m_blocks->GetBlockRef(id).Get());
  return true;
}

void CFibContentMeta::GetLastBlock(CFibBlockInfo& info) { GetBlock(info, GetLastBlockId()); }

void CFibContentMeta::GetBlockDigest(pool::pooled_buffer_t& digest, std::uint64_t id) {
  CheckedBlock(id).GetRecord()->GetDigest(digest);
}

// Element i of the result belongs to block i, sparse blocks included, so the array can be indexed
// by FIB block id. An empty FIB gives an array of no elements.
std::shared_ptr<digest::digests_array_t> CFibContentMeta::GetBlockDigests() {
  const std::uint64_t count = GetBlocksCount();
  // The count comes from the record: its last descriptor is read before the count sizes the list,
  // so a damaged count fails there instead of asking for a huge allocation.
  if (count != 0) m_blocks->GetBlockRef(count - 1).Get();
  auto digests = std::make_shared<digest::digests_array_t>(kFibDigestSize, count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const CAccessor4FibBlockDescriptor descriptor = m_blocks->GetBlockRef(i).Get();
    digests->SetElement(i, descriptor.GetRecord()->digest, kFibDigestSize);
  }
  return digests;
}

// An id past the end is an answer here and not an error: both outputs stay 0. For an existing
// block, written reflects the mark that FinishUpdate later clears.
void CFibContentMeta::GetBlockStat(std::uint64_t id, std::uint8_t& exists, std::uint8_t& written) {
  exists = 0;
  written = 0;
  if (id >= GetBlocksCount()) return;
  exists = 1;
  written = m_blocks->GetBlockRef(id).Get().GetRecord()->IsWritten() ? 1 : 0;
}

bool CFibContentMeta::TryCheckBlockIsSparse(std::uint64_t id, bool& sparse) {
  if (id >= GetBlocksCount()) return false;
  sparse = m_blocks->GetBlockRef(id).Get().GetRecord()->location.IsSparse();
  return true;
}

bool CFibContentMeta::TryGetStorageBlockId(std::uint64_t id, std::uint64_t& storageBlockId) {
  if (id >= GetBlocksCount()) return false;
  const CFibDescriptorConstPtr ref = m_blocks->FindBlockRef(id);
  // An empty reference means that the table has no descriptor of its own to show for this block.
  // It gets the same answer as a sparse one, as in the scans further down.
  if (ref.IsEmpty()) return false;
  const CAccessor4FibBlockDescriptor descriptor = ref.Get();
  const SBlockLocation location = descriptor.GetRecord()->location;
  if (location.IsSparse() || location.IsArchived()) return false;
  storageBlockId = descriptor.GetRecord()->locationData;
  return true;
}

std::uint8_t CFibContentMeta::GetBlockLocation(std::uint64_t id, std::uint64_t& storageBlockId) {
  return CheckedBlock(id).GetRecord()->GetLocation(storageBlockId);
}

std::uint32_t CFibContentMeta::GetArchiveRef(std::uint64_t id) {
  const CAccessor4FibBlockDescriptor block = CheckedBlock(id);
  const SFibBlockDescriptor& record = *block.GetRecord();
  // Reserved blocks answer from the same field as archived ones. For the other kinds the result is
  // 0.
  if (record.location.IsArchived() || record.location.IsReserved()) return record.GetArchId();
  return 0;
}

bool CFibContentMeta::IsUpdateInProgress() { return m_item->GetItemRec()->IsUpdateInProgress(); }

// Appends to ids without clearing it, in ascending order, so a caller that reuses a list has to
// empty it first.
void CFibContentMeta::GetPendingCommitBlocks(std::list<std::uint64_t>& ids) {
  const std::uint64_t count = GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const CFibDescriptorConstPtr ref = m_blocks->FindBlockRef(i);
    if (!ref.IsEmpty() && ref.Get().GetRecord()->IsPendingCommit()) ids.push_back(i);
  }
}

// The storage format's version picks the record layout, so that a new descriptor matches the ones
// in the table. The result is a self-owned copy that can be filled before the table is touched.
fib_descriptor_copy_t CFibContentMeta::NewDescriptor() const {
  return CAccessor4FibBlockDescriptorRW::MakeOwned(IsV7DescriptorVersion(m_format->GetVersion()));
}

// Shared last step of the single-block appends. Blocks go in strictly at the end, so id has to
// equal the current count; a caller working from an outdated count gets an exception and not a
// block in the wrong place.
void CFibContentMeta::AppendDescriptor(std::uint64_t id, const CAccessor4FibBlockDescriptor& descriptor) {
  const std::uint64_t count = GetBlocksCount();
  if (id != count)
    throw exc::runtime_exc_t(
        "The specified ID of the append. FIB block [%1] is not equal to current number of blocks [%2].", id, count);
  const std::uint64_t fibSize = GetFibSize();
  // A short block can only be the last one. With a block size of 100 and blocks of 100, 100 and 50
  // the FIB size is 250, and 250 % 100 = 50 refuses a further append until the short block is
  // removed or replaced by a full one, which makes the size 300.
  if (fibSize % StdBlockSize() != 0)
    throw exc::runtime_exc_t(
        "Unable to add FIB block to the of the FIB: current size [%1] of the FIB is not block-aligned.", fibSize);
  SetFibSize(fibSize + descriptor.GetRecord()->size);
  m_blocks->AppendBlock(descriptor);
}

// This and the other single-block appends differ in how the descriptor is filled. Each builds it,
// hands it to AppendDescriptor and rethrows a failure with the block's id, size and kind added, as
// the inner checks do not know the kind.
void CFibContentMeta::AppendBlock(std::uint64_t id, std::uint32_t size, const SDigestBytes& digest) {
  try {
    const fib_descriptor_copy_t descriptor = NewDescriptor();
    descriptor->FillSparseMarked(size, digest);
    AppendDescriptor(id, *descriptor);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append FIB block. Block ID: [%1]. Block size: [%2]. Block type: [sparse].", id,
                            size, e);
  }
}

void CFibContentMeta::AppendBlock(std::uint64_t id, std::uint32_t size, const SDigestBytes& digest,
                                  std::uint64_t storageBlockId, const keyset_id_ptr_t& keySet) {
  try {
    const fib_descriptor_copy_t descriptor = NewDescriptor();
    descriptor->FillStored(size, digest, storageBlockId, keySet);
    AppendDescriptor(id, *descriptor);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append FIB block. Block ID: [%1]. Block size: [%2]. Block type: [data-block].",
                            id, size, e);
  }
}

void CFibContentMeta::AppendArchivedBlock(std::uint64_t id, std::uint32_t size, std::uint64_t archiveRef,
                                          const SDigestBytes& digest, const keyset_id_ptr_t& keySet) {
  try {
    const fib_descriptor_copy_t descriptor = NewDescriptor();
    descriptor->FillArchived(size, archiveRef, digest, keySet);
    AppendDescriptor(id, *descriptor);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append FIB block. Block ID: [%1]. Block size: [%2]. Block type: [archived].", id,
                            size, e);
  }
}

void CFibContentMeta::AppendBlockInBlob(std::uint64_t id, std::uint32_t size, std::uint64_t packedValue,
                                        std::uint64_t blobId, std::uint64_t offset, const SDigestBytes& digest,
                                        const keyset_id_ptr_t& keySet) {
  try {
    const fib_descriptor_copy_t descriptor = NewDescriptor();
    descriptor->FillBlockInBlob(size, packedValue, blobId, offset, digest, keySet);
    AppendDescriptor(id, *descriptor);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append FIB block. Block ID: [%1]. Block size: [%2]. Block type: [blockInBlock].",
                            id, size, e);
  }
}

void CFibContentMeta::AppendBlockInBlobReserved(std::uint64_t id, std::uint32_t size, std::uint32_t value,
                                                const SDigestBytes& digest, const keyset_id_ptr_t& keySet) {
  try {
    const fib_descriptor_copy_t descriptor = NewDescriptor();
    descriptor->FillType5(size, value, digest, keySet);
    AppendDescriptor(id, *descriptor);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append FIB block. Block ID: [%1]. Block size: [%2]. Block type: [blockInBlock].",
                            id, size, e);
  }
}

// Adds a run of count equal blocks with one container call, without building a descriptor per
// block. The size grows by count * size at once.
void CFibContentMeta::AppendSparseArea(std::uint64_t count, std::uint32_t size, const SDigestBytes& digest) {
  try {
    const std::uint64_t fibSize = GetFibSize();
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - fibSize;
    // Dividing the room left avoids computing count * size, which could itself wrap around. With
    // 10 bytes of room and a size of 4, 10 / 4 = 2, so a count of 3 is refused. The test for 0
    // keeps the division valid, and a run of empty blocks cannot overflow the size anyway.
    if (size != 0 && count > room / size)
      throw exc::runtime_exc_t("The sparse area overflows the FIB size [%1].", fibSize);
    SetFibSize(fibSize + count * size);
    m_blocks->AppendSparseBlocks(count, size, digest);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to append sparse area. Area blocks count: [%1]. Block size: [%2].", count, size, e);
  }
}

// Overwrites the descriptor of an existing block and corrects the FIB size if the last block's
// length changes. The changed output is set to 1 in that case and otherwise left alone, so the
// caller has to zero it beforehand. On an empty FIB GetLastBlockId throws.
void CFibContentMeta::ReplaceDescriptor(std::uint64_t id, const CAccessor4FibBlockDescriptor& descriptor,
                                        std::uint8_t& changed) {
  const std::uint64_t last = GetLastBlockId();
  const std::uint64_t count = last + 1;
  // A replacement names a block that exists; the place one past the last is
  // no append (a sparse table would take it and swap a size it never counted).
  if (id > last) throw exc::runtime_exc_t("Invalid block ID: [%1]. Total blocks number: [%2]", id, count);
  const CFibDescriptorPtr stored = m_blocks->GetMutableBlockRef(id);
  CAccessor4FibBlockDescriptorRW target = stored.GetMutable();
  const std::uint32_t newSize = descriptor.GetRecord()->size;
  // A block's place in the file is its id times the block size, so a block with others after it
  // has to stay full; another length would shift everything behind it.
  if (id < last) {
    if (newSize != StdBlockSize())
      throw exc::runtime_exc_t("The size of the inner block is not equal to the default block size: [%1].", newSize);
  } else {
    const std::uint32_t oldSize = target.GetRecord()->size;
    const std::uint64_t fibSize = GetFibSize();
    // Checked before the subtraction below, which would otherwise wrap around when the recorded
    // size is smaller than the block it should contain.
    if (fibSize < oldSize)
      throw exc::runtime_exc_t("The length of the last FIB block [%1] is greater than the FIB size [%2].", oldSize,
                               fibSize);
    if (oldSize != newSize) {
      // Takes the old length out and puts the new one in: with a FIB size of 250, a last block
      // going from 50 to 80 gives 250 - 50 + 80 = 280.
      SetFibSize(fibSize - oldSize + newSize);
      changed = 1;
    }
  }
  target.CopyFrom(descriptor);
  stored.Commit();
}

void CFibContentMeta::ReplaceBlock(std::uint64_t id, std::uint32_t size, const SDigestBytes& digest,
                                   std::uint8_t& changed) {
  try {
    const fib_descriptor_copy_t descriptor = NewDescriptor();
    descriptor->FillSparseMarked(size, digest);
    ReplaceDescriptor(id, *descriptor, changed);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to replace FIB block metadata. Block ID: [%1]. Block size: [%2]. Block type: [sparse].", id, size, e);
  }
}

void CFibContentMeta::ReplaceBlock(std::uint64_t id, std::uint32_t size, const SDigestBytes& digest,
                                   std::uint64_t storageBlockId, std::uint8_t& changed, const keyset_id_ptr_t& keySet) {
  try {
    const fib_descriptor_copy_t descriptor = NewDescriptor();
    descriptor->FillStored(size, digest, storageBlockId, keySet);
    ReplaceDescriptor(id, *descriptor, changed);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        "Failed to replace FIB block metadata. Block ID: [%1]. Block size: [%2]. Block type: [data-block].", id, size,
        e);
  }
}

// Does nothing on an empty FIB. The block's length is read while its descriptor still exists, and
// the size check comes before any change. A storage block the descriptor refers to is not released
// here; ReleaseBlocks is the method that does so.
void CFibContentMeta::RemoveLastBlock() {
  const std::uint64_t count = GetBlocksCount();
  if (count == 0) return;
  const std::uint32_t size = m_blocks->GetBlockRef(count - 1).Get().GetRecord()->size;
  const std::uint64_t fibSize = GetFibSize();
  if (fibSize < size)
    throw exc::runtime_exc_t("The length of the FIB  [%1] is less than the size of its last block [%2].", fibSize,
                             size);
  SetFibSize(fibSize - size);
  m_blocks->EraseBlock(count - 1);
}

// Empties the table from the end, handing the storage block of each stored descriptor to release.
// Going backwards keeps the remaining blocks a valid FIB at each step. If release throws, that
// block is put back and the exception goes on, while blocks already released stay gone, so a later
// call resumes with what is left.
void CFibContentMeta::ReleaseBlocks(const std::function<void(std::uint64_t)>& release, const std::string& name) {
  const std::uint64_t count = GetBlocksCount();
  // A trial read of the whole table: an unreadable descriptor throws here, before the first
  // reference is given up, and not halfway through.
  for (std::uint64_t i = 0; i < count; ++i) {
    CFibBlockInfo info;
    GetBlock(info, i);
  }
  for (std::uint64_t left = count; left > 0; --left) {
    const std::uint64_t id = left - 1;
    // A copy and not a reference, because the record is still needed after EraseBlock, both for
    // its location and for putting the block back.
    const fib_descriptor_copy_t last = m_blocks->GetBlockCopy(id);
    const SFibBlockDescriptor& record = *last->GetRecord();
    const std::uint32_t size = record.size;
    const std::uint64_t storageBlockId = record.locationData;
    const std::uint64_t fibSize = GetFibSize();
    // Erased before release is called, so that the table does not name a storage block whose
    // reference is already given up.
    m_blocks->EraseBlock(id);
    // Stops at 0 if the recorded size is smaller than the block, so a damaged size does not wrap
    // and does not block the cleanup.
    SetFibSize(fibSize >= size ? fibSize - size : 0);
    // Only a stored descriptor holds a reference; the blob kinds carry no storage block id.
    if (!record.location.IsStored()) continue;
    try {
      release(storageBlockId);
    } catch (const std::exception&) {
      // The reference was not given up, so the descriptor and the FIB size saved before the erase
      // are restored. If that fails too, the loss is logged with the ids involved, and the throw
      // below still passes on the first exception from release and not this second one.
      try {
        m_blocks->AppendBlock(*last);
        SetFibSize(fibSize);
      } catch (const std::exception& e) {
        logging::channels::stg().warning_exc(
            "Block [%1] of the FIB [%2] keeps a reference to storage block [%3] that nothing holds.", id, name,
            storageBlockId, e);
      }
      throw;
    }
  }
}

void CFibContentMeta::ClearBlocks() {
  m_blocks->Clear();
  // With no blocks left there is no unfinished update either, so the item's mark goes together
  // with the table.
  m_item->GetItemRecRW()->ClearUpdateInProgress();
}

void CFibContentMeta::SetUpdateInProgress() { m_item->GetItemRecRW()->SetUpdateInProgress(); }

void CFibContentMeta::ClearUpdateInProgress() { m_item->GetItemRecRW()->ClearUpdateInProgress(); }

// Closes an update: the written blocks lose their flags and then the item loses its mark. Blocks
// not written in this update are left unsaved, which spares needless changes to the table.
void CFibContentMeta::FinishUpdate() {
  const std::uint64_t count = GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const fib_descriptor_copy_t copy = m_blocks->GetBlockCopy(i);
    if (!copy->GetRecord()->IsWritten()) continue;
    // Drops a pending-commit mark of the same update as well.
    copy->GetRecord()->ClearFlags();
    m_blocks->SetBlock(i, *copy);
  }
  // Cleared last, so if the loop throws, the item still says that an update is in progress.
  m_item->GetItemRecRW()->ClearUpdateInProgress();
}

// Sets the mark that GetPendingCommitBlocks lists. CheckBlockCommitted takes it off once the
// digest agrees, and FinishUpdate does so for written blocks.
void CFibContentMeta::MarkBlockPendingCommit(std::uint64_t id) {
  try {
    const CFibDescriptorPtr ref = m_blocks->GetMutableBlockRef(id);
    ref.GetMutable().GetRecord()->SetPendingCommit();
    ref.Commit();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to mark FIB block as pending for commit. Block ID: [%1].", id, e);
  }
}

bool CFibContentMeta::CheckBlockCommitted(std::uint64_t id, const SDigestBytes& digest) {
  try {
    const CFibDescriptorPtr ref = m_blocks->GetMutableBlockRef(id);
    const CAccessor4FibBlockDescriptor block = ref.Get();
    const SFibBlockDescriptor& record = *block.GetRecord();
    // The length is compared first, since memcmp reads the full length of the recorded digest. On
    // a mismatch the method returns without Commit and without clearing the mark, so the block
    // remains pending.
    if (digest.size != sizeof(record.digest) || std::memcmp(digest.data, record.digest, sizeof(record.digest)) != 0)
      return false;
    ref.GetMutable().GetRecord()->ClearPendingCommit();
    ref.Commit();
    return true;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check whether FIB block was commited successfully. Block ID: [%1].", id, e);
  }
}

// Turns stored blocks into reserved ones that carry the compressed size of their data; other kinds
// keep their location.
void CFibContentMeta::MarkStoredBlocksReserved(IDataBlockStatsSource& stats) {
  const std::uint64_t count = GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const CFibDescriptorConstPtr found = m_blocks->FindBlockRef(i);
    if (found.IsEmpty() || !found.Get().GetRecord()->location.IsStored()) continue;
    // The statistics are fetched while the record still holds the storage block id, since
    // SetReserved changes the location.
    const SDataBlockStats blockStats = stats.GetDataBlockStats(found.Get().GetRecord()->locationData);
    const CFibDescriptorPtr ref = m_blocks->GetMutableBlockRef(i);
    ref.GetMutable().GetRecord()->SetReserved(blockStats.compressedSize);
    ref.Commit();
  }
}

void CFibContentMeta::SetBlockArchived(std::uint64_t id, std::uint32_t archiveRef) {
  const CFibDescriptorPtr ref = m_blocks->GetMutableBlockRef(id);
  // A sparse block has no data to archive, so it is left as it is and nothing is committed.
  if (ref.Get().GetRecord()->location.IsSparse()) return;
  ref.GetMutable().GetRecord()->SetArchived(archiveRef);
  ref.Commit();
}

// Meant for the end of an archiving pass: one block still stored or reserved is enough to throw.
// Sparse blocks, blocks without a descriptor of their own and the other location kinds pass.
void CFibContentMeta::CheckArchived() {
  const std::uint64_t count = GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const CFibDescriptorConstPtr found = m_blocks->FindBlockRef(i);
    if (found.IsEmpty()) continue;
    const SBlockLocation location = found.Get().GetRecord()->location;
    if (location.IsStored() || location.IsReserved())
      throw exc::runtime_exc_t("Some data blocks were not archived properly.");
  }
}

void CFibContentMeta::SetBlockInBlob(std::uint64_t id, std::uint64_t packedValue, std::uint64_t blobId,
                                     std::uint64_t offset, const keyset_id_ptr_t& keySet) {
  const CFibDescriptorPtr ref = m_blocks->GetMutableBlockRef(id);
  if (ref.Get().GetRecord()->location.IsSparse()) return;
  const CAccessor4FibBlockDescriptorRW target = ref.GetMutable();
  target.GetRecord()->SetBlockInBlob(packedValue, blobId, offset);
  // Older descriptor layouts are not given a key set here, and a v7 record is rewritten only if
  // its key set differs from the wanted one.
  if (target.IsV7() && !crypto::CKeySetId::SharedEquals(target.GetKeySet(), keySet))
    target.GetRecordV7()->SetKeySetId(keySet);
  ref.Commit();
}

void CFibContentMeta::RehydrateBlock(std::uint64_t id, const SDigestBytes& digest, const keyset_id_ptr_t& keySet,
                                     std::uint64_t storageBlockId) {
  const CFibDescriptorPtr ref = m_blocks->GetMutableBlockRef(id);
  ref.GetMutable().Rehydrate(digest, keySet, storageBlockId);
  ref.Commit();
}

void CFibContentMeta::SetBlockKeySetId(std::uint64_t id, const keyset_id_ptr_t& keySet) {
  const CFibDescriptorPtr ref = m_blocks->GetMutableBlockRef(id);
  if (ref.Get().GetRecord()->location.IsSparse())
    throw exc::runtime_exc_t("Unable to set keyset ID for a sparse block.");
  ref.GetMutable().GetRecordV7()->SetKeySetId(keySet);
  ref.Commit();
}

// Collects ids from start on and leaves in next the id to continue from. With 5 blocks, of which
// 1, 3 and 4 are archived, flags 1, start 0 and limit 2 give the ids 1 and 3 and next = 4. If
// start is past the end, next equals start and the list is unchanged.
void CFibContentMeta::EnumArchBlocks(std::uint32_t flags, std::uint64_t start, std::uint64_t limit, std::uint64_t& next,
                                     std::list<std::uint64_t>& ids) {
  next = start;
  const std::uint64_t count = GetBlocksCount();
  if (start >= count) return;
  const bool wantArchived = (flags & 1) != 0;
  const bool wantOthers = (flags & 2) != 0;
  // The limit is held against the size of the list, which is not cleared here, so ids already in
  // it count too.
  while (next < count && (limit == kNoBlockId || ids.size() < limit)) {
    const CFibDescriptorConstPtr found = m_blocks->FindBlockRef(next);
    if (!found.IsEmpty()) {
      const SBlockLocation location = found.Get().GetRecord()->location;
      if (!location.IsSparse()) {
        const bool archived = location.IsArchived();
        // Flags 3 takes archived and other blocks alike, 1 just the archived, 2 just the others,
        // and 0 none, although the cursor still moves on. Sparse blocks are left out in all four
        // cases.
        if ((wantArchived && (archived || wantOthers)) || (!wantArchived && wantOthers && !archived))
          ids.push_back(next);
      }
    }
    ++next;
  }
}

// Returns one batch of at most limit entries and moves position past the blocks looked at. Sparse
// blocks add no entry but do move the cursor, so a batch can span more blocks than it has entries.
// False means that the batch is empty, as happens when just sparse blocks were left.
bool CFibContentMeta::GetBlockFingerprints(IStgBlockDescriptorSource& descriptors, std::uint64_t limit,
                                           std::uint64_t& position, std::vector<SItemBlockMeta>& entries) {
  entries.clear();
  const std::uint64_t count = GetBlocksCount();
  if (position >= count) return false;
  // The cursor moves past a block only once it is handled: after a failure it names that block.
  for (; position < count && entries.size() < limit; ++position) {
    const std::uint64_t index = position;
    const CFibDescriptorConstPtr found = m_blocks->FindBlockRef(index);
    if (found.IsEmpty()) continue;
    const CAccessor4FibBlockDescriptor descriptor = found.Get();
    const SFibBlockDescriptor& record = *descriptor.GetRecord();
    if (record.location.IsSparse()) continue;
    SItemBlockMeta entry;
    entry.fibBlockId = index;
    entry.ordinal = index;
    std::memcpy(entry.digest, record.digest, sizeof(entry.digest));
    entry.keySetId = descriptor.GetKeySetId();
    if (record.location.IsArchived()) {
      entry.archived = 1;
      entry.dataSize = record.size;
      // The field has two meanings: the archive id if the archived mark is set, the compressed
      // size for a stored block. Readers have to look at the mark first.
      entry.secondSize = record.GetArchId();
    } else if (record.location.IsStored()) {
      const SStgBlockDescriptor stg = descriptors.GetStgBlockDescriptor(record.locationData);
      if (stg.IsLegacyFormat())
        throw exc::runtime_exc_t("FIB: unsupported legacy data block format: [%1]",
                                 static_cast<std::uint32_t>(stg.format));
      entry.dataSize = stg.sourceSize;
      entry.secondSize = stg.compressedSize;
    } else {
      // Reserved and blob blocks end up here. Throwing leaves position at this block, so a
      // repeated call meets it again and does not pass over it.
      throw exc::runtime_exc_t("FIB: unexpected block location type: [%1]",
                               static_cast<std::uint32_t>(record.location.type));
    }
    entries.push_back(entry);
  }
  return !entries.empty();
}

void CFibContentMeta::CollectBlockRefs(CStgCheckContext& context) {
  const std::uint64_t count = GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    // Counted before the kind is looked at, so the total covers sparse blocks too, while
    // references are added just for stored ones.
    context.CountFibBlock();
    const CFibDescriptorConstPtr found = m_blocks->FindBlockRef(i);
    if (found.IsEmpty()) continue;
    const CAccessor4FibBlockDescriptor block = found.Get();
    const SFibBlockDescriptor& record = *block.GetRecord();
    if (record.location.IsStored())
      context.AddBlockRef(record.locationData, record.size, SDigestBytes(record.digest, sizeof(record.digest)));
  }
}

void CFibContentMeta::CheckGeometry(CStgCheckContext& context, const std::string& path) {
  const std::uint64_t blockSize = context.GetStdBlockSize();
  if (blockSize == 0) return;
  const std::uint64_t fibSize = GetFibSize();
  const std::uint64_t count = GetBlocksCount();
  // Rounds up without adding to fibSize, which could overflow. For a FIB size of 250 and a block
  // size of 100 this is 2 + 1 = 3 blocks, with places of 100, 100 and 50 bytes.
  const std::uint64_t needed = fibSize / blockSize + (fibSize % blockSize != 0 ? 1 : 0);
  // Sparse blocks too: a restore fills a sparse block's place with zeros, so one of another length
  // than its place adds zeros the file does not have or hides bytes it has.
  std::uint64_t covered = 0;
  bool misfit = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The records of a sparse run too, which the table keeps as one size.
    const std::uint64_t size = m_blocks->GetBlockRef(i).Get().GetRecord()->size;
    covered += size;
    // Blocks past the recorded end have no place to be compared with, but their length is already
    // in covered. For i < needed the offset lies below fibSize, so the subtraction below cannot
    // wrap.
    if (i >= needed) continue;
    const std::uint64_t offset = i * blockSize;
    const std::uint64_t place = std::min(blockSize, fibSize - offset);
    if (size == place) continue;
    context.ReportFibBlockLength(path, i, offset, place, size);
    misfit = true;
  }
  // With every block at its place, the sizes add up to the recorded size unless blocks are missing
  // at the end or lie past it.
  if (!misfit && covered != fibSize) context.ReportFibSizeMismatch(path, count, covered, fibSize);
}

void CFibContentMeta::CheckBlocksData(CStgCheckContext& context, io::stg::IStgExtent& reader) {
  // Reading and hashing all the data is costly, so it is left to check levels above 2.
  if (context.GetLevel() <= 2) return;
  const std::uint64_t count = GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    context.CountFibBlock();
    const CAccessor4FibBlockDescriptor descriptor = m_blocks->GetBlockRef(i).Get();
    const SFibBlockDescriptor& record = *descriptor.GetRecord();
    if (!record.location.IsSparse()) {
      const std::uint32_t size = record.size;
      const io::block::content_ref_t content = io::block::AllocContentBuf(size);
      reader.Read(record.locationData * context.GetStdBlockSize(), content->GetData(), size);
      content->SetDataSize(size);
      const pool::pooled_buffer_t computed = context.GetDigestCalc()->CalcDigest(kStoredAsIs, *content);
      pool::pooled_buffer_t recorded;
      record.GetDigest(recorded);
      // A digest missing on either side gives no verdict. A mismatch is reported and not thrown,
      // so the scan goes on to the remaining blocks.
      if (!computed.IsEmpty() && !recorded.IsEmpty() && !computed.EqualBytes(recorded.data(), recorded.size()))
        context.ReportBlockDigestMismatch(i, recorded, computed);
    }
    // Outside the sparse test, so progress advances once per block whether or not data was read.
    context.GetProgress().Step3();
  }
}

void CFibContentMeta::CollectMetrics(std::uint64_t& counter) { counter += GetBlocksCount(); }

void CFibContentMeta::Dump(const CDumpIndent& indent, std::ostream& out,
                           const std::shared_ptr<CBlockVersionMeta>& versions) {
  const std::string& prefix = indent.GetText();
  const std::uint64_t count = GetBlocksCount();
  const std::uint64_t root = m_item->GetItemRec()->fib.blocksRootPage;
  out << prefix << "Is update in progress: " << (IsUpdateInProgress() ? 1 : 0) << "\n";
  out << prefix << "FIB size: " << GetFibSize() << "\n";
  out << prefix << "Blocks number: " << count << "\n";
  out << prefix << "Blocks vector root page: " << PageIndexToText(root) << "\n";
  out << prefix << "Page ID: " << PageIndexToText(root) << "\n";
  util::text_table_t table(out, "|");
  table.set_prefix(prefix);
  table.add_column("Fib ID", 10);
  table.add_column("Digest", 34);
  table.add_column("Size", 11);
  table.add_column("ArchSize", 11);
  table.add_column("Storage block ID", 18);
  table.add_column("KeySet ID", kKeySetIdTextWidth);
  // The version column exists only if a version table was passed. The same test guards the cell in
  // the loop below, and the two have to agree, or the rows would no longer line up with the
  // header.
  if (versions) table.add_column("Version", 66);
  table.print_header();
  for (std::uint64_t i = 0; i < count; ++i) {
    const CAccessor4FibBlockDescriptor descriptor = m_blocks->GetBlockRef(i).Get();
    const SFibBlockDescriptor& record = *descriptor.GetRecord();
    // Packed fields are copied out: the table takes its cells by reference.
    const std::uint32_t size = record.size;
    const std::uint64_t locationData = record.locationData;
    table << i << FibDigestHex(record) << size;
    if (record.location.IsArchived())
      table << record.GetArchId();
    else
      table << "non-arch";
    if (record.location.IsSparse())
      table << "sparse";
    else if (record.location.IsArchived())
      table << "arch";
    else
      table << locationData;
    // Only v7 descriptors have a key set; older ones show the word null to keep the number of
    // cells per row constant.
    table << (descriptor.IsV7() ? descriptor.GetKeySetId().ToString() : std::string("null"));
    if (versions) {
      std::string text;
      table << (versions->GetBlockVersion(i, text) ? text : std::string("n/a"));
    }
  }
  table.print_rule();
  out.flush();
}

}  // namespace stglib::tstg
