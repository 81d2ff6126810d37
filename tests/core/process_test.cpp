// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/exc/exceptions.h"
#include "core/util/crc.h"
#include "tests/support/time_bounds.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::seconds_bound;

std::int64_t ElapsedMs(clock_type::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

TEST(Process, NonPositivePausesReturnAtOnce) {
  const auto start = clock_type::now();
  util::sleep_ms(0);
  util::sleep_ms(-5);
  util::sleep_ms(INT32_MIN);
  EXPECT_LT(clock_type::now() - start, seconds_bound(1));
}

TEST(Process, PauseOfASecondAndAHalf) {
  const auto start = clock_type::now();
  util::sleep_ms(1500);
  const auto elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 1500);
  EXPECT_LT(milliseconds(elapsed), milliseconds(1500) + seconds_bound(2));
}

TEST(Process, Crc32OfBuffers) {
  EXPECT_EQ(util::crc32_calc("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(util::crc32_calc(nullptr, 10), 0u);
  EXPECT_EQ(util::crc32_calc("x", 0), 0u);
  std::vector<unsigned char> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  EXPECT_EQ(util::crc32_calc(bytes.data(), bytes.size()), util::crc32_update(0, bytes.data(), bytes.size()));
}

}  // namespace
