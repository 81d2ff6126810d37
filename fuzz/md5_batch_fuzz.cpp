// SPDX-License-Identifier: GPL-3.0-or-later
// MD5 of many buffers at once on every path this processor runs, against
// OpenSSL one buffer at a time. The input splits itself: its first byte is
// the number of buffers (up to 40, so that lanes take new buffers as
// theirs end), then one two-byte little-endian length per buffer, then the
// buffers' bytes one after another; a length past the end of the input
// takes what remains. Each buffer is an allocation of its own, so a read
// past its end is the sanitizer's to see.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compression/digest_engine.h"
#include "compression/md5_batch_engine.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

constexpr std::uint32_t kMaxBuffers = 40;

// One engine per path for the whole run.
alglib::calc::md5_batch_engine_t& engine_of(std::uint32_t lanes) {
  static std::unique_ptr<alglib::calc::md5_batch_engine_t> engines[17];
  if (!engines[lanes]) engines[lanes] = std::make_unique<alglib::calc::md5_batch_engine_t>(lanes);
  return *engines[lanes];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint32_t count = input.byte() % (kMaxBuffers + 1);
  std::vector<std::size_t> lengths;
  for (std::uint32_t i = 0; i < count; ++i) lengths.push_back(input.byte() | std::size_t{input.byte()} << 8);
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<alglib::calc::md5_input_t> inputs;
  for (const std::size_t length : lengths) {
    const std::string run = input.bytes(length);
    buffers.emplace_back(run.begin(), run.end());
  }
  for (const auto& buffer : buffers) inputs.push_back({buffer.data(), buffer.size()});

  std::vector<digest::SMd5DigestValue> expected(buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i)
    expected[i].Assign(alglib::calc::CalcMd5Digest(buffers[i].data(), buffers[i].size()));
  for (const std::uint32_t lanes : {1u, 8u, 16u}) {
    if (!alglib::calc::IsMd5LanesSupported(lanes)) continue;
    std::vector<digest::SMd5DigestValue> digests(buffers.size());
    engine_of(lanes).Digest(inputs, digests);
    for (std::size_t i = 0; i < buffers.size(); ++i) check(digests[i] == expected[i]);
  }
  return 0;
}
