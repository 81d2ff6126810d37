// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/posix/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/support/temp_dir.h"

namespace temp_folder_test {

using testsupport::temp_dir_t;

// Checks where the temporary folder lies, how paths are mapped into it, and that it is accepted
// only as a real folder of the current user with mode 0700. The TempFolder fixture moves the
// process-wide setting into a private test folder, so these tests neither use nor damage the real
// one. ModeOf reads modes with lstat, which shows a link as itself.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

class TempFolder : public ::testing::Test {
 protected:
  // The former setting is kept for TearDown, because tests of the default path in the same process
  // rely on it.
  void SetUp() override { m_previous = posix::set_temp_folder(m_dir / "KolvaBackup"); }
  void TearDown() override { posix::set_temp_folder(m_previous); }
  std::string Folder() const { return m_dir / "KolvaBackup"; }
  temp_dir_t m_dir;
  std::string m_previous;
};

// Uses no fixture on purpose, as the built-in folder is what it looks at.
TEST(TempFolderPaths, DefaultFolderAndAlternativePaths) {
  EXPECT_EQ(posix::get_temp_folder(), "/tmp/KolvaBackup/");
  EXPECT_EQ(posix::get_temp_file_path("PerfData/x.bin"), "/tmp/KolvaBackup/PerfData/x.bin");
  std::string out = "unchanged";
  EXPECT_FALSE(posix::get_temp_alternative_path("extract.log", out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(posix::get_temp_alternative_path("/var/log/app/app.log", out));
  EXPECT_EQ(out, "/tmp/KolvaBackup/app.log");
  // A path ending in a slash has no file name, so a dot takes its place. The bare name above has
  // no folder part and is left alone.
  EXPECT_TRUE(posix::get_temp_alternative_path("logs/", out));
  EXPECT_EQ(out, "/tmp/KolvaBackup/.");
  std::uint64_t size = 7;
  std::uint32_t count = 8;
  EXPECT_FALSE(posix::get_log_ageing_settings(size, count));
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(count, 8u);
}

TEST_F(TempFolder, IsCreatedPrivateAndAnExistingOneLosesOtherBits) {
  posix::ensure_temp_folder();
  EXPECT_EQ(ModeOf(Folder()), 0700u);
  // An explicit chmod is not reduced by the umask, so the folder really is open to everyone before
  // the second call narrows it.
  ASSERT_EQ(chmod(Folder().c_str(), 0777), 0);
  posix::ensure_temp_folder();
  EXPECT_EQ(ModeOf(Folder()), 0700u);
  posix::create_private_folders(Folder() + "/PerfData/deeper");
  EXPECT_EQ(ModeOf(Folder() + "/PerfData"), 0700u);
  EXPECT_EQ(ModeOf(Folder() + "/PerfData/deeper"), 0700u);
  EXPECT_TRUE(posix::is_in_temp_folder(Folder() + "/x.log"));
  // Sharing the leading characters is not enough: the folder name must end where the path
  // continues.
  EXPECT_FALSE(posix::is_in_temp_folder(m_dir / "KolvaBackupX/x.log"));
  // Private folders may be created only below the temporary folder.
  EXPECT_THROW(posix::create_private_folders(m_dir / "elsewhere"), exc::runtime_exc_t);
}

TEST_F(TempFolder, ALinkInItsPlaceIsRefused) {
  ASSERT_EQ(mkdir((m_dir / "attacker").c_str(), 0777), 0);
  ASSERT_EQ(chmod((m_dir / "attacker").c_str(), 0777), 0);
  ASSERT_EQ(symlink((m_dir / "attacker").c_str(), Folder().c_str()), 0);
  try {
    posix::ensure_temp_folder();
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_NE(std::string(e.what()).find("is a symbolic link"), std::string::npos);
  }
  // The refusal has to come before any mode change, since a chmod through the link would have
  // turned 0777 into 0700.
  EXPECT_EQ(ModeOf(m_dir / "attacker"), 0777u);  // untouched
}

TEST_F(TempFolder, AFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  ASSERT_EQ(mkdir(Folder().c_str(), 0777), 0);
  // The path is a genuine folder, so the owner is the sole reason for refusing it.
  ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
  try {
    posix::ensure_temp_folder();
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_NE(std::string(e.what()).find("belongs to another user (uid 65534)"), std::string::npos);
  }
}

TEST_F(TempFolder, AFileInItsPlaceIsRefused) {
  testsupport::write_file(Folder(), "x");
  EXPECT_THROW(posix::ensure_temp_folder(), exc::runtime_exc_t);
}

}  // namespace temp_folder_test
