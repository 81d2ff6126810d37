// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3_request_stats.h"

#include <gtest/gtest.h>

#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"

namespace {

using amazon_rest::s3::CAmazonS3RestApiContext;
using amazon_rest::s3::CS3StatsAccumulator;
using amazon_rest::s3::ERequestTypes;

// The option outlives a single test, so it is switched off after each one, even when an assertion
// ended the test early.
class S3RequestStats : public testing::Test {
 protected:
  void TearDown() override { testsupport::load_bool_option("IsS3RequestCounterEnabled", false); }
};

TEST_F(S3RequestStats, OffCountsNothingAndHasNoSnapshot) {
  // A snapshot can be taken only while counting is on, so the option is on for both readings and
  // off just for the calls between them.
  testsupport::load_bool_option("IsS3RequestCounterEnabled", true);
  const auto before = *CS3StatsAccumulator::GetStats();
  testsupport::load_bool_option("IsS3RequestCounterEnabled", false);
  CAmazonS3RestApiContext::IncreaseSentBytes(100);
  CAmazonS3RestApiContext::IncreaseReceivedBytes(100);
  CAmazonS3RestApiContext::IncreaseRequestCounter(ERequestTypes::PutObject);
  // 29 is one past the last known type. While counting is off it is not even refused.
  CAmazonS3RestApiContext::IncreaseRequestCounter(29);
  EXPECT_EQ(CS3StatsAccumulator::GetStats(), nullptr);
  testsupport::load_bool_option("IsS3RequestCounterEnabled", true);
  const auto after = *CS3StatsAccumulator::GetStats();
  EXPECT_EQ(after.sentBytes, before.sentBytes);
  EXPECT_EQ(after.receivedBytes, before.receivedBytes);
  EXPECT_EQ(after.requestCounts, before.requestCounts);
}

TEST_F(S3RequestStats, OnCountsEveryTypeAndRefusesUnknownOnes) {
  testsupport::load_bool_option("IsS3RequestCounterEnabled", true);
  // The counters are not reset between tests, so the checks compare differences with this copy,
  // not absolute values.
  const auto before = *CS3StatsAccumulator::GetStats();
  CAmazonS3RestApiContext::IncreaseSentBytes(7);
  CAmazonS3RestApiContext::IncreaseReceivedBytes(11);
  for (std::int32_t type = 0; type < 29; ++type) CAmazonS3RestApiContext::IncreaseRequestCounter(type);
  // Counts type 28 a second time, which is why the loop at the end expects 2 there and 1 for the
  // others.
  CAmazonS3RestApiContext::IncreaseRequestCounter(ERequestTypes::MultipartUploadGetPartsList);
  for (const std::int32_t unknown : {29, -1, 1000}) {
    EXPECT_EQ(testsupport::first_msg_of([&] { CAmazonS3RestApiContext::IncreaseRequestCounter(unknown); }),
              "Unknown ERequestTypes::type in CAmazonS3RestApiContext::IncreaseRequestCounter");
  }
  const auto after = *CS3StatsAccumulator::GetStats();
  EXPECT_EQ(after.sentBytes - before.sentBytes, 7u);
  EXPECT_EQ(after.receivedBytes - before.receivedBytes, 11u);
  for (std::size_t type = 0; type < 29; ++type)
    EXPECT_EQ(after.requestCounts[type] - before.requestCounts[type], type == 28 ? 2u : 1u) << type;
}

}  // namespace
