// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: the metadata of a prepared file is collected as the host
// back-end collects it, carried through the binary form and applied to a
// new file; the system's own tools must then see the same metadata.
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/posix/posix_file_security.h"
#include "core/util/file_info.h"
#include "core/util/fs_helpers.h"
#include "tests/core/meta_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::run;
using testsupport::temp_dir_t;
using testsupport::write_file;

// The ACL layer of the file-system back-end, reduced to what the round trip needs.
linuxacl::SAclData ReadAcl(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return linuxacl::SAclData();
  char* text = acl_to_text(acl, nullptr);
  linuxacl::SAclData data(std::string(text), std::nullopt);
  acl_free(text);
  acl_free(acl);
  return data;
}

void ApplyAcl(const std::string& path, const linuxacl::SAclData& data) {
  if (!data.access) return;
  acl_t acl = acl_from_text(data.access->c_str());
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
}

// The tool's output without its "# file:" line, which names the path.
std::string WithoutFileLine(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind("# file:", 0) != 0) out += line + "\n";
    start = end + 1;
  }
  return out;
}

std::string Sh(const std::string& command) {
  int status = -1;
  const std::string out = run(command + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << command;
  return out;
}

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// A folder whose file system keeps user attributes and ACLs: the system's
// temporary folder first, then the build folder.
bool Supported(const std::string& folder, std::string& why) {
  const std::string probe = folder + "/probe";
  write_file(probe, "");
  const bool xattrs = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  acl_t acl = acl_from_text("u::rw-,u:1001:r--,g::---,m::r--,o::---");
  const bool acls = acl != nullptr && acl_set_file(probe.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  if (acl != nullptr) acl_free(acl);
  unlink(probe.c_str());
  if (!xattrs) why = "no user extended attributes";
  if (!acls) why += std::string(why.empty() ? "" : ", ") + "no ACLs";
  return xattrs && acls;
}

TEST(RestoredFileMetadata, OwnerModeSetIdTimesXattrsAndAclSurviveTheBinaryForm) {
  if (geteuid() != 0) GTEST_SKIP() << "setting another owner needs root (CI runs as root)";
  temp_dir_t dir;
  std::string why;
  if (!Supported(dir.path(), why)) GTEST_SKIP() << "the test folder's file system keeps " << why;

  const std::string source = dir / "source";
  write_file(source, "content");
  // The owner first: a change of owner clears the set-id bit.
  Sh("setfattr -n user.k -v v " + Quote(source));
  Sh("chown 1234:5678 " + Quote(source));
  Sh("chmod 4750 " + Quote(source));
  Sh("setfacl -m u:1001:r " + Quote(source));
  Sh("touch -d '2001-02-03 04:05:06' " + Quote(source));
  const std::string statFormat = "stat -c '%a %u %g %X %Y' ";
  const std::string sourceStat = Sh(statFormat + Quote(source));
  ASSERT_EQ(sourceStat.substr(0, 15), "4750 1234 5678 ") << sourceStat;

  // Collected as the host back-end describes a file.
  util::file_info_t collected = util::get_file_info(source);
  collected.meta.security = util::fs_get_file_security(source);
  collected.meta.acl = ReadAcl(source);
  ASSERT_EQ(collected.meta.security.size(), posix::posix_file_security::kBufferSize);

  io::mem_stream_tt<> out;
  collected.Serialize(out);
  auto in = meta_bytes::stream_of(meta_bytes::bytes_of(out));
  const util::file_info_t restored(in);
  EXPECT_EQ(in.get_remaining(), 0u);

  // Applied as the host back-end restores a file's metadata.
  const std::string target = dir / "target";
  write_file(target, "content");
  restored.ApplyMeta(target);
  ASSERT_TRUE(util::fs_set_file_security(target, restored.meta.security));
  ApplyAcl(target, restored.meta.acl);

  EXPECT_EQ(Sh(statFormat + Quote(target)), sourceStat);
  EXPECT_EQ(WithoutFileLine(Sh("getfattr -d " + Quote(target))), WithoutFileLine(Sh("getfattr -d " + Quote(source))));
  EXPECT_NE(Sh("getfattr -d " + Quote(target)).find("user.k=\"v\""), std::string::npos);
  EXPECT_EQ(WithoutFileLine(Sh("getfacl " + Quote(target))), WithoutFileLine(Sh("getfacl " + Quote(source))));
  EXPECT_NE(Sh("getfacl " + Quote(target)).find("user:1001:r--"), std::string::npos);
}

TEST(RestoredFileMetadata, ALinksMetadataChangesTheLinkNeverItsTarget) {
  if (geteuid() != 0) GTEST_SKIP() << "setting another owner needs root (CI runs as root)";
  temp_dir_t dir;
  const std::string outside = dir / "outside";
  write_file(outside, "not ours");
  ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
  Sh("touch -d '2010-01-01 00:00:00' " + Quote(outside));
  const std::string outsideBefore = Sh("stat -c '%a %u %g %X %Y' " + Quote(outside));

  const std::string sourceLink = dir / "source-link";
  ASSERT_EQ(symlink("/somewhere/else", sourceLink.c_str()), 0);
  Sh("chown -h 1234:5678 " + Quote(sourceLink));
  Sh("touch -h -d '2001-02-03 04:05:06' " + Quote(sourceLink));
  util::file_info_t collected = util::get_file_info(sourceLink);
  collected.meta.security = util::fs_get_file_security(sourceLink);
  ASSERT_FALSE(collected.meta.mode.present);
  // Whatever a damaged or crafted record says about the link's bits, they must not reach the target.
  collected.meta.mode.set(7777);

  io::mem_stream_tt<> out;
  collected.Serialize(out);
  auto in = meta_bytes::stream_of(meta_bytes::bytes_of(out));
  const util::file_info_t restored(in);

  // The restored link points out of the output folder, at a file that is not the restore's.
  const std::string restoredLink = dir / "restored-link";
  ASSERT_EQ(symlink(outside.c_str(), restoredLink.c_str()), 0);
  restored.ApplyMeta(restoredLink);
  EXPECT_TRUE(util::fs_set_file_security(restoredLink, restored.meta.security));

  EXPECT_EQ(Sh("stat -c '%u %g %X %Y' " + Quote(restoredLink)), Sh("stat -c '%u %g %X %Y' " + Quote(sourceLink)));
  EXPECT_EQ(Sh("stat -c '%a %u %g %X %Y' " + Quote(outside)), outsideBefore);
}

}  // namespace
