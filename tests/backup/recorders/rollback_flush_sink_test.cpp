// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/rollback_flush_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/tstg/patch.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace backup::rollbacksinktest {
namespace {

// A patch whose commit runs the test's action; nothing else of it is used.
class commit_patch_t : public stglib::tstg::IPatch {
 public:
  explicit commit_patch_t(std::function<void()> commit) : m_commit(std::move(commit)) {}

  void Flush() override { m_commit(); }
  std::string GetDisplayName() override { return "rollback/disk.img"; }

  std::uint64_t GetSrcFileSize() override { throw unused(); }
  void ExportFileBase(const std::shared_ptr<stglib::shared::IFileRestorePoint>&, bool) override { throw unused(); }
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<stglib::shared::IFileRestorePoint>&) override {
    throw unused();
  }
  std::uint64_t GetStdBlockSize() override { throw unused(); }
  std::uint8_t GetClusterAlign() override { throw unused(); }
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override { throw unused(); }
  std::shared_ptr<stglib::shared::IStgItemFingerprintProvider> GetFingerprintsFL() override { throw unused(); }
  void SetProps(const std::shared_ptr<cnt::CPropsDictionary>&) override { throw unused(); }
  bool IsFlushNeeded() override { throw unused(); }
  void WriteBlock(const io::block::fib_block_ref_t&) override { throw unused(); }
  void LinkFibBlock(std::uint64_t, const stglib::tstg::CFibBlockInfo&) override { throw unused(); }
  void Complete() override { throw unused(); }
  void ResyncBlockStore(const std::shared_ptr<stglib::tstg::IPatch>&, const stglib::tstg::copy_progress_ptr_t&,
                        std::uint8_t) override {
    throw unused();
  }
  std::shared_ptr<stglib::tstg::CBlocksStore> GetBlocksStore() override { throw unused(); }

 private:
  static std::logic_error unused() { return std::logic_error("not used by the flush sink"); }
  std::function<void()> m_commit;
};

// What a storage's metadata flush does with its sinks: each is called, outside any lock of the
// storage, before the storage commits.
class storage_t {
 public:
  explicit storage_t(std::string name, std::function<void(const std::string&)> note)
      : m_name(std::move(name)), m_note(std::move(note)) {}
  void AddSink(std::shared_ptr<stglib::tstg::IMetaFlushSink> sink) { m_sinks.push_back(std::move(sink)); }
  void Flush() {
    for (const auto& sink : m_sinks) sink->OnMetaFlush();
    m_note(m_name + " committed");
  }

 private:
  std::string m_name;
  std::function<void(const std::string&)> m_note;
  std::list<std::shared_ptr<stglib::tstg::IMetaFlushSink>> m_sinks;
};

// Events of several threads in the order they happened.
class journal_t {
 public:
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

// Opens once; every wait after that returns at once.
class latch_t {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_opened.notify_all();
  }
  bool Wait(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_opened.wait_for(lock, bound, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_open = false;
};

TEST(RollbackPatchFlushSinkTest, AFlushOnAnotherThreadCommitsTheTargetOnlyAfterThePatchCommitUnderWay) {
  journal_t journal;
  latch_t commitStarted;
  latch_t releaseCommit;
  std::atomic<int> commits{0};
  auto patch = std::make_shared<commit_patch_t>([&] {
    // The first commit (thread A's) stalls until the test releases it.
    if (commits.fetch_add(1) == 0) {
      commitStarted.Open();
      releaseCommit.Wait(testsupport::seconds_bound(30));
    }
    journal.Note("patch committed");
  });
  storage_t target("target", [&](const std::string& event) { journal.Note(event); });
  target.AddSink(std::make_shared<CRollbackPatchFlushSink>(patch));

  std::thread a([&] { target.Flush(); });
  ASSERT_TRUE(commitStarted.Wait(testsupport::seconds_bound(10)));
  std::atomic<bool> bReturned{false};
  std::thread b([&] {
    target.Flush();
    bReturned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool returnedEarly = bReturned.load();
  releaseCommit.Open();
  a.join();
  b.join();

  EXPECT_FALSE(returnedEarly) << "the second flush returned while the patch commit was under way";
  const std::vector<std::string> events = journal.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "patch committed") << "the target committed before its patch";
  // Thread B commits the patch again, after A's commit and before its own target commit.
  EXPECT_EQ(std::count(events.begin(), events.end(), "patch committed"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "target committed"), 2);
  EXPECT_EQ(events.back(), "target committed");
}

// Each storage holds the other's rollback patch: a patch commit flushes its own storage, whose
// sink commits the other patch, whose commit flushes the first storage again.
struct mutual_pair_t {
  explicit mutual_pair_t(journal_t& journal)
      : first("first", [&journal](const std::string& e) { journal.Note(e); }),
        second("second", [&journal](const std::string& e) { journal.Note(e); }) {
    // The patch of the first storage's FIB lies in the second storage, and the other way round.
    patchOfFirst = std::make_shared<commit_patch_t>([this, &journal] {
      second.Flush();
      journal.Note("first's patch committed");
    });
    patchOfSecond = std::make_shared<commit_patch_t>([this, &journal] {
      first.Flush();
      journal.Note("second's patch committed");
    });
    first.AddSink(std::make_shared<CRollbackPatchFlushSink>(patchOfFirst));
    second.AddSink(std::make_shared<CRollbackPatchFlushSink>(patchOfSecond));
  }
  storage_t first;
  storage_t second;
  std::shared_ptr<commit_patch_t> patchOfFirst;
  std::shared_ptr<commit_patch_t> patchOfSecond;
};

TEST(RollbackPatchFlushSinkTest, OneThreadFlushingStoragesWhoseSinksPointAtEachOtherEndsAfterOneRound) {
  journal_t journal;
  mutual_pair_t pair(journal);
  pair.first.Flush();
  EXPECT_EQ(journal.Events(),
            (std::vector<std::string>{"first committed", "second's patch committed", "second committed",
                                      "first's patch committed", "first committed"}));
}

TEST(RollbackPatchFlushSinkStressTest, TwoThreadsFlushingStoragesWhoseSinksPointAtEachOtherBothEnd) {
  constexpr int kRounds = 300;
  auto journal = std::make_shared<journal_t>();
  auto pair = std::make_shared<mutual_pair_t>(*journal);
  auto start = std::make_shared<latch_t>();
  auto flushes = [pair, start, journal](bool first) {
    start->Wait(testsupport::seconds_bound(10));
    for (int i = 0; i < kRounds; ++i) (first ? pair->first : pair->second).Flush();
  };
  std::packaged_task<void()> taskA([flushes] { flushes(true); });
  std::packaged_task<void()> taskB([flushes] { flushes(false); });
  std::future<void> doneA = taskA.get_future();
  std::future<void> doneB = taskB.get_future();
  std::thread a(std::move(taskA));
  std::thread b(std::move(taskB));
  start->Open();
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(30);
  const bool ended = doneA.wait_until(deadline) == std::future_status::ready &&
                     doneB.wait_until(deadline) == std::future_status::ready;
  if (!ended) {
    // Deadlocked: leave the threads behind (they hold their own references) rather than hang the run.
    a.detach();
    b.detach();
    FAIL() << "flushes of the pair from two threads did not end";
  }
  a.join();
  b.join();
  doneA.get();
  doneB.get();
  // Every round of either thread commits both patches and both storages.
  const std::vector<std::string> events = journal->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "first's patch committed"), 2 * kRounds);
  EXPECT_EQ(std::count(events.begin(), events.end(), "second's patch committed"), 2 * kRounds);
}

TEST(RollbackPatchFlushSinkTest, AFailedPatchCommitFailsTheFlushAndTheNextFlushCommitsAgain) {
  int attempts = 0;
  auto patch = std::make_shared<commit_patch_t>([&] {
    if (++attempts == 1) throw std::runtime_error("disk full");
  });
  CRollbackPatchFlushSink sink(patch);
  const std::string text = testsupport::what_of([&] { sink.OnMetaFlush(); });
  EXPECT_THAT(text, testing::HasSubstr("disk full"));
  EXPECT_THAT(text, testing::HasSubstr("Failed to commit the rollback patch [rollback/disk.img] before its FIB."));
  // A failure leaves no trace of the commit under way: the same thread commits on the next flush.
  sink.OnMetaFlush();
  EXPECT_EQ(attempts, 2);
}

TEST(RollbackPatchFlushSinkTest, ASinkWhosePatchIsGoneCommitsNothing) {
  int commits = 0;
  auto patch = std::make_shared<commit_patch_t>([&] { ++commits; });
  CRollbackPatchFlushSink sink(patch);
  sink.OnMetaFlush();
  patch.reset();
  sink.OnMetaFlush();
  EXPECT_EQ(commits, 1);
}

}  // namespace
}  // namespace backup::rollbacksinktest
