// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/driver.h"
#include "ddboost/ddboostfs_operations.h"
#include "storeonce/storeoncefs_operations.h"

// The cloud, NFC and NFS back-ends join with their folders; until then a
// path of theirs fails with the path factory's "not available" line.
void InstallBackEnds() {
  fslib::ddboostfs::InstallDDBoostFsBackend();
  fslib::storeoncefs::InstallStoreOnceFsBackend();
}
