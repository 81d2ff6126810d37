// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/storage_spec_compression.h"

#include "StgLib/stglib/kolvafs_link.h"

namespace stglib {

// Turns a specification's settings into one compression spec by first match: noCompression with
// level 9 still gives Uncompressed, and the level goes unread.
io::block::compression_spec_t MakeCompressionSpec(const backup::SStorageSpec& spec) {
  if (spec.noCompression) return io::block::compression_spec_t::Uncompressed();
  if (spec.keepCompression) return io::block::compression_spec_t();
  return MakeCompressionSpecForLevel(spec.compressionLevel);
}

}  // namespace stglib
