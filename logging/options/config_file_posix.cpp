// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/options/config_file.h"

#include "core/posix/errno_exc.h"

namespace lin::detail {

void ThrowUnreadableConfigFile(const std::string& path, int error) {
  throw posix::errno_exc_t("Cannot open configuration file [%1].", path, error);
}

}  // namespace lin::detail
