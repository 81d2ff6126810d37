// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/brecorder_factory.h"

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/stg_item_path.h"
#include "backup/recorders/backup_spec.h"
#include "backup/recorders/synth_b_recorder.h"
#include "core/exc/exceptions.h"

namespace backup {

// Makes recorders by two routes. CreateBRecorder leaves the choice of class to the specification's
// own MakeRecorder, while the CreateSynthBRecorder overloads build a CSynthBRecorder directly from
// item paths. The overload without a cache makes one and forwards to the other, so construction is
// done in one place.
std::shared_ptr<CSynthBRecorder> CreateSynthBRecorder(const stglib::CStgItemPath& itemPath,
                                                      const std::optional<stglib::CStgItemPath>& linkedItemPath,
                                                      io::IInOut* console,
                                                      const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling,
                                                      const std::shared_ptr<stglib::cache::CStgsCache>& cache) {
  // Stays null when there is no linked item, which is how the recorder is told that no rollback
  // item was given. Otherwise it holds a copy, independent of the caller's optional.
  std::shared_ptr<stglib::CStgItemPath> rollback;
  if (linkedItemPath) rollback = std::make_shared<stglib::CStgItemPath>(*linkedItemPath);
  return std::make_shared<CSynthBRecorder>(itemPath, std::move(rollback), cache, console, throttling);
}

std::shared_ptr<CSynthBRecorder> CreateSynthBRecorder(const stglib::CStgItemPath& itemPath,
                                                      const std::optional<stglib::CStgItemPath>& linkedItemPath,
                                                      io::IInOut* console,
                                                      const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) {
  // Each call gets a separate cache, so recorders made this way do not share one.
  return CreateSynthBRecorder(itemPath, linkedItemPath, console, throttling,
                              std::make_shared<stglib::cache::CStgsCache>());
}

std::shared_ptr<IBRecorder> CreateBRecorder(const std::shared_ptr<IBackupSpec>& spec,
                                            const std::shared_ptr<stglib::cache::CStgsCache>& cache,
                                            io::IInOut* console,
                                            const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) {
  // A null specification gives the same error as a kind without a recorder, instead of a virtual
  // call through a null pointer.
  if (!spec) throw exc::exc_base_t("Unsupported type of the backup specification.");
  return spec->MakeRecorder(cache, console, throttling);
}

}  // namespace backup
