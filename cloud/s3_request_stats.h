// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// Process-wide S3 traffic counters, kept only while the option
// IsS3RequestCounterEnabled is on. Every attempt of a request counts.
namespace amazon_rest::s3 {

struct ERequestTypes {
  enum type : std::int32_t {
    GetBuckets = 0,
    GetBucket = 1,
    HeadBucket = 2,
    PutBucket = 3,
    DeleteBucket = 4,
    GetBucketRegion = 5,
    GetBucketObjectLockConfig = 6,
    GetBucketVersioning = 7,
    PutBucketLifecycle = 8,
    PutBucketObjectLock = 9,
    PutBucketVersioning = 10,
    GetBucketObjectVersions = 11,
    GetObject = 12,
    GetObjectHead = 13,
    IsObjectExist = 14,
    DeleteObject = 15,
    DeleteObjects = 16,
    // 17 belongs to no request.
    CopyObject = 18,
    PutObject = 19,
    PutObjectRetention = 20,
    PostObjectRestore = 21,
    MultipartUploadInit = 22,
    UploadPart = 23,
    UploadPartCopy = 24,
    MultipartUploadAbort = 25,
    MultipartUploadFinish = 26,
    MultipartUploadGetList = 27,
    MultipartUploadGetPartsList = 28,
  };
  static constexpr std::size_t kCount = 29;
};

class CAmazonS3RestApiContext {
 public:
  struct SCounters {
    std::atomic<std::uint64_t> sentBytes{0};
    std::atomic<std::uint64_t> receivedBytes{0};
    std::array<std::atomic<std::uint64_t>, ERequestTypes::kCount> requestCounts{};
  };

  static void IncreaseSentBytes(std::uint64_t bytes);
  static void IncreaseReceivedBytes(std::uint64_t bytes);
  // A type outside 0..28 throws (with counting on) and counts nothing.
  static void IncreaseRequestCounter(std::int32_t type);
  static const SCounters& GetCounters();
};

class CS3StatsAccumulator {
 public:
  struct Stats {
    std::uint64_t sentBytes = 0;
    std::uint64_t receivedBytes = 0;
    std::array<std::uint64_t, ERequestTypes::kCount> requestCounts{};
  };

  // Null while counting is off. The fields are read one by one, so under
  // traffic they need not describe one moment.
  static std::shared_ptr<Stats> GetStats();
};

}  // namespace amazon_rest::s3
