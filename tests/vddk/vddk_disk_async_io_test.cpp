// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/vddk_disk_async_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/synch/term.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/vddk/vddk_disk_fixture.h"
#include "vddk/vddk_disk.h"

namespace disklib::vddk {
namespace {

using test::counting_task_t;
using test::LoadOptions;
using test::WaitFor;
using testsupport::first_msg_of;

constexpr char kDone[] = "VixDiskLib_AsyncDone";

// Searching resumes one character after each hit, so overlapping hits count too: "aa" occurs twice
// in "aaa".
std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The task has no buffer, since these tests call OnCompleted and OnFailed themselves and no
// library reads anything. The wake taken from the context is what lets a finished task rouse a
// waiting PopNextTask.
vddk_async_task_ptr_t MakeTask(CVddkDiskAsyncIoCtx& ctx, const std::shared_ptr<CVddkAsyncIoEventPool>& pool,
                               std::uint64_t offset, const std::shared_ptr<io::disk::IAsyncIoTask>& caller) {
  return std::make_shared<CVddkDiskAsyncIoTask>(offset, 512, nullptr, caller, pool, ctx.GetWake(),
                                                CVddkDiskAsyncIoCtx::kTaskDone);
}

TEST(VddkAsyncIoCtx, FinishedTasksLeaveInQueueOrderAndTheStopComesAfterThem) {
  CVddkDiskAsyncIoCtx ctx;
  auto pool = std::make_shared<CVddkAsyncIoEventPool>(2);
  std::vector<std::shared_ptr<counting_task_t>> callers;
  std::vector<vddk_async_task_ptr_t> tasks;
  // A single WaitForMultipleObjects on Windows takes at most 64 handles, and 70 tasks exceed that,
  // so task 69 lies beyond what one wait could see.
  for (std::uint64_t i = 0; i < 70; ++i) {
    callers.push_back(std::make_shared<counting_task_t>());
    tasks.push_back(MakeTask(ctx, pool, i * 512, callers.back()));
    ctx.AddTask(tasks.back());
  }
  EXPECT_EQ(CVddkDiskAsyncIoCtx().PopNextTask(false), nullptr);
  // More than one wait of the other build could watch: the last one still counts.
  tasks[69]->OnCompleted();
  tasks[3]->OnFailed(std::runtime_error("broken"));
  // Task 69 finished earlier, but 3 stands before it in the queue and is handed out first.
  EXPECT_EQ(ctx.PopNextTask(true), tasks[3]);
  EXPECT_EQ(ctx.PopNextTask(true), tasks[69]);
  EXPECT_EQ(callers[69]->Completed(), 1);
  // A failure stays with the task and is not passed on, because the read may still be submitted
  // again. A success reaches the caller at once.
  EXPECT_EQ(callers[3]->Failed(), 0);
  EXPECT_EQ(first_msg_of([&] { tasks[5]->GetError(); }), "VDDK async I/O task error is not initialized");
  tasks[5]->OnCompleted();
  // Stopping does not discard finished work: task 5 still comes out, and the next call throws the
  // termination exception instead of waiting.
  ctx.Stop();
  EXPECT_EQ(ctx.PopNextTask(true), tasks[5]);
  EXPECT_THROW(ctx.PopNextTask(true), exc::term_exc_t);
  // Of the 70 tasks, 3, 69 and 5 were taken out, which leaves 67.
  EXPECT_EQ(ctx.CountPending(), 67u);
}

TEST(VddkAsyncIoCtx, AFailedPortMakesEveryQueuedTaskGiveUp) {
  CVddkDiskAsyncIoCtx ctx;
  auto pool = std::make_shared<CVddkAsyncIoEventPool>(2);
  auto caller = std::make_shared<counting_task_t>();
  vddk_async_task_ptr_t task = MakeTask(ctx, pool, 0, caller);
  ctx.AddTask(task);
  // Renewed after the task was queued, so this also shows that tasks already waiting attach to the
  // new port.
  const auto port = ctx.RenewCompletionPort();
  port->set_failed(std::runtime_error("watchdog"));
  EXPECT_EQ(ctx.PopNextTask(true), task);
  // The task gets an error of its own, not the port's "watchdog" text, and the giving up counts as
  // one failure.
  EXPECT_STREQ(task->GetError()->what(), "Stopping unfinished task to escape async I/O loop.");
  EXPECT_EQ(task->GetFailureCount(), 1);
  // A late success of the abandoned read still reaches the caller, once.
  task->OnCompleted();
  task->OnCompleted();
  // Dropping the task here would report an unexpected end to a caller that has heard nothing. This
  // one has heard a success, so no failure may be added.
  task.reset();
  EXPECT_EQ(caller->Completed(), 1);
  EXPECT_EQ(caller->Failed(), 0);
  // A later task listens to the next recovery's port, which has not failed.
  ctx.RenewCompletionPort();
  auto later = MakeTask(ctx, pool, 512, std::make_shared<counting_task_t>());
  ctx.AddTask(later);
  // Were the failed port still in use, the new task would be done as soon as it was added.
  EXPECT_FALSE(later->IsDone());
}

TEST(VddkAsyncIoCtx, AContextDestroyedWithReadsQueuedWarnsOncePerRead) {
  auto pool = std::make_shared<CVddkAsyncIoEventPool>(1);
  std::vector<std::shared_ptr<counting_task_t>> callers;
  log_capture_t capture;
  {
    CVddkDiskAsyncIoCtx ctx;
    for (std::uint64_t i = 0; i < 3; ++i) {
      callers.push_back(std::make_shared<counting_task_t>());
      // The context's queue is the sole owner of the task, so destroying the context destroys a
      // read that has no outcome yet.
      ctx.AddTask(MakeTask(ctx, pool, 1024 * i, callers.back()));
    }
  }
  for (const char* offset : {"0", "1024", "2048"}) {
    EXPECT_EQ(CountOf(capture.text(), std::string("VDDK async I/O task was not finalized properly. Task offset: ") +
                                          offset + ", data length: 512"),
              1u);
  }
  for (std::size_t i = 0; i < callers.size(); ++i) {
    // A caller must not wait forever for a read that vanished, so the dying task reports a failure
    // that names its range.
    EXPECT_EQ(callers[i]->Failed(), 1);
    EXPECT_EQ(callers[i]->Failure(), "VDDK async I/O task (offset: " + std::to_string(1024 * i) +
                                         ", length: 512) finalized unexpectedly");
  }
  // Three tasks used the pool, made for one, and it ends up holding one.
  EXPECT_EQ(pool->Size(), 1u);
}

class VddkDiskAsyncIoTest : public test::VddkDiskTestBase {
 protected:
  // The disk is 1 MiB, or 2048 sectors of 512 bytes, and its bytes are kept for comparing with
  // what reads return.
  void SetUp() override {
    VddkDiskTestBase::SetUp();
    m_content = MakeDisk("vm.vmdk", 1 << 20);
  }
  std::unique_ptr<vddk_disk_t> OpenDisk() {
    auto disk = std::make_unique<vddk_disk_t>(PathSpec({"nbd"}, "vm.vmdk", true), true);
    EXPECT_TRUE(disk->IsAsyncIoEnabled());
    return disk;
  }
  // The start sector of the read whose completion was the n-th.
  std::string StartOfCompletion(std::size_t n) {
    // For a text ending in "ReadAsync 16 8" the ten characters of "ReadAsync " are skipped and
    // "16" is returned, a sector number. The count n starts at 1, and an empty string means that
    // so many completions have not been recorded yet.
    const auto done = m_control->CallsOf(kDone);
    if (done.size() < n) return "";
    const std::string& text = done[n - 1].text;  // "VixDiskLib_AsyncDone VixDiskLib_ReadAsync <start> <count>"
    const std::size_t at = text.find("ReadAsync ") + 10;
    return text.substr(at, text.find(' ', at) - at);
  }
  // The buffer the library was given by the n-th submitted read.
  const void* BufferOfSubmission(std::size_t n) {
    const auto submitted = m_control->CallsOf("VixDiskLib_ReadAsync");
    const void* buffer = nullptr;
    // The record carries the pointer as raw bytes, so its size is checked before copying. A
    // missing submission gives null.
    if (submitted.size() >= n && submitted[n - 1].params.size() == sizeof(buffer)) {
      std::memcpy(&buffer, submitted[n - 1].params.data(), sizeof(buffer));
    }
    return buffer;
  }
  void OverwriteDisk(std::size_t offset, const std::string& bytes) {
    // Opening for both input and output keeps the existing contents, where output alone would
    // truncate the disk. The file is closed, and so written out, on return.
    std::fstream file(std::filesystem::path(m_dir / "ds") / "vm.vmdk", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A read of 4096 bytes at 8192 hangs in the library; a read of 512 at 0
  // that fails to submit starts a recovery, whose watchdog gives the hung one up.
  void HangOneReadThroughARecovery(vddk_disk_t& disk, std::vector<char>& hung_buffer,
                                   const std::shared_ptr<counting_task_t>& hung, std::vector<char>& other_buffer,
                                   const std::shared_ptr<counting_task_t>& other) {
    // The order fixes the numbers: the hung read is submission 1 and its completion is held before
    // the other read is sent, so submission 2, the one set to fail, is surely the other.
    m_control->HoldCall(kDone, 1);
    m_control->Fail("VixDiskLib_ReadAsync", 2, 1);
    disk.ReadAsync(8192, hung_buffer.size(), hung_buffer.data(), hung);
    ASSERT_TRUE(m_control->WaitCallHeld(kDone, 1, 10000));
    disk.ReadAsync(0, other_buffer.size(), other_buffer.data(), other);
    ASSERT_TRUE(other->WaitOutcome());
  }
  // Polls the log, since the messages come from the disk's own thread at a time the test does not
  // control.
  bool Logged(const log_capture_t& capture, const std::string& text, int ms = 10000) {
    return WaitFor([&] { return capture.text().find(text) != std::string::npos; }, ms);
  }

  std::string m_content;
};

TEST_F(VddkDiskAsyncIoTest, ADiskStoppedWithNothingInFlightLeavesTheCycle) {
  log_capture_t capture;
  // The disk's destructor must have ended the dispatch cycle by the time it returns, which is why
  // the log is read without waiting.
  OpenDisk().reset();
  EXPECT_NE(capture.text().find("Entering into VDDK AIO dispatch cycle"), std::string::npos);
  EXPECT_NE(capture.text().find("Leaving VDDK AIO dispatch cycle"), std::string::npos) << capture.text();
}

TEST_F(VddkDiskAsyncIoTest, OneFailedReadAmongFourWaitsForTheOthersAndIsSubmittedAgainAlone) {
  // The second round fails the read again after its new submission, so that its caller has to hear
  // the failure.
  for (const bool fails_again : {false, true}) {
    SCOPED_TRACE(fails_again);
    m_control->Reset(m_dir.path());
    log_capture_t capture;
    auto disk = OpenDisk();
    // All four are in flight before the first outcome: a recovery holds the
    // disk, and a reader would wait for it.
    m_control->Fail(kDone, 1, 1);
    // Held completions keep all four reads inside the library until the test lets them go one by
    // one.
    for (int n = 1; n <= 4; ++n) m_control->HoldCall(kDone, n);
    // Completions 1 to 4 belong to the first submissions, so number 5 is that of the read sent
    // again.
    if (fails_again) m_control->Fail(kDone, 5, 1);
    std::vector<std::shared_ptr<counting_task_t>> callers;
    std::vector<std::vector<char>> buffers(4, std::vector<char>(4096));
    for (int i = 0; i < 4; ++i) {
      callers.push_back(std::make_shared<counting_task_t>());
      disk->ReadAsync(i * 8192, 4096, buffers[i].data(), callers.back());
    }
    ASSERT_TRUE(m_control->WaitCallHeld(kDone, 1, 10000));
    m_control->ReleaseCall(kDone, 1);
    ASSERT_TRUE(Logged(capture, "VDDK AIO operation has failed, waiting  for pending I/O operations to complete before "
                                "reconnection"));
    // With completions 2 to 4 still held, one connect means the disk has not reconnected under
    // reads in flight.
    for (int n = 2; n <= 4; ++n) ASSERT_TRUE(m_control->WaitCallHeld(kDone, n, 10000));
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 1u);
    for (int n = 2; n <= 4; ++n) m_control->ReleaseCall(kDone, n);
    // Four first completions and one for the repeated read. The three that succeeded are not read
    // again.
    ASSERT_TRUE(WaitFor([&] { return m_control->CallsOf(kDone).size() == 5; }));
    const auto submitted = m_control->CallsOf("VixDiskLib_ReadAsync");
    ASSERT_EQ(submitted.size(), 5u);
    EXPECT_EQ(submitted[4].text, "VixDiskLib_ReadAsync " + StartOfCompletion(1) + " 8");
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 2u);
    // Which read completes first is not fixed, so it is worked out from the record. Reads start
    // 8192 bytes or 16 sectors apart: a start of 32 gives index 2.
    const int failed = std::stoi(StartOfCompletion(1)) / 16;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(callers[i]->WaitOutcome());
      const bool hears_failure = fails_again && i == failed;
      EXPECT_EQ(callers[i]->Completed(), hears_failure ? 0 : 1) << i;
      EXPECT_EQ(callers[i]->Failed(), hears_failure ? 1 : 0) << i;
      if (!hears_failure) {
        EXPECT_TRUE(std::equal(buffers[i].begin(), buffers[i].end(), m_content.begin() + i * 8192));
      }
    }
    if (fails_again) {
      EXPECT_NE(callers[failed]->Failure().find("VDDK async operation error: 1."), std::string::npos);
      // The failure belongs to that one read, and the disk must go on serving others.
      std::vector<char> buffer(512);
      disk->Read(0, buffer.size(), buffer.data());
      EXPECT_EQ(buffer[7], m_content[7]);
    }
    // The other reads ended in time, so the watchdog had nothing to give up.
    EXPECT_EQ(capture.text().find("role: Watchdog (VDDK AIO watchdog)"), std::string::npos);
    disk.reset();
  }
}

TEST_F(VddkDiskAsyncIoTest, AHungReadIsGivenUpByTheWatchdogAndItsCallerHearsOnce) {
  LoadOptions({{"VddkAsyncTimeout", 150}});
  log_capture_t capture;
  auto disk = OpenDisk();
  m_control->HoldCall(kDone, 1);
  // A read that cannot even be submitted starts a recovery just as a failed completion does, and
  // this one finds the first read hanging.
  m_control->Fail("VixDiskLib_ReadAsync", 2, 1);
  auto hung = std::make_shared<counting_task_t>();
  auto failing = std::make_shared<counting_task_t>();
  std::vector<char> first(512), second(512);
  disk->ReadAsync(1024, 512, second.data(), hung);
  ASSERT_TRUE(m_control->WaitCallHeld(kDone, 1, 10000));
  disk->ReadAsync(0, 512, first.data(), failing);
  // Both are submitted again while the first submission of the hung one still hangs.
  ASSERT_TRUE(WaitFor([&] { return m_control->CallsOf("VixDiskLib_ReadAsync").size() == 4; }));
  ASSERT_TRUE(hung->WaitOutcome());
  ASSERT_TRUE(failing->WaitOutcome());
  EXPECT_NE(capture.text().find("waiting 150 msec for pending I/O operations"), std::string::npos);
  EXPECT_NE(capture.text().find("role: Watchdog (VDDK AIO watchdog)"), std::string::npos);
  // One connect for opening and one for the recovery, which serves both reads.
  EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 2u);
  m_control->ReleaseCall(kDone, 1);
  // Of four submissions the second was refused and has no completion, which leaves three, among
  // them the late one just released.
  ASSERT_TRUE(WaitFor([&] { return m_control->CallsOf(kDone).size() == 3; }));
  disk.reset();
  m_control->Reset(m_dir.path());
  EXPECT_EQ(hung->Completed(), 1);
  // The given-up submission and its repetition both ended, yet the caller hears a single success.
  EXPECT_EQ(hung->Failed(), 0);
  EXPECT_EQ(failing->Completed(), 1);
  EXPECT_EQ(second[0], m_content[1024]);
  EXPECT_EQ(first[3], m_content[3]);
}

TEST_F(VddkDiskAsyncIoTest, ReadsGoStraightIntoTheCallersBufferOnlyWithoutATimeOut) {
  // Without a time-out no read is given up, so the library may write straight into the caller's
  // memory. With one, a given-up read could write after the caller has moved on, so the library
  // gets a separate buffer and the bytes are copied.
  for (const std::uint32_t timeout : {0u, 150u}) {
    SCOPED_TRACE(timeout);
    LoadOptions({{"VddkAsyncTimeout", timeout}});
    m_control->Reset(m_dir.path());
    auto disk = OpenDisk();
    auto caller = std::make_shared<counting_task_t>();
    std::vector<char> buffer(4096);
    disk->ReadAsync(8192, buffer.size(), buffer.data(), caller);
    ASSERT_TRUE(caller->WaitOutcome());
    EXPECT_EQ(caller->Completed(), 1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), m_content.substr(8192, 4096));
    // Without this check a missing submission would look like a separate buffer in the round with
    // a time-out.
    ASSERT_NE(BufferOfSubmission(1), nullptr);
    EXPECT_EQ(BufferOfSubmission(1) == buffer.data(), timeout == 0);
    disk.reset();
  }
}

// A read outside the disk is the caller's fault, which no reconnection mends:
// it fails at once, alone, and later failures are still recovered.
TEST_F(VddkDiskAsyncIoTest, AReadOutsideTheDiskFailsAloneAndTheRecoveryGoesOn) {
  for (const std::uint32_t timeout : {0u, 150u}) {
    SCOPED_TRACE(timeout);
    LoadOptions({{"VddkAsyncTimeout", timeout}});
    m_control->Reset(m_dir.path());
    log_capture_t capture;
    auto disk = OpenDisk();
    auto outside = std::make_shared<counting_task_t>();
    std::vector<char> beyond(4096);
    // The disk ends at byte 1048575, so a read at 1 << 20 starts just past it.
    disk->ReadAsync(1 << 20, beyond.size(), beyond.data(), outside);
    ASSERT_TRUE(outside->WaitOutcome());
    EXPECT_EQ(outside->Failed(), 1);
    EXPECT_NE(outside->Failure().find("Performed attempt to access the data outside disk boundary. Operation type: "
                                      "[ReadAsync]."),
              std::string::npos)
        << outside->Failure();
    // The range is checked before the library is called, and no submission is recorded.
    EXPECT_TRUE(m_control->CallsOf("VixDiskLib_ReadAsync").empty());

    // The refused read used no completion number, so number 1 is that of the next read.
    m_control->Fail(kDone, 1, 1);
    auto caller = std::make_shared<counting_task_t>();
    std::vector<char> buffer(4096);
    disk->ReadAsync(8192, buffer.size(), buffer.data(), caller);
    ASSERT_TRUE(caller->WaitOutcome());
    EXPECT_EQ(caller->Completed(), 1) << caller->Failure();
    EXPECT_TRUE(std::string(buffer.begin(), buffer.end()) == m_content.substr(8192, 4096));
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 2u) << "reconnected once";
    EXPECT_EQ(capture.text().find("Failed to dispatch VDDK AIO tasks"), std::string::npos) << capture.text();
    disk.reset();
    // Checked again after the disk is gone, because closing it must not report the same read a
    // second time.
    EXPECT_EQ(outside->Failed() + outside->Completed(), 1) << "heard once";
  }
}

TEST_F(VddkDiskAsyncIoTest, AGivenUpReadEndingLateLeavesTheCallersReusedBufferAlone) {
  LoadOptions({{"VddkAsyncTimeout", 150}});
  auto disk = OpenDisk();
  auto hung = std::make_shared<counting_task_t>();
  auto other = std::make_shared<counting_task_t>();
  std::vector<char> buffer(4096), other_buffer(512);
  HangOneReadThroughARecovery(*disk, buffer, hung, other_buffer, other);
  // Both were submitted again and succeeded.
  ASSERT_TRUE(hung->WaitOutcome());
  EXPECT_EQ(hung->Completed(), 1);
  EXPECT_EQ(other->Completed(), 1);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), m_content.substr(8192, 4096));
  EXPECT_EQ(std::string(other_buffer.begin(), other_buffer.end()), m_content.substr(0, 512));
  // The repetition satisfied the caller, but the first submission is still inside the library and
  // counts as abandoned until it ends.
  EXPECT_EQ(disk->CountAbandonedReads(), 1u);
  // The caller has its bytes and uses the buffer again; the given-up read then ends with other bytes.
  std::fill(buffer.begin(), buffer.end(), 'R');
  // Changed on disk so that a late write into the caller's buffer would be seen as X, different
  // from both the old content and the R filling.
  OverwriteDisk(8192, std::string(4096, 'X'));
  m_control->ReleaseCall(kDone, 1);
  // The count drops when the library has finished the old read, so the buffer is examined after
  // the moment at which it could have been overwritten.
  ASSERT_TRUE(WaitFor([&] { return disk->CountAbandonedReads() == 0; }));
  disk.reset();
  m_control->Reset(m_dir.path());
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 'R'), 4096);
  EXPECT_EQ(hung->Completed(), 1);
  EXPECT_EQ(hung->Failed(), 0);
}

TEST_F(VddkDiskAsyncIoTest, AtTheCapOfGivenUpReadsNoReadStartsUntilOneEnds) {
  struct limits_t {
    std::size_t count;
    std::uint64_t bytes;
  };
  // The same text serves both rounds, because one hung read of 4096 bytes is what reaches either
  // limit.
  const std::string refusal =
      "VDDK disk [[ds] vm.vmdk] starts no read while 1 reads given up still hold 4096 bytes in the library.";
  // The first round reaches the count, 1 of 1, far below its byte limit. The second reaches the
  // bytes, 4096 of 4096, with 63 reads to spare. Reaching a limit is enough to refuse.
  for (const limits_t limits : {limits_t{1, 1 << 20}, limits_t{64, 4096}}) {
    SCOPED_TRACE(limits.count);
    LoadOptions({{"VddkAsyncTimeout", 150}});
    m_control->Reset(m_dir.path());
    auto disk = OpenDisk();
    disk->SetAbandonedReadLimits(limits.count, limits.bytes);
    auto hung = std::make_shared<counting_task_t>();
    auto other = std::make_shared<counting_task_t>();
    std::vector<char> buffer(4096), other_buffer(512);
    HangOneReadThroughARecovery(*disk, buffer, hung, other_buffer, other);
    // The given-up read fills the cap: the recovery submits neither again.
    EXPECT_EQ(other->Failed(), 1);
    EXPECT_EQ(other->Failure(), refusal);
    EXPECT_EQ(disk->CountAbandonedReads(), 1u);
    // The hung read and the one that failed to submit make two. The second connect below shows
    // that the recovery did reconnect and stopped short of sending them again.
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ReadAsync").size(), 2u);
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 2u);
    // A new read is refused at once, without a recovery.
    auto refused = std::make_shared<counting_task_t>();
    std::vector<char> refused_buffer(512, 'R');
    disk->ReadAsync(1024, refused_buffer.size(), refused_buffer.data(), refused);
    // Looked at without waiting: the refusal is delivered before ReadAsync returns.
    EXPECT_EQ(refused->Failed(), 1);
    EXPECT_EQ(refused->Failure(), refusal);
    // The filling R is intact, so a refused read writes nothing to its caller.
    EXPECT_EQ(refused_buffer, std::vector<char>(512, 'R'));
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ReadAsync").size(), 2u);
    EXPECT_EQ(m_control->CallsOf("VixDiskLib_ConnectEx").size(), 2u);
    // The hung read ends late: its caller, still waiting, has those bytes, and reads start again.
    EXPECT_EQ(hung->Completed() + hung->Failed(), 0);
    m_control->ReleaseCall(kDone, 1);
    ASSERT_TRUE(hung->WaitOutcome());
    EXPECT_EQ(hung->Completed(), 1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), m_content.substr(8192, 4096));
    // Only when the library has let go of the read is there room under the limit, and the next
    // read goes through.
    ASSERT_TRUE(WaitFor([&] { return disk->CountAbandonedReads() == 0; }));
    auto later = std::make_shared<counting_task_t>();
    disk->ReadAsync(1024, refused_buffer.size(), refused_buffer.data(), later);
    ASSERT_TRUE(later->WaitOutcome());
    EXPECT_EQ(later->Completed(), 1);
    EXPECT_EQ(std::string(refused_buffer.begin(), refused_buffer.end()), m_content.substr(1024, 512));
    disk.reset();
  }
}

// Eight readers, failures injected at random completions: every caller hears
// exactly once, straight into its buffer or, with a short time-out whose
// watchdog gives reads up, through buffers of their own.
TEST_F(VddkDiskAsyncIoTest, StressEveryCallerHearsExactlyOnce) {
  for (const std::uint32_t timeout : {0u, 50u}) {
    SCOPED_TRACE(timeout);
    LoadOptions({{"VddkPreReadQueueDepth", 4}, {"VddkAsyncTimeout", timeout}});
    m_control->Reset(m_dir.path());
    auto disk = OpenDisk();
    // The seed is fixed, so the same completion numbers fail in each run, though which reads they
    // hit depends on the threads.
    std::mt19937 random(20261220);
    // Eight threads of 40 reads make 320 first submissions. Going to 400 lets repeated reads fail
    // as well.
    for (int n = 1; n <= 400; ++n) {
      if (random() % 10 == 0) m_control->Fail(kDone, n, 1);
    }
    constexpr int kThreads = 8;
    constexpr int kReads = 40;
    std::vector<std::vector<std::shared_ptr<counting_task_t>>> callers(kThreads);
    std::vector<std::vector<std::vector<char>>> buffers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The outer vectors have their full size and a thread's buffers exist before it starts. A
      // thread then touches just its own element, so no lock is needed.
      buffers[t].assign(kReads, std::vector<char>(1024));
      threads.emplace_back([&, t] {
        for (int r = 0; r < kReads; ++r) {
          callers[t].push_back(std::make_shared<counting_task_t>());
          // Each read has its own block: thread 1, read 2 takes block 42 at byte 43008. The
          // highest, 319, still lies well inside the disk.
          disk->ReadAsync(((t * kReads + r) % 1024) * 1024, 1024, buffers[t][r].data(), callers[t].back());
        }
      });
    }
    // Joining ends the submitting alone. The outcomes are awaited separately below.
    for (auto& thread : threads) thread.join();
    int completed = 0, failed = 0;
    for (int t = 0; t < kThreads; ++t) {
      for (int r = 0; r < kReads; ++r) {
        ASSERT_TRUE(callers[t][r]->WaitOutcome(20000));
      }
    }
    // Closing the disk before the counts are taken lets a second, late report show up as a sum
    // other than 1.
    disk.reset();
    m_control->Reset(m_dir.path());
    for (int t = 0; t < kThreads; ++t) {
      for (int r = 0; r < kReads; ++r) {
        const auto& caller = callers[t][r];
        EXPECT_EQ(caller->Completed() + caller->Failed(), 1);
        completed += caller->Completed();
        failed += caller->Failed();
        // A failed read promises nothing about its buffer, so the bytes are compared for completed
        // ones.
        if (caller->Completed()) {
          const std::size_t at = ((t * kReads + r) % 1024) * 1024;
          EXPECT_TRUE(std::equal(buffers[t][r].begin(), buffers[t][r].end(), m_content.begin() + at));
        }
      }
    }
    EXPECT_EQ(completed + failed, kThreads * kReads);
    // Guards against a run in which all reads fail, which would satisfy the sums above.
    EXPECT_GT(completed, 0);
  }
}

}  // namespace
}  // namespace disklib::vddk
