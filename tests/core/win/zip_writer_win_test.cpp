// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/zip_writer.h"

#include <zlib.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Gunzip(const std::string& path) {
  gzFile file = gzopen_w(util::utf8_to_wstr(path).c_str(), "rb");
  if (file == nullptr) return "<cannot open>";
  std::string out;
  char buffer[4096];
  int n = 0;
  while ((n = gzread(file, buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<std::size_t>(n));
  gzclose_r(file);
  return out;
}

// Names outside ASCII are left out: core's tests run with LC_ALL=C, under
// which wine cannot store them on the Linux side.
TEST(ZipWriterWin, ArchivesReadBackWhole) {
  const testsupport::temp_dir_t dir;
  const std::string path = dir / "agent.log.gz";
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\r\n";
  {
    util::zip_writer_t writer(path, 9);
    writer.add_data(content.data(), content.size() / 2);
    writer.add_data(content.data() + content.size() / 2, content.size() - content.size() / 2);
    writer.close();
    EXPECT_EQ(writer.get_bytes_added(), content.size());
  }
  EXPECT_EQ(Gunzip(path), content);

  const std::string missing = dir / "absent\\deeper\\x.gz";
  EXPECT_THAT(testsupport::what_of([&] { util::zip_writer_t writer(missing, 9); }),
              testing::EndsWith("\nFailed to open GZ archive [" + missing + "]."));
}

}  // namespace
