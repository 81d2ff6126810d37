// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace fslib::winfs {

// Registers the makers of the "NullFs://", "vddk://" and "multi://"
// back-ends with the path factory (and "viHttp://" in the Windows build).
// Until this runs their paths fail with the factory's "not available" line.
// Must not overlap factory calls.
void InstallWinFsBackends();

}  // namespace fslib::winfs
