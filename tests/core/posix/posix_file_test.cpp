// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/posix/errno_exc.h"
#include "core/posix/temp_folder.h"
#include "core/security/files_access.h"
#include "core/util/clone_extent.h"
#include "tests/support/temp_dir.h"

namespace posix_file_test {

using posix::posix_file_t;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::write_file;

// Runs posix_file_t against real files: opening, reading, seeking, writing with retries,
// preallocation, cloning and the path helpers beside it. Write errors are simulated by swapping
// the process-wide write call for scripted_write_t, which the ScriptedWrites fixture installs and
// removes around each of its tests. The write hook, the options source, the temporary folder and
// the access check are shared settings, so a test that changes one puts it back for those that
// follow. Failures are compared by errno and by message text, where the system's error text comes
// first and the operation with its file or range follows.
std::string What(const std::exception& e) { return e.what(); }

// Fails every write with the scripted errors, then lets the rest through;
// records the descriptor's position at each call.
struct scripted_write_t {
  // The hook is a plain function pointer and carries no state of its own, so the script and the
  // record are static. They outlive a test and must be cleared before the next one.
  static inline std::vector<int> errors;
  static inline std::vector<off64_t> positions;
  // The position is recorded before the outcome is decided, so failed attempts appear in the list
  // too. Errors are used up from the front; once none are left, data goes to the real write.
  static long call(int fd, const void* data, unsigned long size) {
    positions.push_back(lseek64(fd, 0, SEEK_CUR));
    if (!errors.empty()) {
      errno = errors.front();
      errors.erase(errors.begin());
      return -1;
    }
    return ::write(fd, data, size);
  }
};

// Tests that need scripted write errors share this fixture. TearDown restores the former write
// call and also drops any options source a test has set, so neither leaks into later tests.
class ScriptedWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted_write_t::errors.clear();
    scripted_write_t::positions.clear();
    m_previous = posix::set_write_call(&scripted_write_t::call);
  }
  void TearDown() override {
    posix::set_write_call(m_previous);
    posix::set_file_options_source(nullptr);
  }
  temp_dir_t m_dir;
  posix::write_call_t m_previous = nullptr;
};

TEST(PosixFile, ReadsStopOnlyAtTheEndAndTrackTheOffset) {
  temp_dir_t dir;
  write_file(dir / "f", "0123456789");
  auto file = posix_file_t::Open4Read(dir / "f");
  char buffer[16] = {};
  // A zero or negative size returns 0 and leaves the offset alone: the following read of four
  // bytes ends at offset 4.
  EXPECT_EQ(file->read(buffer, 0), 0);
  EXPECT_EQ(file->read(buffer, -5), 0);
  EXPECT_EQ(file->read(buffer, 4), 4);
  EXPECT_EQ(file->get_current_offset(), 4);
  EXPECT_EQ(file->read(buffer, 16), 6);  // the rest, no error at the end
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(file->read(buffer, 16), 0);
  EXPECT_EQ(file->seek_end(0), 10u);
  EXPECT_EQ(file->get_current_offset(), 10);
  EXPECT_EQ(file->get_size(), 10u);
  std::int64_t seen = -1;
  // Reads three bytes from offset 2, giving "234". The callback receives the byte count, and its
  // return value becomes the result of read_at: 3 goes in and 30 comes out.
  EXPECT_EQ(file->read_at(buffer, 3, 2,
                          [&](std::int64_t n) {
                            seen = n;
                            return n * 10;
                          }),
            30);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(std::string(buffer, 3), "234");
}

// A process started with standard input closed hands out descriptor 0 to
// the first file it opens; that file must be closed like any other.
TEST(PosixFile, AFileOpenedAsDescriptorZeroIsClosed) {
  temp_dir_t dir;
  write_file(dir / "f", "abc");
  // An open returns the lowest free descriptor, so closing 0 makes the next file receive it. The
  // duplicate keeps standard input available for restoring.
  const int savedStdin = ::dup(0);
  ASSERT_NE(savedStdin, -1);
  ::close(0);
  int fd = -1;
  {
    const auto file = posix_file_t::Open4Read(dir / "f");
    // Copied out because the file object is gone by the time the number is checked.
    fd = file->get_fd();
  }
  // Must be asked before dup2 puts standard input back, since descriptor 0 would then be open in
  // either case. The assertions wait until after the restore, so a failure does not leave the
  // process without its input.
  const bool stillOpen = ::fcntl(0, F_GETFD) != -1;
  ::dup2(savedStdin, 0);
  ::close(savedStdin);
  ASSERT_EQ(fd, 0);
  EXPECT_FALSE(stillOpen) << "descriptor 0 leaked";
}

TEST(PosixFile, OpenFailuresNameTheFileAfterTheSystemText) {
  temp_dir_t dir;
  const std::string missing = dir / "missing";
  try {
    posix_file_t::Open4Read(missing);
    FAIL();
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), ENOENT);
    // The whole message is compared to fix the order: the system's text for the errno, then a line
    // naming the file.
    EXPECT_EQ(What(e), posix::errno_to_str(ENOENT) + "\nPOSIX: Failed to open file [" + missing + "].");
  }
  try {
    posix_file_t::Open4ReadWrite(missing);
    FAIL();
  } catch (const posix::errno_exc_t& e) {
    EXPECT_NE(What(e).find("POSIX: Failed to open file [" + missing + "] for read/write access."), std::string::npos);
  }
  EXPECT_FALSE(testsupport::exists(missing));  // read/write opens do not create
  // The unnamed file object dies at the end of the statement, which closes the file before it is
  // read back. The second open starts at offset 0, so a single byte turns "abc" into "Xbc".
  posix_file_t::OpenAlways(missing)->write(3, "abc");
  EXPECT_EQ(read_file(missing), "abc");
  posix_file_t::OpenAlways(missing)->write(1, "X");  // never truncated
  EXPECT_EQ(read_file(missing), "Xbc");
}

TEST(PosixFile, SeekFailureShowsANegativeDistanceAsUnsigned) {
  temp_dir_t dir;
  auto file = posix_file_t::OpenAlways(dir / "f");
  try {
    // From offset 0 this would land before the start of the file, which the system refuses. The
    // distance is printed as an unsigned 64-bit number: 2^64 - 100 is 18446744073709551516.
    file->seek_cur(-100);
    FAIL();
  } catch (const posix::errno_exc_t& e) {
    EXPECT_NE(What(e).find("POSIX: Seek operation has failed. File: [" + (dir / "f") +
                           "]. Distance to move: [18446744073709551516]. Move method: [SEEK_CUR]."),
              std::string::npos)
        << What(e);
  }
  EXPECT_EQ(posix::seek_method_to_str(SEEK_SET), "SEEK_SET");
  EXPECT_EQ(posix::seek_method_to_str(SEEK_END), "SEEK_END");
  // A value without a known name is shown as its number, so the error text can still be built.
  EXPECT_EQ(posix::seek_method_to_str(7), "7");
}

TEST(PosixFile, CreateNewWithASizeLeavesNoStaleTailOfALongerFile) {
  temp_dir_t dir;
  const std::string path = dir / "restored";
  write_file(path, std::string(10000, 'o'));
  // The old file has 10000 bytes. Reserving space alone would leave the 5904 old bytes beyond 4096
  // in place, so the file must also be cut to the requested size.
  auto file = posix_file_t::CreateNew(path, 4096);
  EXPECT_EQ(file->get_current_offset(), 0);
  EXPECT_EQ(file->get_size(), 4096u);
  file->write(4096, std::string(4096, 'n').data());
  file.reset();
  EXPECT_EQ(read_file(path), std::string(4096, 'n'));
}

TEST(PosixFile, CreateNewPreallocatesRealSpaceAndKeepsContentWithoutASize) {
  temp_dir_t dir;
  const std::string path = dir / "big";
  auto file = posix_file_t::CreateNew(path, 1 << 20);
  EXPECT_EQ(file->get_size(), 1u << 20);
  // st_blocks counts units of 512 bytes, whatever the file system's block size is. One mebibyte
  // therefore needs at least 2048 of them.
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // fallocate reserves the blocks; a plain size change would leave a sparse file.
  EXPECT_GE(static_cast<std::uint64_t>(info.st_blocks) * 512, 1u << 20);
  file.reset();

  write_file(dir / "kept", "content");
  // With a size of 0 nothing is reserved and nothing is cut: the seven existing bytes stay,
  // despite the name CreateNew.
  auto kept = posix_file_t::CreateNew(dir / "kept", 0);
  EXPECT_EQ(kept->get_size(), 7u);
  EXPECT_EQ(read_file(dir / "kept"), "content");
}

TEST(PosixFile, VendorPreallocationRequestsAreOnlyForDatastores) {
  EXPECT_TRUE(posix::accepts_vendor_preallocation("/vmfs/volumes/ds1/vm/disk.vmdk"));
  EXPECT_FALSE(posix::accepts_vendor_preallocation("/data/vm/disk.vmdk"));
  // The datastore prefix counts only at the start of the path, not further inside it.
  EXPECT_FALSE(posix::accepts_vendor_preallocation("/tmp/vmfs/volumes/x"));
}

TEST(PosixFile, UnimplementedFactoriesThrowTheirSignatures) {
  const util::str_t path("x");
  try {
    posix_file_t::SparseFileCreate(path, 1);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    // One message is checked in full, spacing included, because it spells out the signature. The
    // remaining factories are checked for the exception type.
    EXPECT_EQ(What(e),
              "[unimplemented] posix_file_ptr_t posix_file_t::SparseFileCreate( const util::str_t& path, "
              "stream_size_t zeroesSize )");
  }
  EXPECT_THROW(posix_file_t::Open4ReadWithoutCache(path, false), exc::runtime_exc_t);
  EXPECT_THROW(posix_file_t::Open4WriteWithoutCache(path), exc::runtime_exc_t);
  EXPECT_THROW(posix_file_t::CreateNewWithoutCache(path, 1), exc::runtime_exc_t);
  EXPECT_THROW(posix_file_t::SparseFileSetZeroData(nullptr, 0, 0), exc::runtime_exc_t);
}

TEST_F(ScriptedWrites, InterruptedWritesAreRetriedWithoutLimit) {
  // No retry count is configured here, yet twenty interruptions in a row do no harm. An EINTR is
  // therefore not charged against the limit that makes a single EIO fatal in the next test.
  scripted_write_t::errors = std::vector<int>(20, EINTR);
  auto file = posix_file_t::OpenAlways(m_dir / "f");
  file->write(5, "hello");
  EXPECT_EQ(read_file(m_dir / "f"), "hello");
  // The offset advances by the bytes written, not once per attempt.
  EXPECT_EQ(file->get_current_offset(), 5);
}

TEST_F(ScriptedWrites, TheFirstIoErrorFailsWithTheDefaultOptions) {
  // One error is scripted, so a second attempt would have succeeded. The exception and the single
  // recorded position together show that none was made.
  scripted_write_t::errors = {EIO};
  auto file = posix_file_t::OpenAlways(m_dir / "f");
  try {
    file->write(5, "hello");
    FAIL();
  } catch (const posix::errno_exc_t& e) {
    EXPECT_EQ(e.get_errno(), EIO);
    EXPECT_NE(What(e).find("POSIX: Failed to write data to the file [" + (m_dir / "f") + "]."), std::string::npos);
  }
  EXPECT_EQ(scripted_write_t::positions.size(), 1u);
}

TEST_F(ScriptedWrites, IoErrorsAreRetriedAtTheStoredOffset) {
  posix::set_file_options_source([] {
    posix::file_options_t options;
    // Two retries allow three attempts in total: the first write and two more.
    options.writeRetryCount = 2;
    return options;
  });
  auto file = posix_file_t::OpenAlways(m_dir / "f");
  file->write(3, "abc");
  // Drops the entry left by writing "abc" at position 0, so the list holds just the attempts for
  // "def".
  scripted_write_t::positions.clear();
  // The descriptor is moved away behind the object's back: retries must seek back.
  scripted_write_t::errors = {EIO, EIO};
  lseek64(file->get_fd(), 100, SEEK_SET);
  file->write(3, "def");
  // The first attempt writes wherever the descriptor stands, at 100. After each error the file
  // seeks to its stored offset, 3, and the third attempt succeeds there, which joins "def"
  // directly to "abc".
  EXPECT_EQ(scripted_write_t::positions, (std::vector<off64_t>{100, 3, 3}));
  EXPECT_EQ(read_file(m_dir / "f"), "abcdef");

  // Three errors use up the first attempt and both retries, so the last one reaches the caller.
  // Retries are counted afresh for each write, since the previous one had used two.
  scripted_write_t::errors = {EIO, EIO, EIO};
  EXPECT_THROW(file->write(1, "g"), posix::errno_exc_t);
}

TEST(PosixFile, FilesInTheTemporaryFolderAreNotOpenedThroughLinks) {
  temp_dir_t dir;
  const std::string previous = posix::set_temp_folder(dir / "tmpfolder");
  // The folder has to exist before a link can be placed in it.
  posix::ensure_temp_folder();
  write_file(dir / "target", "secret");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "tmpfolder/link.log").c_str()), 0);
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "outside.log").c_str()), 0);
  try {
    posix_file_t::OpenAlways(dir / "tmpfolder/link.log");
    FAIL() << "a link in the temporary folder was followed";
  } catch (const posix::errno_exc_t& e) {
    // ELOOP is what open reports for a link in the last path component when O_NOFOLLOW is set. The
    // same target opened through a link outside the folder works and shows the six bytes of
    // "secret".
    EXPECT_EQ(e.get_errno(), ELOOP);
  }
  EXPECT_EQ(posix_file_t::OpenAlways(dir / "outside.log")->get_size(), 6u);
  posix::set_temp_folder(previous);
}

// Refuses every path but remembers the last one, so a test can see what was asked after the
// exception has passed. The path must be stored before the throw, or it would be lost.
class refusing_policy_t : public security::IFilesAccessPermissions {
 public:
  void Check(const std::wstring& path) override {
    checked = path;
    throw exc::runtime_exc_t("Access refused.");
  }
  std::wstring checked;
};

TEST(PosixFile, EveryFactoryAsksTheFilesAccessCheckFirst) {
  temp_dir_t dir;
  auto policy = std::make_shared<refusing_policy_t>();
  // The check applies to the whole process, so the previous one is kept and put back at the end.
  // Otherwise later tests could not open files.
  const auto previous = security::SetProcessFilesAccessCheck(policy);
  const std::string path = dir / "never";
  EXPECT_THROW(posix_file_t::OpenAlways(path), exc::runtime_exc_t);
  EXPECT_THROW(posix_file_t::CreateNew(path, 10), exc::runtime_exc_t);
  // The path seen last comes from CreateNew. Widening it character by character is enough for
  // plain ASCII names. That the file does not exist shows the refusal came before anything was
  // created.
  EXPECT_EQ(policy->checked, std::wstring(path.begin(), path.end()));
  EXPECT_FALSE(testsupport::exists(path));
  security::SetProcessFilesAccessCheck(previous);
}

TEST(PosixFile, CloneRangeSharesDataOrFailsWithTheCloneText) {
  // The file's own operation and the host-file form both builds share.
  using clone_t = std::function<void(const posix::posix_file_ptr_t&, const posix::posix_file_ptr_t&)>;
  // Both forms take the target offset, the source, the source offset and the length: one mebibyte
  // from the start of the source goes to 4 MiB in the target.
  const std::vector<clone_t> forms = {
      [](const auto& target, const auto& source) { target->clone_range(4 << 20, source, 0, 1 << 20); },
      [](const auto& target, const auto& source) { util::clone_file_extent(target, 4 << 20, source, 0, 1 << 20); }};
  // tmpfs has no reflinks; the test folder's file system may have them.
  for (const clone_t& clone : forms) {
    for (const std::string& root : {std::string("/dev/shm"), std::filesystem::temp_directory_path().string()}) {
      char pattern[256];
      std::snprintf(pattern, sizeof(pattern), "%s/clone-XXXXXX", root.c_str());
      // A root that is missing or not writable is passed over. On success mkdtemp has replaced the
      // X characters in the buffer, so the folder name is read from it afterwards.
      if (mkdtemp(pattern) == nullptr) continue;
      const std::string folder = pattern;
      std::string data(1 << 20, '\0');
      // Gives 7, 138, 13 and so on, with the values wrapping at 256. Varied bytes tell cloned data
      // from the zeros of a hole, and a small shift in the offset would show.
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
      write_file(folder + "/source", data);
      auto source = posix_file_t::Open4Read(folder + "/source");
      auto target = posix_file_t::CreateNew(folder + "/target", 0);
      try {
        clone(target, source);
        const std::string cloned = read_file(folder + "/target");
        // The empty target grows to the end of the cloned range: 4 MiB of gap plus 1 MiB of data.
        ASSERT_EQ(cloned.size(), (5u << 20));
        EXPECT_EQ(cloned.substr(4 << 20), data);
      } catch (const posix::errno_exc_t& e) {
        // Whether cloning works depends on the file system, so these refusals count as a pass. The
        // message must still match exactly, with 4 << 20 printed as 4194304.
        EXPECT_TRUE(e.get_errno() == EOPNOTSUPP || e.get_errno() == EXDEV || e.get_errno() == EINVAL ||
                    e.get_errno() == ENOTTY)
            << e.get_errno();
        EXPECT_EQ(What(e),
                  posix::errno_to_str(e.get_errno()) +
                      "\nFailed to clone file extent. Source offset: 0, target offset: 4194304, length: 1048576");
      }
      std::filesystem::remove_all(folder);
    }
  }
}

TEST(PosixPathHelpers, ModesTypesTimesAndLinks) {
  temp_dir_t dir;
  const std::string file = dir / "f";
  write_file(file, "x");
  posix::set_mode(file, 04751);
  EXPECT_EQ(posix::get_mode_bits(file), 04751u);
  EXPECT_EQ(posix::get_file_type(file), static_cast<std::uint32_t>(S_IFREG));
  posix::set_file_times(file, 1000000, 2000000);
  std::int64_t access = 0, modification = 0;
  posix::get_file_times(file, &access, &modification);
  EXPECT_EQ(access, 1000000);
  EXPECT_EQ(modification, 2000000);
  // A null pointer skips that time, for callers that want just one of the two.
  posix::get_file_times(file, nullptr, &modification);

  // Longer than the 255 bytes Linux allows for a file name, so the link leads nowhere. Reading a
  // link does not resolve it, and the text must come back whole however long it is.
  const std::string target(300, 'a');
  ASSERT_EQ(symlink(target.c_str(), (dir / "long").c_str()), 0);
  EXPECT_EQ(posix::read_link_target(dir / "long"), target);
  // The type is that of the link itself, with the lowest bit added; the regular file above is
  // reported without that bit.
  EXPECT_EQ(posix::get_file_type(dir / "long"), static_cast<std::uint32_t>(S_IFLNK) | 1u);
  bool isLink = false;
  std::uint32_t uid = 1, gid = 1;
  posix::get_link_owner(dir / "long", isLink, uid, gid);
  EXPECT_TRUE(isLink);
  ASSERT_EQ(symlink(file.c_str(), (dir / "short").c_str()), 0);
  // Compared with the canonical form because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(posix::get_real_path(dir / "short"), std::filesystem::canonical(file).string());
  try {
    posix::get_real_path(dir / "missing");
    FAIL();
  } catch (const exc::exc_base_t& e) {
    EXPECT_NE(What(e).find("realpath(" + (dir / "missing") + ") has failed."), std::string::npos);
    EXPECT_NE(What(e).find("Unable to get symbolic link real path, Link: ["), std::string::npos);
  }
  try {
    posix::get_mode_bits(dir / "missing");
    FAIL();
  } catch (const posix::errno_exc_t& e) {
    // The mode is read with stat64, which follows links, unlike the file type, which was reported
    // for the link itself.
    EXPECT_NE(What(e).find("stat64(" + (dir / "missing") + ") has failed."), std::string::npos);
  }
}

}  // namespace posix_file_test
