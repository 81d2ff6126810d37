// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/meta.h"

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_flush_condition.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta_flusher.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_freezer.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/stg_eof.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

// Per visited block: its compressed size plus 40 bytes, 20 more when encrypted.
class ext_stg_size_collector_t final : public IBlocksVisitor {
 public:
  // Free blocks add to the total just as used ones do; inUse only picks the counter. An encrypted
  // block of 1000 compressed bytes adds 1000 + 40 + 20 = 1060.
  void VisitBlock(std::uint64_t, const std::vector<std::uint8_t>&, const keyset_id_ptr_t& keySetId, std::uint8_t,
                  bool inUse, std::uint64_t, std::uint32_t compressedSize) override {
    ++(inUse ? inUseBlocks : freeBlocks);
    total += static_cast<std::uint64_t>(compressedSize) + kRecordOverhead;
    if (!crypto::CKeySetId::IsNullPtr(keySetId)) total += kKeySetOverhead;
  }
  std::uint64_t Finish() override { return total; }

  static constexpr std::uint64_t kRecordOverhead = 40;
  static constexpr std::uint64_t kKeySetOverhead = 20;
  // Public so that CalcExternalBlocksStoreSize can log the two counters after the visit; Finish
  // hands back the total alone.
  std::uint64_t total = 0;
  std::uint64_t inUseBlocks = 0;
  std::uint64_t freeBlocks = 0;
};

}  // namespace

CMetaObjs::CMetaObjs(std::shared_ptr<CDir> dir, std::shared_ptr<CBlocksStoreMeta> blocks,
                     std::shared_ptr<CCryptoStore> crypto)
    : m_dir(std::move(dir)), m_blocks(std::move(blocks)), m_crypto(std::move(crypto)) {}

CMetaObjs::~CMetaObjs() = default;

std::shared_ptr<CMetaObjs> CMetaObjs::Format(const std::shared_ptr<CRuntimeStore>& runtime,
                                             const std::shared_ptr<CStgFormat>& format) {
  // The directory and the blocks store have a separate Create for the empty state, while the
  // crypto store is built by the same constructor as in Load.
  auto dir = CDir::Create(runtime, format);
  auto blocks = CBlocksStoreMeta::Create(runtime, format);
  auto crypto = std::make_shared<CCryptoStore>(runtime, format);
  return std::make_shared<CMetaObjs>(std::move(dir), std::move(blocks), std::move(crypto));
}

std::shared_ptr<CMetaObjs> CMetaObjs::Load(const std::shared_ptr<CRuntimeStore>& runtime,
                                           const std::shared_ptr<CStgFormat>& format) {
  // Attaches to what the runtime store already holds and creates nothing. Copy relies on this to
  // open a cloned store without replacing its contents by empty objects.
  auto dir = std::make_shared<CDir>(runtime, format);
  auto crypto = std::make_shared<CCryptoStore>(runtime, format);
  auto blocks = std::make_shared<CBlocksStoreMeta>(runtime, format);
  return std::make_shared<CMetaObjs>(std::move(dir), std::move(blocks), std::move(crypto));
}

// Headings stand at the caller's indent and the contents one step deeper. The final flush also
// serves CMeta::Dump, which ends with this call.
void CMetaObjs::Dump(const CDumpIndent& indent, std::ostream& out) {
  const CDumpIndent inner(indent, 1);
  out << indent.GetText() << "Hierarchy:"
      << "\n";
  m_dir->DumpHierarchy(inner, out);
  out << "\n"
      << indent.GetText() << "Items:"
      << "\n";
  m_dir->DumpItems(inner, out);
  out << "\n"
      << indent.GetText() << "Datastore:"
      << "\n";
  m_blocks->Dump(inner, out);
  out << indent.GetText() << "CryptoStore:"
      << "\n";
  m_crypto->Dump(inner, out);
  out.flush();
}

// The parameters are already moved from when the flusher is built, so it has to take the members.
// Members are initialized in the order they are declared in the class, so m_flusher must stay
// declared after m_objects and m_store.
CMeta::CMeta(std::shared_ptr<CStgFormat> format, std::shared_ptr<CMetaStore> store, std::shared_ptr<CMetaObjs> objects)
    : m_format(std::move(format)),
      m_objects(std::move(objects)),
      m_store(std::move(store)),
      m_flusher(std::make_shared<CMetaFlusher>(m_objects, m_store)) {}

CMeta::~CMeta() = default;

std::shared_ptr<CMeta> CMeta::Format(const std::shared_ptr<CStgFormat>& format,
                                     const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos) {
  try {
    // The store comes first because its runtime store backs the objects.
    const std::shared_ptr<CMetaStore> store = CMetaStore::Format(format, file, pos);
    const std::shared_ptr<CMetaObjs> objects = CMetaObjs::Format(store->GetRuntimeStore(), format);
    // Must follow the creation of the objects, so that the first commit already contains their
    // root records.
    store->Commit(true, "Stg. format", nullptr);
    // Taken from the roots after the commit, so the caller gets the storage end as it stands with
    // the new metadata in place.
    pos.SetPos(store->GetRuntimeStore()->GetMetaRoots()->GetEof());
    return std::make_shared<CMeta>(format, store, objects);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to format metadata partition.", e);
  }
}

std::shared_ptr<CMeta> CMeta::Load(const std::shared_ptr<CStgFormat>& format,
                                   const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos, bool delayedLoading) {
  try {
    const std::shared_ptr<CMetaStore> store = CMetaStore::Load(format, file, pos, delayedLoading);
    const std::shared_ptr<CMetaObjs> objects = CMetaObjs::Load(store->GetRuntimeStore(), format);
    // The caller's position becomes the storage end recorded in the roots, not the place where
    // reading stopped. Nothing is committed on this path.
    pos.SetPos(store->GetRuntimeStore()->GetMetaRoots()->GetEof());
    return std::make_shared<CMeta>(format, store, objects);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load metadata partition. Delayed loading: [%1]", delayedLoading ? "1" : "0", e);
  }
}

// Unlike Format and Load, this does not set pos to the storage end from the roots; Compact gets
// that by loading the copy afterwards.
void CMeta::Copy(const std::shared_ptr<CStgFormat>& format, const std::shared_ptr<shared::IStgFile>& file,
                 CAllocPos& pos, const std::shared_ptr<CMeta>& source) {
  try {
    // The freezer resumes the source when it goes, on every path.
    CMetaFreezer freezer(source->GetMetaStore()->GetRuntimeStore());
    // The new store is filled from the frozen snapshot, so the source must stay suspended while it
    // is used.
    const std::shared_ptr<CMetaStore> store = CMetaStore::FormatClone(format, file, pos, freezer.GetSnapshot());
    const std::shared_ptr<CMetaObjs> objects = CMetaObjs::Load(store->GetRuntimeStore(), format);
    // A temporary flusher over the clone's own objects and store writes the target. The source's
    // flusher, with the sinks added to it, is not involved.
    CMetaFlusher(objects, store).Flush(true, "storage clone format");
    // On success the source resumes only after the copy has been flushed; an exception before this
    // leaves it to the freezer's destructor.
    freezer.Resume(false);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to copy storage metadata.", e);
  }
}

std::shared_ptr<CMeta> CMeta::Compact(const std::shared_ptr<CStgFormat>& format,
                                      const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos,
                                      const std::shared_ptr<CMeta>& source, bool invalidateBlocks) {
  try {
    // Copy takes its position by reference and may move it, while Load must start from the same
    // place behind the format page. The copy of pos keeps that start.
    CAllocPos copyPos = pos;
    Copy(format, file, copyPos, source);
    std::shared_ptr<CMeta> result = Load(format, file, pos, false);
    // Acts on the loaded copy, so the source keeps its block descriptors. The flush puts the
    // invalidated state into the target file before the result is handed out.
    if (invalidateBlocks) {
      result->InvalidateBlocksStore();
      result->Flush(true, "storage block store invalidated.");
    }
    return result;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to format metadata partition for storage compact.", e);
  }
}

void CMeta::LoadKeySets(const std::shared_ptr<CStgFormat>& format, const std::shared_ptr<shared::IStgFile>& file,
                        CAllocPos& pos, std::vector<std::shared_ptr<crypto::CKeySet>>& keySets, bool delayedLoading) {
  try {
    const std::shared_ptr<CMetaStore> store = CMetaStore::Load(format, file, pos, delayedLoading);
    // Only a temporary crypto store is built over the metadata; the directory and the blocks store
    // objects are not needed to list key sets.
    CCryptoStore(store->GetRuntimeStore(), format).EnumKeySets(keySets);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load key sets metadata.", e);
  }
}

void CMeta::LoadMetadataInfo(const std::shared_ptr<CStgFormat>& format, const std::shared_ptr<shared::IStgFile>& file,
                             CAllocPos& pos, areas_t& areas) {
  try {
    // The temporary store lives until the end of the statement, which covers the whole collection;
    // the areas go into the caller's list, so nothing refers to the store afterwards.
    CMetaStore::Load(format, file, pos, false)->CollectMetaAreas(areas);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load metadata info", e);
  }
}

std::uint64_t CMeta::LoadMetadataVersion(const std::shared_ptr<CStgFormat>& format,
                                         const std::shared_ptr<shared::IStgFile>& file, CAllocPos& pos) {
  try {
    // The version is returned by value, so the store may go as soon as it has been read.
    return CMetaStore::Load(format, file, pos, false)->GetRuntimeStore()->GetVersion();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load metadata version.", e);
  }
}

void CMeta::LoadDedupDigests(const std::shared_ptr<CStgFormat>& format, const std::shared_ptr<shared::IStgFile>& file,
                             CAllocPos& pos, std::vector<std::vector<std::uint8_t>>& digests) {
  try {
    const std::shared_ptr<CMetaStore> store = CMetaStore::Load(format, file, pos, false);
    // The temporary blocks store metadata lasts to the end of the statement, which keeps its dedup
    // index usable while GetDigests fills the caller's vector. The local store pointer holds the
    // metastore meanwhile.
    CBlocksStoreMeta(store->GetRuntimeStore(), format).GetDedupIndex().GetDigests(digests);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to load deduplication digest index", e);
  }
}

// This getter and the two below return a shared pointer by value, so the object stays alive for
// the caller even after this CMeta is gone.
std::shared_ptr<CDir> CMeta::GetDir() const { return m_objects->GetDir(); }

std::shared_ptr<CBlocksStoreMeta> CMeta::GetBlocksStoreMeta() const { return m_objects->GetBlocksStoreMeta(); }

std::shared_ptr<CCryptoStore> CMeta::GetCryptoStore() const { return m_objects->GetCryptoStore(); }

// Each call makes a new object over the metadata roots of the open store.
std::shared_ptr<IStgEof> CMeta::CreateStgEof() const {
  return std::make_shared<CStgEofImpl>(m_store->GetRuntimeStore()->GetMetaRoots());
}

// Flushes, sinks and the regulator all go to the one flusher made in the constructor, so a sink
// added through this object is registered for the flushes requested through it.
void CMeta::Flush(bool log, const std::string& reason) { m_flusher->Flush(log, reason); }

void CMeta::AddFlushSink(const std::shared_ptr<IMetaFlushSink>& sink) { m_flusher->AddFlushSink(sink); }

void CMeta::RemoveFlushSink(const std::shared_ptr<IMetaFlushSink>& sink) { m_flusher->RemoveFlushSink(sink); }

void CMeta::SetFlushRegulator(const std::shared_ptr<CMetaFlushRegulator>& regulator) {
  m_flusher->SetFlushRegulator(regulator);
}

void CMeta::InvalidateBlocksStore() {
  // The blocks store gets the flusher and the bank cache for the length of this call; the cache is
  // passed as a plain pointer, without handing over ownership.
  m_objects->GetBlocksStoreMeta()->Invalidate(*m_flusher, m_store->GetBankCache().get());
}

// For "A/B/x" the folder path is "A/B" and the name "x"; the folder is looked up from the root,
// then the item inside it. Both failures quote the full path, and the caller never receives null.
std::shared_ptr<IDirElemMeta> CMeta::FindItem(const std::string& path) {
  std::string folderPath;
  std::string name;
  shared::SplitFolderAndName(path, folderPath, name);
  const std::shared_ptr<CFolderMeta> folder =
      CDir::FindFolder(m_objects->GetDir()->GetRoot(), shared::SplitStgPath(folderPath));
  if (!folder) throw exc::runtime_exc_t("There is no parent folder for item '%1' in storage", path);
  std::shared_ptr<IDirElemMeta> item = folder->FindItem(name);
  if (!item) throw exc::runtime_exc_t("There is no item '%1' in storage", path);
  return item;
}

std::uint64_t CMeta::CalcExternalBlocksStoreSize() {
  // Without an external storage id there is nothing to estimate, and the walk over the blocks is
  // skipped.
  if (m_format->GetExternalStorageId().is_null()) return 0;
  logging::trace_t scope(logging::channels::stg(), "Calculating approximate external block store size");
  ext_stg_size_collector_t collector;
  // Visits the blocks store's metadata, so the cost grows with the number of blocks. The result is
  // an estimate from recorded compressed sizes, not a measured file size.
  m_objects->GetBlocksStoreMeta()->VisitBlocks(collector);
  scope.finish_with_message(util::str_format(
      "Expected external block store size: [%1], count of blocks in use: [%2], count of free blocks: [%3]",
      collector.total, collector.inUseBlocks, collector.freeBlocks));
  return collector.total;
}

void CMeta::CollectMetrics(SStgMetrics& metrics) {
  metrics.storageSize = CreateStgEof()->Get();
  // With an external storage this runs the full block visit, which makes collecting metrics more
  // than a read of a few counters.
  metrics.expectedExtStoreSize = CalcExternalBlocksStoreSize();
  metrics.dedupBlocksNumber = m_objects->GetBlocksStoreMeta()->GetDescriptorsCount();
  metrics.stdBlockSize = static_cast<std::uint64_t>(m_format->GetStdBlockSize());
  // The directory adds its part to the same structure, after the storage-wide fields are set.
  m_objects->GetDir()->CollectMetrics(metrics);
}

void CMeta::Dump(const CDumpIndent& indent, std::ostream& out) {
  const CDumpIndent inner(indent, 1);
  out << indent.GetText() << "Storage format"
      << "\n";
  m_format->Dump(inner, out);
  out << indent.GetText() << "Metadata snapshots"
      << "\n";
  m_store->Dump(inner, out);
  // Gets the outer indent, not the inner one, because CMetaObjs::Dump writes headings of its own
  // that belong on the level of the two above.
  m_objects->Dump(indent, out);
}

}  // namespace stglib::tstg
