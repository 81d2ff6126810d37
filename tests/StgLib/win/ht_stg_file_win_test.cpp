// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_file_lock.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/shared/stgfile/stg_oversize_notifier.h"
#include "core/win/win_file.h"
#include "core/win/windows_api.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

// The Windows halves of the host storage file: no lock table (the opens' share modes keep other
// writers out), the keep-alive query and the oversize notifier armed on network paths.
namespace stglib::shared {
namespace {

using stgtest::count_of;

TEST(HtStgFileWin, OpensTakeNoLockTableEntryAndShareModesKeepOtherWritersOut) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "w.ksf";
  testsupport::write_file(path, "data");
  {
    const auto file = std::make_shared<CHtStgFile>(CStgPath(path), hostio::OpenReadWrite(path));
    EXPECT_EQ(GetLockCounter(CStgPath(path)), 0);
    EXPECT_ANY_THROW(hostio::OpenReadWrite(path));
  }
  const auto reader = std::make_shared<CHtStgFile>(CStgPath(path), hostio::OpenRead(path));
  const auto second = std::make_shared<CHtStgFile>(CStgPath(path), hostio::OpenRead(path));
  EXPECT_EQ(GetLockCounter(CStgPath(path)), 0);
  EXPECT_ANY_THROW(hostio::OpenReadWrite(path));
}

TEST(HtStgFileWin, KeepAliveAsksTheSystemAndNamesTheFileWhenItFails) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "k.ksf";
  testsupport::write_file(path, "data");
  CHtStgFile(CStgPath(path), hostio::OpenRead(path)).KeepAlive();

  // A handle that is no file: the query fails as it would on a share that went away.
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  CHtStgFile notAFile(CStgPath(path), win::Attach(event, path));
  const std::string text = testsupport::what_of([&] { notAFile.KeepAlive(); });
  EXPECT_NE(text.find("\nFailed to get file information. Path: " + path + "\n--tr:Error code: 6"), std::string::npos)
      << text;
}

TEST(HtStgFileWin, OversizeIsReportedOnNetworkPathsOnly) {
  log_capture_t log;
  for (const char* network : {"\\\\server\\share\\a.ksf", "\\\\?\\UNC\\server\\share\\a.ksf"})
    EXPECT_TRUE(CStgOversizeNotifier(network).IsArmed()) << network;
  testsupport::temp_dir_t dir;
  // A local NTFS volume of a system from 6.2 on takes files past the limit.
  EXPECT_FALSE(CStgOversizeNotifier(dir / "a.ksf").IsArmed());
  EXPECT_EQ(count_of(log.text(), "Failed to enable oversize Notification"), 0u) << log.text();
}

}  // namespace
}  // namespace stglib::shared
