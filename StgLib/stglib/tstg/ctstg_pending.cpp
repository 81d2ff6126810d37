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

// --- compaction and index rebuilds (ctstg_compact.cpp) ---

void CTStg::RebuildDeduplicationIndex() { StgOpNotBuilt("RebuildDeduplicationIndex"); }

void CTStg::RebuildFreeBlockIndex() { StgOpNotBuilt("RebuildFreeBlockIndex"); }

void CTStg::CopyCompactedBlockStore(const std::shared_ptr<IStg>&, const std::shared_ptr<ICopyProgressFactory>&, bool,
                                    bool) {
  StgOpNotBuilt("CopyCompactedBlockStore");
}

}  // namespace stglib::tstg
