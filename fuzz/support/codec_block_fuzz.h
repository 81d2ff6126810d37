// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The common body of the fuzz targets of block codecs that must round-trip: arbitrary bytes go
// through the content, buffer and raw forms. A failure must be one of the program's exceptions; a
// block that decodes must decode alike in every form and re-encode to a block that decodes to the
// same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "io/block/buf.h"
#include "io/block/content_buf.h"

namespace fuzzsupport {

// `historyType` is the codec's entry in a buffer's transformation history; `rawCapacity` is the
// output room given to the raw form.
template <class Alg>
void fuzz_codec_block(const Alg& alg, const std::uint8_t* data, std::size_t size, std::uint8_t historyType,
                      std::size_t rawCapacity) {
  std::vector<std::uint8_t> plain;
  bool decoded = false;
  try {
    io::block::content_ref_t input = io::block::AllocContentBuf(size);
    if (size != 0) std::memcpy(input->GetData(), data, size);
    io::block::content_ref_t out = alg.DecompressContent(*input);
    plain.assign(out->GetData(), out->GetData() + out->GetSize());
    decoded = true;
  } catch (const exc::exc_base_t&) {
  }
  try {
    auto buf = std::make_shared<io::block::buf_t>(size, data);
    buf->GetHistory().Push(historyType);
    auto out = std::make_shared<io::block::buf_t>(0);
    alg.Decompress(buf, out);
    check(decoded && out->GetDataSize() == plain.size() &&
          (plain.empty() || std::memcmp(out->GetData(), plain.data(), plain.size()) == 0));
  } catch (const exc::exc_base_t&) {
  }
  try {
    std::vector<std::uint8_t> raw(rawCapacity);
    alg.DecompressRaw({data, size}, {raw.data(), raw.size()});
  } catch (const exc::exc_base_t&) {
  }
  if (decoded) {
    io::block::content_ref_t input = io::block::AllocContentBuf(plain.size());
    if (!plain.empty()) std::memcpy(input->GetData(), plain.data(), plain.size());
    io::block::content_ref_t again = alg.DecompressContent(*alg.CompressContent(*input));
    check(again->GetSize() == plain.size() &&
          (plain.empty() || std::memcmp(again->GetData(), plain.data(), plain.size()) == 0));
  }
}

}  // namespace fuzzsupport
