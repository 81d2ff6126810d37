// SPDX-License-Identifier: GPL-3.0-or-later
// Run-length blocks from arbitrary bytes through the content, buffer and raw
// forms. A failure must be one of the program's exceptions; a block that
// decodes must decode alike in every form, and its bytes must encode and
// decode back to themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "compression/rle_compression_alg.h"
#include "fuzz/support/codec_block_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  const alglib::compress::CRleCompressionAlg alg;
  fuzzsupport::fuzz_codec_block(alg, data, size, 2, std::min<std::size_t>(1 << 20, size * 85 + 1));
  return 0;
}
