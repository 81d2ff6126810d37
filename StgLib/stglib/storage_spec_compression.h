// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StgLib/stglib/storage_spec.h"
#include "io/block/compression_spec.h"

namespace stglib {

// The compression of a storage specification: no compression gives exactly none; else keeping
// the compression gives any; else the level decides as for item links.
io::block::compression_spec_t MakeCompressionSpec(const backup::SStorageSpec& spec);

}  // namespace stglib
