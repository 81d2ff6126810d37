// SPDX-License-Identifier: GPL-3.0-or-later
// The pool of threads that dispatch the replies of open NFS files.
#include <atomic>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/singleton_manager.h"
#include "nfs/nfs_dispatcher_pool.h"
#include "nfs/nfs_options.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs_test_support.h"

namespace {

using testing::HasSubstr;

// The pool as on a machine of 8 processors: 32 threads kept.
class NfsFileDispatcherPool : public testing::Test {
 protected:
  // Swaps in a fixed processor count and keeps the one it replaces, so the thread numbers below do
  // not depend on the machine: 2 * 8 + 16 = 32.
  void SetUp() override { m_previous = nfs::SetNfsProcessorCount(8); }
  void TearDown() override { nfs::SetNfsProcessorCount(m_previous); }

  unsigned m_previous = 0;
  // As a member it is built before SetUp and destroyed after TearDown, so the old count is put
  // back while this scope still lives.
  nfstest::lib_ctx_scope_t m_context;
};

TEST_F(NfsFileDispatcherPool, KeepsTwicePerProcessorPlusSixteenThreadsAndMakesExtraOnes) {
  const auto pool = nfs::CNfsFileExDispatcherThreadPool::Instance();
  EXPECT_EQ(pool->GetPoolSize(), 32u);
  std::vector<std::shared_ptr<nfs::CNfsFileExDispatcherThread>> threads;
  log_capture_t log;
  // Exactly the pool size is taken here, so no thread counts as extra yet; the 33rd and 34th do.
  for (int i = 0; i < 32; ++i) threads.push_back(pool->AcquireThread());
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Created NfsFileEx extra thread for dispatching")));
  threads.push_back(pool->AcquireThread());
  EXPECT_THAT(log.text(), HasSubstr("Created NfsFileEx extra thread for dispatching"));
  threads.push_back(pool->AcquireThread());
  EXPECT_EQ(pool->GetActiveCount(), 34u);
  // Of the 34 threads out, the first 33 releases destroy nothing and only the last one does, which
  // leaves 33 idle, one more than GetPoolSize().
  for (int i = 0; i < 33; ++i) pool->ReleaseThread(threads[i]);
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Destroyed NfsFileEx extra thread for dispatching")));
  pool->ReleaseThread(threads[33]);
  EXPECT_THAT(log.text(), HasSubstr("Destroyed NfsFileEx extra thread for dispatching"));
  EXPECT_EQ(pool->GetIdleCount(), 33u);
  EXPECT_EQ(pool->GetActiveCount(), 0u);
  // An idle thread is handed out again before a new one is made.
  const auto again = pool->AcquireThread();
  // The thread released first is handed out first.
  EXPECT_EQ(again, threads[0]);
  pool->ReleaseThread(again);
}

TEST_F(NfsFileDispatcherPool, RunsPostedJobsAndDropsAThreadWhoseJobRaised) {
  const auto pool = nfs::CNfsFileExDispatcherThreadPool::Instance();
  const auto thread = pool->AcquireThread();
  // Atomic because the jobs add to it while the test thread reads it.
  std::atomic<int> runs{0};
  thread->Post([&] { ++runs; });
  thread->WaitJobDone();
  thread->Post([&] { ++runs; });
  thread->WaitJobDone();
  EXPECT_EQ(runs.load(), 2);
  log_capture_t log;
  // The exception does not reach the waiting test: WaitJobDone returns, the thread is marked
  // broken, and its release drops it instead of making it idle.
  thread->Post([] { throw exc::runtime_exc_t("job failed"); });
  thread->WaitJobDone();
  EXPECT_TRUE(thread->IsBroken());
  pool->ReleaseThread(thread);
  EXPECT_THAT(log.text(), HasSubstr("Failed to execute NfsFileExDispatcherThread"));
  EXPECT_EQ(pool->GetIdleCount(), 0u);
  // The test still holds the dropped thread, so a new one cannot get the same address and the
  // pointers can be compared.
  EXPECT_NE(pool->AcquireThread(), thread);
}

TEST_F(NfsFileDispatcherPool, DisposalWithAThreadOutWarns) {
  auto thread = nfs::CNfsFileExDispatcherThreadPool::Instance()->AcquireThread();
  log_capture_t log;
  // The thread is still held here, which gives the active count of 1. Init follows at once so that
  // the manager exists again for whatever runs after.
  util::CSingletonManager::Dispose();
  util::CSingletonManager::Init();
  EXPECT_THAT(log.text(), HasSubstr("Not all threads have been freed. Active thread count: 1"));
}

}  // namespace
