// SPDX-License-Identifier: GPL-3.0-or-later
// The head file that an in-place upgrade of a legacy storage saves before it overwrites the
// storage's head, read back as the next open after a crash reads it. Invariants: no read outside
// the file; an accepted file's lengths add up to its size, its first piece is 1..4096 bytes and
// its saved head is no longer than the storage size it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "StgLib/stglib/kolvafs/upgrade.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  const auto read = [&](std::uint64_t offset, void* buffer, std::uint64_t length) {
    check(offset <= size && length <= size - offset);
    if (length != 0) std::memcpy(buffer, data + offset, length);
  };
  stglib::kolvafs::saved_head_t head;
  try {
    head = stglib::kolvafs::ReadSavedHead(size, read);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::uint64_t first = head.firstPiece.size();
  check(first >= 1 && first <= stglib::kolvafs::kUpgradeFirstPiece);
  check(head.headOffset == 28 + first);
  check(head.headOffset + head.headLength + 16 == size);
  check(head.headLength <= head.originalSize);
  check(std::memcmp(head.firstPiece.data(), data + 28, first) == 0);
  return 0;
}
