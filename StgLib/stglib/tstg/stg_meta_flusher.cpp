// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/stg_meta_flusher.h"

#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"

namespace stglib::tstg {

std::shared_ptr<IMetaFlusher> GetMetaFlusher(IStg& storage) { return storage.GetMetaPtr(); }

}  // namespace stglib::tstg
