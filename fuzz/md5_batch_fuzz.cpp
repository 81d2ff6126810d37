// SPDX-License-Identifier: GPL-3.0-or-later
// MD5 of many buffers at once on every path this processor runs, against
// OpenSSL one buffer at a time. The input splits itself: its first byte is
// the number of buffers (up to 40, so that lanes take new buffers as
// theirs end), then one two-byte little-endian length per buffer, then the
// buffers' bytes one after another; a length past the end of the input
// takes what remains. Each buffer is an allocation of its own, so a read
// past its end is the sanitizer's to see. The same buffers then join the
// lanes of each vector path's lane set while others run: buffer i comes
// (length i modulo 4) stretches after buffer i - 1, and a stretch is
// 1 + (length 0 modulo 8) blocks.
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
  if (buffers.empty()) return 0;
  const std::uint64_t stretch = 1 + lengths[0] % 8;
  for (const std::uint32_t lanes : {8u, 16u}) {
    if (!alglib::calc::IsMd5LanesSupported(lanes)) continue;
    alglib::calc::md5_lane_set_t set(lanes);
    alglib::calc::md5_lane_set_t::finished_t finished[alglib::calc::md5_lane_set_t::kMaxLanes];
    std::vector<std::size_t> inLane(lanes, buffers.size());
    std::vector<bool> done(buffers.size(), false);
    std::size_t next = 0;
    std::uint64_t wait = 0;
    while (next < buffers.size() || set.GetBusyCount() > 0) {
      while (next < buffers.size() && wait == 0 && set.GetBusyCount() < lanes) {
        inLane[set.Add(inputs[next])] = next;
        ++next;
        wait = next < buffers.size() ? lengths[next] % 4 : 0;
      }
      if (wait > 0) --wait;
      const std::uint32_t count = set.Run(stretch, finished);
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t buffer = inLane[finished[i].lane];
        check(buffer < buffers.size() && !done[buffer] && finished[i].digest == expected[buffer]);
        done[buffer] = true;
        inLane[finished[i].lane] = buffers.size();
      }
    }
    for (const bool one : done) check(one);
  }
  return 0;
}
