// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "core/posix/posix_file.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

// The lock table of the Linux build's host storage files: advisory locks between processes,
// counted per path within the process.
namespace stglib::shared {
namespace {

using stgtest::count_of;
using stgtest::other_process_can_lock;

std::shared_ptr<CHtStgFile> locked_read_only(const std::string& path) {
  return std::make_shared<CHtStgFile>(CStgPath(path), posix::posix_file_t::Open4Read(path));
}

std::shared_ptr<CHtStgFile> locked_read_write(const std::string& path) {
  return std::make_shared<CHtStgFile>(CStgPath(path), posix::posix_file_t::Open4ReadWrite(path));
}

class StgFileLockTest : public testing::Test {
 protected:
  testsupport::temp_dir_t dir;
};

TEST_F(StgFileLockTest, ReadWriteFileExcludesEveryOtherProcess) {
  const std::string path = dir / "rw.ksf";
  testsupport::write_file(path, "data");
  {
    const auto file = locked_read_write(path);
    EXPECT_FALSE(other_process_can_lock(path, true));
    EXPECT_FALSE(other_process_can_lock(path, false));
  }
  EXPECT_TRUE(other_process_can_lock(path, false));
}

TEST_F(StgFileLockTest, ReadOnlyFileSharesWithReadersOnly) {
  const std::string path = dir / "ro.ksf";
  testsupport::write_file(path, "data");
  const auto file = locked_read_only(path);
  EXPECT_TRUE(other_process_can_lock(path, true));
  EXPECT_FALSE(other_process_can_lock(path, false));
}

TEST_F(StgFileLockTest, FileLockedByAnotherProcessIsNotOpened) {
  const std::string path = dir / "locked.ksf";
  testsupport::write_file(path, "data");
  testsupport::lock_holder_t holder(path);
  ASSERT_TRUE(holder.locked());
  log_capture_t log;
  EXPECT_EQ(testsupport::first_msg_of([&] { locked_read_only(path); }), "File [" + path + "] is locked.");
  EXPECT_EQ(GetLockCounter(CStgPath(path)), 0);
  EXPECT_EQ(count_of(log.text(), "Opening storage file [HostFS://" + path + "]. Failed."), 1u);
}

TEST_F(StgFileLockTest, TwoReadOnlyOpensTakeOneSharedLock) {
  const std::string path = dir / "two.ksf";
  testsupport::write_file(path, "data");
  log_capture_t log;
  auto first = locked_read_only(path);
  auto second = locked_read_only(path);
  EXPECT_EQ(GetLockCounter(CStgPath(path)), 2);
  EXPECT_EQ(count_of(log.text(), "Applying shared lock on file [" + path + "]."), 1u);
  EXPECT_EQ(count_of(log.text(), "Incrementing lock counter for file [" + path + "]. New counter value: [2]."), 1u);
  first.reset();
  EXPECT_EQ(count_of(log.text(), "Decrementing lock counter for file [" + path + "]. New counter value: [1]."), 1u);
  second.reset();
  EXPECT_EQ(count_of(log.text(), "Removing lock on file [" + path + "]."), 1u);
  EXPECT_EQ(GetLockCounter(CStgPath(path)), 0);
}

// The system lock belongs to the descriptor that took it: it must outlive the first opener.
TEST_F(StgFileLockTest, LockStaysWhileALaterOpenerHoldsThePath) {
  const std::string path = dir / "order.ksf";
  testsupport::write_file(path, "data");
  auto first = locked_read_only(path);
  auto second = locked_read_only(path);
  first.reset();
  EXPECT_FALSE(other_process_can_lock(path, false));
  char bytes[4] = {};
  second->Read(0, bytes, 4);
  second.reset();
  EXPECT_TRUE(other_process_can_lock(path, false));
}

TEST_F(StgFileLockTest, ExclusiveAfterSharedIsRefusedSharedAfterExclusiveCounts) {
  const std::string path = dir / "mix.ksf";
  testsupport::write_file(path, "data");
  {
    const auto reader = locked_read_only(path);
    EXPECT_EQ(testsupport::first_msg_of([&] { locked_read_write(path); }),
              "Unable to acquire exclusive lock on file [" + path + "].");
    EXPECT_EQ(GetLockCounter(CStgPath(path)), 1);
  }
  const auto writer = locked_read_write(path);
  const auto reader = locked_read_only(path);
  EXPECT_EQ(GetLockCounter(CStgPath(path)), 2);
  EXPECT_FALSE(other_process_can_lock(path, true));
}

// The lock of work nobody may see half done: a holder of this process keeps it out as one of
// another process does, where ApplyLock would count in; once taken, readers of this process count in
// and other processes stay out.
TEST_F(StgFileLockTest, SoleLockIsRefusedWhileAnyoneHoldsThePath) {
  const std::string path = dir / "sole.ksf";
  testsupport::write_file(path, "data");
  const CStgPath stgPath(path);
  const auto file = posix::posix_file_t::Open4Read(path);
  {
    const auto reader = locked_read_only(path);
    EXPECT_EQ(testsupport::first_msg_of([&] { ApplySoleLock(stgPath, file); }), "File [" + path + "] is locked.");
  }
  {
    const auto writer = locked_read_write(path);
    EXPECT_EQ(testsupport::first_msg_of([&] { ApplySoleLock(stgPath, file); }), "File [" + path + "] is locked.");
    EXPECT_EQ(GetLockCounter(stgPath), 1);
  }
  {
    testsupport::lock_holder_t holder(path);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(testsupport::first_msg_of([&] { ApplySoleLock(stgPath, file); }), "File [" + path + "] is locked.");
    EXPECT_EQ(GetLockCounter(stgPath), 0);
  }
  ApplySoleLock(stgPath, file);
  EXPECT_FALSE(other_process_can_lock(path, true)) << "exclusive through a read-only handle";
  {
    const auto reader = locked_read_only(path);
    EXPECT_EQ(GetLockCounter(stgPath), 2);
  }
  RemoveLock(stgPath, file);
  EXPECT_EQ(GetLockCounter(stgPath), 0);
  EXPECT_TRUE(other_process_can_lock(path, false));
}

TEST_F(StgFileLockTest, PathsDifferingInCaseAreTwoLockKeys) {
  const std::string lower = dir / "case.ksf";
  const std::string upper = dir / "CASE.ksf";
  testsupport::write_file(lower, "a");
  testsupport::write_file(upper, "b");
  const auto a = locked_read_write(lower);
  const auto b = locked_read_write(upper);
  EXPECT_EQ(GetLockCounter(CStgPath(lower)), 1);
  EXPECT_EQ(GetLockCounter(CStgPath(upper)), 1);
}

TEST_F(StgFileLockTest, Nfs3PathsTakeNoLock) {
  const std::string path = dir / "nfs.ksf";
  testsupport::write_file(path, "data");
  const CStgPath nfs("nfs3", path, fslib::extent_location_t());
  {
    const auto file = std::make_shared<CHtStgFile>(nfs, posix::posix_file_t::Open4ReadWrite(path));
    EXPECT_EQ(GetLockCounter(nfs), 0);
    EXPECT_TRUE(other_process_can_lock(path, false));
  }
  // The same file under another platform word is locked.
  const CStgPath nfs41("nfs41", path, fslib::extent_location_t());
  const auto file = std::make_shared<CHtStgFile>(nfs41, posix::posix_file_t::Open4ReadWrite(path));
  EXPECT_EQ(GetLockCounter(nfs41), 1);
  EXPECT_FALSE(other_process_can_lock(path, true));
}

// Opens the file in a folder of its own and leaves the process with it open, held by a static made
// after the services of start-up and before the first storage opens, as the storage library
// context is: the file is released while the process's statics go, after whatever the open
// itself created first (the lock table, the path mapping).
void exit_with_a_file_open(const std::function<CStgPath(const std::string& folder)>& storagePath) {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "exit.ksf", "data");
  // Start-up: the log with what its trace scopes use and the file layer's own services exist
  // before the context.
  logging::trace_t(logging::channels::stg(), "Start-up.").finish_quietly();
  posix::posix_file_t::Open4Read(dir / "exit.ksf").reset();
  static std::shared_ptr<CHtStgFile> openAtExit;
  openAtExit = std::make_shared<CHtStgFile>(storagePath(dir.path()), posix::posix_file_t::Open4Read(dir / "exit.ksf"));
  std::filesystem::remove_all(dir.path());
  std::exit(0);
}

TEST(StgFileLockDeathTest, AFileReleasedAtProcessExitStillFindsTheLockTable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_with_a_file_open([](const std::string& folder) { return CStgPath(folder + "/exit.ksf"); }),
              testing::ExitedWithCode(0), "");
}

TEST(StgFileLockDeathTest, AnNfsFileReleasedAtProcessExitStillMapsItsPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_with_a_file_open([](const std::string& folder) {
                // Texts long enough to live on the heap, where a destroyed mapping shows.
                const std::string mount = "nfs41://storage-server.example/export/backups";
                CStgPathMapping::Instance().SetNfsMountPath(mount, folder);
                return CStgPath(mount + "/exit.ksf");
              }),
              testing::ExitedWithCode(0), "");
}

TEST_F(StgFileLockTest, RemovingAnUnknownLockFails) {
  const std::string path = dir / "none.ksf";
  testsupport::write_file(path, "data");
  EXPECT_EQ(testsupport::first_msg_of([&] { RemoveLock(CStgPath(path), posix::posix_file_t::Open4Read(path)); }),
            "No lock for file [" + path + "] was found.");
}

// Opens and closes on one path from many threads keep the count and the system lock in step.
TEST(StgFileLockStressTest, ConcurrentReadOnlyOpensShareOneLock) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "shared.ksf";
  testsupport::write_file(path, "data");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        try {
          const auto file = locked_read_only(path);
          char bytes[4];
          file->Read(0, bytes, 4);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(GetLockCounter(CStgPath(path)), 0);
  EXPECT_TRUE(other_process_can_lock(path, false));
}

}  // namespace
}  // namespace stglib::shared
