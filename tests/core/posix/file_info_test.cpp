// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/file_info.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/posix/errno_exc.h"
#include "core/posix/path_utils.h"
#include "tests/core/io/test_devices.h"
#include "tests/core/meta_bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace file_info_test {

using meta_bytes::stream_of;
using meta_bytes::text;
using meta_bytes::u32;
using meta_bytes::u64;
using testsupport::temp_dir_t;
using testsupport::write_file;
using util::file_info_t;
using util::file_type_t;

std::string Serialized(const file_info_t& info) {
  io::mem_stream_tt<> stream;
  info.Serialize(stream);
  return meta_bytes::bytes_of(stream);
}

struct stat64 Lstat(const std::string& path) {
  struct stat64 info {};
  EXPECT_EQ(lstat64(path.c_str(), &info), 0) << path;
  return info;
}

void SetTimes(const std::string& path, time_t atime, time_t mtime) {
  const timeval times[2] = {{atime, 0}, {mtime, 0}};
  ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

// The fixed part of a metadata record, field by field.
std::string MetaBytes(std::uint32_t attrFlag, std::uint32_t attr, std::uint64_t ctime, std::uint64_t mtime,
                      std::uint64_t atime, std::uint32_t ownerFlag, std::uint64_t owner, std::uint32_t groupFlag,
                      std::uint64_t group, std::uint32_t modeFlag, std::uint32_t mode) {
  return u32(attrFlag) + u32(attr) + u64(ctime) + u64(mtime) + u64(atime) + u32(ownerFlag) + u64(owner) +
         u32(groupFlag) + u64(group) + u32(modeFlag) + u32(mode);
}

TEST(FileInfoRecord, NewRecordIs120BytesOfDefaults) {
  const std::string expected =
      // file part: type flag, type 3 (unknown), links, name, size
      u32(0) + u32(3) + u32(0) + u32(0) + u32(0) + u32(0) + u32(0) + u64(0) +
      // metadata: fixed fields, ACL block with both lists absent, xattr flag, security length
      MetaBytes(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) + "acld" + u32(0) + u32(0) + u32(0) + u32(0);
  ASSERT_EQ(expected.size(), 120u);
  EXPECT_EQ(Serialized(file_info_t()), expected);
}

// A filled record, written down from the layout.
std::string FilledRecordBytes() {
  return u32(1) + u32(2) + u32(1) + u32(3) + u32(1) + text("name.txt") + u32(1) + u64(0x123456789A) +
         MetaBytes(0, 0x20, 1600000000, 1600000001, 1600000002, 1, 1234, 1, 5678, 1, 4750) + "acld" + u32(1) +
         text("user::rw-") + u32(0) + u32(1) + u32(1) + text("user.k") + text("v") + text("NIX-ish");
}

file_info_t FilledRecord() {
  file_info_t info;
  info.type.set(file_type_t::symlink);
  info.links.set(3);
  info.name.set("name.txt");
  info.size.set(0x123456789A);
  info.meta.attributes.value = CFileAttributes(0x20);  // kept while absent
  info.meta.creation_time = util::CDateTime(1600000000);
  info.meta.modification_time = util::CDateTime(1600000001);
  info.meta.access_time = util::CDateTime(1600000002);
  info.meta.owner.set(1234);
  info.meta.group.set(5678);
  info.meta.mode.set(4750);
  info.meta.acl = linuxacl::SAclData("user::rw-", std::nullopt);
  PosixXattrs xattrs;
  xattrs.Add({"user.k", "v"});
  info.meta.xattrs.set(xattrs);
  const std::string security = "NIX-ish";
  info.meta.security.assign(security.begin(), security.end());
  return info;
}

void ExpectSameRecord(const file_info_t& a, const file_info_t& b) {
  EXPECT_EQ(a.type.present, b.type.present);
  EXPECT_EQ(a.type.value, b.type.value);
  EXPECT_EQ(a.links.present, b.links.present);
  EXPECT_EQ(a.links.value, b.links.value);
  EXPECT_EQ(a.name.present, b.name.present);
  EXPECT_EQ(a.name.value, b.name.value);
  EXPECT_EQ(a.size.present, b.size.present);
  EXPECT_EQ(a.size.value, b.size.value);
  EXPECT_EQ(a.meta.attributes.present, b.meta.attributes.present);
  EXPECT_EQ(a.meta.attributes.value, b.meta.attributes.value);
  EXPECT_EQ(a.meta.creation_time, b.meta.creation_time);
  EXPECT_EQ(a.meta.modification_time, b.meta.modification_time);
  EXPECT_EQ(a.meta.access_time, b.meta.access_time);
  EXPECT_EQ(a.meta.owner.present, b.meta.owner.present);
  EXPECT_EQ(a.meta.owner.value, b.meta.owner.value);
  EXPECT_EQ(a.meta.group.present, b.meta.group.present);
  EXPECT_EQ(a.meta.group.value, b.meta.group.value);
  EXPECT_EQ(a.meta.mode.present, b.meta.mode.present);
  EXPECT_EQ(a.meta.mode.value, b.meta.mode.value);
  EXPECT_EQ(a.meta.acl, b.meta.acl);
  EXPECT_EQ(a.meta.xattrs.present, b.meta.xattrs.present);
  EXPECT_EQ(a.meta.xattrs.value, b.meta.xattrs.value);
  EXPECT_EQ(a.meta.security, b.meta.security);
}

TEST(FileInfoRecord, FilledRecordLayoutByteForByte) {
  EXPECT_EQ(Serialized(FilledRecord()), FilledRecordBytes());
  auto stream = stream_of(FilledRecordBytes());
  const file_info_t read(stream);
  ExpectSameRecord(read, FilledRecord());
  EXPECT_EQ(stream.get_remaining(), 0u);
}

TEST(FileInfoRecord, FlagsCountOnlyWhenOneButValuesAreKept) {
  std::string bytes = u32(2) + u32(1) + u32(0) + u32(9) + u32(7) + text("n") + u32(0xFFFFFFFF) + u64(5) +
                      MetaBytes(2, 1, 1, 2, 3, 2, 11, 0, 12, 3, 644) + "acld" + u32(0) + u32(0) +
                      // any xattr flag but 0 means the list follows
                      u32(2) + u32(0) + u32(0);
  auto stream = stream_of(bytes);
  file_info_t info;
  info.meta.security = {9, 9};
  info.DeSerialize(stream);
  EXPECT_FALSE(info.type.present);
  EXPECT_EQ(info.type.value, file_type_t::directory);
  EXPECT_TRUE(info.IsDirectory()) << "the type tests read the stored code";
  EXPECT_FALSE(info.links.present);
  EXPECT_EQ(info.links.value, 9u);
  EXPECT_FALSE(info.name.present);
  EXPECT_EQ(info.name.value, "n");
  EXPECT_FALSE(info.size.present);
  EXPECT_FALSE(info.meta.attributes.present);
  EXPECT_EQ(info.meta.attributes.value.GetAttributes(), 1u);
  EXPECT_FALSE(info.meta.owner.present);
  EXPECT_EQ(info.meta.owner.value, 11u);
  EXPECT_FALSE(info.meta.mode.present);
  EXPECT_EQ(info.meta.mode.value, 644u);
  EXPECT_TRUE(info.meta.xattrs.present);
  EXPECT_EQ(info.meta.xattrs.value.Count(), 0u);
  EXPECT_EQ(info.meta.security, (util::byte_vector_t{9, 9})) << "a security length of 0 keeps the buffer";
}

TEST(FileInfoRecord, EveryTruncationFailsCleanlyWithTheTraceLines) {
  const std::string full = FilledRecordBytes();
  for (std::size_t size = 0; size < full.size(); ++size) {
    auto stream = stream_of(full.substr(0, size));
    file_info_t info;
    try {
      info.DeSerialize(stream);
      ADD_FAILURE() << "accepted " << size << " bytes";
    } catch (const exc::runtime_exc_t& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.substr(what.rfind('\n') + 1), "--tr:Failed to deserialize file info.") << what;
      if (size >= 36 + 8) {
        EXPECT_NE(what.find("--tr:Failed to deserialize file metadata."), std::string::npos) << what;
      }
    }
  }
}

TEST(FileInfoRecord, DamagedLengthsFailBeforeAllocating) {
  const std::string fixed = u32(1) + u32(0) + u32(1) + u32(1);
  const std::string meta = MetaBytes(0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0) + "acld" + u32(0) + u32(0) + u32(0);
  struct case_t {
    std::string bytes;
    std::string first;
  };
  const case_t cases[] = {
      {fixed + u32(1) + u32(0xFFFFFFFF) + "abc",
       "Failed to retrieve string from the IO device: received less bytes (3) than expected (4294967295)."},
      {fixed + u32(0) + u32(0) + u32(0) + u64(0) + meta + u32(0x7FFFFFFF) + "NIX",
       "Failed to retrieve string from the IO device: received less bytes (3) than expected (2147483647)."},
  };
  for (const case_t& c : cases) {
    auto stream = stream_of(c.bytes);
    try {
      file_info_t info(stream);
      ADD_FAILURE() << "accepted " << c.first;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.first.size()), c.first);
    }
  }
  // The same on a device that cannot tell its size: reads grow with the data.
  test::scripted_dev_t device(fixed + u32(0) + u32(0) + u32(0) + u64(0) + meta + u32(0xFFFFFFFF) + "NIX");
  EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { file_info_t info(device); }),
            "Failed to retrieve string from the IO device: received less bytes (3) than expected (4294967295).\n"
            "--tr:Failed to deserialize file metadata.\n--tr:Failed to deserialize file info.");
  for (std::uint64_t size : device.read_sizes) EXPECT_LE(size, io::kUnsizedReadChunk);
}

TEST(FileInfoCollect, RegularFileFolderFifoAndLink) {
  temp_dir_t dir;
  const std::string file = dir / "f.txt";
  write_file(file, "12345");
  ASSERT_EQ(chmod(file.c_str(), 04750), 0);
  SetTimes(file, 1000000000, 1100000000);
  const file_info_t info = util::lstat_file_info(file, false);
  EXPECT_TRUE(info.IsValid());
  EXPECT_EQ(info.type.value, file_type_t::file);
  EXPECT_TRUE(info.name.present);
  EXPECT_EQ(info.name.value, "f.txt");
  EXPECT_EQ(info.size.value, 5u);
  EXPECT_EQ(info.links.value, 1u);
  EXPECT_TRUE(info.meta.mode.present);
  EXPECT_EQ(info.meta.mode.value, 4750u);
  EXPECT_EQ(info.meta.access_time.GetTime(), 1000000000);
  EXPECT_EQ(info.meta.modification_time.GetTime(), 1100000000);
  EXPECT_EQ(info.meta.creation_time.GetTime(), Lstat(file).st_ctim.tv_sec);
  EXPECT_EQ(info.meta.owner.value, geteuid());
  EXPECT_FALSE(info.meta.xattrs.present);
  EXPECT_FALSE(info.meta.attributes.present);

  EXPECT_EQ(util::lstat_file_info(dir.path(), false).type.value, file_type_t::directory);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(util::lstat_file_info(fifo, false).type.value, file_type_t::special);

  const std::string link = dir / "l";
  ASSERT_EQ(symlink("f.txt", link.c_str()), 0);
  const file_info_t linkInfo = util::get_file_info(link);
  EXPECT_EQ(linkInfo.type.value, file_type_t::symlink);
  EXPECT_EQ(linkInfo.size.value, 5u) << "the length of the target text";
  EXPECT_FALSE(linkInfo.meta.mode.present);
  EXPECT_TRUE(linkInfo.meta.xattrs.present);

  EXPECT_EQ(util::lstat_file_info(dir.path() + "/", false).name.value, "");
}

TEST(FileInfoCollect, MissingPathsFailWithTheirLines) {
  temp_dir_t dir;
  const std::string missing = dir / "missing";
  try {
    util::get_file_info(missing);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(std::string(e.what()), "File not found\nCan't get info for file [" + missing + "].");
    EXPECT_EQ(e.get_code(), 2);
  }
  try {
    util::lstat_file_info(missing, true);
    FAIL() << "no exception";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), ENOENT);
    EXPECT_EQ(e.get_lines().back().text, "lstat failed. Path: [" + missing + "]");
  }
  util::file_info_t untouched;
  untouched.name.set("kept");
  EXPECT_FALSE(util::fs_get_file_info_if_exists(missing, untouched));
  EXPECT_EQ(untouched.name.value, "kept");
  EXPECT_FALSE(util::fs_apply_file_info_if_exists(missing, FilledRecord()));
}

TEST(FileInfoApply, NewRecordIsRefusedAndChangesNothing) {
  temp_dir_t dir;
  const std::string file = dir / "f";
  write_file(file, "x");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  file_info_t info;
  info.meta.mode.set(777);
  try {
    info.ApplyMeta(file);
    FAIL() << "no exception";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(std::string(e.what()), "FileMeta is not valid.\nCan't apply meta for file [" + file + "].");
  }
  EXPECT_EQ(Lstat(file).st_mode & 07777, 0640u);
}

TEST(FileInfoApply, ModeTimesAndAttributesOfAFile) {
  temp_dir_t dir;
  const std::string file = dir / "f";
  write_file(file, "x");
  file_info_t info;
  info.type.set(file_type_t::file);
  info.meta.creation_time = util::CDateTime(1);
  info.meta.access_time = util::CDateTime(1000000000);
  info.meta.modification_time = util::CDateTime(1200000000);
  info.meta.mode.set(4750);
  info.ApplyMeta(file);
  const struct stat64 st = Lstat(file);
  EXPECT_EQ(st.st_mode & 07777, 04750u);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);

  info.meta.mode.set(0);
  info.ApplyMetaUnchecked(file);
  EXPECT_EQ(Lstat(file).st_mode & 07777, 0u) << "a stored 0 gives the bits 0";
}

TEST(FileInfoApply, LinkGetsItsOwnTimesAndItsTargetNothing) {
  temp_dir_t dir;
  const std::string target = dir / "target";
  write_file(target, "x");
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  SetTimes(target, 500000000, 600000000);
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  file_info_t info;
  info.type.set(file_type_t::symlink);
  info.meta.creation_time = util::CDateTime(1);
  info.meta.access_time = util::CDateTime(1000000000);
  info.meta.modification_time = util::CDateTime(1200000000);
  // A mode in the record of a link (damaged or crafted) must not reach the target.
  info.meta.mode.set(7777);
  info.ApplyMeta(link);

  EXPECT_EQ(Lstat(link).st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(Lstat(link).st_atim.tv_sec, 1000000000);
  const struct stat64 after = Lstat(target);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_atim.tv_sec, 500000000);
  EXPECT_EQ(after.st_mtim.tv_sec, 600000000);
}

struct failing_lutimes_t {
  static inline int error = 0;
  static inline int calls = 0;
  static int call(const char*, const struct timeval[2]) {
    ++calls;
    errno = error;
    return -1;
  }
};

class LutimesFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    failing_lutimes_t::calls = 0;
    m_previous = util::set_lutimes_call(&failing_lutimes_t::call);
    m_info.meta.creation_time = util::CDateTime(1);
    m_info.meta.access_time = util::CDateTime(1000000000);
    m_info.meta.modification_time = util::CDateTime(1200000000);
    m_file = m_dir / "f";
    write_file(m_file, "x");
  }
  void TearDown() override { util::set_lutimes_call(m_previous); }
  temp_dir_t m_dir;
  std::string m_file;
  file_info_t m_info;
  util::lutimes_call_t m_previous = nullptr;
};

TEST_F(LutimesFailure, AnyErrorIsReportedNotIgnored) {
  failing_lutimes_t::error = EACCES;
  PosixXattrs xattrs;
  xattrs.Add({"user.after", "1"});
  m_info.meta.xattrs.set(xattrs);
  try {
    m_info.ApplyMeta(m_file);
    FAIL() << "a failed time change was reported as success";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), EACCES);
    ASSERT_GE(e.get_lines().size(), 2u);
    EXPECT_EQ(e.get_lines()[e.get_lines().size() - 2].text, "Failed to set file access time.");
    EXPECT_EQ(e.get_lines().back().text, "Can't apply meta for file [" + m_file + "].");
  }
  char value[8];
  EXPECT_LT(lgetxattr(m_file.c_str(), "user.after", value, sizeof(value)), 0) << "the first failure ends the apply";
}

TEST_F(LutimesFailure, NotImplementedFallsBackForFilesButNotForLinks) {
  failing_lutimes_t::error = ENOSYS;
  m_info.ApplyMeta(m_file);
  EXPECT_EQ(Lstat(m_file).st_mtim.tv_sec, 1200000000);
  m_info.ApplyMeta(m_dir.path());
  EXPECT_EQ(Lstat(m_dir.path()).st_mtim.tv_sec, 1200000000);

  const std::string link = m_dir / "link";
  ASSERT_EQ(symlink(m_file.c_str(), link.c_str()), 0);
  SetTimes(m_file, 5, 6);
  try {
    m_info.ApplyMeta(link);
    FAIL() << "no exception";
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), ENOSYS);
    EXPECT_NE(std::string(e.what()).find("Failed to set file access time."), std::string::npos);
  }
  EXPECT_EQ(Lstat(m_file).st_mtim.tv_sec, 6) << "the target's times are not set through the link";
}

// lchown reads an id of all ones as "leave unchanged": a stored id of that
// value fails instead of restoring nothing and reporting success.
TEST(FileInfoApply, AllOnesOwnerOrGroupIsRefused) {
  temp_dir_t dir;
  const std::string target = dir / "target";
  write_file(target, "x");
  for (const bool owner : {true, false}) {
    file_info_t info;
    (owner ? info.meta.owner : info.meta.group).set(0xFFFFFFFFull);
    try {
      info.ApplyOwnerAndMode(target);
      ADD_FAILURE() << "no exception, owner=" << owner;
    } catch (const posix::errno_exc_t& e) {
      EXPECT_EQ(e.get_errno(), EINVAL);
      EXPECT_NE(std::string(e.what()).find(owner ? "Failed to set owner" : "Failed to set group."), std::string::npos);
    }
  }
}

TEST(FileInfoApply, OwnerAndGroupNeedRootAndReachOnlyTheObject) {
  if (geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  temp_dir_t dir;
  const std::string target = dir / "target";
  write_file(target, "x");
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  file_info_t info;
  info.meta.owner.set(1234);
  info.meta.group.set(5678);
  info.ApplyOwnerAndMode(link);
  EXPECT_EQ(Lstat(link).st_uid, 1234u);
  EXPECT_EQ(Lstat(link).st_gid, 5678u);
  EXPECT_EQ(Lstat(target).st_uid, 0u);

  // An id beyond 32 bits is refused rather than cut to another user.
  info.meta.owner.set(0x100000000ull + 5);
  try {
    info.ApplySecurity(target);
    FAIL() << "no exception";
  } catch (const exc::exc_base_t& e) {
    EXPECT_NE(std::string(e.what()).find("Can't apply security for file [" + target + "]."), std::string::npos);
  }
  EXPECT_EQ(Lstat(target).st_uid, 0u);
}

TEST(FileMetaRecord, ResetSecurityKeepsTimesAttributesAndStoredXattrs) {
  file_info_t info = FilledRecord();
  info.meta.attributes.set(CFileAttributes(0x21));
  info.meta.ResetSecurity();
  EXPECT_FALSE(info.meta.owner.present);
  EXPECT_FALSE(info.meta.group.present);
  EXPECT_FALSE(info.meta.mode.present);
  EXPECT_FALSE(info.meta.xattrs.present);
  EXPECT_EQ(info.meta.xattrs.value.Count(), 1u);
  EXPECT_EQ(info.meta.acl, linuxacl::SAclData());
  EXPECT_TRUE(info.meta.security.empty());
  EXPECT_TRUE(info.meta.attributes.present);
  EXPECT_EQ(info.meta.access_time.GetTime(), 1600000002);
}

}  // namespace file_info_test
