// SPDX-License-Identifier: GPL-3.0-or-later
// The gatherer digests what the threads of a stage hand in together, several buffers at once:
// every caller gets the digests of its own buffers, however the batches were made up.
#include "compression/md5_gatherer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "compression/digest_engine.h"
#include "tests/compression/codec_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/start_latch.h"

namespace md5_gatherer_test {

using alglib::calc::md5_gatherer_t;
using alglib::calc::md5_input_t;
using digest::SMd5DigestValue;
using test::bytes_t;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string OpenSslMd5(const bytes_t& buffer) {
  SMd5DigestValue value;
  value.Assign(alglib::calc::CalcMd5Digest(buffer.data(), buffer.size()));
  return value.ToString();
}

class Md5GathererPath : public testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    if (!alglib::calc::IsMd5LanesSupported(GetParam())) GTEST_SKIP() << "this processor lacks " << GetParam() << " lanes";
  }
};

// Threads released at once hand in one buffer, a few, or more than a batch holds, each of its own
// length, over and over: batches mix callers and a caller's buffers spread over batches.
TEST_P(Md5GathererPath, StressEveryCallerGetsTheDigestsOfItsOwnBuffers) {
  constexpr std::uint32_t kThreads = 12;
  constexpr std::uint32_t kRounds = 30;
  const std::uint64_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 4095, 65536, kMiB + 1};
  // Buffer i of thread t in round r: one of a shared set, so the expected digests are made once.
  std::vector<bytes_t> buffers;
  std::vector<std::string> expected;
  for (std::uint32_t i = 0; i < 40; ++i) {
    buffers.push_back(test::random_bytes(lengths[(i * 7) % std::size(lengths)], 500 + i));
    expected.push_back(OpenSslMd5(buffers.back()));
  }
  md5_gatherer_t gatherer(GetParam());
  EXPECT_EQ(gatherer.GetLaneCount(), GetParam());
  testsupport::start_latch_t start(kThreads);
  std::atomic<std::uint32_t> wrong{0};
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (std::uint32_t r = 0; r < kRounds; ++r) {
        // 1, 3 or 19 buffers: alone, a part of a batch, more than a batch.
        const std::uint32_t count = (t + r) % 3 == 0 ? 19 : (t + r) % 3 == 1 ? 3 : 1;
        std::vector<std::size_t> picked;
        std::vector<md5_input_t> inputs;
        for (std::uint32_t i = 0; i < count; ++i) {
          picked.push_back((t * 11 + r * 5 + i * 3) % buffers.size());
          inputs.push_back({buffers[picked.back()].data(), buffers[picked.back()].size()});
        }
        std::vector<SMd5DigestValue> digests(count);
        if (count == 1)
          digests[0] = gatherer.Digest(inputs[0].data, inputs[0].size);
        else
          gatherer.Digest(inputs, digests);
        for (std::uint32_t i = 0; i < count; ++i)
          if (digests[i].ToString() != expected[picked[i]]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0u);
}

TEST_P(Md5GathererPath, ALoneCallerAndAnEmptyCallAreServedAtOnce) {
  md5_gatherer_t gatherer(GetParam());
  const bytes_t bytes = test::random_bytes(kMiB, 9);
  EXPECT_EQ(gatherer.Digest(bytes.data(), bytes.size()).ToString(), OpenSslMd5(bytes));
  EXPECT_EQ(gatherer.Digest(nullptr, 0).ToString(), OpenSslMd5({}));
  gatherer.Digest({}, {});
  EXPECT_EQ(testsupport::first_msg_of([&] {
              SMd5DigestValue one;
              gatherer.Digest(std::span<const md5_input_t>(), std::span<SMd5DigestValue>(&one, 1));
            }),
            "MD5 digests: [0] buffers but room for [1] digests.");
}

INSTANTIATE_TEST_SUITE_P(EachPath, Md5GathererPath, testing::Values(16u, 8u, 1u),
                         [](const testing::TestParamInfo<std::uint32_t>& info) {
                           return "Lanes" + std::to_string(info.param);
                         });

}  // namespace md5_gatherer_test
