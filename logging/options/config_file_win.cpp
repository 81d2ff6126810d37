// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/config_file.h"

#include <cstdint>

#include "core/exc/win_sys_exc.h"
#include "core/win/windows_api.h"

namespace lin::detail {

void ThrowUnreadableConfigFile(const std::string& path, int) {
  throw exc::win_sys_exc_t("Cannot open configuration file [%1].", path, static_cast<std::int32_t>(GetLastError()));
}

}  // namespace lin::detail
