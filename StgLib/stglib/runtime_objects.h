// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace stglib {

// Installs the makers of what the storage library context hands out but the floors above it
// define: the storages cache and the metadata cache limits, and the factory of storages on other
// extents that the factory lookup makes. The program calls it at start-up;
// later calls install the same makers again.
void InstallRuntimeObjects();

}  // namespace stglib
