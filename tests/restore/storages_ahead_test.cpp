// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/storages_ahead.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StgLib/stglib/shared/restorepoint/restore_stg.h"

namespace storages_ahead_test {

using restore::CStoragesAhead;
using stglib::CStgPath;

// Tests a queue that opens a chain of storages ahead of its taker, with a given number of workers
// and a given window. A test gets its list from Paths, hands CStoragesAhead an opener made by
// watch_t, and takes storages by index. The opener returns a stub that carries only its path,
// which is how a test tells which storage it was given. Openers may run on several threads and
// count into one shared watch_t, so that object must outlive the queue, and its plain set is read
// only after the queue has ended.
class named_stg_t : public stglib::shared::IRestoreStg {
 public:
  explicit named_stg_t(CStgPath path) : m_path(std::move(path)) {}
  std::shared_ptr<stglib::shared::IFileLayer> TryGetFileLayer(const std::string&, const std::string&) override {
    return nullptr;
  }
  stglib::shared::SStgStat GetStat() override { return {}; }
  std::uint32_t GetStdBlockSize() const override { return 1048576; }
  std::uint32_t GetClusterAlign() const override { return 0; }
  void Close() override {}
  bool NeedsClose() const override { return false; }
  std::shared_ptr<stglib::shared::IStgPartitionLayer> GetStgPartitions() override { return nullptr; }
  void EnumKeySets(std::vector<std::shared_ptr<crypto::CKeySet>>&) override {}
  CStgPath GetPath() const override { return m_path; }

 private:
  CStgPath m_path;
};

std::vector<CStgPath> Paths(std::size_t count) {
  std::vector<CStgPath> paths;
  for (std::size_t i = 0; i < count; ++i) paths.emplace_back("HostFS://chain/f" + std::to_string(i) + ".ksi");
  return paths;
}

// What the opener saw: how many opens ran at once, how many storages were open and not yet taken.
struct watch_t {
  // Guards opened and the compare-and-store on mostAhead. The failing set is filled before a queue
  // starts and only read from then on.
  std::mutex lock;
  std::set<std::string> opened;
  std::atomic<int> running{0};
  std::atomic<int> mostRunning{0};
  // Raised by the test after a Take has returned, so the storage being handed over still counts as
  // ahead during its Take.
  std::atomic<std::size_t> taken{0};
  std::atomic<std::size_t> mostAhead{0};
  std::set<std::string> failing;

  CStoragesAhead::opener_t Opener(std::chrono::milliseconds each) {
    return [this, each](const CStgPath& path) -> std::shared_ptr<stglib::shared::IRestoreStg> {
      const int now = ++running;
      // Raises the maximum without the lock. A failed exchange reloads most with the current
      // value, and the loop ends once the store succeeds or another thread has stored at least
      // now.
      for (int most = mostRunning; now > most && !mostRunning.compare_exchange_weak(most, now);) {
      }
      // Sleeps before taking the lock, so other opens can overlap with this one.
      std::this_thread::sleep_for(each);
      bool fail = false;
      {
        std::lock_guard<std::mutex> guard(lock);
        // A path that is going to fail is entered too, so opened counts attempts and not
        // successes.
        opened.insert(path.ToString());
        const std::size_t ahead = opened.size() - taken;
        if (ahead > mostAhead) mostAhead = ahead;
        fail = failing.count(path.ToString()) != 0;
      }
      // Lowered before the throw, otherwise a failed open would stay counted as running.
      --running;
      if (fail) throw std::runtime_error("cannot open " + path.ToString());
      return std::make_shared<named_stg_t>(path);
    };
  }
};

TEST(StoragesAhead, EachStorageComesInOrderWhileOpensRunSideBySideWithinTheWindow) {
  watch_t watch;
  const std::vector<CStgPath> paths = Paths(12);
  {
    // Three workers and a window of 3. The inner scope ends the queue before opened is read
    // without the lock.
    CStoragesAhead ahead(paths, watch.Opener(std::chrono::milliseconds(5)), 3, 3);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      ASSERT_EQ(ahead.Find(paths[i]), i);
      const auto storage = ahead.Take(i);
      ASSERT_TRUE(storage);
      EXPECT_EQ(storage->GetPath(), paths[i]);
      ++watch.taken;
    }
  }
  EXPECT_EQ(watch.opened.size(), paths.size());
  EXPECT_GT(watch.mostRunning, 1);
  EXPECT_LE(watch.mostRunning, 3);
  // Opened and not yet taken: never more than the window, the one being taken counted.
  EXPECT_LE(watch.mostAhead, 4u);
  EXPECT_EQ(CStoragesAhead(paths, watch.Opener(std::chrono::milliseconds(0)), 1, 1).Find(CStgPath("HostFS://x")),
            CStoragesAhead::npos);
}

TEST(StoragesAhead, AFailedOpenIsThrownByItsTakeOnlyAndTheOthersStillCome) {
  watch_t watch;
  const std::vector<CStgPath> paths = Paths(6);
  watch.failing = {paths[2].ToString(), paths[5].ToString()};
  {
    CStoragesAhead ahead(paths, watch.Opener(std::chrono::milliseconds(1)), 2, 2);
    EXPECT_TRUE(ahead.Take(0));
    EXPECT_TRUE(ahead.Take(1));
    try {
      // The opener's exception has to come out of this Take with its own type and text, and
      // Take(3) must still work afterwards.
      ahead.Take(2);
      ADD_FAILURE() << "the failed open was not thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot open " + paths[2].ToString());
    }
    EXPECT_TRUE(ahead.Take(3));
    // paths[5] may be open (and failed) by now: never taken, it fails nothing.
  }
  // Index 7 lies past the six paths and is refused with an exception.
  EXPECT_THROW(CStoragesAhead(paths, watch.Opener(std::chrono::milliseconds(0)), 1, 1).Take(7), std::exception);
}

TEST(StoragesAhead, TakingAgainOrBackwardsIsRefusedAndSkippedOnesAreNotWaitedFor) {
  watch_t watch;
  const std::vector<CStgPath> paths = Paths(8);
  CStoragesAhead ahead(paths, watch.Opener(std::chrono::milliseconds(1)), 2, 2);
  EXPECT_TRUE(ahead.Take(0));
  EXPECT_THROW(ahead.Take(0), std::exception);
  // Jumps over 1 to 4. From here on index 3 lies behind the last one taken and is refused, while 6
  // is still ahead.
  EXPECT_TRUE(ahead.Take(5));
  EXPECT_THROW(ahead.Take(3), std::exception);
  EXPECT_TRUE(ahead.Take(6));
}

TEST(StoragesAhead, WithoutWorkersTheTakerOpensAndEndingWithOpensInFlightJoinsThem) {
  watch_t watch;
  const std::vector<CStgPath> paths = Paths(3);
  {
    // With no workers the opener runs inside Take(1). The set checked below shows that paths 0 and
    // 2 were not opened, although the window is 2.
    CStoragesAhead ahead(paths, watch.Opener(std::chrono::milliseconds(0)), 0, 2);
    EXPECT_EQ(ahead.Take(1)->GetPath(), paths[1]);
  }
  EXPECT_EQ(watch.opened, std::set<std::string>{paths[1].ToString()});

  watch_t slow;
  const auto start = std::chrono::steady_clock::now();
  { CStoragesAhead ahead(Paths(20), slow.Opener(std::chrono::milliseconds(30)), 4, 4); }
  // Ended at once: at most the opens in flight (one round) finished, none begun after.
  EXPECT_LE(slow.opened.size(), 4u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace storages_ahead_test
