// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <string>

#include "compression/digest_engine.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

// Builds upgrade head files in memory and hands them to the registry, some whole and some damaged.
// Each whole file is a body followed by the MD5 of that body, so the digest agrees until a seed is
// altered afterwards. The registration at the end ties the builder to its target's name.
std::string le64(std::uint64_t value) { return le32(static_cast<std::uint32_t>(value)) + le32(value >> 32); }

// Written from the layout: signature, storage size, H, F, the first piece, the head, MD5.
std::string head_file(std::uint64_t storageSize, const std::string& first, const std::string& head) {
  const std::string body = "UPGHEAD1" + le64(storageSize) + le64(head.size()) +
                           le32(static_cast<std::uint32_t>(first.size())) + first + head;
  const auto digest = alglib::calc::CalcMd5Digest(body.data(), body.size());
  return body + std::string(digest.begin(), digest.end());
}

void upgrade_head_seeds(const seeds_t& seeds) {
  const std::string small = head_file(5000, sample_mixed(100), sample_text(700));
  seeds.add("small", small);
  seeds.add("whole_page", head_file(9000, sample_mixed(4096), sample_text(8000)));
  seeds.add("empty_head", head_file(0, "N", ""));
  std::string flipped = small;
  // The fields before the first piece take 8 + 8 + 8 + 4 = 28 bytes, so byte 40 lies inside the
  // 100-byte piece: the lengths stay right and the digest no longer matches.
  flipped[40] ^= 1;
  seeds.add("bad_checksum", flipped);
  seeds.add("cut_short", small.substr(0, small.size() - 3));
  seeds.add("head_longer_than_storage", head_file(10, "N", sample_text(20)));
  seeds.add("signature_only", "UPGHEAD1");
}

const registration_t registration{{"upgrade_head_fuzz", upgrade_head_seeds}};

}  // namespace
}  // namespace fuzzseeds
