// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/meta_limits_maker.h"

#include <memory>

#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_caches_memory_settings.h"

namespace stglib::tstg {

// Registers with the storage library context a maker that captures nothing and builds a new
// CStgMetaCachesMemorySettings on each call.
void InstallMetaLimitsMaker() {
  CStgLibContext::InstallMetaLimitsMaker([] { return std::make_shared<CStgMetaCachesMemorySettings>(); });
}

}  // namespace stglib::tstg
