// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_oversize_notifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "logging/cout_multiplexor.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"

namespace stglib::shared {
namespace {

using stgtest::count_of;

// Checks at which value the oversize warning goes out and that it goes out a single time. A
// recording console registered at a multiplexor catches the line meant for the job, while a log
// capture holds what is written to the log. The notifier is handed bare numbers through Check, so
// no storage file has to exist.
TEST(StgOversizeNotifierTest, ReportsOnceWhenAWriteReachesTheLimit) {
  const auto multiplexor = std::make_shared<io::CCoutMultiplexor>();
  const auto console = std::make_shared<stgtest::recording_console_t>();
  multiplexor->Register(console);
  log_capture_t log;

  CStgOversizeNotifier notifier("/data/a.ksf", 1048576, multiplexor, true);
  notifier.Check(1048575);
  EXPECT_TRUE(console->lines().empty());
  notifier.Check(1048576);
  notifier.Check(5000000);
  ASSERT_EQ(console->lines().size(), 1u);
  // The limit of 1048576 bytes is far below one tebibyte, so the whole number printed is 0.
  EXPECT_EQ(console->lines()[0],
            "--asyncNtf:--named_wn:stg_oversize:Backup file [/data/a.ksf] size exceeds 0 TB. Make sure backup "
            "repository's file system supports extra large files.");
  EXPECT_FALSE(notifier.IsArmed());
  EXPECT_EQ(
      count_of(log.text(), "The size of the storage file '/data/a.ksf' reached the notification limit '1048576'."), 1u);
  EXPECT_EQ(count_of(log.text(), "Notification delivered to job."), 1u);
}

TEST(StgOversizeNotifierTest, DefaultLimitIsFifteenTebibytesAndNeverReportsHere) {
  const auto multiplexor = std::make_shared<io::CCoutMultiplexor>();
  const auto console = std::make_shared<stgtest::recording_console_t>();
  multiplexor->Register(console);

  // Built from the path alone, the notifier has a limit but starts unarmed.
  const CStgOversizeNotifier fromOptions("/data/a.ksf");
  EXPECT_EQ(fromOptions.GetLimit(), 15728640ull * 1048576);
  EXPECT_FALSE(fromOptions.IsArmed());

  CStgOversizeNotifier armed("/data/a.ksf", fromOptions.GetLimit(), multiplexor, true);
  // Reaching the limit exactly is enough to report. 15728640 * 1048576 is 15 * 2^40, hence the 15
  // in the text.
  armed.Check(fromOptions.GetLimit());
  ASSERT_EQ(console->lines().size(), 1u);
  EXPECT_NE(console->lines()[0].find("size exceeds 15 TB."), std::string::npos);
}

}  // namespace
}  // namespace stglib::shared
