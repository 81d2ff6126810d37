// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the batch MD5 target: a count byte, two-byte lengths, then the
// buffers' bytes, laid out as the target reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

// The buffers' bytes are `data` bytes, or as many as the lengths add up to.
std::string batch_of(const std::vector<std::uint32_t>& lengths, std::size_t data = 0) {
  std::string out(1, static_cast<char>(lengths.size()));
  std::size_t total = 0;
  for (const std::uint32_t length : lengths) {
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(length >> 8);
    total += length;
  }
  return out + sample_mixed(data > 0 ? data : total);
}

void md5_batch_seeds(const seeds_t& seeds) {
  seeds.add("around-the-padding", batch_of({0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000}));
  std::vector<std::uint32_t> oneLong(16, 0);
  oneLong[7] = 3000;
  seeds.add("one-long-among-empty", batch_of(oneLong));
  std::vector<std::uint32_t> many;
  for (std::uint32_t i = 0; i < 37; ++i) many.push_back((i * 37) % 200);
  seeds.add("more-than-lanes", batch_of(many));
  seeds.add("two-buffers", batch_of({700, 56}));
  // For the lane sets: twelve buffers of a score of blocks that come at once (lengths that
  // are multiples of 4), and as many that come one stretch after another (4k + 1).
  std::vector<std::uint32_t> together, staggered;
  for (std::uint32_t i = 0; i < 12; ++i) {
    together.push_back(1000 + 4 * 13 * i);
    staggered.push_back(1001 + 4 * 11 * i);
  }
  seeds.add("lanes-filled-at-once", batch_of(together));
  seeds.add("lanes-joined-one-by-one", batch_of(staggered));
  // The last length runs past the end: the buffer takes what remains.
  seeds.add("past-the-end", batch_of({100, 60000}, 300));
}

const registration_t registration{{"md5_batch_fuzz", md5_batch_seeds}};

}  // namespace
}  // namespace fuzzseeds
