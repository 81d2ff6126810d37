// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/util/text_conv.h"
#include "disks/browsers/mapping_browser.h"
#include "io/filesys/host_file_object_with_reopen.h"
#include "tests/support/temp_dir.h"

namespace {

// The disks a reopening browser opens on Windows read through file objects
// that reopen themselves, with the browser's read-only flag.
TEST(ReopenBrowserWin, FilesComeAsReopeningObjectsThatReadTheFile) {
  testsupport::temp_dir_t dir;
  const std::string path = dir.path() + "/disk.vhd";
  {
    std::ofstream out(path, std::ios::binary);
    out << "0123456789";
  }
  filesys::host_file_browser_with_reopen_t browser(true, false, false, util::utf8_to_wstr(dir.path()));
  const auto file = browser.OpenFileByFullPath(util::utf8_to_wstr(path));
  ASSERT_NE(std::dynamic_pointer_cast<filesys::host_file_object_with_reopen_t>(file), nullptr);
  EXPECT_EQ(file->GetSize(), 10u);
  char bytes[4] = {};
  EXPECT_EQ(file->ReadAt(3, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "3456");
}

}  // namespace
