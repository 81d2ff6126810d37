// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/synth_target.h"

#include "StgLib/stglib/tstg/folder.h"
#include "core/exc/exceptions.h"

namespace backup {

// Opens the folders of a synthetic target through the openers the recorder supplied, and turns a
// missing opener or an empty result into an exception, so callers need not test the backup folder.
std::shared_ptr<stglib::tstg::IFolder> SSynthTarget::OpenFolder() const {
  if (!openFolder) throw exc::runtime_exc_t("The synthetic recorder gave no opener of its backup folder.");
  auto folder = openFolder();
  if (!folder) throw exc::runtime_exc_t("The backup folder of the synthetic recorder was not opened.");
  return folder;
}

std::shared_ptr<stglib::tstg::IFolder> SSynthTarget::OpenRollbackFolder() const {
  // Tested before the opener, which may then stay unset; empty here means no rollback, not a
  // failure.
  if (!hasRollback) return nullptr;
  if (!openRollbackFolder) throw exc::runtime_exc_t("The synthetic recorder gave no opener of its rollback folder.");
  auto folder = openRollbackFolder();
  if (!folder) throw exc::runtime_exc_t("The rollback folder of the synthetic recorder was not opened.");
  return folder;
}

}  // namespace backup
