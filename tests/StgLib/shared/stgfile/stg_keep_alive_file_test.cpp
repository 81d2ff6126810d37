// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_keep_alive_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/exc/win_sys_exc.h"
#include "tests/StgLib/memory_stg_files.h"
#include "tests/logging/log_capture.h"
#include "tests/support/map_options.h"
#include "tests/support/time_bounds.h"

namespace stg_keep_alive_file_test {

using stglib::shared::CStgKeepAliveFile;
using testing::HasSubstr;
using testsupport::seconds_bound;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The host file's side: counts the queries; can fail them or hold one until released.
class alive_target_t : public io::stg::IStgAliveFile {
 public:
  // The call is counted and announced before it fails or blocks, so WaitCalls can return while the
  // call is still under way. Waiting on the condition gives up the mutex, which lets WaitCalls and
  // Release take it while the caller stays held here.
  void KeepAlive() override {
    std::unique_lock<std::mutex> lock(mutex);
    ++calls;
    changed.notify_all();
    if (fail) throw exc::win_sys_exc_t("Failed to get file information. Path: %1", "\\\\nas\\share\\a.vbk", 64);
    changed.wait(lock, [&] { return !hold; });
  }
  // Waits for at least this many calls, so calls that came earlier count too. Gives false when the
  // time bound runs out, which makes a missing query a failed assertion and not a hang.
  bool WaitCalls(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, seconds_bound(10), [&] { return calls >= count; });
  }
  // Lets a held KeepAlive return; later calls pass straight through, as hold stays false.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  // The tests set fail and hold before they build the file, so its thread cannot run a query
  // before they are in place.
  bool fail = false;
  bool hold = false;
};

// Polls the captured log every 10 ms until the text shows up, and gives false once the time bound
// has passed.
bool WaitForText(const log_capture_t& log, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + seconds_bound(10);
  while (log.text().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(StgKeepAliveFile, AnIdleFileIsQueriedOncePerTtlAndDestructionEndsTheThreadAtOnce) {
  const log_capture_t log;
  const auto target = std::make_shared<alive_target_t>();
  // Before the file: its thread counts the TTL from its own start, within the constructor.
  const auto start = std::chrono::steady_clock::now();
  auto file = std::make_unique<CStgKeepAliveFile>(std::make_shared<memstg::memory_stg_file_t>("abc"), target, 1);
  // With a TTL of 1 second the second query comes no sooner than 2 seconds after the start, which
  // the next check relies on.
  ASSERT_TRUE(target->WaitCalls(2));
  // Never sooner than the TTL apart.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  const auto stopping = std::chrono::steady_clock::now();
  file.reset();
  // The second query has only just been made, so a thread that slept through its TTL would hold up
  // the destructor for about another second.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1000)) << "waited out the TTL";
  EXPECT_THAT(log.text(), HasSubstr("Initializing keep alive for file: /data/mem.ksf, Ttl: 1 sec"));
  EXPECT_THAT(log.text(), HasSubstr("Keep alive thread finished. File: /data/mem.ksf"));
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Failed")));
}

TEST(StgKeepAliveFile, AFailingQueryEndsTheKeepAliveAndTheFileKeepsServing) {
  const log_capture_t log;
  const auto target = std::make_shared<alive_target_t>();
  target->fail = true;
  const auto stored = std::make_shared<memstg::memory_stg_file_t>("abcdef");
  CStgKeepAliveFile file(stored, target, 1);
  ASSERT_TRUE(WaitForText(log, "Failed to process keepalive proc"));
  EXPECT_THAT(log.text(), HasSubstr("Failed to get file information. Path: \\\\nas\\share\\a.vbk"));
  EXPECT_THAT(log.text(), HasSubstr("Initializing keep alive for file: /data/mem.ksf, Ttl: 1 sec Failed."));
  // Offset 6 is the end of the six stored bytes, so the write extends them to eight, and the read
  // gets old and new bytes together.
  file.Write(6, "gh", 2);
  char bytes[8] = {};
  file.Read(0, bytes, 8);
  EXPECT_EQ(std::string(bytes, 8), "abcdefgh");
  // The thread is gone: no second query comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  // The sleep of 1300 ms is longer than the TTL of 1 second, so a thread still running would have
  // raised the count to 2.
  EXPECT_EQ(target->calls, 1);
}

TEST(StgKeepAliveFile, OperationsWaitForAKeepAliveCallButAsynchronousReadsDoNot) {
  const auto target = std::make_shared<alive_target_t>();
  target->hold = true;
  const auto stored = std::make_shared<memstg::memory_stg_file_t>("abcdef");
  CStgKeepAliveFile file(stored, target, 1);
  // From here the keep-alive call is known to be inside the target and stays there until Release.
  ASSERT_TRUE(target->WaitCalls(1));
  // An asynchronous read passes by the held call.
  struct task_t : io::disk::IAsyncIoTask {
    int completed = 0;
    void OnCompleted() override { ++completed; }
    void OnFailed(const std::exception&) override {}
  };
  const auto task = std::make_shared<task_t>();
  char first[3] = {};
  file.ReadAsync(0, first, 3, task);
  // Checked with no wait in between: the read has to complete before ReadAsync returns, although
  // the keep-alive call is still held.
  EXPECT_EQ(task->completed, 1);
  // A write waits for it.
  auto write = std::async(std::launch::async, [&] { file.Write(0, "XY", 2); });
  // A timeout means the write is still blocked after 300 ms; the unchanged stored bytes show that
  // it has not reached the wrapped file either.
  EXPECT_EQ(write.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(stored->bytes, "abcdef");
  target->Release();
  // Waits for the write to end and rethrows its failure, if any, so the stored bytes are read only
  // after the other thread is done with them.
  write.get();
  EXPECT_EQ(stored->bytes, "XYcdef");
}

TEST(StgKeepAliveFile, EveryOperationReachesTheWrappedFile) {
  const auto stored = std::make_shared<memstg::memory_stg_file_t>("0123456789");
  // A TTL of 60 seconds keeps queries out of this short test.
  CStgKeepAliveFile file(stored, std::make_shared<alive_target_t>(), 60);
  file.WriteZeroes(2, 3);
  EXPECT_EQ(stored->bytes, std::string("01") + std::string(3, '\0') + "56789");
  file.Sync();
  file.Flush();
  // Sync and Flush each end in one flush of the wrapped file.
  EXPECT_EQ(stored->flushes, 2);
  file.Truncate(4);
  EXPECT_EQ(file.GetFileSize(), 4u);
  EXPECT_EQ(file.GetPathText(), "/data/mem.ksf");
  EXPECT_EQ(file.GetStgExtentPath().ToString(), stored->GetStgPath().ToString());
  EXPECT_EQ(file.GetStgVersion(), 5u);
  // Neighbouring yes/no getters expect opposite answers, so one forwarded to the getter next to it
  // would be noticed.
  EXPECT_EQ(file.IsMetaVerificationDisabled(), true);
  EXPECT_EQ(file.AllowsFreeBlockReuse(), false);
  EXPECT_EQ(file.IsWholeBankWriteRequired(), true);
  EXPECT_EQ(file.IsBlockCloningAvailable(), false);
  EXPECT_EQ(file.AllowsSplitWrites(), true);
  stored->failWrites = true;
  EXPECT_THROW(file.Write(0, "x", 1), std::runtime_error);
  // The mutex was released with the failure.
  EXPECT_EQ(file.GetFileSize(), 4u);
}

TEST(StgKeepAliveFile, OnlyNetworkPathsWithTheOptionOnGetAKeepAliveThread) {
  const auto stored = std::make_shared<memstg::memory_stg_file_t>();
  const auto target = std::make_shared<alive_target_t>();
  struct case_t {
    bool option;
    const char* path;
    bool wrapped;
  };
  // A network path with the option off, then local paths with it on, show that neither condition
  // is enough alone. The last two rows are the plain and the long form of one network path.
  const case_t cases[] = {
      {false, "\\\\nas\\share\\a.vbk", false},
      {true, "C:\\Backups\\a.vbk", false},
      {true, "/data/a.vbk", false},
      {true, "\\\\nas\\share\\a.vbk", true},
      {true, "\\\\?\\UNC\\nas\\share\\a.vbk", true},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.path);
    testsupport::load_bool_option("SmbKeepAliveEnabled", c.option);
    const auto file = stglib::shared::WrapForKeepAlive(stored, target, c.path);
    EXPECT_EQ(dynamic_cast<CStgKeepAliveFile*>(file.get()) != nullptr, c.wrapped);
    if (!c.wrapped) {
      // Without a keep-alive the very same object comes back, not a wrapper or a copy.
      EXPECT_EQ(file, stored);
    }
  }
  // The option outlives the test, so it is switched off again for those that run later in the same
  // process.
  testsupport::load_bool_option("SmbKeepAliveEnabled", false);
}

}  // namespace stg_keep_alive_file_test
