// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"

#include <cstring>
#include <new>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/shared/util/meta_flush_sink.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_flush_condition.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/text_table.h"
#include "io/block/data_block.h"
#include "logging/channels.h"

namespace stglib::tstg {

// Keeps a table of storage block records in step with two indexes over it, one from digest to
// block id and one of reusable blocks by allocation size. The form of the table, legacy or V7, is
// settled from the storage format when the object is built, and both accessors carry that choice
// so that one record pointer type serves either form. Appends fill a detached record through an
// accessor and then push it. Releases wait in a queue, and CommitDeletionQueue later lowers a
// counter or turns a record into a reusable one, updating the indexes on the way. The indexes can
// be rebuilt from the table, and Check compares them with it.
bool SKeySetIdLess::operator()(const keyset_id_ptr_t& a, const keyset_id_ptr_t& b) const {
  return crypto::CKeySetId::SharedLess(a, b);
}

namespace {

// Folds three cases into an empty pointer: a legacy table, a record without an id, and a null id.
// Callers therefore need a single test. The v7 test has to come first, since the cast below is
// valid only for records of a V7 table.
keyset_id_ptr_t NonNullKeySetId(const SStgBlockDescriptor& record, bool v7) {
  if (!v7) return nullptr;
  auto id = static_cast<const SStgBlockDescriptorV7&>(record).GetKeySetId();
  if (!id || id->IsNull()) return nullptr;
  return id;
}

}  // namespace

// --- Accessors -------------------------------------------------------------------

bool CAccessor4StgBlockDescriptor::IsUnallocated() const {
  // Both fields must be 0. A record with offset 0 but a non-zero allocation size still counts as
  // allocated.
  const std::uint64_t offset = m_record->offset;
  return offset == 0 && m_record->allocSize == 0;
}

keyset_id_ptr_t CAccessor4StgBlockDescriptor::GetKeySetId() const { return NonNullKeySetId(*m_record, m_v7); }

void CAccessor4StgBlockDescriptor::GetBlockLocation(shared::SDataBlockRef& location, pool::pooled_buffer_t& digest,
                                                    keyset_id_ptr_t& keySetId) const {
  // Made first, so when the record refuses to give a location, keySetId keeps the value it had.
  location = m_record->MakeBlockRef(digest);
  keySetId = GetKeySetId();
}

void CAccessor4StgBlockDescriptor::ExportRestoreDescriptor(std::uint16_t tag,
                                                           shared::SBlockRestoreDescriptor& descriptor) const {
  // The record pointer has the legacy type, so the cast is what selects the V7 form of the call.
  // The choice follows the table's form, not the format byte inside the record.
  if (m_v7)
    static_cast<const SStgBlockDescriptorV7&>(*m_record).MakeRestoreDescriptor(tag, descriptor);
  else
    m_record->MakeRestoreDescriptor(tag, descriptor);
}

void CAccessor4StgBlockDescriptor::DumpRow(std::uint64_t blockId, util::text_table_t& table) const {
  if (m_v7)
    static_cast<const SStgBlockDescriptorV7&>(*m_record).DumpRow(table, blockId);
  else
    m_record->DumpRow(table, blockId);
}

void CAccessor4StgBlockDescriptor::CheckBlock(CStgCheckContext& context, std::uint64_t blockId,
                                              CBlocksStore& blocks) const {
  try {
    // The key-set id is passed separately because m_record has the legacy type; for a legacy table
    // it is empty.
    m_record->VerifyData(blockId, GetKeySetId(), *blocks.GetBlockReader(), blocks.GetExtent(), context);
  } catch (const std::bad_alloc&) {
    // Must stand before the handler for std::exception, from which bad_alloc derives. Running out
    // of memory says nothing about the block, so it ends the check instead of being reported as
    // damage.
    throw;
  } catch (const std::exception& e) {
    // Damaged block data is what this pass looks for: one unreadable block
    // must not hide the state of the others.
    context.ReportUnreadableBlock(blockId, e.what());
    context.GetProgress().Step3();
  }
}

bool CAccessor4StgBlockDescriptorRW::IsUnallocated() const {
  const std::uint64_t offset = m_record->offset;
  return offset == 0 && m_record->allocSize == 0;
}

void CAccessor4StgBlockDescriptorRW::AddUsage(std::int32_t n) {
  // Adds modulo 2^32, so a negative n subtracts: with a counter of 5 and n = -1 the sum is 5 +
  // 4294967295, which is stored as 4. No range is checked here, so the caller must keep the
  // counter from wrapping.
  m_record->usageCounter = static_cast<std::uint32_t>(m_record->usageCounter + static_cast<std::uint32_t>(n));
}

// The counter must be at least 1, since 0 would wrap to 4294967295. Both callers in the deletion
// queue code test the counter first.
void CAccessor4StgBlockDescriptorRW::DecUsage() { m_record->usageCounter = m_record->usageCounter - 1; }

void CAccessor4StgBlockDescriptorRW::SetAllocSize(std::uint32_t size) { m_record->allocSize = size; }

void CAccessor4StgBlockDescriptorRW::MarkUnallocated() {
  m_record->offset = 0;
  m_record->allocSize = 0;
}

void CAccessor4StgBlockDescriptorRW::SetLocation(std::uint64_t offset, std::uint64_t size) {
  m_record->offset = offset;
  m_record->allocSize = util::checked_cast<std::uint32_t>(size);
}

void CAccessor4StgBlockDescriptorRW::Zero() {
  // The length must match the table's form. Clearing 44 bytes of a 60-byte V7 record would leave
  // 16 bytes of the former content behind, while clearing 60 bytes of a legacy record would run 16
  // bytes past its end.
  std::memset(m_record.get(), 0, m_v7 ? sizeof(SStgBlockDescriptorV7) : sizeof(SStgBlockDescriptor));
}

// Offset and size come by value, so they survive the zeroing even when the caller read them from
// this same record, as HandleQueuedBlock does.
void CAccessor4StgBlockDescriptorRW::InitReusable(std::uint64_t offset, std::uint32_t allocSize) {
  Zero();
  m_record->InitPlain(offset, allocSize);
}

// The digest must not refer to bytes inside this record, because Zero wipes the record before
// InitV1 reads the digest. No allocation size is passed on; compare the sized variant below.
void CAccessor4StgBlockDescriptorRW::InitLegacySizeInFile(std::uint64_t offset, const SDigestBytes& digest) {
  Zero();
  m_record->InitV1(offset, digest);
}

void CAccessor4StgBlockDescriptorRW::InitLegacySized(bool dedup, std::uint32_t usage, std::uint64_t offset,
                                                     std::uint32_t allocSize, const SDigestBytes& digest) {
  Zero();
  m_record->InitV2(dedup, usage, offset, allocSize, digest);
}

void CAccessor4StgBlockDescriptorRW::InitFromDataBlock(bool dedup, std::uint64_t offset, std::uint32_t allocSize,
                                                       io::block::CDataBlock& block, std::uint32_t usage) {
  Zero();
  // The sizes are narrowed to 32 bits after the record was zeroed, so a failure here leaves a
  // blank record. For AppendDescriptor that does no harm, since its record is not yet in the
  // table.
  const auto compressed = util::checked_cast<std::uint32_t>(block.GetCompressedDataSize());
  const auto source = util::checked_cast<std::uint32_t>(block.GetDataSize());
  const SDigestBytes digest(block.GetDigest());
  if (m_v7)
    GetV7().Init(dedup, block.GetCompression(), offset, allocSize, compressed, source, digest, usage,
                 block.GetKeySetIdPtr());
  else
    m_record->Init(dedup, block.GetCompression(), offset, allocSize, compressed, source, digest, usage);
}

SStgBlockDescriptorV7& CAccessor4StgBlockDescriptorRW::GetV7() {
  // On a legacy table the cast below would reach past the end of the shorter record, so the
  // request is refused instead.
  if (!m_v7) throw exc::runtime_exc_t("Unable to access block descriptor (7): invalid format.");
  return static_cast<SStgBlockDescriptorV7&>(*m_record);
}

keyset_id_ptr_t CAccessor4StgBlockDescriptorRW::GetKeySetId() const { return NonNullKeySetId(*m_record, m_v7); }

// --- Table header ----------------------------------------------------------------

std::uint64_t CBlocksStoreMeta::CBlockDescriptorsHdr::GetRootPage() {
  // The roots record is fetched anew on each call and nothing is cached here, so the table sees
  // the page and count that the metadata roots hold at that moment.
  return m_roots->GetBlocksStoreHdrRec()->blocksRootPage;
}

std::uint64_t CBlocksStoreMeta::CBlockDescriptorsHdr::GetSize() { return m_roots->GetBlocksStoreHdrRec()->blocksCount; }

void CBlocksStoreMeta::CBlockDescriptorsHdr::SetSize(std::uint64_t size) {
  // Writes the count straight into the metadata roots record, the same field that GetSize reads
  // and Create sets to 0.
  m_roots->GetBlocksStoreHdrRec()->blocksCount = size;
}

// --- Lifecycle -------------------------------------------------------------------

std::shared_ptr<CBlocksStoreMeta> CBlocksStoreMeta::Create(const std::shared_ptr<CRuntimeStore>& runtimeStore,
                                                           const std::shared_ptr<const CStgFormat>& format) {
  // Prepares the roots of an empty table and of both indexes, and only then builds the object,
  // because the constructor opens existing structures and allocates no table root itself.
  const auto roots = runtimeStore->GetMetaRoots();
  SBlocksStoreRef* record = roots->GetBlocksStoreHdrRec();
  record->blocksCount = 0;
  const auto version = format->GetVersion();
  auto& allocator = *runtimeStore->GetPagesAllocator();
  // The record type given here must be the one the constructor uses to open the table. Both places
  // decide with IsV7BlocksTableVersion on the format's version, so a change to one needs the same
  // change in the other.
  record->blocksRootPage = IsV7BlocksTableVersion(version) ? AllocMetaVecRoot<SStgBlockDescriptorV7>(allocator, version)
                                                           : AllocMetaVecRoot<SStgBlockDescriptor>(allocator, version);
  CFreeBlocksIndex::CreateNew(roots, allocator);
  // The deduplication index takes its pages from an allocator of its own, here as in the
  // constructor; the table and the free-blocks index share the other one.
  CDedupIndex::CreateNew(roots, *runtimeStore->GetDedupPagesAllocator());
  return std::make_shared<CBlocksStoreMeta>(runtimeStore, format);
}

CBlocksStoreMeta::CBlocksStoreMeta(const std::shared_ptr<CRuntimeStore>& runtimeStore,
                                   const std::shared_ptr<const CStgFormat>& format)
    : m_v7(IsV7BlocksTableVersion(format->GetVersion())), m_autoReuse(format->GetExternalStorageId().is_null()) {
  m_deletionQueue.reserve(kDeletionQueueReserve);
  const auto roots = runtimeStore->GetMetaRoots();
  const auto header = std::make_shared<CBlockDescriptorsHdr>(roots);
  const auto version = format->GetVersion();
  // Just one of the two table pointers is set and the other stays empty, which is why each access
  // to the table has to branch on m_v7 first.
  if (m_v7)
    m_v7Table = CreateMetaVec<SStgBlockDescriptorV7>(header, runtimeStore->GetPagesAllocator(), version);
  else
    m_legacyTable = CreateMetaVec<SStgBlockDescriptor>(header, runtimeStore->GetPagesAllocator(), version);
  m_freeBlocks = std::make_shared<CFreeBlocksIndex>(roots, runtimeStore->GetPagesAllocator());
  m_dedup = std::make_shared<CDedupIndex>(roots, runtimeStore->GetDedupPagesAllocator());
}

CBlocksStoreMeta::~CBlocksStoreMeta() = default;

void CBlocksStoreMeta::Reset() {
  // Queued ids are positions in the table that is about to be emptied. If they stayed, a later
  // commit could release new blocks that had received the same ids.
  m_deletionQueue.clear();
  ClearDescriptors();
  m_freeBlocks->Clear();
  m_dedup->Clear();
}

// --- Descriptor table ------------------------------------------------------------

std::uint64_t CBlocksStoreMeta::GetDescriptorsCount() { return m_v7 ? m_v7Table->GetSize() : m_legacyTable->GetSize(); }

// The id goes to the table as given, with no range test here. Code holding an id of doubtful
// origin should compare it with GetDescriptorsCount first, as CheckQueuedBlock does.
CAccessor4StgBlockDescriptor CBlocksStoreMeta::OpenDescriptor(std::uint64_t blockId) {
  if (m_v7) return CAccessor4StgBlockDescriptor(m_v7Table->GetRecordRO(blockId), true);
  return CAccessor4StgBlockDescriptor(m_legacyTable->GetRecordRO(blockId), false);
}

CAccessor4StgBlockDescriptorRW CBlocksStoreMeta::OpenDescriptorRW(std::uint64_t blockId) {
  if (m_v7) return CAccessor4StgBlockDescriptorRW(m_v7Table->GetRecordRW(blockId), true);
  return CAccessor4StgBlockDescriptorRW(m_legacyTable->GetRecordRW(blockId), false);
}

// T must be the record type of the table in use. The accessor is told m_v7, not T, so a legacy
// record on a V7 storage would be zeroed over 60 bytes although it has 44, and the push would go
// through an empty table pointer.
template <class T>
std::uint64_t CBlocksStoreMeta::AppendRecord(const std::function<void(CAccessor4StgBlockDescriptorRW&)>& init) {
  auto record = std::make_shared<T>();
  CAccessor4StgBlockDescriptorRW accessor(record, m_v7);
  // Fills the record while it is still detached from the table, so when init throws, nothing has
  // been appended.
  init(accessor);
  if constexpr (std::is_same_v<T, SStgBlockDescriptorV7>)
    return m_v7Table->PushBack(*record);
  else
    return m_legacyTable->PushBack(*record);
}

std::uint64_t CBlocksStoreMeta::AppendDescriptor(bool dedup, std::uint64_t offset, std::uint32_t allocSize,
                                                 io::block::CDataBlock& block, std::uint32_t usage) {
  // Capturing by reference is sound because AppendRecord runs the function before it returns and
  // does not keep it.
  const auto init = [&](CAccessor4StgBlockDescriptorRW& a) {
    a.InitFromDataBlock(dedup, offset, allocSize, block, usage);
  };
  return m_v7 ? AppendRecord<SStgBlockDescriptorV7>(init) : AppendRecord<SStgBlockDescriptor>(init);
}

std::uint64_t CBlocksStoreMeta::AppendReusableDescriptor(std::uint64_t offset, std::uint32_t allocSize) {
  const auto init = [&](CAccessor4StgBlockDescriptorRW& a) { a.InitReusable(offset, allocSize); };
  return m_v7 ? AppendRecord<SStgBlockDescriptorV7>(init) : AppendRecord<SStgBlockDescriptor>(init);
}

std::uint64_t CBlocksStoreMeta::AppendLegacyDescriptor(std::uint64_t offset, const SDigestBytes& digest) {
  const auto init = [&](CAccessor4StgBlockDescriptorRW& a) { a.InitLegacySizeInFile(offset, digest); };
  return m_v7 ? AppendRecord<SStgBlockDescriptorV7>(init) : AppendRecord<SStgBlockDescriptor>(init);
}

std::uint64_t CBlocksStoreMeta::AppendLegacyDescriptor(bool dedup, std::uint32_t usage, std::uint64_t offset,
                                                       std::uint32_t allocSize, const SDigestBytes& digest) {
  const auto init = [&](CAccessor4StgBlockDescriptorRW& a) {
    a.InitLegacySized(dedup, usage, offset, allocSize, digest);
  };
  return m_v7 ? AppendRecord<SStgBlockDescriptorV7>(init) : AppendRecord<SStgBlockDescriptor>(init);
}

void CBlocksStoreMeta::ClearDescriptors() {
  if (m_v7)
    m_v7Table->Clear();
  else
    m_legacyTable->Clear();
}

// --- Deletion queue --------------------------------------------------------------

bool CBlocksStoreMeta::CheckQueuedBlock(std::uint64_t blockId, std::uint64_t count) {
  // The queue accepts any id, so the range is tested here before a descriptor is opened. An id out
  // of range is logged and dropped, and the rest of the queue goes on.
  if (blockId >= count) {
    logging::channels::stg().warning(
        "Block reference [%1] cannot be deleted because it refers to the non-existing block. Total blocks number: "
        "[%2].",
        blockId, count);
    return false;
  }
  auto accessor = OpenDescriptorRW(blockId);
  const SStgBlockDescriptor& record = accessor.Get();
  const std::uint32_t usage = record.usageCounter;
  // Queueing leaves the counter alone, so a queued id stands for one reference that is still
  // counted. If a block with counter 1 is queued and then referenced again, the counter is 2 here;
  // it drops to 1 and the block stays in use.
  if (usage >= 2) {
    logging::channels::stg().trace(util::str_format(
        "Block [%1] was reused after it was queued into the deletion queue. Releasing reference counter.", blockId));
    accessor.DecUsage();
    return false;
  }
  // A block is freed under its allocation size, so a legacy block whose size is not known cannot
  // be filed for reuse. It is left as it is, counter included, and its id still leaves the queue.
  if (!record.IsLegacyFormat() || record.HasSize()) return true;
  const std::uint64_t offset = record.offset;
  logging::channels::stg().warning("The allocation size of the legacy block [%1] is unknown. Block offset: [%2].",
                                   blockId, offset);
  return false;
}

// Takes a block that passed the check with a counter of 1 or 0. With 1, the digest entry goes
// first; then, without auto reuse, the counter becomes 0 and the block keeps its place. With auto
// reuse, or when the counter was 0 already, the record is made reusable and filed. For example, a
// block at offset 8192 with size 4096 keeps both values and enters the free-blocks index under
// 4096.
void CBlocksStoreMeta::HandleQueuedBlock(std::uint64_t blockId, std::uint64_t count) {
  if (!CheckQueuedBlock(blockId, count)) return;
  auto accessor = OpenDescriptorRW(blockId);
  if (accessor.Get().usageCounter == 1) {
    const std::vector<std::uint8_t> digest = accessor.Get().GetDigest();
    std::uint64_t indexed = 0;
    // Two blocks may carry the same digest while the index names one of them. Comparing the ids
    // keeps the entry of the other block when this one goes. If an earlier attempt failed after
    // the delete, the lookup finds nothing and the work simply continues.
    if (m_dedup->Resolve(digest, indexed) && indexed == blockId) m_dedup->Delete(digest);
    if (!m_autoReuse) {
      OpenDescriptorRW(blockId).DecUsage();
      return;
    }
  }
  accessor = OpenDescriptorRW(blockId);
  // The location is read before InitReusable clears the record; the size is needed once more for
  // the index entry.
  const std::uint64_t offset = accessor.Get().offset;
  const std::uint32_t allocSize = accessor.Get().allocSize;
  accessor.InitReusable(offset, allocSize);
  m_freeBlocks->Push(blockId, allocSize);
}

void CBlocksStoreMeta::CommitDeletionQueue() {
  // Declared outside the try block so that the handler can see how far the loop came.
  std::size_t handled = 0;
  try {
    // One reading of the count serves the whole loop, since handling a queued block changes
    // records but appends none.
    const std::uint64_t count = GetDescriptorsCount();
    // The index advances only after an id was handled without an exception. If the third of five
    // ids fails, handled is 2: the first two are erased, and the failed id heads the three that
    // remain.
    for (; handled < m_deletionQueue.size(); ++handled) HandleQueuedBlock(m_deletionQueue[handled], count);
    m_deletionQueue.clear();
  } catch (const std::exception& e) {
    // Handled ids leave the queue: handling one again would release a
    // reference it no longer holds. The failed id stays for the next flush.
    m_deletionQueue.erase(m_deletionQueue.begin(), m_deletionQueue.begin() + static_cast<std::ptrdiff_t>(handled));
    exc::rethrow_with_trace("Unable to commit blocks pending to be deleted.", e);
  }
  if (m_deletionQueue.capacity() < kDeletionQueueReserve) m_deletionQueue.reserve(kDeletionQueueReserve);
}

// --- Whole-table operations ------------------------------------------------------

std::uint64_t CBlocksStoreMeta::VisitBlocks(IBlocksVisitor& visitor) {
  const std::uint64_t count = GetDescriptorsCount();
  for (std::uint64_t id = 0; id < count; ++id) {
    const auto accessor = OpenDescriptor(id);
    // Tested before the format, so records without storage space do not trigger the exception
    // below, even in a legacy table.
    if (accessor.IsUnallocated()) continue;
    const SStgBlockDescriptor& record = accessor.Get();
    if (!m_v7 || record.format != SStgBlockDescriptor::kCurrentFormat)
      throw exc::runtime_exc_t("Unsupported legacy block format");
    const std::uint32_t usage = record.usageCounter;
    const std::uint32_t allocSize = record.allocSize;
    // A counter of 0 alone does not mean the space is free. Without auto reuse, a released block
    // that is not in the free-blocks index still holds its data, so it is visited with inUse
    // false; once it is in that index, it is skipped.
    if (usage == 0 && (m_autoReuse || m_freeBlocks->Resolve(allocSize, id))) continue;
    visitor.VisitBlock(id, record.GetDigest(), accessor.GetKeySetId(), record.compression, usage != 0, record.offset,
                       record.compressedSize);
  }
  return visitor.Finish();
}

void CBlocksStoreMeta::RebuildDedupIndex() {
  m_dedup->Clear();
  const std::uint64_t count = GetDescriptorsCount();
  for (std::uint64_t id = 0; id < count; ++id) {
    const auto accessor = OpenDescriptor(id);
    const SStgBlockDescriptor& record = accessor.Get();
    if (!record.IsUsed() || !record.IsDeduplicated()) continue;
    const std::vector<std::uint8_t> digest = record.GetDigest();
    std::uint64_t existing = 0;
    // The first block with a digest wins. If blocks 3 and 7 share one, the index names 3, and
    // block 7 gets no entry of its own.
    if (!m_dedup->Resolve(digest, existing)) m_dedup->Insert(digest, id);
  }
}

void CBlocksStoreMeta::Invalidate(IMetaFlusher& flusher, IMetaFlushCondition* condition) {
  try {
    const std::uint64_t count = GetDescriptorsCount();
    for (std::uint64_t id = 0; id < count; ++id) {
      // The accessor is a temporary that ends with this statement, so no record is held open when
      // the flush below runs.
      OpenDescriptorRW(id).MarkUnallocated();
      // Without a condition there are no intermediate flushes, and the changes are left for the
      // caller to flush.
      if (condition != nullptr && condition->IsFlushNeeded()) flusher.Flush(false, "block store invalidation");
    }
    m_freeBlocks->Clear();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to invalidate block store metadata.", e);
  }
}

void CBlocksStoreMeta::RebuildFreeBlocksIndex() {
  m_freeBlocks->Clear();
  const std::uint64_t count = GetDescriptorsCount();
  for (std::uint64_t id = 0; id < count; ++id) {
    const auto accessor = OpenDescriptor(id);
    // IsUsed alone decides, whatever m_autoReuse says. A block filed here is one that VisitBlocks
    // no longer reports when its counter is 0.
    if (accessor.Get().IsUsed()) continue;
    const std::uint32_t allocSize = accessor.Get().allocSize;
    if (!m_freeBlocks->Resolve(allocSize, id)) m_freeBlocks->Push(id, allocSize);
  }
}

void CBlocksStoreMeta::CollectKeySetIds(keyset_id_set_t& ids) {
  if (!m_v7) return;
  const std::uint64_t count = GetDescriptorsCount();
  for (std::uint64_t id = 0; id < count; ++id) {
    const auto accessor = OpenDescriptor(id);
    if (!accessor.Get().IsUsed()) continue;
    // Blocks without a key set yield an empty pointer and are passed over, so the set receives no
    // empty entries. Ids that compare equal under SKeySetIdLess are kept once.
    if (auto keySetId = accessor.GetKeySetId()) ids.insert(std::move(keySetId));
  }
}

void CBlocksStoreMeta::BeginCheck(CStgCheckContext& context) {
  const std::uint64_t count = GetDescriptorsCount();
  // Announces one step per descriptor in both totals, in-use or not and whatever the check level.
  context.GetProgress().AddTotal1(count);
  context.GetProgress().AddTotal2(count);
}

void CBlocksStoreMeta::Check(CStgCheckContext& context, CBlocksStore& blocks) {
  const std::uint64_t count = GetDescriptorsCount();
  const bool crossCheck = context.GetLevel() >= 2;
  for (std::uint64_t id = 0; id < count; ++id) {
    const auto accessor = OpenDescriptor(id);
    const SStgBlockDescriptor& record = accessor.Get();
    record.CheckRefs(id, context);
    if (!crossCheck) continue;
    if (record.IsUsed() && record.IsDeduplicated()) {
      const std::vector<std::uint8_t> digest = record.GetDigest();
      std::uint64_t indexed = 0;
      // Only the presence of the digest is required, not that the entry names this id, because
      // blocks with equal digests share one entry.
      if (!m_dedup->Resolve(digest, indexed)) context.ReportMissingDedupEntry(SDigestBytes(digest));
    } else if (!record.IsUsed() && m_autoReuse) {
      const std::uint32_t allocSize = record.allocSize;
      if (!m_freeBlocks->Resolve(allocSize, id)) context.ReportMissingFreeEntry(allocSize, id);
    }
  }
  // A separate pass, so the findings on records and missing index entries are complete before the
  // much slower reading of block data begins.
  if (context.GetLevel() >= 3)
    for (std::uint64_t id = 0; id < count; ++id) OpenDescriptor(id).CheckBlock(context, id, blocks);
  if (!crossCheck) return;
  // The loop above went from the table to the indexes; these calls let each index check itself.
  m_dedup->Verify(context);
  m_freeBlocks->Verify(context);
}

void CBlocksStoreMeta::Dump(const CDumpIndent& indent, std::ostream& out) {
  const CDumpIndent inner(indent, 1);
  out << indent.GetText() << "Blocks table:" << std::endl;
  {
    util::text_table_t table(out, "|");
    table.set_prefix(inner.GetText());
    AddBlocksTableColumns(table);
    table.print_header();
    const std::uint64_t count = GetDescriptorsCount();
    for (std::uint64_t id = 0; id < count; ++id) OpenDescriptor(id).DumpRow(id, table);
    table.print_rule();
  }
  out << indent.GetText() << "De-duplication index ( digest, stg. block ID ):" << std::endl;
  m_dedup->Dump(out, inner);
  out << indent.GetText() << "Free blocks index ( alloc. size, stg. block ID):" << std::endl;
  m_freeBlocks->Dump(out, inner);
}

}  // namespace stglib::tstg
