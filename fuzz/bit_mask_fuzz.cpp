// SPDX-License-Identifier: GPL-3.0-or-later
// Reads blocks bit masks and stored defined-blocks masks from arbitrary
// bytes; the first byte chooses the reader. A failure must be one of the
// program's exceptions; a mask that was read must answer its searches within
// its bit count and write out to the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/cnt/defined_blocks_mask.h"

namespace {

using fuzzsupport::check;

void exercise(const cnt::CBlocksBitMask& mask) {
  const std::uint64_t bits = mask.GetBitsCount();
  check(mask.Count(true) + mask.Count(false) == bits);
  const std::uint64_t first = mask.FindFirst(0, true);
  check(first <= bits);
  if (first < bits) check(mask.GetBit(first));
  check(mask.FindNth(0, true) == first);
  check(mask.SkipRun(first, true) <= bits);
  if (mask.GetBlockSize() <= 0xFFFFFFFF) {
    io::mem_stream_tt<> out;
    mask.Serialize(out);
    io::mem_stream_tt<> in(out.get_buffer());
    check(cnt::CBlocksBitMask::Unserialize(in)->GetBytes() == mask.GetBytes());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto buffer = std::make_shared<cnt::array_t<char>>(data + 1, data + size);
  io::mem_stream_tt<> stream(buffer);
  try {
    if (data[0] % 2 == 0) {
      exercise(*cnt::CBlocksBitMask::Unserialize(stream));
    } else {
      const auto mask = backup::CDefinedBlocksMask::ReadCompressed(stream);
      exercise(*mask->GetMask());
      if (mask->GetDataSize() > 0) mask->CutPart(0, mask->GetDataSize() / 2);
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
