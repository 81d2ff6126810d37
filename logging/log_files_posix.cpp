// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/posix/errno_exc.h"
#include "core/posix/posix_log_file.h"
#include "core/posix/temp_folder.h"
#include "core/util/fs_helpers.h"
#include "logging/log_files.h"

namespace logging::receiver::platform {
namespace {

// Folders inside the product's temporary folder are kept private; others
// are made as the file-system helpers make them.
void CreateParentFolders(const std::string& path) {
  if (posix::is_in_temp_folder(path)) {
    const std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos && slash != 0) posix::create_private_folders(path.substr(0, slash));
    return;
  }
  util::fs_create_parent_folder(path);
}

}  // namespace

bool read_log_limits(std::uint64_t& maxSize, std::uint32_t& maxCopies) {
  return posix::get_log_ageing_settings(maxSize, maxCopies);
}

void create_log_file(const std::string& path) {
  CreateParentFolders(path);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | posix::temp_open_flags(path), 0644);
  if (fd == -1) {
    const int error = errno;
    throw posix::errno_exc_t("Cannot create a log file.", error);
  }
  ::close(fd);
}

bool get_fallback_path(const std::string& path, std::string& fallback) {
  if (!posix::get_temp_alternative_path(path, fallback)) return false;
  posix::ensure_temp_folder();
  CreateParentFolders(fallback);
  return true;
}

std::shared_ptr<log_file_t> open_log_file(const std::string& path) {
  return std::make_shared<posix::posix_log_file_t>(path);
}

}  // namespace logging::receiver::platform
