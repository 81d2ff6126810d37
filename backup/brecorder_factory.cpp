#include "backup/brecorder_factory.h"

#include "StgLib/stglib/stg_item_path.h"
#include "core/exc/exceptions.h"

namespace backup {

// The recorders are not part of this build yet: asking for one fails by name.

std::shared_ptr<IBRecorder> CreateBRecorder(const std::shared_ptr<IBackupSpec>&,
                                            const std::shared_ptr<stglib::cache::CStgsCache>&, io::IInOut*,
                                            const std::shared_ptr<io::CRepositoryThrottlingCtx>&) {
  throw exc::runtime_exc_t("backup::CreateBRecorder is not available in this build.");
}

std::shared_ptr<ISynthBRecorder> CreateSynthBRecorder(const stglib::CStgItemPath&,
                                                      const std::optional<stglib::CStgItemPath>&, io::IInOut*,
                                                      const std::shared_ptr<io::CRepositoryThrottlingCtx>&,
                                                      const std::shared_ptr<stglib::cache::CStgsCache>&) {
  throw exc::runtime_exc_t("backup::CreateSynthBRecorder is not available in this build.");
}

}  // namespace backup
