// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/hosted/sized_host_file.h"

#include <string>

#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "io/file/host_file_ops.h"
#include "tests/support/temp_dir.h"

namespace sized_host_file_test {

struct sized_case_t {
  const char* what;
  const char* before;  // nullptr: no file there
  std::uint64_t size;
};

// The image writers put their first bytes where the new file is positioned
// and rely on its size; a longer file left behind would keep a stale tail.
TEST(SizedHostFile, TheFileHasExactlyTheSizeAndIsWrittenFromItsStart) {
  const sized_case_t cases[] = {
      {"a new file", nullptr, 4096},
      {"a longer file is cut", "0123456789abcdefghij", 8},
      {"a shorter file is grown", "xyz", 4096},
      {"an existing file of the same size", "0123456789", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::temp_dir_t dir;
    const std::string path = dir / "image.bin";
    if (c.before != nullptr) testsupport::write_file(path, c.before);
    {
      const auto file = disklib::hosted::CreateSizedHostFile(util::utf8_to_wstr(path), c.size);
      EXPECT_EQ(io::hostfile::size(*file), c.size);
      EXPECT_EQ(io::hostfile::tell(*file), 0u);
      io::hostfile::write(*file, "AB", 2);
    }
    const std::string after = testsupport::read_file(path);
    ASSERT_EQ(after.size(), c.size);
    EXPECT_EQ(after.substr(0, 2), "AB");
  }
}

}  // namespace sized_host_file_test
