// SPDX-License-Identifier: GPL-3.0-or-later
// Reads an increment's defined-blocks mask as the service sends it: a capacity, a count and a
// framed, compressed stream of i32 block indexes, all from arbitrary bytes. A count or frame
// length the bytes cannot back must fail without sizing anything by it; an index outside the
// capacity must fail; a failure must be one of the program's exceptions. Every index read is set.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "StgLib/stglib/remote/proxy_increment.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"
#include "io/cnt/sparse_array.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size < 8) return 0;
  std::int32_t capacity = 0;
  std::int32_t count = 0;
  std::memcpy(&capacity, data, 4);
  std::memcpy(&count, data + 4, 4);
  // Keeps a run short: the capacity only sizes a sparse tree, but every index costs a read.
  if (count > (1 << 16)) count = 1 << 16;
  std::vector<std::uint8_t> framed(data + 8, data + size);
  try {
    const auto mask = stglib::pod::ReadDefinedBlocksMask(capacity, count, std::move(framed));
    fuzzsupport::check(mask->GetCapacity() == static_cast<std::uint64_t>(std::int64_t{capacity}));
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
