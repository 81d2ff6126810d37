// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

// Time moves only when somebody sleeps (or a test advances it).
class scripted_clock_t : public io::throttling_clock_t {
 public:
  explicit scripted_clock_t(std::uint32_t start) : m_now(start) {}
  std::uint32_t NowMs() override { return m_now.load(); }
  void SleepMs(std::int32_t ms) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sleeps.push_back(ms);
    }
    // Unsigned addition wraps modulo 2^32, so the clock runs from 0xFFFFFFFF on to 0 like a 32-bit
    // millisecond counter. The add is atomic, so sleeps from several threads do not lose one
    // another.
    m_now += static_cast<std::uint32_t>(ms);
  }
  void Advance(std::uint32_t ms) { m_now += ms; }
  std::vector<std::int32_t> sleeps() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
  }

 private:
  std::atomic<std::uint32_t> m_now;
  mutable std::mutex m_mutex;
  std::vector<std::int32_t> m_sleeps;
};

// A storage file that does nothing, or fails every transfer.
class null_file_t : public IStgFile {
 public:
  explicit null_file_t(bool fail = false) : m_fail(fail) {}
  void Read(std::uint64_t, void*, std::uint64_t) override { Transfer(); }
  void ReadAsync(std::uint64_t, void*, std::uint64_t, const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    Transfer();
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t& offset, std::uint64_t& size) override {
    // Adding to the caller's values instead of setting them shows that the values arrive here and
    // that the call is forwarded exactly once.
    offset += 1;
    size += 2;
    return nullptr;
  }
  std::uint64_t GetFileSize() override { return 1234; }
  void Write(std::uint64_t, const void*, std::uint64_t) override { Transfer(); }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {
    Transfer();
  }
  void Flush() override {}
  std::string GetPathText() override { return "/f"; }
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath("/data/f.ksf"); }
  void Truncate(std::uint64_t) override {}
  std::uint32_t GetStgVersion() override { return 5; }
  bool IsMetaVerificationDisabled() override { return false; }
  bool AllowsFreeBlockReuse() override { return true; }
  bool IsWholeBankWriteRequired() override { return false; }
  bool IsBlockCloningAvailable() override { return true; }

  std::atomic<int> transfers{0};

 private:
  // The throw comes before the count, so `transfers` holds only the transfers that succeeded.
  void Transfer() {
    if (m_fail) throw std::runtime_error("transfer failed");
    ++transfers;
  }
  bool m_fail;
};

// The rate is in KiB per second: the tests below expect 4 MiB at rate 1024 to take about 4000 ms,
// and 1 KiB at rate 1 about 1000 ms.
std::shared_ptr<io::CRepositoryThrottlingCtx> rate_of(double rate) {
  auto context = std::make_shared<io::CRepositoryThrottlingCtx>();
  context->SetRate(rate);
  return context;
}

// This is 4096 ms before the wrap, so a window that runs for about 5000 ms crosses zero.
constexpr std::uint32_t kStart = 0xFFFFF000u;  // the window arithmetic wraps at 2^32

TEST(StgThrottlingFileTest, WithoutALimitNothingSleepsAndTheWindowsStay) {
  const auto clock = std::make_shared<scripted_clock_t>(kStart);
  const auto file = std::make_shared<null_file_t>();
  // A null context means no limit: transfers go through, but the windows neither count bytes nor
  // move.
  CStgThrottlingFile throttled(file, nullptr, clock);
  char buffer[16];
  // The size may far exceed the 16-byte buffer because null_file_t never touches the memory.
  throttled.Read(0, buffer, 1 << 30);
  throttled.Write(0, buffer, 1 << 30);
  throttled.DuplicateExtent(0, nullptr, 0, 1 << 30);
  EXPECT_TRUE(clock->sleeps().empty());
  EXPECT_EQ(throttled.GetReadWindow().start, kStart);
  EXPECT_EQ(throttled.GetReadWindow().bytes, 0u);
  EXPECT_EQ(throttled.GetWriteWindow().bytes, 0u);
  EXPECT_EQ(file->transfers, 3);
}

TEST(StgThrottlingFileTest, FourMebibytesAtOneMebibytePerSecondSleepAboutFourSeconds) {
  const auto clock = std::make_shared<scripted_clock_t>(kStart);
  CStgThrottlingFile throttled(std::make_shared<null_file_t>(), rate_of(1024), clock);
  char buffer[16];
  // 4096 KiB at 1024 KiB/s is 4000 ms, and the clock has not moved since the window opened, so one
  // sleep covers it all. The bounds below allow 10% either way.
  throttled.Read(0, buffer, 4 * 1024 * 1024);
  ASSERT_EQ(clock->sleeps().size(), 1u);
  EXPECT_GE(clock->sleeps()[0], 3600);
  EXPECT_LE(clock->sleeps()[0], 4400);
  // 4000 ms is not above the window: the window goes on.
  EXPECT_EQ(throttled.GetReadWindow().start, kStart);
  EXPECT_EQ(throttled.GetReadWindow().bytes, 4u * 1024 * 1024);

  // 4097 KiB still give 4000 ms.
  throttled.Read(0, buffer, 1024);
  EXPECT_EQ(throttled.GetReadWindow().bytes, 4u * 1024 * 1024 + 1024);

  // The next read that takes the window past 4000 ms restarts it after its sleep.
  const std::size_t sleepsBefore = clock->sleeps().size();
  // The window now reaches 5121 KiB, about 5000 ms and so above 4000. The sleep covers only what
  // the clock has not passed yet, and by its end the clock has gone over 2^32.
  throttled.Read(0, buffer, 1024 * 1024);
  EXPECT_EQ(clock->sleeps().size(), sleepsBefore + 1);
  EXPECT_EQ(throttled.GetReadWindow().bytes, 0u);
  // The clock has not moved since that sleep, so the new start must have been read after it; a
  // start read before would lie earlier than NowMs().
  EXPECT_EQ(throttled.GetReadWindow().start, clock->NowMs());
  // Writes have a window of their own.
  EXPECT_EQ(throttled.GetWriteWindow().start, kStart);
}

TEST(StgThrottlingFileTest, BytesCountOnlyInWholeKibibytes) {
  const auto clock = std::make_shared<scripted_clock_t>(kStart);
  CStgThrottlingFile throttled(std::make_shared<null_file_t>(), rate_of(1), clock);
  char buffer[16];
  // 1000 bytes are 0 whole KiB and so 0 ms, but they stay in the window: 24 more make 1024 bytes,
  // 1 KiB, and about 1000 ms at this rate.
  throttled.Read(0, buffer, 1000);
  EXPECT_TRUE(clock->sleeps().empty());
  throttled.Read(0, buffer, 24);
  ASSERT_EQ(clock->sleeps().size(), 1u);
  EXPECT_GE(clock->sleeps()[0], 900);
  EXPECT_LE(clock->sleeps()[0], 1100);
}

TEST(StgThrottlingFileTest, TimeAlreadySpentIsNotSleptAgain) {
  const auto clock = std::make_shared<scripted_clock_t>(kStart);
  CStgThrottlingFile throttled(std::make_shared<null_file_t>(), rate_of(1024), clock);
  char buffer[16];
  // The window opened when the file was constructed, so these 1500 ms count as time already spent.
  clock->Advance(1500);
  throttled.Write(0, buffer, 2 * 1024 * 1024);  // 2000 ms expected, 1500 gone
  ASSERT_EQ(clock->sleeps().size(), 1u);
  EXPECT_GE(clock->sleeps()[0], 450);
  EXPECT_LE(clock->sleeps()[0], 550);
  clock->Advance(5000);
  // About 7000 ms have passed by now, while 3 MiB call for only 3000, so nothing sleeps. The
  // extent's bytes join those of the write in one window, and 3000 ms is not enough to restart it.
  throttled.DuplicateExtent(0, nullptr, 0, 1024 * 1024);
  EXPECT_EQ(clock->sleeps().size(), 1u);
  EXPECT_EQ(throttled.GetWriteWindow().bytes, 3u * 1024 * 1024);
}

TEST(StgThrottlingFileTest, WriteZeroesAndFailedTransfersAreNotThrottled) {
  const auto clock = std::make_shared<scripted_clock_t>(kStart);
  const auto file = std::make_shared<null_file_t>(true);
  CStgThrottlingFile throttled(file, rate_of(1), clock);
  char buffer[16];
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { throttled.Read(0, buffer, 1 << 20); }),
            "<foreign> transfer failed");
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { throttled.Write(0, buffer, 1 << 20); }),
            "<foreign> transfer failed");
  // Bytes are counted only after the wrapped file's transfer has returned, so a failure leaves
  // both windows at zero.
  EXPECT_EQ(throttled.GetReadWindow().bytes, 0u);
  EXPECT_EQ(throttled.GetWriteWindow().bytes, 0u);
  // null_file_t does not override WriteZeroes, yet the call ends in one of its transfers; hence
  // the failure here and the count of 1 below.
  EXPECT_EQ(testsupport::first_msg_or_foreign_of([&] { throttled.WriteZeroes(0, 1 << 20); }),
            "<foreign> transfer failed");
  EXPECT_TRUE(clock->sleeps().empty());

  const auto good = std::make_shared<null_file_t>();
  CStgThrottlingFile zeroes(good, rate_of(1), clock);
  // If this were throttled, 1 MiB at 1 KiB/s would ask for a sleep of about 1024 seconds.
  zeroes.WriteZeroes(0, 1 << 20);
  EXPECT_TRUE(clock->sleeps().empty());
  EXPECT_EQ(good->transfers, 1);
}

TEST(StgThrottlingFileTest, ForwardsTheExtentQueries) {
  const auto file = std::make_shared<null_file_t>();
  CStgThrottlingFile throttled(file, nullptr);
  EXPECT_EQ(throttled.GetFileSize(), 1234u);
  // The fake returns "/f" as its path text and "/data/f.ksf" as its storage path, so the extent
  // path is seen to come from the storage path.
  EXPECT_EQ(throttled.GetStgExtentPath().ToString(), "HostFS:///data/f.ksf");
  EXPECT_EQ(throttled.GetFile(), file);
  std::uint64_t offset = 10;
  std::uint64_t size = 20;
  throttled.GetDataSource(offset, size);
  EXPECT_EQ(offset, 11u);
  EXPECT_EQ(size, 22u);
}

TEST(StgThrottlingFileStressTest, ConcurrentReadersAndWritersKeepCountsConsistent) {
  const auto clock = std::make_shared<scripted_clock_t>(kStart);
  const auto file = std::make_shared<null_file_t>();
  CStgThrottlingFile throttled(file, rate_of(1024 * 1024), clock);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      char buffer[16];
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          throttled.Read(0, buffer, 4096);
        } else {
          throttled.Write(0, buffer, 4096);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(file->transfers, 16000);
  // Four reader threads of 2000 reads each give at most 8000 counted reads. An upper bound instead
  // of an equality leaves room for a window that has restarted from zero.
  EXPECT_LE(throttled.GetReadWindow().bytes, 8000u * 4096);
  EXPECT_LE(throttled.GetWriteWindow().bytes, 8000u * 4096);
}

}  // namespace
}  // namespace stglib::shared
