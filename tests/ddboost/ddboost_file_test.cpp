// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ddboost/ddboost_exc.h"
#include "ddboost/ddboost_lib_ctx.h"
#include "ddboost/ddboost_path.h"
#include "core/log/log_file.h"
#include "logging/log.h"
#include "tests/ddboost/ddboost_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace ddboostfiletest {

using ddboost::CDDBoostPath;
using ddboosttest::ddboost_scope_t;
using ddboosttest::Has;
using testsupport::what_of;

// Tests the storage-level file, which keeps a position, splits transfers into pieces of one
// mebibyte and recovers from some library errors by reopening. Failures, short transfers and
// network counters are planted through Standin(), and the tests then compare positions, recorded
// calls, file contents and log text. Retry waits are caught by waits_t, so no test sleeps through
// them. Further tests cover the DSP checker, which may reopen a file between writes, synthesis
// from another file, the statistics logged on close, and the watchdog that ends the process when a
// read hangs.
constexpr std::uint64_t kMiB = 1024 * 1024;

std::shared_ptr<CDDBoostPath> OnSU(const std::wstring& inner) { return CDDBoostPath::Create(L"dd1", L"SU", inner); }

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Multiplying by 7 alone repeats every 256 bytes, so all pieces of a mebibyte would look alike.
// The i / 251 term shifts them: byte 0 is 0, while byte 1048576 is 4177 & 0xFF = 81, so a piece at
// the wrong place shows up.
std::string Pattern(std::uint64_t size) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Records the waits of the retries in place of sleeping.
class waits_t {
 public:
  waits_t() {
    // The callback holds this object's address and is installed for the whole process, so the
    // destructor has to put the previous one back before the vector goes away.
    m_previous = ddboost::SetRetrySleep([this](std::uint32_t seconds) { m_waits.push_back(seconds); });
  }
  ~waits_t() { ddboost::SetRetrySleep(m_previous); }
  const std::vector<std::uint32_t>& Get() const { return m_waits; }

 private:
  std::vector<std::uint32_t> m_waits;
  ddboost::retry_sleep_t m_previous;
};

// Gives 0 when nothing is thrown, which the retry table uses as its mark for success. Exceptions
// that are not ddboost_exc_t pass through.
std::uint32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ddboost::ddboost_exc_t& e) {
    return e.GetError();
  }
  return 0;
}

TEST(DDBoostFile, WritesAndReadsInPiecesOfOneMebibyteAtConsecutivePositions) {
  ddboost_scope_t scope;
  scope.AddCreds();
  // 2.5 MiB is 2621440 bytes: two full pieces and one of 524288.
  const std::string bytes = Pattern(5 * kMiB / 2);
  {
    const auto file = ddboost::storage::OpenFileForReadWrite(OnSU(L"/f"), false);
    EXPECT_EQ(file->Write(bytes.size(), bytes.data()), bytes.size());
    EXPECT_EQ(file->GetPosition(), bytes.size());
    EXPECT_EQ(file->Write(3, "end"), 3u);
    EXPECT_EQ(scope.Standin().CallsOf("ddp_write"),
              (std::vector<std::string>{"ddp_write 1 0 1048576", "ddp_write 1 1048576 1048576",
                                        "ddp_write 1 2097152 524288", "ddp_write 1 2621440 3"}));
    // Starts two bytes before a piece boundary of the write, so the read of 1 MiB + 4 bytes
    // crosses two of them and ends at 2 MiB + 2. Skipping -4 from there gives 2 MiB - 2.
    EXPECT_EQ(file->SetPosition(kMiB - 2), kMiB - 2);
    std::string back(kMiB + 4, '\0');
    EXPECT_EQ(file->Read(back.data(), back.size()), back.size());
    EXPECT_EQ(back, bytes.substr(kMiB - 2, kMiB + 4));
    EXPECT_EQ(file->Skip(-4), 2 * kMiB - 2);
    EXPECT_EQ(file->SetPositionFromEnd(0), bytes.size() + 3);
    // One sync has happened by now although the test never calls Flush itself.
    EXPECT_EQ(scope.Standin().Calls("ddp_fsync"), 1);
  }
  EXPECT_EQ(testsupport::read_file(scope.Unit("f")), bytes + "end");
  EXPECT_EQ(scope.Standin().OpenFiles(), 0);
  EXPECT_EQ(scope.Standin().OpenConnections(), 0);
}

TEST(DDBoostFile, ASecondPieceFailingWithoutRetriesLeavesTheFirstCounted) {
  ddboost_scope_t scope;
  scope.AddCreds();
  scope.Standin().Fail("ddp_write", 2, 5040);
  const auto file = ddboost::storage::OpenFileForReadWrite(OnSU(L"/f"), false);
  const std::string bytes = Pattern(3 * kMiB);
  EXPECT_EQ(CodeOf([&] { file->Write(bytes.size(), bytes.data()); }), 5040u);
  // Only the first piece reached the file. The position counts it although Write threw, so a
  // caller can see how far the data got.
  EXPECT_EQ(file->GetPosition(), kMiB);
  // One open in total: with no retries configured, even the retryable 5040 causes no reopen.
  EXPECT_EQ(scope.Standin().Calls("ddp_open_file"), 1);
}

// Write pieces retry 5009 and 5040 after a reopen; during the retries only 5009 goes on.
TEST(DDBoostFile, WriteRetriesWaitLongerEachTimeAndReopenFirst) {
  // With three retries and a step of 5 seconds, the waits are 0, 5 and 10, so the fourth failure
  // is final. In the second row a 5040 met during a retry ends the attempts at once; in the third,
  // 5040 starts them and the third write succeeds.
  const struct {
    std::vector<std::int32_t> failures;  // by call of ddp_write
    std::uint32_t code;
    std::vector<std::uint32_t> waits;
  } cases[] = {
      {{5009, 5009, 5009, 5009}, 5009, {0, 5, 10}},
      {{5009, 5040}, 5040, {0}},
      {{5040, 5009}, 0, {0, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.failures));
    ddboost_scope_t scope({{L"DDBoostRetryCount", 3}, {L"DDBoostRetryWaitSec", 5}});
    scope.AddCreds();
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      scope.Standin().Fail("ddp_write", static_cast<int>(i + 1), c.failures[i]);
    }
    waits_t waits;
    const auto file = ddboost::storage::OpenFileForReadWrite(OnSU(L"/f"), false);
    EXPECT_EQ(CodeOf([&] { file->Write(4, "abcd"); }), c.code);
    EXPECT_EQ(waits.Get(), c.waits);
    // The first open plus one reopen for each wait.
    EXPECT_EQ(scope.Standin().Calls("ddp_open_file"), static_cast<int>(1 + c.waits.size()));
    if (c.code == 0) {
      EXPECT_EQ(testsupport::read_file(scope.Unit("f")), "abcd");
    }
  }
}

TEST(DDBoostFile, OpeningRetriesOnlyABusyFile) {
  {
    ddboost_scope_t scope;
    scope.AddCreds();
    scope.Standin().Fail("ddp_open_file", 0, 5008);
    waits_t waits;
    const std::string text = what_of([] { ddboost::storage::OpenFileForRead(OnSU(L"/f")); });
    // One attempt and ten retries. Counted before the second open below, which would add to it.
    EXPECT_EQ(scope.Standin().Calls("ddp_open_file"), 11);
    // Opening waits from the first retry on, unlike writing, whose first wait is 0. Slept for
    // real, these would add up to 275 seconds.
    EXPECT_EQ(waits.Get(), (std::vector<std::uint32_t>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50}));
    EXPECT_EQ(FirstLine(text), "Failed to open file '[dd1] SU:/f'.") << text;
    EXPECT_TRUE(Has(text, "Failed to open file [[dd1] SU:/f]")) << text;
    EXPECT_EQ(CodeOf([] { ddboost::storage::OpenFileForRead(OnSU(L"/f")); }), 5008u);
  }
  {
    ddboost_scope_t scope;
    scope.AddCreds();
    scope.Standin().Fail("ddp_open_file", 0, 5000);
    waits_t waits;
    // Any wait would show in the vector: 5000 is passed on after a single attempt.
    EXPECT_EQ(CodeOf([] { ddboost::storage::OpenFileForRead(OnSU(L"/f")); }), 5000u);
    EXPECT_EQ(scope.Standin().Calls("ddp_open_file"), 1);
    EXPECT_TRUE(waits.Get().empty());
  }
}

TEST(DDBoostFile, TheDspCheckerResetsTheFileOnceTheNetworkCarriesEveryByte) {
  // A frequency of 0 lets the check run on such tiny writes.
  ddboost_scope_t scope({{L"DDBoostDspCheckFreqGb", 0}});
  scope.AddCreds();
  scope.Standin().SetCapability(0x10);
  const auto file = ddboost::storage::OpenFileForReadWrite(OnSU(L"/f"), true);
  log_capture_t log;
  file->Write(10, "0123456789");
  // The network counter now equals the ten bytes written so far, meaning that nothing was saved on
  // the way. The next write notices this and logs it.
  scope.Standin().SetNetworkBytes(10);
  file->Write(10, "abcdefghij");
  EXPECT_TRUE(Has(log.text(), "Detected DSP disabled. Transferred '10'('10').")) << log.text();
  EXPECT_EQ(scope.Standin().Calls("ddp_open_file"), 1);
  // Detection and reset are two steps: the write that detects keeps the old handle, and this one
  // reopens the file first, which is why the handle goes from 1 to 2.
  file->Write(2, "kl");
  EXPECT_TRUE(Has(log.text(), "DSP will be reset. File: [[dd1] SU:/f ( 1 )]")) << log.text();
  EXPECT_EQ(scope.Standin().Calls("ddp_open_file"), 2);
  EXPECT_EQ(file->GetDescription(), "[dd1] SU:/f ( 2 )");
  // A write that does not continue the file turns the new checker off.
  file->SetPosition(3);
  file->Write(1, "x");
  EXPECT_TRUE(Has(log.text(), "Detected DSP disabled.\n")) << log.text();
  // The reset loses and repeats nothing: both blocks and "kl" follow each other, and only byte 3
  // has been replaced by the 'x'.
  EXPECT_EQ(testsupport::read_file(scope.Unit("f")), "012x456789abcdefghijkl");
}

// A failing capability query counts as no capability: the file opens without a checker.
TEST(DDBoostFile, WithoutTheCapabilityNoCheckerIsMade) {
  for (const bool queryFails : {false, true}) {
    SCOPED_TRACE(queryFails ? "the query fails" : "no capability");
    ddboost_scope_t scope({{L"DDBoostDspCheckFreqGb", 0}});
    scope.AddCreds();
    if (queryFails) {
      scope.Standin().SetCapability(0x10);
      // The capability is present but asking for it fails, so this run shows that the failure is
      // logged and does not stop the open.
      scope.Standin().Fail("ddp_get_capability", 0, 5000);
    }
    log_capture_t log;
    const auto file = ddboost::storage::OpenFileForReadWrite(OnSU(L"/f"), true);
    EXPECT_EQ(scope.Standin().Calls("ddp_get_capability"), 1);
    EXPECT_EQ(Has(log.text(), "5000"), queryFails) << log.text();
    scope.Standin().SetNetworkBytes(100);
    // Three writes, because with a checker the reopen comes only at the third. The counter of 100
    // would be high enough to trigger it.
    file->Write(1, "a");
    file->Write(1, "b");
    file->Write(1, "c");
    EXPECT_EQ(scope.Standin().Calls("ddp_get_active_write_stats"), 0);
    EXPECT_EQ(scope.Standin().Calls("ddp_open_file"), 1);
  }
}

TEST(DDBoostFile, SynthesisNeedsAnOpenDDBoostSource) {
  ddboost_scope_t scope;
  scope.AddCreds();
  testsupport::write_file(scope.Unit("src"), "0123456789");
  const auto target = ddboost::storage::OpenFileForReadWrite(OnSU(L"/t"), false);
  auto source = ddboost::storage::OpenFileForRead(OnSU(L"/src"));
  // The argument is only a label for messages; the data still comes from the open source file.
  const auto data = source->GetDataSource("src-text");
  EXPECT_EQ(data->GetPathText(), "src-text");
  EXPECT_EQ(target->Synthesize(1, data, 2, 3), 3u);
  // Synthesis takes its own target offset and leaves the file's position alone.
  EXPECT_EQ(target->GetPosition(), 0u);
  EXPECT_EQ(testsupport::read_file(scope.Unit("t")), std::string("\0" "234", 4));
  // The data source outlives the file it came from, but does not keep its connection open. Using
  // it afterwards must throw, not reach a closed handle.
  source.reset();
  EXPECT_EQ(what_of([&] { target->Synthesize(0, data, 0, 1); }), "File connection is already closed. Path: src-text");
  // Another implementation of the same interface: it compiles as an argument, so the target has to
  // check the type at run time.
  struct foreign_t : io::stg::IStgDataSource {
    std::string GetPathText() const override { return "elsewhere"; }
  };
  EXPECT_EQ(what_of([&] { target->Synthesize(0, std::make_shared<foreign_t>(), 0, 1); }),
            "Failed to get DataSource. Type: io::stg::IStgDataSource. Requested type: ddboost::CDDBoostDataSrc.");
}

TEST(DDBoostFile, ClosingAReadOnlyFileLogsReadAndFileStatisticsOnly) {
  ddboost_scope_t scope({{L"DDBoostFileConnectionStatsLoggingEnabled", 1}});
  scope.AddCreds();
  testsupport::write_file(scope.Unit("f"), "abc");
  auto file = ddboost::storage::OpenFileForRead(OnSU(L"/f"));
  // Starts after the open, so the text holds only what closing writes.
  log_capture_t log;
  file.reset();
  const std::string text = log.text();
  EXPECT_TRUE(Has(text, "Read statistics:")) << text;
  EXPECT_TRUE(Has(text, "Total Read responses received: [1]")) << text;
  EXPECT_TRUE(Has(text, "File statistics:")) << text;
  EXPECT_TRUE(Has(text, "File size: '3'")) << text;
  EXPECT_FALSE(Has(text, "Write statistics:")) << text;
  EXPECT_EQ(scope.Standin().OpenFiles(), 0);
}

// Pieces after a short one would land shifted: the write stops there.
TEST(DDBoostFile, AShortPieceEndsTheWriteWithTheCountSoFar) {
  ddboost_scope_t scope;
  scope.AddCreds();
  // The first call reports one byte less than it was given: 1048575 instead of 1048576.
  scope.Standin().ShortWrite(1, 1);
  const auto file = ddboost::storage::OpenFileForReadWrite(OnSU(L"/f"), false);
  const std::string bytes = Pattern(3 * kMiB);
  log_capture_t log;
  EXPECT_EQ(file->Write(bytes.size(), bytes.data()), kMiB - 1);
  // The position follows the bytes really written, so the caller can continue from there with the
  // remainder.
  EXPECT_EQ(file->GetPosition(), kMiB - 1);
  EXPECT_EQ(scope.Standin().Calls("ddp_write"), 1);
  EXPECT_TRUE(Has(log.text(), "Number of bytes written less or not equal than requested. '1048575' vs '3145728'.")) << log.text();
}

TEST(DDBoostFile, AShortReadPieceEndsTheReadWithEveryByteInPlace) {
  ddboost_scope_t scope;
  scope.AddCreds();
  const std::string bytes = Pattern(3 * kMiB);
  testsupport::write_file(scope.Unit("f"), bytes);
  scope.Standin().ShortRead(1, 10);
  const auto file = ddboost::storage::OpenFileForRead(OnSU(L"/f"));
  std::string back(bytes.size(), '\0');
  const std::uint64_t first = file->Read(back.data(), back.size());
  // Fatal on purpose, since the pointer and length of the next read are computed from this value.
  ASSERT_EQ(first, kMiB - 10);
  EXPECT_EQ(file->GetPosition(), kMiB - 10);
  // Continues at byte 1048566 and has to return the remaining 2097162 bytes, again in pieces.
  const std::uint64_t rest = file->Read(back.data() + first, back.size() - first);
  EXPECT_EQ(rest, back.size() - first);
  EXPECT_TRUE(back == bytes);
}

TEST(DDBoostFile, AFailedReopenLeavesTheFileClosed) {
  ddboost_scope_t scope({{L"DDBoostRetryCount", 1}});
  scope.AddCreds();
  scope.Standin().Fail("ddp_write", 1, 5009);
  // Call 2 is the reopen before the retry; call 1 is the normal open below.
  scope.Standin().Fail("ddp_open_file", 2, 5000);
  waits_t waits;
  const auto file = ddboost::storage::OpenFileForReadWrite(OnSU(L"/f"), false);
  // The caller gets the error of the failed reopen, not the 5009 that led to it.
  EXPECT_EQ(CodeOf([&] { file->Write(1, "a"); }), 5000u);
  const std::string closed = "Invalid handle file [[dd1] SU:/f ( 1 )]";
  // The old handle is gone and no new one came, so each later operation is refused up front. The
  // text still shows the last handle, 1.
  EXPECT_EQ(what_of([&] { file->Write(1, "a"); }), closed);
  char byte = 0;
  EXPECT_EQ(what_of([&] { file->Read(&byte, 1); }), closed);
  EXPECT_EQ(what_of([&] { file->Flush(); }), closed);
  EXPECT_EQ(what_of([&] { file->GetSize(); }), closed);
}

// Every line straight to standard error, which a death test reads.
class stderr_log_t : public logging::receiver::log_file_t {
 public:
  void write(const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
    // The process is ended from outside this thread, so each line is flushed at once or the
    // expected text could be lost.
    std::fflush(stderr);
  }
  std::string get_path() const override { return std::string(); }
  std::string get_line_end() const override { return "\n"; }
  std::uint64_t get_size() const override { return 0; }
  void compress_into(const std::shared_ptr<util::zip_writer_t>&) override {}
};

// A read the library never answers ends the process once its time-out passed.
TEST(DDBoostFileDeathTest, AReadHeldBeyondItsTimeoutEndsTheProcess) {
  // This style runs the test program anew for the child instead of continuing a bare fork, which
  // matters because the code under test uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells the outcomes apart: 1 is the watchdog, 2 the time limit of the helper
  // thread, and 0 a read that returned after all. Only 1 together with the log text passes.
  EXPECT_EXIT(
      {
        ddboost_scope_t scope({{L"DDBoostOperationTimeoutSec", 1}});
        scope.AddCreds();
        testsupport::write_file(scope.Unit("f"), "abc");
        logging::get_process_log()->set_receiver(std::make_shared<stderr_log_t>());
        ddboost::CDDBoostLibCtx::SetWatchdogCheckIntervalMs(50);
        // Bounded even when the watchdog fails to fire.
        std::thread([] {
          // Far longer than the 1 second time-out and its check every 50 ms, so it decides the
          // result only if nothing else has ended the process.
          std::this_thread::sleep_for(std::chrono::seconds(20));
          std::_Exit(2);
        }).detach();
        const auto file = ddboost::storage::OpenFileForRead(OnSU(L"/f"));
        scope.Standin().HoldReads(true);
        char bytes[3];
        file->Read(bytes, sizeof bytes);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "Timeout \\('1' sec\\) is expired for operation: ddp_read(.|\n)*Terminating process");
}

}  // namespace ddboostfiletest
