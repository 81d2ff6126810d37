// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the legacy patch block index: indexes written by the program's own writer for both
// digest sizes, and contents that do not fit (another digest size, another count, cut short).
#include <cstdint>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/patch_indexes.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

std::string index_of(std::uint32_t digestSize, const std::vector<std::uint32_t>& blocks) {
  stglib::kolvafs::patch_index_t entries;
  for (const std::uint32_t block : blocks)
    entries.push_back({block, stglib::kolvafs::digest_t(digestSize, static_cast<char>(block * 7 + 1))});
  const std::vector<char> bytes = stglib::kolvafs::encode_patch_index(entries, digestSize);
  return std::string(bytes.begin(), bytes.end());
}

// Digest size choice, u32 block count, content.
std::string input(std::uint32_t digestSize, std::uint32_t count, const std::string& content) {
  return std::string(1, digestSize == 32 ? '\1' : '\0') + le32(count) + content;
}

void patch_index_seeds(const seeds_t& seeds) {
  seeds.add("md5_three", input(16, 3, index_of(16, {7, 2, 9})));
  seeds.add("sha256_two", input(32, 2, index_of(32, {0, 4})));
  seeds.add("empty", input(16, 0, index_of(16, {})));
  seeds.add("other_digest_size", input(16, 2, index_of(32, {1, 2})));
  seeds.add("other_count", input(16, 4, index_of(16, {1, 2, 3})));
  seeds.add("cut_short", input(16, 3, index_of(16, {7, 2, 9}).substr(0, 30)));
  seeds.add("header_only_part", input(16, 1, std::string("\x10\0\0", 3)));
  seeds.add("trailing_bytes", input(16, 1, index_of(16, {5}) + "tail"));
}

const registration_t registration{{"patch_index_fuzz", patch_index_seeds}};

}  // namespace
}  // namespace fuzzseeds
