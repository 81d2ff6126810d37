// Storage object operations whose implementation lands in its own file; each group below moves
// out as it is built.
#include <string>

#include "StgLib/stglib/tstg/ctstg.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

namespace {
[[noreturn]] void StgOpNotBuilt(const char* what) {
  throw exc::runtime_exc_t("Storage operation %1 is not available in this build.", std::string(what));
}
}  // namespace

// --- the storage object (ctstg.cpp) ---

CTStg::CTStg(std::shared_ptr<CStgInternal> internals) : m_internals(std::move(internals)) {}

CTStg::~CTStg() = default;

std::shared_ptr<shared::IFileLayer> CTStg::TryGetFileLayer(const std::string&, const std::string&) {
  StgOpNotBuilt("TryGetFileLayer");
}

std::uint32_t CTStg::GetStdBlockSize() const { StgOpNotBuilt("GetStdBlockSize"); }

std::uint32_t CTStg::GetClusterAlign() const { StgOpNotBuilt("GetClusterAlign"); }

void CTStg::Close() { StgOpNotBuilt("Close"); }

CStgPath CTStg::GetPath() const { StgOpNotBuilt("GetPath"); }

std::shared_ptr<CStgFormat> CTStg::GetFormat() const { StgOpNotBuilt("GetFormat"); }

std::shared_ptr<IFolder> CTStg::CreateFolder(const std::string&) { StgOpNotBuilt("CreateFolder"); }

std::shared_ptr<IFolder> CTStg::OpenFolder(const std::string&) { StgOpNotBuilt("OpenFolder"); }

std::shared_ptr<ICrossItemStgWriter> CTStg::GetCrossItemsWriter(const std::shared_ptr<shared::IStgItemsCollection>&,
                                                                const SMetaFlushSettings&) {
  StgOpNotBuilt("GetCrossItemsWriter");
}

std::shared_ptr<ICrossItemStgReader> CTStg::GetCrossItemsReader(const std::shared_ptr<shared::IStgItemsCollection>&) {
  StgOpNotBuilt("GetCrossItemsReader");
}

void CTStg::Dump(const std::string&) { StgOpNotBuilt("Dump"); }

void CTStg::Dump(std::ostream&) { StgOpNotBuilt("Dump"); }

void CTStg::Check(std::int32_t) { StgOpNotBuilt("Check"); }

void CTStg::VisitStgItems(const std::string&, const std::shared_ptr<IItemsVisitor>&) { StgOpNotBuilt("VisitStgItems"); }

void CTStg::VisitStgBlocks(IBlocksVisitor&) { StgOpNotBuilt("VisitStgBlocks"); }

std::shared_ptr<shared::IStgPartitionLayer> CTStg::GetStgPartitions() { StgOpNotBuilt("GetStgPartitions"); }

std::shared_ptr<CMeta> CTStg::GetMetaPtr() { StgOpNotBuilt("GetMetaPtr"); }

std::uint64_t CTStg::GetMetaVersion() { StgOpNotBuilt("GetMetaVersion"); }

// --- enumeration and statistics (ctstg_stats.cpp) ---

shared::SStgStat CTStg::GetStat() { StgOpNotBuilt("GetStat"); }

void CTStg::EnumStgItems(std::vector<SStgItemInfo>&) { StgOpNotBuilt("EnumStgItems"); }

void CTStg::CollectMetrics(SStgMetrics&) { StgOpNotBuilt("CollectMetrics"); }

// --- key sets (ctstg_keysets.cpp) ---

void CTStg::UpdateKeySet(const key_sets_t&) { StgOpNotBuilt("UpdateKeySet"); }

void CTStg::SetKeySets(const key_sets_t&) { StgOpNotBuilt("SetKeySets"); }

void CTStg::EnumKeySets(key_sets_t&) { StgOpNotBuilt("EnumKeySets"); }

void CTStg::RemoveStorageKeys(bool) { StgOpNotBuilt("RemoveStorageKeys"); }

void CTStg::RemoveMetaKey() { StgOpNotBuilt("RemoveMetaKey"); }

void CTStg::ActivateMetaKeySet() { StgOpNotBuilt("ActivateMetaKeySet"); }

bool CTStg::EraseKeySetsIfUnencrypted() { StgOpNotBuilt("EraseKeySetsIfUnencrypted"); }

}  // namespace stglib::tstg
