// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "fs/host/hostfs_operations.h"
#include "tests/support/temp_dir.h"

namespace {

// Threads race to open one file without write share: at no moment do two
// streams hold it, every refusal is the lock's, and the file is free again
// once they are done.
TEST(HostFsLockStress, AtMostOneOpenWithoutWriteShareHoldsTheFile) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "contended";
  testsupport::write_file(path, "contended");
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> holders{0};
  std::atomic<int> maxHolders{0};
  std::atomic<int> otherFailures{0};
  std::vector<int> successes(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      fslib::hostfs::hostfs_operations_t fs;
      for (int round = 0; round < kRounds; ++round) {
        try {
          auto stream = fs.OpenFile4ReadWithoutWriteShare(path);
          const int now = ++holders;
          int seen = maxHolders.load();
          while (now > seen && !maxHolders.compare_exchange_weak(seen, now)) {
          }
          char buffer[4];
          stream->Read(buffer, sizeof(buffer));
          --holders;
          ++successes[t];
        } catch (const exc::file_locked_exc_t&) {
          // The refusal keeps its type under the open's own line.
        } catch (const std::exception&) {
          ++otherFailures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(maxHolders.load(), 1);
  int total = 0;
  for (int count : successes) total += count;
  EXPECT_GT(total, 0);
  EXPECT_EQ(otherFailures.load(), 0);
  // Free again: every thread's next attempt succeeds.
  fslib::hostfs::hostfs_operations_t fs;
  for (int t = 0; t < kThreads; ++t) EXPECT_NO_THROW(fs.OpenFile4ReadWithoutWriteShare(path));
}

}  // namespace
