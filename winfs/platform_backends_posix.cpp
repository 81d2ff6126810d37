// SPDX-License-Identifier: GPL-3.0-or-later
#include "winfs/platform_backends.h"

namespace fslib::winfs::detail {

void InstallPlatformBackends() {}

}  // namespace fslib::winfs::detail
