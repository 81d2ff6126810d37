// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/runtime_objects.h"

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/remote/extent_fs_stg_factory.h"
#include "StgLib/stglib/tstg/meta_limits_maker.h"

namespace stglib {

// Runs three installers in turn, so that code which later asks for these makers finds them already
// in place.
void InstallRuntimeObjects() {
  cache::InstallStgsCacheMaker();
  tstg::InstallMetaLimitsMaker();
  InstallExtentFsStgFactory();
}

}  // namespace stglib
