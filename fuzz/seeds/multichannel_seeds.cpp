// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the multi-channel receive side: streams of blocks sealed by the
// block class itself (in order, out of order, with an empty block, a
// damaged payload, a damaged header, a missing block, an end marker) and
// resend answers (the block asked for, none, another block, buffers larger
// than ours, a short payload).
#include <cstdint>
#include <string>

#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"
#include "transfer/multichannel/traffic_block.h"

namespace fuzzseeds {
namespace {

using alglib::transmission::net::CTrafficBlock;

std::string sealed(std::uint64_t id, const std::string& payload, std::uint64_t bufferSize = 4096) {
  CTrafficBlock block(bufferSize);
  block.Reset(id);
  block.Append(payload.data(), payload.size());
  std::uint64_t size = 0;
  const std::uint8_t* image = block.Seal(size);
  return std::string(reinterpret_cast<const char*>(image), size);
}

std::string end_marker() { return std::string(8, '\xff') + std::string(16, '\0'); }

std::string u64(std::uint64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

void multichannel_recv_seeds(const seeds_t& seeds) {
  const std::string a = sample_text(300), b = sample_mixed(1000), c = sample_text(17);
  seeds.add("in-order", 0, sealed(0, a) + sealed(1, b) + sealed(2, c) + end_marker());
  seeds.add("out-of-order", 0, sealed(2, c) + sealed(0, a) + sealed(1, b) + end_marker());
  seeds.add("empty-block", 0, sealed(0, a) + sealed(1, "") + sealed(2, c) + end_marker());
  std::string damaged = sealed(0, a);
  damaged[30] ^= 0x01;
  seeds.add("damaged-payload", 0, damaged + sealed(1, b));
  std::string badHeader = sealed(0, a);
  badHeader[9] ^= 0x40;
  seeds.add("damaged-header", 0, badHeader);
  seeds.add("gap", 0, sealed(0, a) + sealed(2, c) + end_marker());
  seeds.add("duplicate", 0, sealed(0, a) + sealed(0, a) + end_marker());
  seeds.add("full-block", 0, sealed(0, sample_mixed(4072)) + end_marker());
  seeds.add("resend-good", 1, u64(5) + std::string(1, '\1') + sealed(5, b, 0x100000));
  seeds.add("resend-none", 1, u64(5) + std::string(1, '\1') + end_marker());
  seeds.add("resend-other", 1, u64(5) + std::string(1, '\1') + sealed(6, b, 0x100000));
  seeds.add("resend-larger-buffers", 1, u64(5) + std::string(1, '\0') + sealed(5, b, 0x100000));
  seeds.add("resend-short", 1, u64(5) + std::string(1, '\1') + sealed(5, b, 0x100000).substr(0, 200));
}

const registration_t registration{{"multichannel_recv_fuzz", multichannel_recv_seeds}};

}  // namespace
}  // namespace fuzzseeds
