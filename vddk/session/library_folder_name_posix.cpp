// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/session/library_folder_name.h"

#include <exception>

#include "core/util/text_conv.h"
#include "core/util/user_name.h"

namespace disklib::vddk::session {

std::wstring CurrentLibraryFolderName() {
  std::string user;
  try {
    user = util::get_current_user_name();
  } catch (const std::exception&) {
  }
  return util::utf8_to_wstr("vmware-" + (user.empty() ? std::string("SYSTEM") : user));
}

}  // namespace disklib::vddk::session
