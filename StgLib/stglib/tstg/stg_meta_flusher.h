// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "StgLib/stglib/shared/util/meta_flush_sink.h"

namespace stglib::tstg {

class IStg;

// The commit of a storage's metadata, for code outside the format: a flush with a reason, and
// the sinks it calls first. Fails as the storage's GetMetaPtr does where there is no metadata of
// its own; null only where GetMetaPtr gives none.
std::shared_ptr<IMetaFlusher> GetMetaFlusher(IStg& storage);

}  // namespace stglib::tstg
