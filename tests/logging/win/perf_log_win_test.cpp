// SPDX-License-Identifier: GPL-3.0-or-later
// The performance log's writer over Windows files: a file another handle
// holds is retried under the next numbered name, and a full disk stops the
// log for good.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "core/win/windows_api.h"
#include "logging/perf_log.h"
#include "tests/logging/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Drives the performance log writer against files that Windows refuses to open or to fill, and
// checks both the files on disk and the lines in the process log. Handles opened without sharing
// play the other process, so the writer has to move on through numbered names. Each test sends one
// record with a 4-byte payload, which takes 24 bytes in the file, and calls Flush before it looks
// at the result. The log capture is created ahead of the writer so that it sees every message of
// the attempts.
constexpr std::uint64_t kRecordSize = 20 + 4;

// A handle without sharing, as another process holds a file it writes.
class held_file_t {
 public:
  // Share mode 0 makes any other open of the path fail until this handle is closed. A failed open
  // does not throw; held() reports it.
  explicit held_file_t(const std::string& path)
      : m_handle(CreateFileW(util::utf8_to_wstr(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~held_file_t() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  // A copy would close the same handle a second time.
  held_file_t(const held_file_t&) = delete;
  held_file_t& operator=(const held_file_t&) = delete;
  bool held() const { return m_handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_handle;
};

TEST(PerfLogWin, AFileInUseIsRetriedUnderTheNextNumberedName) {
  const testsupport::temp_dir_t dir;
  const held_file_t first(dir / "perf.bin");
  const held_file_t second(dir / "perf_1.bin");
  // Without both holds the writer could take an earlier name and the retry messages would be
  // missing.
  ASSERT_TRUE(first.held() && second.held());
  log_capture_t log;
  perf::CPerfLogWriter writer(dir / "perf.bin", 256);
  writer.WriteRecord(7, 4, "abcd");
  writer.Flush();
  // perf.bin fails as retry 1, perf_1.bin as retry 2, and the third name is free.
  EXPECT_EQ(writer.GetPath(), dir / "perf_2.bin");
  EXPECT_EQ(testsupport::read_file(dir / "perf_2.bin").size(), kRecordSize);
  EXPECT_THAT(log.text(), HasSubstr("being used by another process. Path: [" + dir / "perf.bin" + "], Retry: [1/5]"));
  EXPECT_THAT(log.text(), HasSubstr("Path: [" + dir / "perf_1.bin" + "], Retry: [2/5]"));
  EXPECT_THAT(log.text(), HasSubstr("Perf log will be written into a new file. Path: [" + dir / "perf_2.bin" + "]"));
  EXPECT_FALSE(writer.IsDisabled());
}

TEST(PerfLogWin, FiveFilesInUseLoseTheBufferButNotTheLog) {
  // Declared outside the block so that it outlives the handles: Windows does not delete a file
  // that is open without delete sharing.
  const testsupport::temp_dir_t dir;
  {
    const held_file_t held[] = {held_file_t(dir / "perf.bin"), held_file_t(dir / "perf_1.bin"),
                                held_file_t(dir / "perf_2.bin"), held_file_t(dir / "perf_3.bin"),
                                held_file_t(dir / "perf_4.bin")};
    log_capture_t log;
    perf::CPerfLogWriter writer(dir / "perf.bin", 256);
    writer.WriteRecord(7, 4, "abcd");
    writer.Flush();
    EXPECT_THAT(log.text(), HasSubstr("Retry: [4/5]"));
    // Four failures each announce a retry; the fifth, on perf_4.bin, gives up instead, so
    // perf_5.bin is never created.
    EXPECT_THAT(log.text(), Not(HasSubstr("Retry: [5/5]")));
    EXPECT_THAT(log.text(), HasSubstr("Unable to flush performance log data. Perflog buffer will be erased"));
    EXPECT_FALSE(writer.IsDisabled());
    EXPECT_FALSE(testsupport::exists(dir / "perf_5.bin"));
  }
}

TEST(PerfLogWin, AFullDiskDisablesTheWriterForGood) {
  // The null device that reports a full disk on every write, through the
  // drive that maps the root of the host's file system.
  const std::string full = "Z:/dev/full";
  // OPEN_EXISTING keeps the probe from creating a file where the device is absent.
  const HANDLE probe = CreateFileW(L"Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no full device at " << full << ": " << GetLastError();
  CloseHandle(probe);
  log_capture_t log;
  perf::CPerfLogWriter writer(full, 256);
  writer.WriteRecord(7, 4, "abcd");
  writer.Flush();
  EXPECT_TRUE(writer.IsDisabled());
  EXPECT_THAT(log.text(), HasSubstr("Perfmance logger disabled"));
  // Counted after the writer is disabled: a further record and flush must add no message.
  const std::size_t records = log.records();
  writer.WriteRecord(7, 4, "abcd");
  writer.Flush();
  EXPECT_EQ(log.records(), records);
}

}  // namespace
