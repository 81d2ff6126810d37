// SPDX-License-Identifier: GPL-3.0-or-later
// The ACL text form against libacl and the system's own acl tools.
#include "fs/acl/linux_acl.h"

#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/support/temp_dir.h"

namespace linux_acl_test {

using testsupport::run;
using testsupport::temp_dir_t;
using testsupport::write_file;

std::string Sh(const std::string& command) {
  int status = -1;
  const std::string out = run(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << ": " << out;
  return out;
}

std::string GetFacl(const std::string& path) { return Sh("getfacl -c -p '" + path + "'"); }

std::string MakeFile(const temp_dir_t& dir, const std::string& name, mode_t mode) {
  const std::string path = dir / name;
  write_file(path, "x");
  chmod(path.c_str(), mode);
  return path;
}

TEST(LinuxAclTest, TextOfANamedUserEntryMatchesTheLayoutAndReappliesIdentically) {
  temp_dir_t dir;
  const std::string source = MakeFile(dir, "source", 0640);
  Sh("setfacl -m u:1001:r '" + source + "'");

  const linuxacl::SAclData acl = linuxacl::GetAcl(source);
  ASSERT_TRUE(acl.access.has_value());
  EXPECT_EQ(*acl.access, "1::110|2:1001:100|4::100|16::100|32::000");
  EXPECT_FALSE(acl.defaults.has_value());

  const std::string target = MakeFile(dir, "target", 0600);
  linuxacl::SetAcl(target, acl);
  EXPECT_EQ(GetFacl(target), GetFacl(source));
}

TEST(LinuxAclTest, ExtendedAclIsSeenOnlyWhenTheAclSaysMoreThanTheMode) {
  temp_dir_t dir;
  const std::string file = MakeFile(dir, "f", 0644);
  EXPECT_FALSE(linuxacl::HasExtendedAcl(file));
  Sh("setfacl -m u:1001:rw '" + file + "'");
  EXPECT_TRUE(linuxacl::HasExtendedAcl(file));

  const std::string folder = dir / "d";
  mkdir(folder.c_str(), 0755);
  EXPECT_FALSE(linuxacl::HasExtendedAcl(folder));
  Sh("setfacl -d -m u:1001:r '" + folder + "'");
  EXPECT_TRUE(linuxacl::HasExtendedAcl(folder));
  Sh("setfacl -k '" + folder + "'");
  EXPECT_FALSE(linuxacl::HasExtendedAcl(folder));
}

TEST(LinuxAclTest, FolderDefaultAclIsPresentEvenWhenEmptyAndApplyingEmptyRemovesIt) {
  temp_dir_t dir;
  const std::string plain = dir / "plain";
  const std::string withDefault = dir / "with-default";
  mkdir(plain.c_str(), 0755);
  mkdir(withDefault.c_str(), 0755);
  Sh("setfacl -d -m g:2000:rx '" + withDefault + "'");

  const linuxacl::SAclData plainAcl = linuxacl::GetAcl(plain);
  ASSERT_TRUE(plainAcl.defaults.has_value());
  EXPECT_EQ(*plainAcl.defaults, "");

  const linuxacl::SAclData defaultAcl = linuxacl::GetAcl(withDefault);
  ASSERT_TRUE(defaultAcl.defaults.has_value());
  EXPECT_NE(defaultAcl.defaults->find("8:2000:101"), std::string::npos) << *defaultAcl.defaults;

  linuxacl::SetAcl(withDefault, plainAcl);
  EXPECT_EQ(GetFacl(withDefault), GetFacl(plain));
}

TEST(LinuxAclTest, DefaultPartIsNeverAppliedToARegularFile) {
  temp_dir_t dir;
  const std::string file = MakeFile(dir, "f", 0600);
  linuxacl::SetAcl(file, linuxacl::SAclData(std::nullopt, std::string("1::111|4::101|32::101")));
  EXPECT_EQ(GetFacl(file), "user::rw-\ngroup::---\nother::---\n\n");
}

TEST(LinuxAclTest, TextRoundTripKeepsEveryTagAndLargeIds) {
  const std::string text = "1::111|2:1001:010|2:70000:101|4::100|8:4000000000:001|16::111|32::000";
  const std::shared_ptr<linuxacl::CAclHolder> acl = linuxacl::AclFromText(text);
  ASSERT_TRUE(acl->IsValid());
  EXPECT_EQ(acl_valid(acl->Get()), 0);
  EXPECT_EQ(linuxacl::AclToText(acl), text);
}

TEST(LinuxAclTest, MalformedTextsFailWithTheirReasons) {
  struct case_t {
    const char* text;
    const char* reason;
  } cases[] = {
      {"1:110", "Exactly 3 arguments are expected."},
      {"1::11", "Exactly 3 permission flags are expected."},
      {"1::111|4::1:0", "Exactly 3 arguments are expected."},
      {"1::111||32::000", "Exactly 3 arguments are expected."},
  };
  for (const case_t& c : cases) {
    try {
      linuxacl::AclFromText(c.text);
      ADD_FAILURE() << c.text;
    } catch (const exc::exc_base_t& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
      EXPECT_NE(what.find(std::string("Failed to convert ACL data from text [") + c.text + "]"), std::string::npos)
          << what;
    }
  }
}

TEST(LinuxAclTest, UnknownPermissionCharactersLeaveThePermissionOff) {
  EXPECT_EQ(linuxacl::AclToText(linuxacl::AclFromText("1::1x1")), "1::101");
  EXPECT_EQ(linuxacl::AclToText(linuxacl::AclFromText("")), "");
}

// procfs keeps no ACLs: reading gives nothing, applying is skipped.
TEST(LinuxAclTest, FileSystemWithoutAclsReadsAbsentPartsAndAppliesNothing) {
  const std::string path = "/proc/version";
  EXPECT_FALSE(linuxacl::HasExtendedAcl(path));
  const linuxacl::SAclData acl = linuxacl::GetAcl(path);
  EXPECT_FALSE(acl.access.has_value());
  EXPECT_FALSE(acl.defaults.has_value());
  EXPECT_NO_THROW(linuxacl::SetAcl(path, linuxacl::SAclData(std::string("1::110|4::100|32::100"), std::nullopt)));
}

TEST(LinuxAclTest, MissingFileFailsWithThePathInTheTrace) {
  try {
    linuxacl::GetAcl("/nonexistent-extract-acl");
    ADD_FAILURE();
  } catch (const exc::exc_base_t& e) {
    EXPECT_NE(std::string(e.what()).find("Unable to get ACL for path: [/nonexistent-extract-acl]."), std::string::npos)
        << e.what();
  }
}

}  // namespace linux_acl_test
