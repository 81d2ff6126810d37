// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>

#include "core/util/fs_path_name.h"
#include "core/util/process.h"
#include "vddk/session/vm_temp_folders.h"

namespace disklib::vddk::session {

std::shared_ptr<vm_temp_folders_t> CreateProcessTempFolders() {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("extract-vddk-" + std::to_string(util::get_process_id()));
  return CreateFolderTempFolders(util::fs_path_to_wstr(root));
}

}  // namespace disklib::vddk::session
