// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/win/win_log_file.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/text_conv.h"
#include "core/util/zip_writer.h"
#include "core/win/windows_api.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::what_of;

TEST(WinLogFile, LinesAreAppendedWithTheWindowsLineEnd) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "agent.log";
  testsupport::write_file(path, "old\r\n");
  {
    win::win_log_file_t log(path);
    EXPECT_EQ(log.get_line_end(), "\r\n");
    EXPECT_EQ(log.get_path(), path);
    log.write("first" + log.get_line_end());
    EXPECT_EQ(log.get_size(), 12u);
  }
  win::win_log_file_t again(path, true);
  again.write("second\r\n");
  // Others may read the log while it is open.
  EXPECT_EQ(testsupport::read_file(path), "old\r\nfirst\r\nsecond\r\n");
}

TEST(WinLogFile, ASecondWriterIsToldTheFileIsLocked) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "agent.log";
  {
    // Another process's handle without read sharing.
    const HANDLE other = CreateFileW(util::utf8_to_wstr(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(what_of<exc::file_locked_exc_t>([&] { win::win_log_file_t log(path); }),
              "File [" + path + "] is locked.");
    CloseHandle(other);
  }
  const win::win_log_file_t first(path);
  EXPECT_EQ(what_of<exc::file_locked_exc_t>([&] { win::win_log_file_t log(path); }), "File [" + path + "] is locked.");
  // A missing folder is no lock.
  EXPECT_THAT(what_of<exc::win_sys_exc_t>([&] { win::win_log_file_t log(dir / "absent/agent.log"); }),
              HasSubstr("Failed to create or open file [" + dir / "absent/agent.log" + "]."));
}

TEST(WinLogFile, MovingOutHandsMegabyteChunksAndLeavesTheFileEmpty) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "agent.log";
  std::string content;
  while (content.size() < 2 * win::win_log_file_t::kCopyChunk + 1000) content += "0123456789abcdef";
  win::win_log_file_t log(path);
  log.write(content);

  std::vector<std::size_t> chunks;
  std::string copied;
  std::uint64_t confirmed = 0;
  log.MoveOut(
      [&](const void* data, std::size_t size) {
        chunks.push_back(size);
        copied.append(static_cast<const char*>(data), size);
      },
      [&](std::uint64_t total) { confirmed = total; });
  EXPECT_THAT(chunks, ElementsAre(win::win_log_file_t::kCopyChunk, win::win_log_file_t::kCopyChunk,
                                  content.size() - 2 * win::win_log_file_t::kCopyChunk));
  EXPECT_EQ(copied, content);
  EXPECT_EQ(confirmed, content.size());
  EXPECT_EQ(log.get_size(), 0u);
  log.write("after\r\n");
  EXPECT_EQ(testsupport::read_file(path), "after\r\n");
}

TEST(WinLogFile, AFailedMoveKeepsTheContentAndTheEnd) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "agent.log";
  win::win_log_file_t log(path);
  log.write("kept\r\n");
  for (int failAt : {0, 1}) {
    const std::string text = what_of([&] {
      log.MoveOut(
          [&](const void*, std::size_t) {
            if (failAt == 0) throw exc::runtime_exc_t("Disk full.");
          },
          [&](std::uint64_t) {
            if (failAt == 1) throw exc::runtime_exc_t("Archive incomplete.");
          });
    });
    EXPECT_THAT(text, HasSubstr("Cannot compress log file. Log: [" + path + "]."));
    EXPECT_EQ(log.get_size(), 6u);
  }
  log.write("more\r\n");
  EXPECT_EQ(testsupport::read_file(path), "kept\r\nmore\r\n");
}

TEST(WinLogFile, CompressingIntoAnArchiveEmptiesTheLogOnlyOnceTheArchiveHoldsIt) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "agent.log";
  win::win_log_file_t log(path);
  log.write("line one\r\nline two\r\n");
  const auto writer = std::make_shared<util::zip_writer_t>(path + ".gz", 9);
  log.compress_into(writer);
  EXPECT_EQ(writer->get_bytes_added(), 20u);
  EXPECT_EQ(log.get_size(), 0u);
  // A closed archive takes nothing more: the log keeps what it holds.
  log.write("line three\r\n");
  EXPECT_THAT(what_of([&] { log.compress_into(writer); }), HasSubstr("Cannot compress log file."));
  EXPECT_EQ(log.get_size(), 12u);
}

}  // namespace
