// Storage object operations whose implementation lands in its own file; each group below moves
// out as it is built.
#include <string>

#include "StgLib/stglib/tstg/ctstg.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

namespace {
[[noreturn]] void NotBuilt(const char* what) {
  throw exc::runtime_exc_t("Storage operation %1 is not available in this build.", std::string(what));
}
}  // namespace

// --- the storage object (ctstg.cpp) ---

CTStg::CTStg(std::shared_ptr<CStgInternal> internals) : m_internals(std::move(internals)) {}

CTStg::~CTStg() = default;

std::shared_ptr<shared::IFileLayer> CTStg::TryGetFileLayer(const std::string&, const std::string&) {
  NotBuilt("TryGetFileLayer");
}

std::uint32_t CTStg::GetStdBlockSize() const { NotBuilt("GetStdBlockSize"); }

std::uint32_t CTStg::GetClusterAlign() const { NotBuilt("GetClusterAlign"); }

void CTStg::Close() { NotBuilt("Close"); }

CStgPath CTStg::GetPath() const { NotBuilt("GetPath"); }

std::shared_ptr<CStgFormat> CTStg::GetFormat() const { NotBuilt("GetFormat"); }

std::shared_ptr<IFolder> CTStg::CreateFolder(const std::string&) { NotBuilt("CreateFolder"); }

std::shared_ptr<IFolder> CTStg::OpenFolder(const std::string&) { NotBuilt("OpenFolder"); }

std::shared_ptr<ICrossItemStgWriter> CTStg::GetCrossItemsWriter(const std::shared_ptr<shared::IStgItemsCollection>&,
                                                                const SMetaFlushSettings&) {
  NotBuilt("GetCrossItemsWriter");
}

std::shared_ptr<ICrossItemStgReader> CTStg::GetCrossItemsReader(const std::shared_ptr<shared::IStgItemsCollection>&) {
  NotBuilt("GetCrossItemsReader");
}

void CTStg::Dump(const std::string&) { NotBuilt("Dump"); }

void CTStg::Dump(std::ostream&) { NotBuilt("Dump"); }

void CTStg::Check(std::int32_t) { NotBuilt("Check"); }

void CTStg::VisitStgItems(const std::string&, const std::shared_ptr<IItemsVisitor>&) { NotBuilt("VisitStgItems"); }

void CTStg::VisitStgBlocks(IBlocksVisitor&) { NotBuilt("VisitStgBlocks"); }

std::shared_ptr<shared::IStgPartitionLayer> CTStg::GetStgPartitions() { NotBuilt("GetStgPartitions"); }

std::shared_ptr<CMeta> CTStg::GetMetaPtr() { NotBuilt("GetMetaPtr"); }

std::uint64_t CTStg::GetMetaVersion() { NotBuilt("GetMetaVersion"); }

// --- enumeration and statistics (ctstg_stats.cpp) ---

shared::SStgStat CTStg::GetStat() { NotBuilt("GetStat"); }

void CTStg::EnumStgItems(std::vector<SStgItemInfo>&) { NotBuilt("EnumStgItems"); }

void CTStg::CollectMetrics(SStgMetrics&) { NotBuilt("CollectMetrics"); }

// --- key sets (ctstg_keysets.cpp) ---

void CTStg::UpdateKeySet(const key_sets_t&) { NotBuilt("UpdateKeySet"); }

void CTStg::SetKeySets(const key_sets_t&) { NotBuilt("SetKeySets"); }

void CTStg::EnumKeySets(key_sets_t&) { NotBuilt("EnumKeySets"); }

void CTStg::RemoveStorageKeys(bool) { NotBuilt("RemoveStorageKeys"); }

void CTStg::RemoveMetaKey() { NotBuilt("RemoveMetaKey"); }

void CTStg::ActivateMetaKeySet() { NotBuilt("ActivateMetaKeySet"); }

bool CTStg::EraseKeySetsIfUnencrypted() { NotBuilt("EraseKeySetsIfUnencrypted"); }

// --- compaction and index rebuilds (ctstg_compact.cpp) ---

void CTStg::RebuildDeduplicationIndex() { NotBuilt("RebuildDeduplicationIndex"); }

void CTStg::RebuildFreeBlockIndex() { NotBuilt("RebuildFreeBlockIndex"); }

void CTStg::CopyCompactedBlockStore(const std::shared_ptr<IStg>&, const std::shared_ptr<ICopyProgressFactory>&, bool,
                                    bool) {
  NotBuilt("CopyCompactedBlockStore");
}

}  // namespace stglib::tstg
