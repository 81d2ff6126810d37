// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/host/hostfs_operations.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/file_info.h"
#include "fs/host/hostfs_acl_hooks.h"
#include "fs/host/hostfs_file_rstream.h"
#include "fs/host/retryable_hostfs_rstream.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace {

using fslib::hostfs::hostfs_operations_t;
using testing::HasSubstr;
using testing::Not;
using testsupport::exists;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::write_file;

using testsupport::what_of;

// A source with mode 0640, set times and, where the file system takes user
// attributes, "user.note"; and a target that has none of them.
void make_metadata_pair(const std::string& source, const std::string& target, bool& withXattrs) {
  write_file(source, "s");
  write_file(target, "t");
  // A fatal assertion leaves this helper only, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  ASSERT_EQ(chmod(source.c_str(), 0640), 0);
  // utimes takes the access time first, then the modification time. They differ so that a swap
  // would be noticed.
  const struct timeval times[2] = {{1500000000, 0}, {1400000000, 0}};
  ASSERT_EQ(utimes(source.c_str(), times), 0);
  // The length 5 leaves out the terminating zero. A failure here is not an error: the caller
  // decides whether to skip the test or just the attribute checks.
  withXattrs = setxattr(source.c_str(), "user.note", "hello", 5, 0) == 0;
}

TEST(HostFsOperations, EnumerateDirectoryContentMatchesLsA) {
  temp_dir_t dir;
  write_file(dir / "a.txt", "aaa");
  write_file(dir / ".hidden", "");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  hostfs_operations_t fs;
  std::vector<std::string> names;
  for (const util::file_info_t& info : fs.EnumerateDirectoryContent(dir.path())) {
    names.push_back(info.name.value);
    if (info.name.value == "a.txt") {
      EXPECT_TRUE(info.IsFile());
      EXPECT_EQ(info.size.value, 3u);
    }
    if (info.name.value == "sub") {
      EXPECT_TRUE(info.IsDirectory());
    }
    if (info.name.value == "dangling") {
      EXPECT_TRUE(info.IsSymLink()) << "links are described, not followed";
    }
  }
  std::sort(names.begin(), names.end());
  // ls -A lists hidden names but not "." and "..", so an enumeration that returned those two would
  // fail the comparison. Both lists are sorted, because the order of enumeration is not part of
  // the check.
  std::istringstream ls(testsupport::run("LC_ALL=C ls -A '" + dir.path() + "'"));
  std::vector<std::string> expected;
  for (std::string line; std::getline(ls, line);) expected.push_back(line);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  ASSERT_EQ(mkdir((dir / "empty").c_str(), 0755), 0);
  // An empty folder gives an empty list, while a missing one throws.
  EXPECT_TRUE(fs.EnumerateDirectoryContent(dir / "empty").empty());
  EXPECT_THAT(what_of([&] { fs.EnumerateDirectoryContent(dir / "none"); }),
              HasSubstr("Failed to enumerate directory content [" + dir / "none" + "]"));
}

TEST(HostFsOperations, MetadataRoundTripsModeTimesAndExtendedAttributes) {
  temp_dir_t dir;
  const std::string source = dir / "source";
  const std::string target = dir / "target";
  bool withXattrs = false;
  ASSERT_NO_FATAL_FAILURE(make_metadata_pair(source, target, withXattrs));
  if (!withXattrs) GTEST_SKIP() << "no user xattrs here";

  hostfs_operations_t fs;
  const util::file_info_t info = fs.GetFileMetadata(source);
  const fslib::metadata_status_t status = fs.SetFileMetadata(info, target);
  EXPECT_TRUE(status.IsComplete()) << status.ToString();

  struct stat applied {};
  // Taken before read_file opens the target below, since reading a file may move its access time.
  ASSERT_EQ(stat(target.c_str(), &applied), 0);
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits.
  EXPECT_EQ(applied.st_mode & 07777, 0640u);
  EXPECT_EQ(applied.st_atime, 1500000000);
  EXPECT_EQ(applied.st_mtime, 1400000000);
  char value[16] = {};
  EXPECT_EQ(getxattr(target.c_str(), "user.note", value, sizeof(value)), 5);
  EXPECT_EQ(std::string(value, 5), "hello");
  EXPECT_EQ(read_file(target), "t") << "metadata only";

  // Reading metadata throws on a missing file, whereas SetFileMetadata reports it in its status.
  EXPECT_THAT(what_of([&] { fs.GetFileMetadata(dir / "none"); }),
              HasSubstr("Failed to get file info for file  [" + dir / "none" + "]."));
}

// A failure to apply metadata no longer disappears into the log: the call
// reports it, and the caller can count the file as restored with a warning.
TEST(HostFsOperations, SetFileMetadataReportsAWarningStatus) {
  temp_dir_t dir;
  write_file(dir / "f", "x");
  hostfs_operations_t fs;
  const util::file_info_t info = fs.GetFileMetadata(dir / "f");

  const fslib::metadata_status_t missing = fs.SetFileMetadata(info, dir / "none");
  EXPECT_FALSE(missing.IsComplete());
  EXPECT_THAT(missing.ToString(), HasSubstr("Can't apply meta for file [" + dir / "none" + "]."));

  util::file_info_t invalid;
  EXPECT_THAT(fs.SetFileMetadata(invalid, dir / "f").ToString(), HasSubstr("FileMeta is not valid."));

  // Empty hooks mean there is no ACL layer. The earlier hooks are kept, because the setting is
  // shared by the whole process.
  const auto previous = fslib::hostfs::SetAclHooks({});
  util::file_info_t withAcl = info;
  withAcl.meta.acl.access = "1::110|4::100|32::000";
  // An ACL that cannot be applied has to show up as a warning, not be dropped silently.
  const fslib::metadata_status_t noLayer = fs.SetFileMetadata(withAcl, dir / "f");
  EXPECT_FALSE(noLayer.IsComplete());
  EXPECT_THAT(noLayer.ToString(), HasSubstr("ACLs cannot be applied"));

  std::string seenPath;
  // The second hook notes the path and throws, to show that an exception from the ACL layer ends
  // up in the status and does not reach the caller.
  fslib::hostfs::SetAclHooks({[](const std::string&) { return linuxacl::SAclData(); },
                              [&](const std::string& path, const linuxacl::SAclData&) {
                                seenPath = path;
                                throw exc::runtime_exc_t("Unable to set ACL for path: [%1].", path);
                              }});
  const fslib::metadata_status_t aclFailed = fs.SetFileMetadata(withAcl, dir / "f");
  fslib::hostfs::SetAclHooks(previous);
  EXPECT_EQ(seenPath, dir / "f");
  EXPECT_THAT(aclFailed.ToString(), HasSubstr("Unable to set ACL for path"));
}

// Runs `body` in a child process as an unprivileged user (nobody when this
// process runs as root) and returns what it wrote to the pipe; `exitCode`
// gets the child's exit status (-1 when it did not exit).
template <class Body>
std::string RunUnprivileged(uid_t user, gid_t group, Body&& body, int& exitCode) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(fds[0]);
    // Groups are dropped before the user, because after setuid the process no longer has the right
    // to change them. Exit code 4 lets the caller tell this failure from one in the body.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)) _exit(4);
    int code = 0;
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      // An exception must not leave this block, or the child would go on running the parent's
      // tests. Its text is sent through the pipe and the exit code becomes 3.
      text = e.what();
      code = 3;
    }
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      // A write to a pipe may take just part of the data, so the loop goes on with the rest.
      const ssize_t n = write(fds[1], data, left);
      if (n <= 0) _exit(5);
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited
    // from the test process.
    _exit(code);
  }
  // While the parent holds its own copy of the write end open, the read loop below would never see
  // the end of the data.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  // The pipe is drained before waitpid. The other way round, a text larger than the pipe's buffer
  // would block the child in write while the parent waits for it.
  for (ssize_t n = 0; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // A child ended by a signal has no exit status and gives -1.
  exitCode = waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

// A restore not run as root cannot give a file another owner. That used to
// stop the metadata at its first step, so the file also kept the restore's
// mode, times and attributes; now only the owner (and group) are reported.
TEST(HostFsOperations, AnUnprivilegedRestoreAppliesEverythingButTheOwner) {
  temp_dir_t dir;
  const std::string source = dir / "source";
  const std::string target = dir / "target";
  bool withXattrs = false;
  ASSERT_NO_FATAL_FAILURE(make_metadata_pair(source, target, withXattrs));

  hostfs_operations_t fs;
  util::file_info_t info = fs.GetFileMetadata(source);
  const bool asRoot = geteuid() == 0;
  const uid_t user = asRoot ? 65534 : geteuid();
  const gid_t group = asRoot ? 65534 : getegid();
  if (asRoot) {
    // The child reaches the file and owns it, as a restore owns the files it creates.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(target.c_str(), user, group), 0);
  }
  // An owner only root may give.
  info.meta.owner.set(0);
  info.meta.group.set(0);
  // For user 0 the change of owner would succeed and the test would prove nothing.
  ASSERT_NE(user, 0u);

  int exitCode = -1;
  const std::string warnings = RunUnprivileged(
      user, group,
      [&] {
        const fslib::metadata_status_t status = fs.SetFileMetadata(info, target);
        // Only text comes back from the child, so the number of warnings is put in front of it, as
        // in "3|...".
        return std::to_string(status.GetWarnings().size()) + "|" + status.ToString();
      },
      exitCode);
  // The code RunUnprivileged uses when the groups or the user could not be changed.
  if (exitCode == 4) GTEST_SKIP() << "this process may not drop root";
  ASSERT_EQ(exitCode, 0) << warnings;

  EXPECT_THAT(warnings, HasSubstr("Failed to set owner"));
  EXPECT_THAT(warnings, HasSubstr("Can't apply meta for file [" + target + "]."));
  // The security buffer carries owner, group and mode once more, and fails on the owner again.
  EXPECT_THAT(warnings, HasSubstr("Failed to set file security."));
  // Run as root, the child has given up its supplementary groups, so the change to group 0 must
  // fail. An ordinary user may belong to that group, so nothing is asserted about it then.
  if (asRoot) {
    EXPECT_THAT(warnings, HasSubstr("Failed to set group."));
    EXPECT_EQ(warnings.substr(0, 2), "3|") << "owner, group and the security buffer, nothing else";
  }
  EXPECT_THAT(warnings, Not(HasSubstr("Failed to set permissions.")));
  EXPECT_THAT(warnings, Not(HasSubstr("Failed to set file access time.")));
  EXPECT_THAT(warnings, Not(HasSubstr("xattrs")));

  // The parent looks at the file itself, so these checks do not rest on what the child reported.
  struct stat applied {};
  ASSERT_EQ(stat(target.c_str(), &applied), 0);
  EXPECT_EQ(applied.st_uid, user) << "the owner could not change";
  EXPECT_EQ(applied.st_mode & 07777, 0640u);
  EXPECT_EQ(applied.st_atime, 1500000000);
  EXPECT_EQ(applied.st_mtime, 1400000000);
  // Checked only if the file system took the attribute on the source.
  if (withXattrs) {
    char value[16] = {};
    EXPECT_EQ(getxattr(target.c_str(), "user.note", value, sizeof(value)), 5);
    EXPECT_EQ(std::string(value, 5), "hello");
  }
  EXPECT_EQ(read_file(target), "t");
}

// Each part fails on its own: a failing time step leaves the mode applied
// and the failure named.
TEST(HostFsOperations, EachMetadataPartIsReportedOnItsOwn) {
  temp_dir_t dir;
  write_file(dir / "f", "x");
  ASSERT_EQ(chmod((dir / "f").c_str(), 0600), 0);
  hostfs_operations_t fs;
  util::file_info_t info = fs.GetFileMetadata(dir / "f");
  // Differs from the 0600 set above, so the check on the file shows whether the mode step took
  // effect.
  info.meta.mode.set(util::mode_to_decimal_octal(0604));
  info.meta.owner.reset();
  info.meta.group.reset();
  // The security buffer and the ACL carry the old bits and would set them again after the mode step.
  info.meta.security.clear();
  info.meta.acl = linuxacl::SAclData();
  // Makes the time step fail whoever runs the test; real permissions would not stop root or the
  // file's owner.
  const auto previous = util::set_lutimes_call([](const char*, const struct timeval*) {
    errno = EACCES;
    return -1;
  });
  const fslib::metadata_status_t status = fs.SetFileMetadata(info, dir / "f");
  // Put back before the assertion, which would otherwise leave the test with the failing call
  // still installed for the tests after it.
  util::set_lutimes_call(previous);
  ASSERT_EQ(status.GetWarnings().size(), 1u) << status.ToString();
  EXPECT_THAT(status.GetWarnings()[0], HasSubstr("Failed to set file access time."));
  EXPECT_THAT(status.GetWarnings()[0], HasSubstr("Can't apply meta for file [" + dir / "f" + "]."));
  struct stat applied {};
  ASSERT_EQ(stat((dir / "f").c_str(), &applied), 0);
  EXPECT_EQ(applied.st_mode & 07777, 0604u);

  // A missing file is one warning, not one per part.
  const fslib::metadata_status_t missing = fs.SetFileMetadata(info, dir / "none");
  EXPECT_EQ(missing.GetWarnings().size(), 1u) << missing.ToString();
}

// The default hooks are the libacl layer: an ACL set with setfacl travels
// through a description onto another file.
TEST(HostFsOperations, AccessControlListsTravelThroughTheDefaultHooks) {
  temp_dir_t dir;
  const std::string source = dir / "source";
  const std::string target = dir / "target";
  write_file(source, "s");
  write_file(target, "t");
  ASSERT_EQ(chmod(source.c_str(), 0640), 0);
  int setfacl = -1;
  testsupport::run_tool("setfacl -m u:1001:r '" + source + "' 2>/dev/null", &setfacl, 20);
  // A missing tool and a file system without ACLs both end here, as either gives a status other
  // than 0.
  if (setfacl != 0) {
    GTEST_SKIP() << "no ACLs on this file system";
  }
  hostfs_operations_t fs;
  const util::file_info_t info = fs.GetFileMetadata(source);
  ASSERT_TRUE(info.meta.acl.access.has_value());
  const fslib::metadata_status_t status = fs.SetFileMetadata(info, target);
  EXPECT_TRUE(status.IsComplete()) << status.ToString();
  // The -c option leaves out the header with the file's name, which would make the two outputs
  // differ.
  const auto acl = [](const std::string& path) { return testsupport::run("getfacl -c -p '" + path + "' 2>/dev/null"); };
  // Without this check, two empty outputs would also pass as equal.
  EXPECT_NE(acl(source).find("user:1001:r--"), std::string::npos);
  EXPECT_EQ(acl(target), acl(source));
}

TEST(HostFsOperations, RemoveDirWithoutForceKeepsANonEmptyFolder) {
  temp_dir_t dir;
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  write_file(dir / "d/file", "keep");
  hostfs_operations_t fs;
  // The refusal comes before anything is deleted, so the file inside is still there for the forced
  // removal below.
  EXPECT_EQ(what_of([&] { fs.RemoveDir(dir / "d", false); }), "Folder [" + dir / "d" + "] is not empty");
  EXPECT_EQ(read_file(dir / "d/file"), "keep");
  fs.RemoveDir(dir / "d", true);
  EXPECT_FALSE(exists(dir / "d"));

  ASSERT_EQ(mkdir((dir / "e").c_str(), 0755), 0);
  fs.RemoveDir(dir / "e", false);
  EXPECT_FALSE(exists(dir / "e"));
  // A missing folder is an error here, unlike in DeleteFile, which accepts a missing path.
  EXPECT_THAT(what_of([&] { fs.RemoveDir(dir / "e", false); }), HasSubstr("Path [" + dir / "e" + "] not found"));
}

TEST(HostFsOperations, RemoveDirRecursiveLeavesLinkedFoldersAlone) {
  temp_dir_t dir;
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
  write_file(dir / "outside/precious", "p");
  hostfs_operations_t fs;
  // Neither "tree" nor "tree/a" exists yet, so the call has to create the parents too.
  fs.CreateDir(dir / "tree/a/b");
  EXPECT_TRUE(fs.IsDirExist(dir / "tree/a/b"));
  // Creating a folder that already exists is no error.
  fs.CreateDir(dir / "tree/a/b");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/a/link").c_str()), 0);
  // The removal must delete the link itself; descending into it would delete "precious" outside
  // the tree.
  fs.RemoveDirRecursive(dir / "tree");
  EXPECT_FALSE(exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside/precious"), "p");
}

TEST(HostFsOperations, LinksRenamesAndDeletes) {
  temp_dir_t dir;
  hostfs_operations_t fs;
  const std::string link = dir / "link";
  // The link comes first and its target second, the reverse of symlink() used in the other tests.
  EXPECT_TRUE(fs.CreateSymLink(link, "missing-target"));
  EXPECT_FALSE(fs.IsFileExist(link)) << "a dangling link does not exist";
  std::string target = "untouched";
  EXPECT_TRUE(fs.TryGetSymLinkInfo(link, target));
  EXPECT_EQ(target, "missing-target");
  write_file(dir / "f", "f");
  target = "untouched";
  EXPECT_FALSE(fs.TryGetSymLinkInfo(dir / "f", target));
  EXPECT_EQ(target, "untouched");
  // False means that the path exists and is not a link; a missing path throws instead.
  EXPECT_THAT(what_of([&] { fs.TryGetSymLinkInfo(dir / "none", target); }), HasSubstr("stat64("));

  // A path renamed to itself passes without an error even though the file is missing. With a
  // different target, as on the next line, the missing source throws.
  fs.RenameFile(dir / "none", dir / "none");
  EXPECT_THAT(what_of([&] { fs.RenameFile(dir / "none", dir / "x"); }), HasSubstr("Source path is not exist."));
  write_file(dir / "g", "g");
  // An existing target is refused, where a plain POSIX rename would replace it.
  EXPECT_THAT(what_of([&] { fs.RenameFile(dir / "f", dir / "g"); }), HasSubstr("Target path currently exist."));
  EXPECT_THAT(what_of([&] { fs.RenameFile(dir / "f", link); }), HasSubstr("Target path currently exist."))
      << "a dangling link at the target counts";
  fs.RenameFile(dir / "f", dir / "h");
  EXPECT_EQ(read_file(dir / "h"), "f");

  // Deleting a missing path does nothing and does not throw.
  fs.DeleteFile(dir / "none");
  // IsFileExist said false for this dangling link, yet it has to be deleted, so a removal cannot
  // depend on that answer.
  fs.DeleteFile(link);
  EXPECT_FALSE(exists(link));
  EXPECT_THAT(what_of([&] { fs.CreateSymLink(dir / "no/dir/link", "x"); }),
              HasSubstr("Failed to create symbolic link."));
}

}  // namespace

namespace {

// Network and long-path forms ("\\server\share", "\\?\...") are read through
// the retrying stream; other paths through the plain one. On Linux such a
// path is a relative name, so the file is made in the working folder.
TEST(HostFsOperations, LongPathFormsAreReadThroughTheRetryingStream) {
  // The literal begins with two backslashes once the escapes are read. The process id keeps runs
  // that share a working folder apart.
  const std::string name = "\\\\extract-retry-" + std::to_string(getpid());
  testsupport::write_file(name, "abc");
  hostfs_operations_t fs;
  auto stream = fs.OpenFile4Read(name);
  EXPECT_NE(std::dynamic_pointer_cast<fslib::hostfs::retryable_hostfs_file_rstream_t>(stream), nullptr);
  char buffer[8] = {};
  EXPECT_EQ(stream->Read(buffer, sizeof(buffer)), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  {
    // The plain reader from above is still open and does not hinder this lock. The variable keeps
    // the locked stream alive to the end of the block, so the second attempt meets a held lock.
    auto locked = fs.OpenFile4ReadWithoutWriteShare(name);
    EXPECT_NE(std::dynamic_pointer_cast<fslib::hostfs::retryable_hostfs_file_rstream_t>(locked), nullptr);
    EXPECT_THAT(what_of([&] { fs.OpenFile4ReadWithoutWriteShare(name); }), HasSubstr("is locked."))
        << "the first inner stream holds the lock";
  }
  // The reader is released before its file is removed.
  stream.reset();
  // The file lies in the working folder, not in a temp_dir_t, so the test has to remove it by
  // itself.
  unlink(name.c_str());
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "f", "x");
  EXPECT_NE(std::dynamic_pointer_cast<fslib::hostfs::hostfs_file_rstream_t>(fs.OpenFile4Read(dir / "f")), nullptr);
}

}  // namespace
