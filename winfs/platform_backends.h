// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace fslib::winfs::detail {

// The back-ends of one build only: in the Windows build "viHttp://" (over
// WinINet), none in the Linux build.
void InstallPlatformBackends();

}  // namespace fslib::winfs::detail
