// SPDX-License-Identifier: GPL-3.0-or-later
// The block index of a legacy patch read from its stored content. The first byte chooses the
// storage's digest size (16 or 32), the next four the patch's block count, the rest is the
// content. Invariants: the check and the decode never read past the content; an accepted content
// decodes to exactly the block count of entries of that digest size, and writing them again gives
// back the content's bytes up to the index's end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/patch_indexes.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size < 5) return 0;
  const std::uint32_t digestSize = (data[0] & 1) != 0 ? 32 : 16;
  std::uint32_t count = 0;
  std::memcpy(&count, data + 1, sizeof(count));
  // The content in a buffer of its own size, so that a read past it is seen.
  const std::vector<char> content(data + 5, data + size);
  const std::string misfit = stglib::kolvafs::check_patch_index(content.data(), content.size(), digestSize, count);
  if (!misfit.empty()) {
    try {
      stglib::kolvafs::patch_index_t entries;
      stglib::kolvafs::decode_patch_index(content.data(), content.size(), digestSize, entries);
      check(entries.size() * (4 + std::uint64_t{digestSize}) + stglib::kolvafs::kPatchIndexHeaderSize <=
            content.size());
    } catch (const exc::exc_base_t&) {
    }
    return 0;
  }
  stglib::kolvafs::patch_index_t entries;
  stglib::kolvafs::decode_patch_index(content.data(), content.size(), digestSize, entries);
  check(entries.size() == count);
  for (const stglib::kolvafs::patch_index_entry_t& entry : entries) check(entry.digest.size() == digestSize);
  try {
    const std::vector<char> again = stglib::kolvafs::encode_patch_index(entries, digestSize);
    check(again.size() <= content.size());
    check(std::memcmp(again.data(), content.data(), again.size()) == 0);
  } catch (const exc::exc_base_t&) {
    // Only an index longer than one block is refused by the writer.
    check(content.size() > 0x100000);
  }
  return 0;
}
