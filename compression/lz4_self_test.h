// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "compression/lz4_compression_alg.h"

namespace alglib::compress {

// The Windows build's check of every block Compress wrote, while "CheckLZ4"
// is on: the block is decompressed again; when that fails, the source and
// the block go to "lz4test.source.dump" and "lz4test.packed.dump" in the
// log folder and the compression fails. The Linux build checks nothing.
void Lz4SelfTest(const CLz4CompressionAlg& codec, const buf_ptr_t& source, const buf_ptr_t& packed);

// The decompression of the check, replaceable so that tests can make it
// fail. Null puts back the codec's own; returns the one before.
using lz4_test_decompress_t = void (*)(const CLz4CompressionAlg& codec, const buf_ptr_t& packed,
                                       const buf_ptr_t& output);
lz4_test_decompress_t set_lz4_test_decompress(lz4_test_decompress_t call);

}  // namespace alglib::compress
