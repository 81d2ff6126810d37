// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "compression/compressor.h"
#include "compression/digest_calc.h"
#include "compression/safe_compressor.h"
#include "io/block/compression_spec.h"
#include "tests/compression/codec_support.h"

namespace {

using io::block::content_ref_t;
using test::bytes_t;

// Checks that one plain and one safe compressor can serve several threads without mixing up blocks
// or losing an error count. Each thread owns its data, digest calculator and target buffer; the
// compressors, the sink and the mismatch counter are shared, which is why both counters are
// atomic. Threads only tally, and the assertions run after the join.
class counting_sink_t : public alglib::compress::ISafeDecompressionStatsSink {
 public:
  void OnDecompressionError() override { count.fetch_add(1); }
  std::atomic<int> count{0};
};

// One compressor and one safe compressor serve several threads at once,
// each converting its own blocks through every codec; the safe one meets a
// corrupt block in every round and counts each one.
TEST(CodecsStress, SharedCompressorsConvertConcurrently) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  alglib::compress::CCompressorImpl plain(io::block::kCompressionNone, 1 << 20);
  auto sink = std::make_shared<counting_sink_t>();
  alglib::compress::CSafeCompressorImpl safe(io::block::kCompressionNone, 1 << 20, sink);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Sizes run from 40000 to 43000 and the seeds differ too, so a block that strayed between
      // threads would show as a mismatch.
      const bytes_t data = test::compressible_bytes(40000 + 1000 * t, static_cast<std::uint32_t>(t));
      alglib::calc::CDigestCalcImpl calc(1 << 20);
      const std::string expected = [&] {
        const auto digest = calc.CalcDigest(0xFF, *test::content_of(data));
        return std::string(digest.data(), digest.size());
      }();
      content_ref_t target;
      for (int round = 0; round < kRounds; ++round) {
        for (const std::uint8_t type : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{4}, std::uint8_t{7}}) {
          alglib::compress::CCompressorImpl packer(type, 1 << 20);
          const content_ref_t packed = packer.Convert(0xFF, *test::content_of(data));
          // The target goes back in on each pass, so its storage can be reused across types and
          // rounds.
          target = plain.ConvertTo(type, *packed, std::move(target));
          if (test::bytes_of(*target) != data) mismatches.fetch_add(1);
          // The digest covers the decompressed data, so each packed form must give the plain
          // block's digest.
          const auto digest = calc.CalcDigest(type, *packed);
          if (std::string(digest.data(), digest.size()) != expected) mismatches.fetch_add(1);
        }
        bytes_t corrupt = test::bytes_of("not an lz4 block at all");
        safe.Convert(io::block::kCompressionLz4, *test::content_of(corrupt));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // One corrupt block per round makes 4 * 20 = 80; the good blocks go through the plain compressor
  // and add nothing.
  EXPECT_EQ(sink->count.load(), kThreads * kRounds);
  EXPECT_EQ(safe.GetDecompressionErrorCount(), static_cast<std::uint64_t>(kThreads * kRounds));
}

}  // namespace
