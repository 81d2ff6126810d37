// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/posix_file_security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/fs_helpers.h"
#include "tests/core/core_log_capture.h"
#include "tests/core/meta_bytes.h"
#include "tests/support/temp_dir.h"

namespace posix_file_security_test {

using posix::posix_file_security;
using testsupport::temp_dir_t;
using testsupport::write_file;

// Checks a file's owner, group and mode as they pass between a posix_file_security object, its
// 27-byte buffer and the file system. Expected bytes are written out by hand, so Serialize and
// DeSerialize are judged against a fixed layout and not merely against each other. Get and Apply
// then run on real files and links in a temporary folder, with Lstat reading the result back
// independently. The last test goes through the util helpers, which turn the same exceptions into
// log lines plus an empty buffer or false. Giving a file to another owner needs root, so those
// parts depend on geteuid.
util::byte_vector_t Bytes(const std::string& text) { return util::byte_vector_t(text.begin(), text.end()); }

// Uses lstat64 so that a link and its target can be examined separately. A failed call is recorded
// as a test failure, and the zeroed structure is still returned to the caller.
struct stat64 Lstat(const std::string& path) {
  struct stat64 info {};
  EXPECT_EQ(lstat64(path.c_str(), &info), 0) << path;
  return info;
}

TEST(FileSecurityRecord, BufferIsNixThenThreeSixtyFourBitFields) {
  util::byte_vector_t bytes(5, 0xAA);  // replaced, not appended to
  posix_file_security(1000, 100, 0644).Serialize(bytes);
  // Fields are little-endian and eight bytes wide: 1000 is 0x3E8, stored as E8 03, and octal 0644
  // is 0x1A4, stored as A4 01. The explicit length 8 keeps the zero bytes at which a C string
  // would end.
  const std::string expected = std::string("NIX") + std::string("\xE8\x03\x00\x00\x00\x00\x00\x00", 8) +
                               std::string("\x64\x00\x00\x00\x00\x00\x00\x00", 8) +
                               std::string("\xA4\x01\x00\x00\x00\x00\x00\x00", 8);
  ASSERT_EQ(expected.size(), 27u);
  EXPECT_EQ(bytes, Bytes(expected));

  const auto record = posix_file_security::DeSerialize(bytes);
  EXPECT_EQ(record->GetUid(), 1000u);
  EXPECT_EQ(record->GetGid(), 100u);
  EXPECT_EQ(record->GetMode(), 0644u);
}

TEST(FileSecurityRecord, HighHalvesAreDroppedWithoutComplaint) {
  // Each value has bits set above the low 32. Those are cut off on reading, so 0x1234567800000005
  // comes back as 5 and 0x100000755 as 0x755, which is hexadecimal here and not an octal mode.
  const std::string bytes = "NIX" + meta_bytes::u64(0x1234567800000005ull) + meta_bytes::u64(0xFFFFFFFF00000007ull) +
                            meta_bytes::u64(0x100000755ull);
  const auto record = posix_file_security::DeSerialize(Bytes(bytes));
  EXPECT_EQ(record->GetUid(), 5u);
  EXPECT_EQ(record->GetGid(), 7u);
  EXPECT_EQ(record->GetMode(), 0x755u);
}

TEST(FileSecurityRecord, DamagedBuffersAreRefusedWithTheirReason) {
  struct case_t {
    util::byte_vector_t bytes;
    std::string what;
  };
  // Three header bytes and 24 zeros make exactly 27, so the size check passes and the header is
  // what gets refused. The message prints it in hex, with 59 for the wrong letter Y.
  util::byte_vector_t wrongHeader = Bytes("NIY" + std::string(24, '\0'));
  // The 26 zero bytes have a bad header as well, yet the size message is expected: the length is
  // tested before the header is looked at.
  const case_t cases[] = {
      {util::byte_vector_t(26, 0),
       "Invalid security buffer size: 26 != 27\n--tr:posix_file_security failed to deserialize."},
      {util::byte_vector_t(), "Invalid security buffer size: 0 != 27\n--tr:posix_file_security failed to deserialize."},
      {wrongHeader, "Invalid security buffer data, header: 4e 49 59.\n--tr:posix_file_security failed to deserialize."},
  };
  for (const case_t& c : cases) {
    try {
      posix_file_security::DeSerialize(c.bytes);
      ADD_FAILURE() << "accepted " << c.what;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
}

TEST(FileSecurityRecord, GetDescribesTheObjectItself) {
  temp_dir_t dir;
  const std::string file = dir / "f";
  write_file(file, "x");
  // The set-group-ID bit in 02751 shows that Get keeps mode bits above the nine permission bits.
  ASSERT_EQ(chmod(file.c_str(), 02751), 0);
  const auto record = posix_file_security::Get(file);
  EXPECT_EQ(record->GetUid(), geteuid());
  EXPECT_EQ(record->GetMode(), 02751u);

  const std::string link = dir / "l";
  // The relative target resolves against the link's own folder, so the link does lead to the file.
  // Linux reports 0777 for a link, which cannot be confused with the 02751 of the target.
  ASSERT_EQ(symlink("f", link.c_str()), 0);
  EXPECT_EQ(posix_file_security::Get(link)->GetMode(), 0777u) << "the link's own bits, not the target's";

  try {
    posix_file_security::Get(dir / "missing");
    FAIL() << "no exception";
  } catch (const exc::exc_base_t& e) {
    EXPECT_NE(std::string(e.what()).find("lstat64(" + dir / "missing" +
                                         ") has failed.\n"
                                         "--tr:posix_file_security failed to get file security, path: " +
                                         dir / "missing"),
              std::string::npos)
        << e.what();
  }
}

TEST(FileSecurityRecord, ApplySetsOwnerGroupAndSetIdBits) {
  if (geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  temp_dir_t dir;
  const std::string file = dir / "f";
  write_file(file, "x");
  // Linux can clear the set-user-ID bit of an executable file when its owner changes, so the mode
  // has to be set after the owner for 04750 to survive.
  posix_file_security(1234, 5678, 04750).Apply(file);
  const struct stat64 info = Lstat(file);
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 5678u);
  EXPECT_EQ(info.st_mode & 07777, 04750u) << "the owner change must not clear the set-id bit afterwards";
}

TEST(FileSecurityRecord, ApplyOnALinkNeverChangesItsTarget) {
  temp_dir_t dir;
  const std::string target = dir / "target";
  write_file(target, "x");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  // The process's own ids need no privilege. Had the mode change followed the link, the target
  // would show 0777 in place of 0600.
  posix_file_security(geteuid(), getegid(), 0777).Apply(link);
  EXPECT_EQ(Lstat(target).st_mode & 07777, 0600u);

  if (geteuid() == 0) {
    // As root, foreign ids make the difference visible: the link takes 1234 and 5678, while the
    // target keeps uid 0 from its creation.
    posix_file_security(1234, 5678, 04777).Apply(link);
    EXPECT_EQ(Lstat(link).st_uid, 1234u);
    EXPECT_EQ(Lstat(link).st_gid, 5678u);
    EXPECT_EQ(Lstat(target).st_uid, 0u);
    EXPECT_EQ(Lstat(target).st_mode & 07777, 0600u);
  }
}

TEST(FileSecurityHelpers, FailuresAreLoggedAndAnsweredEmptyOrFalse) {
  temp_dir_t dir;
  const std::string file = dir / "f";
  write_file(file, "x");

  const util::byte_vector_t blob = util::fs_get_file_security(file);
  ASSERT_EQ(blob.size(), 27u);
  EXPECT_EQ(posix_file_security::DeSerialize(blob)->GetUid(), geteuid());
  EXPECT_TRUE(util::fs_set_file_security(file, blob));

  // Capturing starts after the successful calls, so the text comes from the three failing ones
  // below.
  test::core_log_capture_t log;
  EXPECT_TRUE(util::fs_get_file_security(dir / "missing").empty());
  // Here the file exists and the buffer is bad; the next call reverses this with a good buffer and
  // a missing file. Both must end in false and a log line, not in an exception.
  EXPECT_FALSE(util::fs_set_file_security(file, util::byte_vector_t(3, 'N')));
  EXPECT_FALSE(util::fs_set_file_security(dir / "missing", blob));
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to get file security: " + dir / "missing"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to set file security: " + file), std::string::npos) << text;
  EXPECT_NE(text.find("Invalid security buffer size: 3 != 27"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to set file security: " + dir / "missing"), std::string::npos) << text;
}

}  // namespace posix_file_security_test
