// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/throttling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"
#include "io/closeable_dev.h"
#include "tests/io/test_util.h"
#include "tests/support/exception_text.h"

namespace throttling_test {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Time moves only when the test or a throttling wait moves it.
class fake_clock_t : public io::throttling_clock_t {
 public:
  std::uint32_t NowMs() override { return m_now; }
  void SleepMs(std::int32_t ms) override {
    std::lock_guard lock(m_mutex);
    m_sleeps.push_back(ms);
    m_now += static_cast<std::uint32_t>(ms);
  }
  void advance(std::uint32_t ms) { m_now += ms; }
  void set(std::uint32_t ms) { m_now = ms; }
  std::vector<std::int32_t> sleeps() {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
  }

 private:
  std::atomic<std::uint32_t> m_now{1000};
  std::mutex m_mutex;
  std::vector<std::int32_t> m_sleeps;
};

// Serves `available` bytes (byte i is i % 251), takes every write; records request sizes.
class counting_dev_t : public io::io_dev_t {
 public:
  explicit counting_dev_t(std::uint64_t available = UINT64_MAX, std::uint64_t per_call = UINT64_MAX)
      : m_available(available), m_perCall(per_call) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    record(size);
    const std::uint64_t count = std::min({size, m_available - m_position, m_perCall});
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((m_position + i) % 251);
    m_position += count;
    return count;
  }
  std::uint64_t Write(const void*, std::uint64_t size) override {
    record(size);
    return std::min(size, m_perCall);
  }
  std::vector<std::uint64_t> sizes() {
    std::lock_guard lock(m_mutex);
    return m_sizes;
  }

 private:
  void record(std::uint64_t size) {
    std::lock_guard lock(m_mutex);
    m_sizes.push_back(size);
  }
  std::mutex m_mutex;
  std::vector<std::uint64_t> m_sizes;
  std::uint64_t m_available;
  std::uint64_t m_perCall;
  std::uint64_t m_position = 0;
};

struct fixture_t {
  std::shared_ptr<fake_clock_t> clock = std::make_shared<fake_clock_t>();
  io::CNetworkTrottlingCtx context{clock};
};

TEST(NetworkThrottling, UnlimitedTransferIsOneDeviceCallAndIsCounted) {
  fixture_t f;
  auto device = std::make_shared<counting_dev_t>();
  std::vector<char> buffer(10 * kMiB);
  EXPECT_EQ(f.context.ReadArchive(buffer.data(), buffer.size(), device), 10 * kMiB);
  EXPECT_EQ(device->sizes(), (std::vector<std::uint64_t>{10 * kMiB}));
  EXPECT_TRUE(f.clock->sleeps().empty());
  f.clock->advance(1000);
  bool read_throttled = true, write_throttled = true;
  double read_rate = 0, write_rate = -1;
  f.context.GetArchiveStatistics(read_throttled, write_throttled, read_rate, write_rate);
  EXPECT_DOUBLE_EQ(read_rate, 10240.0);
  EXPECT_FALSE(read_throttled);
  EXPECT_EQ(write_rate, 0);
  EXPECT_FALSE(write_throttled);
  EXPECT_EQ(f.context.ReadArchive(buffer.data(), 0, device), 0u);
  EXPECT_EQ(device->sizes().size(), 1u);
}

TEST(NetworkThrottling, LimitedTransferGoesInHalfSecondChunks) {
  fixture_t f;
  f.context.SetNetworkReadRate(1000);
  EXPECT_EQ(f.context.GetNetworkReadChunk(kMiB), 512000u);
  EXPECT_EQ(f.context.GetNetworkReadChunk(100), 100u);
  auto device = std::make_shared<counting_dev_t>();
  std::vector<char> buffer(kMiB);
  EXPECT_EQ(f.context.ReadNetwork(buffer.data(), buffer.size(), device), kMiB);
  EXPECT_EQ(device->sizes(), (std::vector<std::uint64_t>{512000, 512000, 24576}));
  // Every byte landed at its own offset.
  for (std::size_t i = 0; i < buffer.size(); i += 4099) ASSERT_EQ(static_cast<std::uint8_t>(buffer[i]), i % 251) << i;
  // 500 KiB should take 500 ms: 400 ms of wait (100 ms ahead is allowed);
  // 1000 KiB by 1000 ms, 400 ms in: 500 ms; 1024 KiB by 1024 ms, 900 ms in: 24 ms.
  EXPECT_EQ(f.clock->sleeps(), (std::vector<std::int32_t>{400, 500, 24}));
}

TEST(NetworkThrottling, AccountingWaitsForTheTrafficThatRunsAhead) {
  auto clock = std::make_shared<fake_clock_t>();
  io::rate_limiter_t limiter(clock);
  limiter.Account(512000);
  EXPECT_TRUE(clock->sleeps().empty());  // unlimited
  limiter.SetRate(1000);
  EXPECT_EQ(limiter.IsLimited(), (std::pair<bool, double>{true, 1000}));
  limiter.Account(512000);
  EXPECT_EQ(clock->sleeps(), (std::vector<std::int32_t>{400}));
  // Within the 100 ms tolerance: no wait.
  limiter.ResetWindow();
  limiter.Account(50 * 1024);
  EXPECT_EQ(clock->sleeps().size(), 1u);
}

TEST(NetworkThrottling, WindowRestartsAfterAChunkThatShouldHaveTakenOverFourSeconds) {
  auto clock = std::make_shared<fake_clock_t>();
  io::rate_limiter_t limiter(clock);
  limiter.SetRate(100);
  limiter.Account(450 * 1024);  // 4500 ms expected
  limiter.Account(450 * 1024);  // a fresh window: the same wait again
  EXPECT_EQ(clock->sleeps(), (std::vector<std::int32_t>{4400, 4400}));
}

TEST(NetworkThrottling, StatisticsRateIsOverTheTimeSinceTheLastSnapshot) {
  fixture_t f;
  bool rt = true, wt = true;
  double rr = -1, wr = -1;
  f.context.GetNetworkStatistics(rt, wt, rr, wr);
  EXPECT_FALSE(rt);
  EXPECT_EQ(rr, 0);
  EXPECT_EQ(wr, 0);

  auto device = std::make_shared<counting_dev_t>();
  std::vector<char> buffer(2 * kMiB);
  f.clock->advance(2000);
  f.context.WriteNetwork(buffer.data(), buffer.size(), device);
  f.context.GetNetworkStatistics(rt, wt, rr, wr);
  EXPECT_DOUBLE_EQ(wr, 1024.0);
  EXPECT_EQ(rr, 0);
}

TEST(NetworkThrottling, StatisticsStayRightPastSeventyMinutesAndWithinOneMillisecond) {
  auto clock = std::make_shared<fake_clock_t>();
  io::traffic_counter_t counter(clock);
  // 80 minutes at 1000 KiB/s: elapsed × 1024 no longer fits 32 bits.
  clock->advance(80 * 60 * 1000);
  counter.Add(0, 0, std::uint64_t{80} * 60 * 1000 * 1024);
  bool throttled = true;
  double rate = 0;
  counter.TakeStatistics(throttled, rate);
  EXPECT_DOUBLE_EQ(rate, 1000.0);
  EXPECT_FALSE(throttled);

  counter.Add(10, 2, 1024);  // no time has passed since the last snapshot
  counter.TakeStatistics(throttled, rate);
  EXPECT_DOUBLE_EQ(rate, 1000.0);
  EXPECT_TRUE(throttled);  // 8 of 10 ms were waits
}

TEST(NetworkThrottling, ShortReadEndsTheTransferWithTheBytesMoved) {
  fixture_t f;
  f.context.SetArchiveReadRate(1000);
  auto device = std::make_shared<counting_dev_t>(600000);
  std::vector<char> buffer(kMiB, '\x7F');
  EXPECT_EQ(f.context.ReadArchive(buffer.data(), buffer.size(), device), 600000u);
  EXPECT_EQ(device->sizes(), (std::vector<std::uint64_t>{512000, 512000}));
  EXPECT_EQ(static_cast<std::uint8_t>(buffer[599999]), 599999 % 251);
  EXPECT_EQ(buffer[600000], '\x7F');

  // A device that moves less than asked per call: the transfer stops there
  // instead of asking again at the wrong offset.
  auto partial = std::make_shared<counting_dev_t>(UINT64_MAX, 1000);
  EXPECT_EQ(f.context.ReadArchive(buffer.data(), buffer.size(), partial), 1000u);
  EXPECT_EQ(partial->sizes().size(), 1u);
  EXPECT_EQ(f.context.WriteArchive(buffer.data(), buffer.size(), partial), 1000u);
}

TEST(NetworkThrottling, DeviceErrorCountPassesThrough) {
  class failing_dev_t : public io::io_dev_t {
   public:
    std::uint64_t Read(void*, std::uint64_t) override { return UINT64_MAX; }
    std::uint64_t Write(const void*, std::uint64_t) override { return UINT64_MAX; }
  };
  fixture_t f;
  char buffer[16];
  EXPECT_EQ(f.context.ReadNetwork(buffer, sizeof(buffer), std::make_shared<failing_dev_t>()), UINT64_MAX);
}

TEST(NetworkThrottling, RateTooSmallForABytePerChunkStillMovesOn) {
  fixture_t f;
  f.context.SetNetworkWriteRate(0.001);
  EXPECT_EQ(f.context.GetNetworkWriteRate(), 0.001);
  auto device = std::make_shared<counting_dev_t>();
  char buffer[5] = {};
  EXPECT_EQ(f.context.WriteNetwork(buffer, sizeof(buffer), device), 5u);
  EXPECT_EQ(device->sizes(), (std::vector<std::uint64_t>{1, 1, 1, 1, 1}));
}

TEST(NetworkThrottling, ExceptionOfTheDeviceLeavesUncounted) {
  class throwing_dev_t : public io::io_dev_t {
   public:
    std::uint64_t Read(void*, std::uint64_t) override { throw exc::runtime_exc_t("disk gone"); }
    std::uint64_t Write(const void*, std::uint64_t) override { return 0; }
  };
  fixture_t f;
  char buffer[8];
  EXPECT_THROW(f.context.ReadArchive(buffer, 8, std::make_shared<throwing_dev_t>()), exc::runtime_exc_t);
  f.clock->advance(10);
  bool rt, wt;
  double rr, wr;
  f.context.GetArchiveStatistics(rt, wt, rr, wr);
  EXPECT_EQ(rr, 0);
}

TEST(RepositoryThrottling, RateIsUnlimitedUntilSet) {
  io::CRepositoryThrottlingCtx context;
  EXPECT_EQ(context.IsLimited(), (std::pair<bool, double>{false, 0}));
  context.SetRate(64);
  EXPECT_EQ(context.GetRate(), 64);
  EXPECT_EQ(context.IsLimited(), (std::pair<bool, double>{true, 64}));
}

class closeable_counting_dev_t : public counting_dev_t, public io::closeable_dev_t {
 public:
  void Close() override { ++closes; }
  int closes = 0;
};

TEST(ThrottledArchiveDevice, ReadsAndWritesGoThroughTheArchiveChannels) {
  auto f = std::make_shared<fixture_t>();
  auto clock = f->clock;
  auto context = std::shared_ptr<io::CNetworkTrottlingCtx>(f, &f->context);
  context->SetArchiveWriteRate(1000);
  auto inner = std::make_shared<closeable_counting_dev_t>();
  io::CThrottledArchiveIoDev device(inner, context);
  std::vector<char> buffer(600000);
  EXPECT_EQ(device.Write(buffer.data(), buffer.size()), 600000u);
  EXPECT_EQ(inner->sizes(), (std::vector<std::uint64_t>{512000, 88000}));
  EXPECT_EQ(device.Read(buffer.data(), 10), 10u);
  device.Close();
  EXPECT_EQ(inner->closes, 1);
  EXPECT_EQ(testsupport::what_of([&] { device.Read(buffer.data(), 1); }),
            "Throttled archive device is closed.\n--tr:Failed to read data from throttled archive device.");
}

TEST(ThrottledArchiveDevice, FailuresOfTheInnerDeviceCarryTheTraceLine) {
  class throwing_dev_t : public io::io_dev_t {
   public:
    std::uint64_t Read(void*, std::uint64_t) override { throw std::runtime_error("read broke"); }
    std::uint64_t Write(const void*, std::uint64_t) override { throw exc::runtime_exc_t("write broke"); }
  };
  io::CThrottledArchiveIoDev device(std::make_shared<throwing_dev_t>(), std::make_shared<io::CNetworkTrottlingCtx>());
  char buffer[4];
  EXPECT_EQ(testsupport::what_of([&] { device.Read(buffer, 4); }),
            "read broke\n--tr:Failed to read data from throttled archive device.");
  EXPECT_EQ(testsupport::what_of([&] { device.Write(buffer, 4); }),
            "write broke\n--tr:Failed to write data into throttled archive device.");
  // Without a context the inner device is used directly.
  auto inner = std::make_shared<counting_dev_t>(3);
  io::CThrottledArchiveIoDev direct(inner, nullptr);
  EXPECT_EQ(direct.Read(buffer, 4), 3u);
}

TEST(ThrottledArchiveDevice, ClosesTheInnerDeviceWhenDestroyed) {
  auto inner = std::make_shared<closeable_counting_dev_t>();
  { io::CThrottledArchiveIoDev device(inner, nullptr); }
  EXPECT_EQ(inner->closes, 1);
}

TEST(NetworkThrottling, ThrottlingStressThreadsShareOneChannel) {
  fixture_t f;
  f.context.SetArchiveReadRate(1000);
  constexpr int kThreads = 4;
  constexpr std::uint64_t kEach = 2 * kMiB;
  std::vector<std::thread> threads;
  std::atomic<std::uint64_t> moved{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      auto device = std::make_shared<counting_dev_t>();
      std::vector<char> buffer(kEach);
      for (int round = 0; round < 3; ++round) moved += f.context.ReadArchive(buffer.data(), buffer.size(), device);
    });
  }
  std::thread rates([&] {
    for (int i = 0; i < 200; ++i) {
      f.context.SetArchiveReadRate(i % 2 ? 1000 : 2000);
      bool rt, wt;
      double rr, wr;
      f.context.GetArchiveStatistics(rt, wt, rr, wr);
    }
  });
  for (auto& t : threads) t.join();
  rates.join();
  EXPECT_EQ(moved.load(), kThreads * 3 * kEach);
}

}  // namespace throttling_test
