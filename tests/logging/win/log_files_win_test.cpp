// SPDX-License-Identifier: GPL-3.0-or-later
// The log factory over the Windows log file: a log another handle holds
// without read sharing is locked, and the next numbered file is written.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "core/win/win_log_file.h"
#include "core/win/windows_api.h"
#include "logging/log_files.h"
#include "tests/support/temp_dir.h"

namespace {

using logging::receiver::log_file_factory_t;

TEST(LogFilesWin, ALockedLogMovesToTheNextNumberedFile) {
  const testsupport::temp_dir_t dir;
  const std::string log = dir / "extract.log";
  // Another process's handle without read sharing.
  const HANDLE other = CreateFileW(util::utf8_to_wstr(log).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  try {
    win::win_log_file_t direct(log);
    ADD_FAILURE() << "opened a held log";
  } catch (const exc::file_locked_exc_t& e) {
    EXPECT_EQ(e.get_path(), log);
  }
  logging::messages_list_t messages;
  auto first = log_file_factory_t().open_log(std::vector<std::string>{log}, messages);
  ASSERT_TRUE(first) << testing::PrintToString(messages);
  EXPECT_EQ(first->get_path(), dir / "extract.1.log");
  // The first receiver holds its file as the other handle holds the log.
  auto second = log_file_factory_t().open_log(std::vector<std::string>{log}, messages);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get_path(), dir / "extract.2.log");
  EXPECT_EQ(second->get_line_end(), "\r\n");
  second->write("line" + second->get_line_end());
  EXPECT_TRUE(messages.empty());
  CloseHandle(other);
  second.reset();
  EXPECT_EQ(testsupport::read_file(dir / "extract.2.log"), "line\r\n");
  EXPECT_EQ(testsupport::read_file(log), "");
}

}  // namespace
