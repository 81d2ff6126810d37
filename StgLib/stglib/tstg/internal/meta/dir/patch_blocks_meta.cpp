// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/patch_blocks_meta.h"

#include <algorithm>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/block_version_meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/byte_text.h"
#include "core/util/text_table.h"
#include "logging/channels.h"

namespace stglib::tstg {

class CPatchBlocksMeta::CBlocksVecHdr final : public IMetaVecHdr {
 public:
  explicit CBlocksVecHdr(std::shared_ptr<CDirItemAccessor> item) : m_item(std::move(item)) {}
  std::uint64_t GetRootPage() override { return m_item->GetItemRec()->patch.blocksRootPage; }
  std::uint64_t GetSize() override { return m_item->GetItemRec()->patch.blocksCount; }
  void SetSize(std::uint64_t size) override { m_item->GetItemRecRW()->patch.blocksCount = size; }

 private:
  std::shared_ptr<CDirItemAccessor> m_item;
};

CPatchBlocksMeta::CPatchBlocksMeta(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator,
                                   std::shared_ptr<const CStgFormat> format)
    : m_item(std::move(item)),
      m_format(std::move(format)),
      m_blocks(std::make_unique<CPatchDescriptorsVec>(std::make_shared<CBlocksVecHdr>(m_item), allocator,
                                                      m_format->GetVersion())),
      m_base(m_item, allocator),
      m_allocator(std::move(allocator)) {
  const std::uint64_t versionPage = m_item->GetItemRec()->GetVersionTablePage();
  if (versionPage != kNoPage) m_versions = std::make_shared<CBlockVersionMeta>(versionPage, m_allocator);
}

CPatchBlocksMeta::~CPatchBlocksMeta() = default;

std::string CPatchBlocksMeta::GetName() { return m_item->GetItemRec()->GetName(); }

std::shared_ptr<cnt::CPropsDictionary> CPatchBlocksMeta::GetProperties() { return m_base.GetProperties(); }

void CPatchBlocksMeta::SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties) {
  m_base.SetProperties(properties);
}

std::uint64_t CPatchBlocksMeta::StdBlockSize() const { return static_cast<std::uint64_t>(m_format->GetStdBlockSize()); }

std::uint64_t CPatchBlocksMeta::GetBlocksCount() { return m_blocks->GetCount(); }

std::uint64_t CPatchBlocksMeta::GetFibBlocksCount() {
  const std::uint64_t block = StdBlockSize();
  return (GetFibSize() + block - 1) / block;
}

std::uint64_t CPatchBlocksMeta::GetHeldDataSize() { return m_item->GetItemRec()->patch.totalSize; }

void CPatchBlocksMeta::SetHeldDataSize(std::uint64_t size) { m_item->GetItemRecRW()->patch.totalSize = size; }

std::shared_ptr<CAccessor4PatchBlockDescriptorRW> CPatchBlocksMeta::NewDescriptor() const {
  return CAccessor4PatchBlockDescriptorRW::MakeOwned(m_blocks->IsV7());
}

bool CPatchBlocksMeta::ClassifyFibBlock(std::uint64_t fibBlockId, std::uint64_t& position, bool& exact) {
  exact = false;
  const std::uint64_t count = GetBlocksCount();
  // The last record first: an empty patch is refused by the vector's bound check.
  const std::uint64_t last = m_blocks->Get(count - 1).GetRecord()->fibBlockId;
  if (fibBlockId > last) {
    position = count;
    return false;
  }
  if (fibBlockId == last) {
    position = count - 1;
    exact = true;
    return false;
  }
  const std::uint64_t first = m_blocks->Get(0).GetRecord()->fibBlockId;
  if (fibBlockId <= first) {
    position = 0;
    exact = fibBlockId == first;
    return false;
  }
  return true;
}

bool CPatchBlocksMeta::FindPosition(std::uint64_t fibBlockId, std::uint64_t& position) {
  const std::uint64_t count = GetBlocksCount();
  if (count == 0) {
    position = 0;
    return false;
  }
  bool exact = false;
  if (!ClassifyFibBlock(fibBlockId, position, exact)) return exact;
  std::uint64_t lo = 0;
  std::uint64_t hi = count - 1;
  while (hi != lo && hi - lo != 1) {
    const std::uint64_t mid = (hi + lo) / 2;
    const std::uint64_t id = m_blocks->Get(mid).GetRecord()->fibBlockId;
    if (fibBlockId == id) {
      position = mid;
      return true;
    }
    if (fibBlockId < id)
      hi = mid;
    else
      lo = mid;
  }
  position = hi;
  return false;
}

std::uint64_t CPatchBlocksMeta::UpdateHeldSize(const CAccessor4PatchBlockDescriptor* oldDescriptor,
                                               const CAccessor4PatchBlockDescriptor& newDescriptor) {
  std::uint64_t held = GetHeldDataSize();
  // The guard only keeps a damaged sum from wrapping: a replaced size equal to the whole sum (the
  // item's only block) is taken off too, else every such rewrite counts the block twice.
  if (oldDescriptor != nullptr && oldDescriptor->GetRecord()->size <= held) held -= oldDescriptor->GetRecord()->size;
  held += newDescriptor.GetRecord()->size;
  SetHeldDataSize(held);
  return held;
}

void CPatchBlocksMeta::InsertOrReplace(const CAccessor4PatchBlockDescriptor& descriptor, bool& replaced,
                                       std::uint32_t& oldSize) {
  std::uint64_t position = 0;
  replaced = FindPosition(descriptor.GetRecord()->fibBlockId, position);
  if (replaced) {
    CAccessor4PatchBlockDescriptorRW record = m_blocks->GetRW(position);
    oldSize = record.GetRecord()->size;
    UpdateHeldSize(&record, descriptor);
    record.CopyFrom(descriptor);
    return;
  }
  oldSize = 0;
  const std::uint64_t count = GetBlocksCount();
  m_blocks->Append(descriptor);
  if (position != count) {
    // Every later record moves up one place, from the top down.
    for (std::uint64_t k = count; k > position; --k) m_blocks->GetRW(k).CopyFrom(m_blocks->Get(k - 1));
    m_blocks->GetRW(position).CopyFrom(descriptor);
  }
  UpdateHeldSize(nullptr, descriptor);
}

void CPatchBlocksMeta::FillInfo(std::uint64_t index, CFibBlockInfo& info, std::uint64_t& fibBlockId) {
  const CAccessor4PatchBlockDescriptor descriptor = m_blocks->Get(index);
  info.AssignFromPatchDescriptor(descriptor);
  fibBlockId = descriptor.GetRecord()->fibBlockId;
}

bool CPatchBlocksMeta::GetStorageBlockId(std::uint64_t index, std::uint64_t& storageBlockId) {
  const CAccessor4PatchBlockDescriptor block = m_blocks->Get(index);
  const SPatchBlockDescriptor& record = *block.GetRecord();
  if (!record.location.IsStored()) {
    storageBlockId = kNoBlockId;
    return false;
  }
  storageBlockId = record.locationData;
  return true;
}

std::uint32_t CPatchBlocksMeta::GetArchiveRef(std::uint64_t index) {
  const CAccessor4PatchBlockDescriptor block = m_blocks->Get(index);
  const SPatchBlockDescriptor& record = *block.GetRecord();
  return record.location.IsArchived() ? record.GetArchId() : 0;
}

bool CPatchBlocksMeta::GetBlockFingerprints(IStgBlockDescriptorSource& descriptors, std::uint64_t limit,
                                            std::uint64_t& position, std::vector<SItemBlockMeta>& entries) {
  return m_blocks->ReadBlocksMeta(descriptors, limit, position, entries);
}

void CPatchBlocksMeta::ReleaseBlocks(const std::function<void(std::uint64_t)>& release) {
  const std::uint64_t count = m_blocks->GetCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t id = 0;
    GetStorageBlockId(i, id);
  }
  for (std::uint64_t left = count; left > 0; --left) {
    const std::shared_ptr<CAccessor4PatchBlockDescriptorRW> last = NewDescriptor();
    last->CopyFrom(m_blocks->Get(left - 1));
    const SPatchBlockDescriptor& record = *last->GetRecord();
    const std::uint32_t size = record.size;
    const std::uint64_t storageBlockId = record.locationData;
    const std::uint64_t held = GetHeldDataSize();
    m_blocks->Erase(left - 1);
    SetHeldDataSize(held >= size ? held - size : 0);
    if (!record.location.IsStored()) continue;
    try {
      release(storageBlockId);
    } catch (const std::exception&) {
      try {
        m_blocks->Append(*last);
        SetHeldDataSize(held);
      } catch (const std::exception& e) {
        logging::channels::stg().warning_exc(
            "Entry [%1] of the item [%2] keeps a reference to storage block [%3] that nothing holds.", left - 1,
            GetName(), storageBlockId, e);
      }
      throw;
    }
  }
}

void CPatchBlocksMeta::ClearBlocks() { m_blocks->Clear(); }

void CPatchBlocksMeta::SetBlockArchived(std::uint64_t fibBlockId, std::uint32_t archiveRef) {
  std::uint64_t position = 0;
  if (!FindPosition(fibBlockId, position)) throw exc::runtime_exc_t(Texts().notFound, fibBlockId);
  if (m_blocks->Get(position).GetRecord()->location.IsSparse()) return;
  m_blocks->SetArchived(position, archiveRef);
}

void CPatchBlocksMeta::SetBlockKeySetIdAt(std::uint64_t fibBlockId, const keyset_id_ptr_t& keySet) {
  std::uint64_t position = 0;
  if (!FindPosition(fibBlockId, position)) throw exc::runtime_exc_t("Block not found.");
  const CAccessor4PatchBlockDescriptorRW record = m_blocks->GetRW(position);
  record.GetRecordV7()->SetKeySetId(keySet);
}

void CPatchBlocksMeta::CheckArchived() {
  const std::uint64_t count = GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const SBlockLocation location = m_blocks->Get(i).GetRecord()->location;
    if (location.IsStored() || location.IsReserved())
      throw exc::runtime_exc_t("Some data blocks were not archived properly.");
  }
}

void CPatchBlocksMeta::CollectBlockRefs(CStgCheckContext& context, const std::string& path) {
  const std::uint64_t count = GetBlocksCount();
  std::uint64_t previous = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    CountCheckedBlock(context);
    const CAccessor4PatchBlockDescriptor descriptor = m_blocks->Get(i);
    const SPatchBlockDescriptor& record = *descriptor.GetRecord();
    if (record.location.IsStored())
      context.AddBlockRef(record.locationData, record.size, SDigestBytes(record.digest, sizeof(record.digest)));
    // The lookups halve the vector, and two entries of one block would both be laid over it.
    if (i > 0 && record.fibBlockId <= previous)
      context.ReportEntryOrder(Texts().checkLabel, path, i, record.fibBlockId, previous, i - 1);
    previous = record.fibBlockId;
    // A reserved entry only keeps a place for a block to come; it holds no bytes.
    if (!record.location.IsReserved() && !record.location.IsBlockInBlobReserved())
      CheckEntryPlace(context, path, i, record);
  }
}

void CPatchBlocksMeta::CheckEntryPlace(CStgCheckContext& context, const std::string& path, std::uint64_t index,
                                       const SPatchBlockDescriptor& record) {
  const std::uint64_t blockSize = context.GetStdBlockSize();
  if (blockSize == 0) return;
  const std::uint64_t fibSize = GetFibSize();
  const std::uint64_t id = record.fibBlockId;
  const std::uint64_t size = record.size;
  // The restore passes over an entry past the file's blocks; a block id from damage must not
  // wrap the offset around. An empty entry at the very end holds no byte, as the writers allow.
  if (id > fibSize / blockSize || (id * blockSize == fibSize && size != 0)) {
    const std::uint64_t blocks = fibSize / blockSize + (fibSize % blockSize != 0 ? 1 : 0);
    context.ReportEntryPastEnd(Texts().checkLabel, path, index, id, fibSize, blocks);
    return;
  }
  // The restore refuses an entry of another length than its place, a sparse one too: its zeros
  // would hide the blocks after it or stand for bytes the file has.
  const std::uint64_t offset = id * blockSize;
  const std::uint64_t place = std::min(blockSize, fibSize - offset);
  if (size != place) context.ReportEntryLength(Texts().checkLabel, path, index, id, offset, place, size);
}

void CPatchBlocksMeta::CheckVersionBound(std::uint64_t fibBlockId) {
  const std::uint64_t count = GetFibBlocksCount();
  if (fibBlockId >= count) throw exc::runtime_exc_t(Texts().outOfBound, fibBlockId, count);
}

bool CPatchBlocksMeta::GetBlockVersion(std::uint64_t fibBlockId, std::string& version) {
  CheckVersionBound(fibBlockId);
  if (!m_versions) return false;
  return m_versions->GetBlockVersion(fibBlockId, version);
}

void CPatchBlocksMeta::SetBlockVersion(std::uint64_t fibBlockId, const std::string& version) {
  CheckVersionBound(fibBlockId);
  if (!m_versions) {
    const std::uint64_t root = CBlockVersionMeta::Create(m_allocator);
    m_item->GetItemRecRW()->SetVersionTablePage(root);
    m_versions = std::make_shared<CBlockVersionMeta>(root, m_allocator);
  }
  m_versions->SetBlockVersion(fibBlockId, version);
}

void CPatchBlocksMeta::ResetBlockVersions(IDataBlockStatsSource& blocksStore) {
  m_blocks->ReserveStoredBlocks(blocksStore);
  if (!m_versions) return;
  m_versions.reset();
  CBlockVersionMeta::FreePages(m_item->GetItemRec()->GetVersionTablePage(), m_allocator);
  m_item->GetItemRecRW()->SetVersionTablePage(kNoPage);
}

void CPatchBlocksMeta::EnumArchBlocks(std::uint32_t flags, std::uint64_t start, std::uint64_t limit,
                                      std::uint64_t& next, std::list<std::uint64_t>& ids) {
  m_blocks->EnumArchBlocks(flags, start, limit, ids);
  next = ids.empty() ? start : ids.back() + 1;
}

void CPatchBlocksMeta::RehydrateBlock(std::uint64_t fibBlockId, const SDigestBytes& digest,
                                      const keyset_id_ptr_t& keySet, std::uint64_t storageBlockId) {
  SPatchBlockRef block;
  block.fibBlockId = fibBlockId;
  if (!FindPosition(fibBlockId, block.ordinal)) throw exc::runtime_exc_t(Texts().notFound, fibBlockId);
  m_blocks->RehydrateBlock(block, digest, keySet, storageBlockId);
}

std::uint8_t CPatchBlocksMeta::GetBlockLocation(std::uint64_t fibBlockId, std::uint64_t& storageBlockId) {
  SPatchBlockRef block;
  block.fibBlockId = fibBlockId;
  if (!FindPosition(fibBlockId, block.ordinal)) throw exc::runtime_exc_t(Texts().notFound, fibBlockId);
  return m_blocks->GetBlockLocation(block, storageBlockId);
}

void CPatchBlocksMeta::Dump(const std::string& name, const CDumpIndent& indent, std::ostream& out) {
  out << indent.GetText() << name << Texts().kindSuffix << "\n";
  const CDumpIndent inner(indent, 1);
  const std::string& prefix = inner.GetText();
  out << prefix << "Original FIB size: " << GetFibSize() << "\n";
  out << prefix << "Blocks root page: " << PageIndexToText(m_item->GetItemRec()->patch.blocksRootPage) << "\n";
  out << prefix << Texts().countLabel << GetBlocksCount() << "\n";
  m_base.DumpProperties(inner, out);
  util::text_table_t table(out, "|");
  table.set_prefix(prefix);
  table.add_column("Fib ID", 10);
  table.add_column("Digest", 34);
  table.add_column("Size", 11);
  table.add_column("Storage block ID", 18);
  table.add_column("KeySet ID", 32);
  if (m_versions) table.add_column("Version", 66);
  table.print_header();
  const std::uint64_t count = GetBlocksCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const CAccessor4PatchBlockDescriptor descriptor = m_blocks->Get(i);
    const SPatchBlockDescriptor& record = *descriptor.GetRecord();
    // Packed fields are copied out: the table takes its cells by reference.
    const std::uint64_t fibBlockId = record.fibBlockId;
    const std::uint32_t size = record.size;
    const std::uint64_t locationData = record.locationData;
    table << fibBlockId << util::bytes_to_hex(record.digest, sizeof(record.digest)) << size;
    if (record.location.IsSparse())
      table << "sparse";
    else if (record.location.IsReserved())
      table << "reserved";
    else if (record.location.IsArchived())
      table << "archived";
    else
      table << locationData;
    table << (descriptor.IsV7() ? descriptor.GetKeySetId().ToString() : std::string("null"));
    if (m_versions) {
      std::string text;
      table << (m_versions->GetBlockVersion(fibBlockId, text) ? text : std::string("n/a"));
    }
  }
  table.print_rule();
  out.flush();
}

void CPatchBlocksMeta::FreeBlocksRecord(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator,
                                        const std::shared_ptr<const CStgFormat>& format) {
  // Properties first: a damaged properties chain then fails before the record is emptied.
  CDirElemMetaBase::FreePropertiesPage(record, allocator);
  CPatchDescriptorsVec::FreeAll(record.patch.blocksRootPage, *allocator, format->GetVersion());
  const std::uint64_t versionPage = record.GetVersionTablePage();
  if (versionPage != kNoPage) {
    CBlockVersionMeta::FreePages(versionPage, allocator);
    record.SetVersionTablePage(kNoPage);
  }
  record.patch.Reset();
}

}  // namespace stglib::tstg
