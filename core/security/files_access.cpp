// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/security/files_access.h"

#include <atomic>

#include "core/util/text_conv.h"

namespace security {
namespace {

const std::shared_ptr<IFilesAccessPermissions>& unrestricted() {
  static const auto* check =
      new std::shared_ptr<IFilesAccessPermissions>(std::make_shared<CUnrestrictedFilesAccessPermissions>());
  return *check;
}

// Never destroyed: objects released at exit may still touch files.
std::atomic<std::shared_ptr<IFilesAccessPermissions>>& installed_check() {
  static auto* check = new std::atomic<std::shared_ptr<IFilesAccessPermissions>>(unrestricted());
  return *check;
}

}  // namespace

std::shared_ptr<IFilesAccessPermissions> SetProcessFilesAccessCheck(std::shared_ptr<IFilesAccessPermissions> check) {
  return installed_check().exchange(check ? std::move(check) : unrestricted());
}

void CheckFilesAccess(const std::wstring& path) { installed_check().load()->Check(path); }

void CheckFilesAccess(const std::string& path) { CheckFilesAccess(util::utf8_to_wstr(path)); }

}  // namespace security
