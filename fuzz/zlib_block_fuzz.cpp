// SPDX-License-Identifier: GPL-3.0-or-later
// zlib blocks from arbitrary bytes through the content, buffer and raw
// forms, with a small block size so that valid streams grow beyond it. A
// failure must be one of the program's exceptions, never an output beyond
// deflate's greatest expansion of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "compression/zlib_compression_alg.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

constexpr std::uint64_t kBlockSize = 64 * 1024;

using fuzzsupport::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  const alglib::compress::CZlibCompressionAlg alg(kBlockSize, (size & 1) != 0);
  std::uint64_t decoded = ~std::uint64_t{0};
  try {
    io::block::content_ref_t input = io::block::AllocContentBuf(size);
    if (size != 0) std::memcpy(input->GetData(), data, size);
    decoded = alg.DecompressContent(*input)->GetSize();
    check(decoded <= alg.GetDecompressionLimit(size));
  } catch (const exc::exc_base_t&) {
  }
  try {
    auto buf = std::make_shared<io::block::buf_t>(size, data);
    buf->GetHistory().Push(4);
    auto out = std::make_shared<io::block::buf_t>(0);
    alg.Decompress(buf, out);
    check(out->GetDataSize() <= alg.GetDecompressionLimit(size) && out->GetHistory().GetSize() == 0);
  } catch (const exc::exc_base_t&) {
  }
  try {
    std::vector<std::uint8_t> raw(kBlockSize);
    alg.DecompressRaw({data, size}, {raw.data(), raw.size()});
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
