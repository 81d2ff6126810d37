// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/log_settings.h"
#include "core/win/win_log_file.h"
#include "logging/log_files.h"

namespace logging::receiver::platform {
namespace {

void CreateParentFolder(const std::string& path) {
  const std::wstring parent = util::filesys::GetParentFolder(util::utf8_to_wstr(path));
  if (!parent.empty()) util::filesys::CreateDirectories(parent);
}

}  // namespace

bool read_log_limits(std::uint64_t& maxSize, std::uint32_t& maxCopies) {
  std::uint64_t size = maxSize;
  std::uint32_t copies = maxCopies;
  // Both or neither: a size read on its own is not taken.
  if (!win::ReadLogLimits(size, copies)) return false;
  maxSize = size;
  maxCopies = copies;
  return true;
}

void create_log_file(const std::string& path) {
  CreateParentFolder(path);
  // Opening it is creating it; the receiver opens it again. A file another
  // writer holds exists: the receiver moves on to a numbered one.
  try {
    win::win_log_file_t file(path);
  } catch (const exc::file_locked_exc_t&) {
  }
}

bool get_fallback_path(const std::string& path, std::string& fallback) {
  if (!win::RedirectLogPath(path, fallback)) return false;
  CreateParentFolder(fallback);
  return true;
}

std::shared_ptr<log_file_t> open_log_file(const std::string& path) {
  return std::make_shared<win::win_log_file_t>(path);
}

}  // namespace logging::receiver::platform
