// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_object.h"

#include <fstream>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/cross_item_stg_reader.h"
#include "StgLib/stglib/tstg/cross_item_stg_writer.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/stg_check_context.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace stglib::tstg {

namespace {

const std::string kDumpSeparator(75, '=');

// Every line end flushes, so a dump cut short by a failure keeps what it wrote.
void WriteDump(const CStgInternal& internals, std::ostream& out) {
  out << kDumpSeparator << std::endl;
  out << "Storage: " << internals.GetDisplayPath() << std::endl;
  internals.Dump(CDumpIndent(0), out);
  out << kDumpSeparator << std::endl;
}

}  // namespace

CTStg::CTStg(std::shared_ptr<CStgInternal> internals) : m_internals(std::move(internals)) {}

CTStg::~CTStg() = default;

std::shared_ptr<shared::IFileLayer> CTStg::TryGetFileLayer(const std::string& folderPath, const std::string& fileName) {
  try {
    CStgLibContext::Get()->CheckInternalPathAccess(folderPath, fileName);
    const std::shared_ptr<CFolderMeta> record =
        CDir::FindFolder(m_internals->GetMeta().GetDir()->GetRoot(), shared::SplitStgPath(folderPath));
    if (!record) return nullptr;
    return CFolder(folderPath, record, m_internals).TryOpenFileLayer(fileName, true);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open file restore layer. Internal folder path: [%1]. File name: [%2].",
                            folderPath, fileName, e);
  }
}

std::uint32_t CTStg::GetStdBlockSize() const {
  return static_cast<std::uint32_t>(m_internals->GetMeta().GetStgFormat()->GetStdBlockSize());
}

std::uint32_t CTStg::GetClusterAlign() const { return m_internals->GetMeta().GetStgFormat()->GetClusterAlign(); }

void CTStg::Close() { m_internals->ResetContext(); }

CStgPath CTStg::GetPath() const { return m_internals->GetStgPath(); }

void CTStg::ReleaseCachedMeta() {
  const std::shared_ptr<CMeta> meta = m_internals->TryGetMetaPtr();
  if (!meta) return;
  const std::shared_ptr<CMetaStore>& store = meta->GetMetaStore();
  if (!store) return;
  const auto cache = std::dynamic_pointer_cast<bankcache::CBankCache>(store->GetBankCache());
  if (!cache) return;
  const std::uint64_t released = cache->ReleaseCleanBanks();
  logging::channels::stg().info(util::str_format("Released [%1] cached metadata banks of storage [%2].", released,
                                                 m_internals->GetKeptDisplayPath()));
}

std::shared_ptr<CStgFormat> CTStg::GetFormat() const { return m_internals->GetFormat(); }

std::shared_ptr<IFolder> CTStg::CreateFolder(const std::string& folderPath) {
  try {
    CStgLibContext::Get()->CheckInternalPathAccess(folderPath);
    // The scope ends before the failure line is added, so its " Failed." stands above it.
    logging::trace_t trace(logging::channels::stg(), util::str_format("Creating new folder [%1] in storage [%2].",
                                                                      folderPath, m_internals->GetDisplayPath()));
    std::shared_ptr<CFolderMeta> record =
        CDir::CreateFolder(m_internals->GetMeta().GetDir()->GetRoot(), shared::SplitStgPath(folderPath));
    auto folder = std::make_shared<CFolder>(folderPath, std::move(record), m_internals);
    trace.finish_quietly();
    return folder;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create folder [%1]", folderPath, e);
  }
}

std::shared_ptr<IFolder> CTStg::OpenFolder(const std::string& folderPath) {
  try {
    CStgLibContext::Get()->CheckInternalPathAccess(folderPath);
    logging::trace_t trace(logging::channels::stg(), util::str_format("Opening folder [%1] in storage [%2].",
                                                                      folderPath, m_internals->GetDisplayPath()));
    std::shared_ptr<CFolderMeta> record =
        CDir::FindFolder(m_internals->GetMeta().GetDir()->GetRoot(), shared::SplitStgPath(folderPath));
    // An absent folder is no failure, yet the scope is left open: the log shows " Failed.".
    if (!record) return nullptr;
    auto folder = std::make_shared<CFolder>(folderPath, std::move(record), m_internals);
    trace.finish_quietly();
    return folder;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open folder [%1]", folderPath, e);
  }
}

std::shared_ptr<ICrossItemStgWriter> CTStg::GetCrossItemsWriter(
    const std::shared_ptr<shared::IStgItemsCollection>& items, const SMetaFlushSettings& flush) {
  CStgLibContext::Get()->CheckInternalPathAccess("/");
  return std::make_shared<CCrossItemStgWriter>(m_internals, items, flush);
}

std::shared_ptr<ICrossItemStgReader> CTStg::GetCrossItemsReader(
    const std::shared_ptr<shared::IStgItemsCollection>& items) {
  CStgLibContext::Get()->CheckInternalPathAccess("/");
  return std::make_shared<CCrossItemStgReader>(m_internals, items);
}

void CTStg::Dump(const std::string& dumpPath) {
  try {
    std::ofstream out(dumpPath, std::ios::out | std::ios::trunc);
    if (!out.good()) throw exc::runtime_exc_t("Failed to open dump file.");
    WriteDump(*m_internals, out);
    out.close();
    if (out.fail()) throw exc::runtime_exc_t("Failed to write dump file.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to dump storage metadata. Dump path: [%1]. Storage path: [%2].", dumpPath,
                            m_internals->GetKeptDisplayPath(), e);
  }
}

void CTStg::Dump(std::ostream& out) {
  try {
    WriteDump(*m_internals, out);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to dump storage metadata. Storage path: [%1].", m_internals->GetKeptDisplayPath(),
                            e);
  }
}

void CTStg::Check(std::int32_t level) {
  try {
    const std::shared_ptr<CMeta> meta = m_internals->GetMetaPtr();
    const std::shared_ptr<CStgFormat>& format = meta->GetStgFormat();
    const std::uint8_t clusterAlign = format->GetClusterAlign();
    const std::uint64_t stdBlockSize = static_cast<std::uint64_t>(format->GetStdBlockSize());
    const std::shared_ptr<CBlocksStore> blocksStore = m_internals->GetBlocksStore();
    CStgCheckContext checker(blocksStore, m_internals->TryGetExtFsFactory(), stdBlockSize, clusterAlign, level);

    std::vector<std::string> slotProblems;
    meta->GetMetaStore()->CheckSlots(slotProblems);
    for (std::size_t i = 0; i < slotProblems.size(); ++i) checker.ReportCorruptedSlot();

    const std::shared_ptr<CDir> dir = meta->GetDir();
    const std::shared_ptr<CBlocksStoreMeta> blocksMeta = meta->GetBlocksStoreMeta();
    // First pass: the block references of every item; the counts of the blocks table follow
    // before the progress can weigh its phases.
    dir->CheckItems(checker);
    blocksMeta->BeginCheck(checker);
    checker.GetProgress().Start();
    // Second pass: the external FIBs against their replicated files.
    dir->CheckExtFibs(checker);
    blocksMeta->Check(checker, *blocksStore);
    checker.Report();
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check storage metadata. Storage path: [%1].", m_internals->GetKeptDisplayPath(),
                            e);
  }
}

void CTStg::VisitStgItems(const std::string& rootPath, const std::shared_ptr<IItemsVisitor>& visitor) {
  CStgInternal::VisitStgItems(m_internals, rootPath, visitor);
}

void CTStg::VisitStgBlocks(IBlocksVisitor& visitor) { m_internals->VisitStgBlocks(visitor); }

std::shared_ptr<shared::IStgPartitionLayer> CTStg::GetStgPartitions() { return m_internals->GetPartitionLayer(); }

std::shared_ptr<CMeta> CTStg::GetMetaPtr() { return m_internals->GetMetaPtr(); }

std::uint64_t CTStg::GetMetaVersion() { return GetMetaPtr()->GetMetaStore()->GetRuntimeStore()->GetVersion(); }

}  // namespace stglib::tstg
