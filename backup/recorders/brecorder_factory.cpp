// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/brecorder_factory.h"

#include <string>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/stg_item_path.h"
#include "backup/recorders/synth_b_recorder.h"
#include "backup/recorders/synth_backup_spec.h"
#include "backup/recorders/trad_b_recorder.h"
#include "backup/recorders/trad_backup_spec.h"
#include "core/exc/exceptions.h"

namespace backup {

std::shared_ptr<CSynthBRecorder> CreateSynthBRecorder(const stglib::CStgItemPath& itemPath,
                                                      const std::optional<stglib::CStgItemPath>& linkedItemPath,
                                                      io::IInOut* console,
                                                      const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling,
                                                      const std::shared_ptr<stglib::cache::CStgsCache>& cache) {
  std::shared_ptr<stglib::CStgItemPath> rollback;
  if (linkedItemPath) rollback = std::make_shared<stglib::CStgItemPath>(*linkedItemPath);
  return std::make_shared<CSynthBRecorder>(itemPath, std::move(rollback), cache, console, throttling);
}

std::shared_ptr<CSynthBRecorder> CreateSynthBRecorder(const stglib::CStgItemPath& itemPath,
                                                      const std::optional<stglib::CStgItemPath>& linkedItemPath,
                                                      io::IInOut* console,
                                                      const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) {
  return CreateSynthBRecorder(itemPath, linkedItemPath, console, throttling,
                              std::make_shared<stglib::cache::CStgsCache>());
}

std::shared_ptr<IBRecorder> CreateBRecorder(const std::shared_ptr<IBackupSpec>& spec,
                                            const std::shared_ptr<stglib::cache::CStgsCache>& cache,
                                            io::IInOut* console,
                                            const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling) {
  if (const auto synth = std::dynamic_pointer_cast<CSynthBackupSpecV3>(spec)) {
    std::optional<stglib::CStgItemPath> rollback;
    if (const std::shared_ptr<stglib::CStgItemPath> path = synth->GetRollbackItemPath()) rollback = *path;
    return CreateSynthBRecorder(synth->GetTargetItemPath(), rollback, console, throttling, cache);
  }
  if (const auto trad = std::dynamic_pointer_cast<CTradBackupSpecV5>(spec)) {
    std::vector<stglib::CStgItemPath> chain;
    trad->GetPrevItemPaths(chain);
    return std::make_shared<CTradBRecorder>(chain, trad->GetTargetItemPath(),
                                            std::vector<std::string>{trad->GetItemName()}, trad->GetAccessMode(), cache,
                                            throttling);
  }
  throw exc::exc_base_t("Unsupported type of the backup specification.");
}

}  // namespace backup
