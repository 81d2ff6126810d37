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

// --- key sets (ctstg_keysets.cpp) ---

// --- compaction and index rebuilds (ctstg_compact.cpp) ---

void CTStg::RebuildDeduplicationIndex() { StgOpNotBuilt("RebuildDeduplicationIndex"); }

void CTStg::RebuildFreeBlockIndex() { StgOpNotBuilt("RebuildFreeBlockIndex"); }

void CTStg::CopyCompactedBlockStore(const std::shared_ptr<IStg>&, const std::shared_ptr<ICopyProgressFactory>&, bool,
                                    bool) {
  StgOpNotBuilt("CopyCompactedBlockStore");
}

}  // namespace stglib::tstg
