// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/utsname.h>
#include <unistd.h>

#include "core/posix/temp_folder.h"
#include "core/util/text_conv.h"
#include "storeonce/storeonce_host.h"

namespace storeonce {

const wchar_t kNullDevice[] = L"/dev/null";

std::uint32_t GetCurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

namespace platform {

std::string OsDescription() {
  utsname names{};
  if (uname(&names) != 0) return "Linux";
  return std::string(names.sysname) + " " + names.release;
}

std::wstring LogFolderFile(const std::wstring& relative) {
  return util::utf8_to_wstr(posix::get_temp_folder()) + relative;
}

}  // namespace platform
}  // namespace storeonce
