// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/lz4_self_test.h"

namespace alglib::compress {

// Does no self-test: nothing is decompressed, and the setter returns its argument without storing
// it.
void Lz4SelfTest(const CLz4CompressionAlg&, const buf_ptr_t&, const buf_ptr_t&) {}

lz4_test_decompress_t set_lz4_test_decompress(lz4_test_decompress_t call) { return call; }

}  // namespace alglib::compress
