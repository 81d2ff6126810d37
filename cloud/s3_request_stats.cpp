// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/s3_request_stats.h"

#include "core/exc/exceptions.h"
#include "logging/options/options.h"

namespace amazon_rest::s3 {

namespace {

// Keeps one set of S3 traffic counters for the whole process and copies it out on request. The set
// is a function-local static, made on first use, and the increments and the snapshot all go
// through it. The counting option is asked on each call, and totals already gathered stay when it
// is off.
CAmazonS3RestApiContext::SCounters& Counters() {
  static CAmazonS3RestApiContext::SCounters counters;
  return counters;
}

bool IsCounting() { return CAgentOptions::Instance().IsS3RequestCounterEnabled(); }

}  // namespace

void CAmazonS3RestApiContext::IncreaseSentBytes(std::uint64_t bytes) {
  if (IsCounting()) Counters().sentBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void CAmazonS3RestApiContext::IncreaseReceivedBytes(std::uint64_t bytes) {
  if (IsCounting()) Counters().receivedBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void CAmazonS3RestApiContext::IncreaseRequestCounter(std::int32_t type) {
  if (!IsCounting()) return;
  if (type < 0 || static_cast<std::size_t>(type) >= ERequestTypes::kCount)
    throw exc::runtime_exc_t("Unknown ERequestTypes::type in CAmazonS3RestApiContext::IncreaseRequestCounter");
  // Relaxed order is enough, as no other data is published through a counter; the addition itself
  // is still atomic.
  Counters().requestCounts[static_cast<std::size_t>(type)].fetch_add(1, std::memory_order_relaxed);
}

// Gives the live counters, whether counting is on or not; GetStats gives a detached copy.
const CAmazonS3RestApiContext::SCounters& CAmazonS3RestApiContext::GetCounters() { return Counters(); }

std::shared_ptr<CS3StatsAccumulator::Stats> CS3StatsAccumulator::GetStats() {
  if (!IsCounting()) return nullptr;
  auto stats = std::make_shared<Stats>();
  const auto& counters = Counters();
  stats->sentBytes = counters.sentBytes.load(std::memory_order_relaxed);
  stats->receivedBytes = counters.receivedBytes.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < ERequestTypes::kCount; ++i)
    stats->requestCounts[i] = counters.requestCounts[i].load(std::memory_order_relaxed);
  return stats;
}

}  // namespace amazon_rest::s3
