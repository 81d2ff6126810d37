// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/host_file_facts.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace host_file_facts_test {

using restore::hostfacts::IdentityOf;
using restore::hostfacts::IsRegularFile;

std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// Written under its UTF-8 name in both builds (a narrow open in the
// Windows build would take the name in the system's code page).
void WriteUtf8Named(const std::string& path, const std::string& bytes) {
  std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(HostFileFacts, OnlyARegularFileIsOneAndItsNameMayBeBeyondAscii) {
  testsupport::temp_dir_t dir;
  const std::string file = dir / "caf\xC3\xA9 \xE6\x97\xA5.ksf";
  WriteUtf8Named(file, "12345");
  std::filesystem::create_directory(Utf8Path(dir / "folder.ksi"));
  EXPECT_TRUE(IsRegularFile(file));
  EXPECT_FALSE(IsRegularFile(dir / "folder.ksi"));
  EXPECT_FALSE(IsRegularFile(dir / "missing.ksi"));
  EXPECT_FALSE(IsRegularFile(dir / "bad \xFF name.ksi"));
  const auto identity = IdentityOf(file);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->size, 5);
  EXPECT_FALSE(IdentityOf(dir / "missing.ksi").has_value());
}

// Key sets kept for a file are used again only while the same file is there.
TEST(HostFileFacts, TheIdentityStaysForTheSameFileAndChangesForAnotherOrARewrite) {
  testsupport::temp_dir_t dir;
  const std::string a = dir / "a.ksf";
  const std::string b = dir / "b.ksf";
  WriteUtf8Named(a, "same");
  WriteUtf8Named(b, "same");
  const auto first = IdentityOf(a);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(IdentityOf(a), first);
  EXPECT_NE(IdentityOf(b), first);
  WriteUtf8Named(a, "rewritten longer");
  EXPECT_NE(IdentityOf(a), first);
}

TEST(HostFileFacts, AtLeastOneProcessorIsUsable) { EXPECT_GE(restore::hostfacts::UsableProcessors(), 1u); }

}  // namespace host_file_facts_test
