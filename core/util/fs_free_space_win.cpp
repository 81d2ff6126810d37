// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>

#include "core/exc/exceptions.h"
#include "core/security/files_access.h"
#include "core/util/format.h"
#include "core/util/fs_free_space.h"
#include "core/util/fs_path_name.h"
#include "core/util/readable.h"
#include "core/win/impersonation.h"

namespace util {

// Throws when the folder's file system has less space available than requested. The access check
// comes first; the impersonation session obtained for the folder is then held until the function
// returns, so the space query runs while it is alive.
void fs_check_free_space(const std::string& folder, std::uint64_t requested) {
  security::CheckFilesAccess(folder);
  const auto session = win::GetImpersonationSession(folder);
  const std::uint64_t available = std::filesystem::space(fs_path_from_utf8(folder)).available;
  if (available < requested) {
    throw exc::runtime_exc_t(
        "Insufficient disk space. Folder: [%1]. Requested space: [%2]. Available free space: [%3].", folder,
        to_str_thousands(requested), to_str_thousands(available));
  }
}

}  // namespace util
