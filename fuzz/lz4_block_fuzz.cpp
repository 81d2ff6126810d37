// SPDX-License-Identifier: GPL-3.0-or-later
// LZ4 blocks with their 12-byte header from arbitrary bytes, through the
// content, buffer and raw forms. A failure must be one of the program's
// exceptions; a block that decodes must decode alike in every form and
// re-encode to a block that decodes to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "compression/lz4_compression_alg.h"
#include "fuzz/support/codec_block_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  const alglib::compress::CLz4CompressionAlg alg(1 << 20);
  fuzzsupport::fuzz_codec_block(alg, data, size, 7, size < 12 ? 1 : std::min<std::size_t>(1 << 20, size * 255 + 1));
  return 0;
}
