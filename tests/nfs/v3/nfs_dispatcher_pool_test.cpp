// SPDX-License-Identifier: GPL-3.0-or-later
// The pool of threads that dispatch the replies of open NFS files, with
// files against the scripted peer.
#include <atomic>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/singleton_manager.h"
#include "nfs/v3/nfs_dispatcher_pool.h"
#include "nfs/v3/nfs_file.h"
#include "nfs/nfs_path.h"
#include "nfs/nfs_options.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"

namespace {

using testing::HasSubstr;

// The pool as on a machine of 8 processors: 32 threads kept.
class NfsFileDispatcherPool : public testing::Test {
 protected:
  // SetNfsProcessorCount hands back the count it replaces, and TearDown restores it so that later
  // tests see the machine's own value. SetUp runs after the members below are built but before the
  // test body first asks for the pool.
  void SetUp() override { m_previous = nfs::SetNfsProcessorCount(8); }
  void TearDown() override { nfs::SetNfsProcessorCount(m_previous); }

  unsigned m_previous = 0;
  // Declared before the context, so the options are still in force while the context is torn down.
  nfstest::options_scope_t m_options{nfstest::unprivileged()};
  nfstest::lib_ctx_scope_t m_context;
};

// With 8 processors the pool size is 2 * 8 + 16 = 32. The peer is declared before the files, so it
// outlives them.
TEST_F(NfsFileDispatcherPool, KeepsTwicePerProcessorPlusSixteenThreadsAndMakesExtraOnesForMoreFiles) {
  nfstest::nfs_peer_t peer({"--file-size", "100"});
  const auto pool = nfs::CNfsFileExDispatcherThreadPool::Instance();
  EXPECT_EQ(pool->GetPoolSize(), 32u);
  const auto path = std::make_shared<nfs::CNfsViPath>("127.0.0.1", "/export", "f", nfs::kNfsPrefixNfs3);
  std::vector<std::shared_ptr<nfs::CNfsFileEx>> files;
  log_capture_t log;
  // Each open file holds one thread for as long as it lives, so 32 files use up the kept threads
  // and the 33rd needs an extra one.
  for (int i = 0; i < 32; ++i) files.push_back(nfs::CNfsFileEx::Create(path, true, true));
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Created NfsFileEx extra thread for dispatching")));
  files.push_back(nfs::CNfsFileEx::Create(path, true, true));
  EXPECT_THAT(log.text(), HasSubstr("Created NfsFileEx extra thread for dispatching"));
  files.push_back(nfs::CNfsFileEx::Create(path, true, true));
  EXPECT_EQ(pool->GetActiveCount(), 34u);
  // Of the 34 threads out, 33 come back and none is destroyed. Only the return of the last one
  // destroys a thread, which leaves 34 - 1 = 33 idle.
  for (int i = 0; i < 33; ++i) files[i].reset();
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Destroyed NfsFileEx extra thread for dispatching")));
  files[33].reset();
  EXPECT_THAT(log.text(), HasSubstr("Destroyed NfsFileEx extra thread for dispatching"));
  EXPECT_EQ(pool->GetIdleCount(), 33u);
  EXPECT_EQ(pool->GetActiveCount(), 0u);
  // Idle threads are handed out again before new ones are made.
  const auto again = pool->AcquireThread();
  EXPECT_EQ(pool->GetIdleCount(), 32u);
  // Given back because a thread still out when the pool is disposed of is reported as a warning.
  pool->ReleaseThread(again);
}

// A file whose opening fails after its job was posted stops the job and
// gives its thread back.
TEST_F(NfsFileDispatcherPool, AFailedOpeningGivesItsThreadBack) {
  // Every GETATTR is answered with status 13, so Create fails when it asks for the file's size.
  nfstest::nfs_peer_t peer({"--file-size", "100", "--fault", "1.*:status:13"});
  const auto path = std::make_shared<nfs::CNfsViPath>("127.0.0.1", "/export", "f", nfs::kNfsPrefixNfs3);
  const std::string failure = testsupport::what_of([&] { nfs::CNfsFileEx::Create(path, true, false); });
  EXPECT_THAT(failure, HasSubstr("Failed to get size of file Path: [Host: 127.0.0.1, Mount: /export, Path: f]"));
  EXPECT_THAT(failure, HasSubstr("Failed to open file [Host: 127.0.0.1, Mount: /export, Path: f]"));
  const auto pool = nfs::CNfsFileExDispatcherThreadPool::Instance();
  EXPECT_EQ(pool->GetActiveCount(), 0u);
  // One idle thread, not 32: the pool makes threads on demand, and this opening needed just one.
  // The count relies on the pool starting empty in this test.
  EXPECT_EQ(pool->GetIdleCount(), 1u);
}

TEST_F(NfsFileDispatcherPool, RunsPostedJobsAndDropsAThreadWhoseJobRaised) {
  const auto pool = nfs::CNfsFileExDispatcherThreadPool::Instance();
  const auto thread = pool->AcquireThread();
  std::atomic<int> runs{0};
  thread->Post([&] { ++runs; });
  // Waiting before the next Post keeps one job at a time on the thread, and makes the count final
  // before it is read.
  thread->WaitJobDone();
  thread->Post([&] { ++runs; });
  thread->WaitJobDone();
  EXPECT_EQ(runs.load(), 2);
  log_capture_t log;
  thread->Post([] { throw exc::runtime_exc_t("job failed"); });
  // The job's exception does not come out of the wait; it shows only in IsBroken and in the log.
  thread->WaitJobDone();
  EXPECT_TRUE(thread->IsBroken());
  pool->ReleaseThread(thread);
  EXPECT_THAT(log.text(), HasSubstr("Failed to execute NfsFileExDispatcherThread"));
  // A healthy thread would have made this 1; the broken one is not kept for reuse.
  EXPECT_EQ(pool->GetIdleCount(), 0u);
  EXPECT_NE(pool->AcquireThread(), thread);
}

TEST_F(NfsFileDispatcherPool, DisposalWithAThreadOutWarns) {
  nfstest::nfs_peer_t peer({"--file-size", "100"});
  // The file stays open past the disposal, so its thread is the one active thread the warning
  // counts.
  auto file = nfs::CNfsFileEx::Create(
      std::make_shared<nfs::CNfsViPath>("127.0.0.1", "/export", "f", nfs::kNfsPrefixNfs3), false, false);
  log_capture_t log;
  util::CSingletonManager::Dispose();
  // The manager is set up again at once, before the file and the fixture's context are destroyed.
  util::CSingletonManager::Init();
  EXPECT_THAT(log.text(), HasSubstr("Not all threads have been freed. Active thread count: 1"));
}

}  // namespace
