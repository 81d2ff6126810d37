// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/extfs/ext_file.h"
#include "StgLib/stglib/shared/extfs/ext_fs.h"
#include "StgLib/stglib/shared/extfs/fib_src_restore_info.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/records/dir_item_rec.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/block_version_meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/dir_item_accessor.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/fib_content_meta_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_blob.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace stglib::tstg {

namespace {

// A name the record would refuse is refused before any page is allocated for it.
void CheckItemName(const std::string& name) {
  // The scratch record is thrown away; only an exception from SetName matters, and it reaches the
  // caller while the real record and the allocator are still untouched.
  SDirItemRec scratch{};
  scratch.SetName(name);
}

// Called from the constructor's initialiser list, so a blob that cannot be read or parsed makes
// the whole construction throw.
std::shared_ptr<shared::CExtFibIdentity> ReadIdentity(std::uint64_t blobPage,
                                                      const std::shared_ptr<CPagesAllocator>& allocator) {
  CMetaBlobRW blob(blobPage, allocator);
  return shared::CExtFibIdentity::FromBuffer(blob.Read());
}

}  // namespace

// Members are initialised in the order the class declares them: m_item and m_allocator take over
// the parameters first, so the later initialisers must use the members, as the parameters are
// already moved from. The blob page is read without a kNoPage test because CreateRecord gives
// every external FIB a path blob.
CExtFibMeta::CExtFibMeta(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator,
                         const std::shared_ptr<const CStgFormat>& format)
    : m_item(std::move(item)),
      m_allocator(std::move(allocator)),
      m_blocks(m_item, m_allocator, format),
      m_base(m_item, m_allocator),
      m_path(ReadIdentity(m_item->GetItemRec()->fib.blobPage, m_allocator)) {}

CExtFibMeta::~CExtFibMeta() = default;

std::string CExtFibMeta::GetName() { return m_item->GetItemRec()->GetName(); }

std::uint32_t CExtFibMeta::GetType() { return m_item->GetItemRec()->GetKind(); }

std::shared_ptr<cnt::CPropsDictionary> CExtFibMeta::GetProperties() { return m_base.GetProperties(); }

void CExtFibMeta::SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties) {
  m_base.SetProperties(properties);
}

std::int32_t CExtFibMeta::GetState() { return m_item->GetItemRec()->GetExtFibState(); }

// Returns the same writable record it has just changed, so the caller can go on working with it
// without asking the accessor again.
std::shared_ptr<SDirItemRec> CExtFibMeta::SetState(std::int8_t state) {
  std::shared_ptr<SDirItemRec> record = m_item->GetItemRecRW();
  record->SetExtFibState(state);
  return record;
}

// The blob is rewritten under the page number the record already holds, so the record itself needs
// no change. The clone keeps later edits of the caller's object out of m_path.
void CExtFibMeta::SetExtFibPath(const shared::CExtFibIdentity& path) {
  m_path = path.Clone();
  const auto bytes = m_path->ToBuffer();
  CMetaBlobRW blob(m_item->GetItemRec()->fib.blobPage, m_allocator);
  blob.Write(bytes);
}

// The record is filled in last: an exception while the path blob or the block table is being made
// leaves it as it was.
void CExtFibMeta::CreateRecord(SDirItemRec& record, const std::string& name, const shared::CExtFibIdentity& path,
                               const std::shared_ptr<CPagesAllocator>& allocator,
                               const std::shared_ptr<const CStgFormat>& format) {
  CheckItemName(name);
  const std::uint64_t blobPage = CMetaBlobRW::CreateBlob(allocator);
  CMetaBlobRW(blobPage, allocator).Write(path.ToBuffer());
  const std::uint64_t root = CFibContentMeta::Create(SparseTables, allocator, format);
  record.InitExtFib(name, root, blobPage, SparseTables);
}

void CExtFibMeta::FreeRecord(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator,
                             const std::shared_ptr<const CStgFormat>& format) {
  // Properties first: a damaged properties chain then fails before the record is emptied.
  CDirElemMetaBase::FreePropertiesPage(record, allocator);
  CFibContentMeta::FreeContent(record, format, allocator);
  // Resetting the page to kNoPage after the free lets a second call on the same record skip the
  // blob instead of freeing it twice.
  if (record.fib.blobPage != kNoPage) {
    CMetaBlobRW::FreeBlob(record.fib.blobPage, allocator);
    record.fib.blobPage = kNoPage;
  }
  record.SetExtFibState(0);
}

void CExtFibMeta::Dump(const std::string& path, const CDumpIndent& indent, std::ostream& out) {
  out << indent.GetText() << path << " (external FIB)"
      << "\n"
      << std::flush;
  out << indent.GetText() << "replicated file: " << m_path->ToString() << "\n" << std::flush;
  m_base.DumpProperties(indent, out);
  // No version table is passed, since only internal FIBs keep one.
  m_blocks.Dump(CDumpIndent(indent, 1), out, nullptr);
}

void CExtFibMeta::Check(CStgCheckContext& context, const std::string& path) {
  // Opening and reading the replicated file is left to the deeper checks: level 2 returns here,
  // level 3 goes on.
  if (context.GetLevel() <= 2) return;
  try {
    const auto file = context.GetExternalFsFactory()->OpenExistingFile(*m_path, shared::EReadOnly);
    // An empty handle is turned into an exception inside the try block, so it gets the item's path
    // added like any other failure.
    if (!file) throw exc::runtime_exc_t("Cannot open file in CExtFibMeta::Check()");
    m_blocks.CheckBlocksData(context, *file);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Cannot check External FIB Meta. Path: [%1]", path, e);
  }
}

void CExtFibMeta::CollectMetrics(CStgCheckContext& context) {
  std::uint64_t counter = 0;
  m_blocks.CollectMetrics(counter);
  context.CountFibBlock(counter);
}

// Here m_blocks is declared before m_allocator, so it is built from the allocator parameter while
// that still holds its pointer; m_base comes after the move and must use the member. Changing the
// declaration order in the class would break this.
CIntFibMeta::CIntFibMeta(std::shared_ptr<CDirItemAccessor> item, std::shared_ptr<CPagesAllocator> allocator,
                         const std::shared_ptr<const CStgFormat>& format)
    : m_item(std::move(item)),
      m_blocks(m_item, allocator, format),
      m_allocator(std::move(allocator)),
      m_base(m_item, m_allocator) {
  // Covers the restore information and the version table only; an exception from the initialisers
  // above leaves without the item's name added.
  try {
    const std::shared_ptr<const SDirItemRec> record = m_item->GetItemRec();
    // Both the restore information and the version table are optional: kNoPage leaves the matching
    // pointer empty, and the other methods test m_versions for that.
    if (record->fib.blobPage != kNoPage) {
      CMetaBlobRW blob(record->fib.blobPage, m_allocator);
      m_restoreInfo = shared::CFibSrcRestoreInfo::Deserialize(blob.Read());
    }
    const std::uint64_t versionPage = record->GetVersionTablePage();
    if (versionPage != kNoPage) m_versions = std::make_shared<CBlockVersionMeta>(versionPage, m_allocator);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open directory entry for the internal FIB [%1].",
                            m_item->GetItemRec()->GetName(), e);
  }
}

CIntFibMeta::~CIntFibMeta() = default;

std::string CIntFibMeta::GetName() { return m_item->GetItemRec()->GetName(); }

std::shared_ptr<cnt::CPropsDictionary> CIntFibMeta::GetProperties() { return m_base.GetProperties(); }

void CIntFibMeta::SetProperties(const std::shared_ptr<cnt::CPropsDictionary>& properties) {
  m_base.SetProperties(properties);
}

// The stored blocks are marked through the statistics source even when the FIB has no version
// table; only the freeing of the table depends on m_versions.
void CIntFibMeta::ResetBlockVersions(IDataBlockStatsSource& blocksStore) {
  m_blocks.MarkStoredBlocksReserved(blocksStore);
  if (!m_versions) return;
  // The handle goes before the pages it works on are freed; the page number needed for that is
  // still in the record.
  m_versions.reset();
  CBlockVersionMeta::FreePages(m_item->GetItemRec()->GetVersionTablePage(), m_allocator);
  // Keeps the present bit with page -1: the record then reads as having no table.
  m_item->GetItemRecRW()->SetVersionTablePage(kNoPage);
}

void CIntFibMeta::EnumArchBlocks(std::uint32_t flags, std::uint64_t start, std::uint64_t limit, std::uint64_t& next,
                                 std::list<std::uint64_t>& ids) {
  m_blocks.EnumArchBlocks(flags, start, limit, next, ids);
}

void CIntFibMeta::RehydrateBlock(std::uint64_t blockId, const SDigestBytes& digest, const keyset_id_ptr_t& keySet,
                                 std::uint64_t storageBlockId) {
  m_blocks.RehydrateBlock(blockId, digest, keySet, storageBlockId);
}

std::uint8_t CIntFibMeta::GetBlockLocation(std::uint64_t blockId, std::uint64_t& storageBlockId) {
  return m_blocks.GetBlockLocation(blockId, storageBlockId);
}

// Block ids count from zero: with 4 blocks, id 3 passes and id 4 throws. The size in the message
// is this block count, not a number of bytes.
void CIntFibMeta::CheckBound(std::uint64_t blockId) {
  const std::uint64_t count = m_blocks.GetBlocksCount();
  if (blockId >= count) throw exc::runtime_exc_t("Block [%1] is out of FIB bound. FIB size: [%2]", blockId, count);
}

// The bound is tested first, so an id out of range throws even when there is no version table.
// Without a table the result is false and version is left as the caller passed it.
bool CIntFibMeta::GetBlockVersion(std::uint64_t blockId, std::string& version) {
  CheckBound(blockId);
  if (!m_versions) return false;
  return m_versions->GetBlockVersion(blockId, version);
}

void CIntFibMeta::SetBlockVersion(std::uint64_t blockId, const std::string& version) {
  CheckBound(blockId);
  // The table is created on the first version set, so a FIB that never gets one uses no pages for
  // it. Its root goes into the record, where the constructor finds it when the item is opened
  // again.
  if (!m_versions) {
    const std::uint64_t root = CBlockVersionMeta::Create(m_allocator);
    m_item->GetItemRecRW()->SetVersionTablePage(root);
    m_versions = std::make_shared<CBlockVersionMeta>(root, m_allocator);
  }
  m_versions->SetBlockVersion(blockId, version);
}

// Replaces the stored information rather than updating it: the old blob is freed and a new one is
// made. An empty info just removes what was there.
void CIntFibMeta::SetRestoreInfo(const std::shared_ptr<shared::CFibSrcRestoreInfo>& info) {
  const std::uint64_t old = m_item->GetItemRec()->fib.blobPage;
  if (old != kNoPage) {
    CMetaBlobRW::FreeBlob(old, m_allocator);
    // Cleared at once, so that a failure while the new blob is made does not leave the record
    // pointing at a freed page.
    m_item->GetItemRecRW()->fib.blobPage = kNoPage;
  }
  if (info) {
    const std::uint64_t page = CMetaBlobRW::CreateBlob(m_allocator);
    CMetaBlobRW(page, m_allocator).Write(shared::CFibSrcRestoreInfo::Serialize(*info));
    // The page is linked only after its content has been written.
    m_item->GetItemRecRW()->fib.blobPage = page;
  }
  // Shares the caller's object instead of cloning it, so a later change to that object shows in
  // GetRestoreInfo but not in the blob.
  m_restoreInfo = info;
}

void CIntFibMeta::SetBlockInBlob(std::uint64_t blockId, std::uint64_t packedValue, std::uint64_t blobId,
                                 std::uint64_t offset, const keyset_id_ptr_t& keySet) {
  m_blocks.SetBlockInBlob(blockId, packedValue, blobId, offset, keySet);
}

void CIntFibMeta::CreateRecord(SDirItemRec& record, const std::string& name,
                               const std::shared_ptr<shared::CFibSrcRestoreInfo>& info,
                               const std::shared_ptr<CPagesAllocator>& allocator,
                               const std::shared_ptr<const CStgFormat>& format) {
  CheckItemName(name);
  // Stays kNoPage when no restore information is given, which the constructor reads as having
  // none.
  std::uint64_t blobPage = kNoPage;
  if (info) {
    blobPage = CMetaBlobRW::CreateBlob(allocator);
    CMetaBlobRW(blobPage, allocator).Write(shared::CFibSrcRestoreInfo::Serialize(*info));
  }
  const std::uint64_t root = CFibContentMeta::Create(SparseTables, allocator, format);
  record.InitIntFib(name, root, blobPage, SparseTables);
}

// Works on the metadata pages alone; storage block references are given back by
// CFibContentMeta::ReleaseBlocks, which is not called here.
void CIntFibMeta::FreeRecord(SDirItemRec& record, const std::shared_ptr<CPagesAllocator>& allocator,
                             const std::shared_ptr<const CStgFormat>& format) {
  // Properties first: a damaged properties chain then fails before the record is emptied.
  CDirElemMetaBase::FreePropertiesPage(record, allocator);
  CFibContentMeta::FreeContent(record, format, allocator);
  if (record.fib.blobPage != kNoPage) {
    CMetaBlobRW::FreeBlob(record.fib.blobPage, allocator);
    record.fib.blobPage = kNoPage;
  }
  const std::uint64_t versionPage = record.GetVersionTablePage();
  // The version table has its own pages, apart from the block table, and must be freed separately;
  // kNoPage then marks the record as having none.
  if (versionPage != kNoPage) {
    CBlockVersionMeta::FreePages(versionPage, allocator);
    record.SetVersionTablePage(kNoPage);
  }
}

void CIntFibMeta::Dump(const std::string& path, const CDumpIndent& indent, std::ostream& out) {
  out << indent.GetText() << path << " (internal FIB)"
      << "\n"
      << std::flush;
  m_base.DumpProperties(indent, out);
  // m_versions may be empty here, when no block version was ever set or the versions were reset.
  m_blocks.Dump(CDumpIndent(indent, 1), out, m_versions);
}

// Unlike the external FIB's Check, this has no level test of its own and does not add the path to
// exceptions; the path goes only to the geometry check.
void CIntFibMeta::CollectBlockRefs(CStgCheckContext& context, const std::string& path) {
  m_blocks.CollectBlockRefs(context);
  m_blocks.CheckGeometry(context, path);
}

}  // namespace stglib::tstg
