// SPDX-License-Identifier: GPL-3.0-or-later
// Parses repair-record blobs from arbitrary bytes. Every failure must be one
// of the program's own exceptions; both ways in must agree, and a blob that
// was read must serialise to the same bytes up to its end (reserved fields
// written as zero).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/exc/exceptions.h"
#include "crypto/repair_rec_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using crypto::CRepairRecBlob;
  auto bytes = std::make_shared<crypto::sec_array_t>(data, data + size);
  try {
    const auto blob = CRepairRecBlob::Deserialize(bytes);
    const auto out = CRepairRecBlob::Serialize(*blob);
    if (out->size() > bytes->size()) std::abort();
    if (std::memcmp(out->data() + 10, bytes->data() + 10, out->size() - 10) != 0) std::abort();
    if (*CRepairRecBlob(*bytes).ToBlob() != *out) std::abort();
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
