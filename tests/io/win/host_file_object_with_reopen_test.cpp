// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/filesys/host_file_object_with_reopen.h"

#include "core/win/windows_api.h"
#include <winioctl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/win_sys_exc.h"
#include "core/io/io_async_task.h"
#include "core/util/text_conv.h"
#include "core/win/win_file.h"
#include "logging/options/options.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"
#include "tests/support/temp_dir.h"

namespace {

using filesys::host_file_object_with_reopen_t;
using testing::HasSubstr;
using testsupport::temp_dir_t;
using testsupport::what_of;

// Loads the two options into the process's options for the test's life,
// then the defaults.
class reopen_options_t : public testsupport::options_scope_t {
 public:
  // The second map is loaded when the scope ends. Leaving an inner scope therefore gives the
  // defaults 2 and 0, not the values of a scope around it.
  reopen_options_t(int periodGb, int delayMs)
      : options_scope_t({{"TFS12637PeriodGb", periodGb}, {"TFS12637DelayMs", delayMs}},
                        {{"TFS12637PeriodGb", 2}, {"TFS12637DelayMs", 0}}) {}
};

// Matches don't overlap, because the search goes on after the whole match: "aa" is found twice in
// "aaaa". The part must not be empty, since its length is what moves the search forward.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Keeps each outcome in the order it was told. The callbacks may come from another thread than the
// test's, so both lists change under the mutex and each change wakes WaitFor.
struct recording_task_t : io::io_async_task_t {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint64_t> completed;
  std::vector<std::string> failures;
  void OnComplete(std::uint64_t transferred) override {
    std::lock_guard<std::mutex> lock(mutex);
    completed.push_back(transferred);
    changed.notify_all();
  }
  void OnFailed(const std::exception& error) override {
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back(error.what());
    changed.notify_all();
  }
  // Completions and failures count alike, so a read that fails unexpectedly ends the wait and
  // shows up in the checks after it. There is no time limit: a task that is told too few times
  // blocks here.
  void WaitFor(std::size_t told) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return completed.size() + failures.size() >= told; });
  }
};

// Returns once a reopen of the object has begun.
void WaitForReopening(const host_file_object_with_reopen_t& object) {
  // Polling works only while the flag stays set. The callers arrange that by holding back a read
  // in flight, so the reopen can't finish before this function has seen it.
  auto& context = *object.GetContext();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(context.mutex);
      if (context.reopening) return;
    }
    // The lock is released before yielding, so that the thread about to set or clear the flag can
    // take the mutex.
    std::this_thread::yield();
  }
}

// Gives -1 when the action throws nothing, which keeps success apart from a system error code. An
// exception of another type passes through to the caller.
std::int32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const exc::win_sys_exc_t& e) {
    return e.get_code();
  }
  return -1;
}

class HostFileObjectWithReopen : public testing::Test {
 protected:
  void SetUp() override {
    // The file holds ten digits, so the byte at offset n is the digit n and the expected text of a
    // read follows from its offset.
    m_path = m_dir.path() + "\\data.bin";
    auto file = win::Create(m_path, 0);
    file->Write("0123456789", 10);
  }
  std::wstring Path() const { return util::utf8_to_wstr(m_path); }
  // The object's own name as its log lines and error messages show it. The tests build their
  // expected texts from this.
  std::string Text() const { return "HostFileWithReopen{" + m_path + "}"; }

  temp_dir_t m_dir;
  std::string m_path;
};

TEST_F(HostFileObjectWithReopen, OpeningLogsTheFlagsAndBothOptions) {
  const reopen_options_t options(3, 7);
  const log_capture_t log;
  {
    // The inner scope ends the object before the log is checked for the closing line. The expected
    // text shows the order of the flags: the second argument is async and the third is no_cache.
    host_file_object_with_reopen_t object(Path(), true, false, true);
    EXPECT_EQ(object.ToString(), Text());
    EXPECT_EQ(object.GetSize(), 10u);
  }
  // The values 3 and 7 differ so that a swap would show: the period is logged as reopen_delay and
  // the delay as reopen_timeout.
  EXPECT_THAT(log.text(), HasSubstr("File '" + Text() +
                                    "' opened (read_only: true, no_cache: true, async: false, reopen_timeout: 7 sec, "
                                    "reopen_delay: 3 Gb)"));
  EXPECT_THAT(log.text(), HasSubstr("File '" + Text() + "' is closed."));
}

TEST_F(HostFileObjectWithReopen, WithPeriodZeroEveryCountedOperationReopens) {
  // With a period of zero, a single counted operation of any length is enough to reach it, so
  // reopens can be counted one by one.
  const reopen_options_t options(0, 0);
  const log_capture_t log;
  host_file_object_with_reopen_t object(Path(), false, false, false);
  char buffer[16] = {};
  const std::string reopened = "File '" + Text() + "' was reopened";
  // The file has 10 bytes, so 8 bytes asked for at offset 7 give only 3. The position still moves
  // to 7 + 8 = 15.
  EXPECT_EQ(object.ReadAt(7, buffer, 8), 3);  // short at the end
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(object.GetPosition(), 15u);        // by the length asked for
  EXPECT_EQ(Count(log.text(), reopened), 1u);
  // Writing at offset 10 appends two bytes, which makes the size 12 as checked further down.
  EXPECT_EQ(object.WriteAt(10, "ab", 2), 2);
  EXPECT_EQ(object.Seek(2), 2u);
  EXPECT_EQ(object.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "234");
  EXPECT_EQ(object.Write("XY", 2), 2);
  // Seek put the position at 2, the read of 3 moved it to 5 and the write of 2 to 7. The position
  // carried across two reopens, although each of them opens the file anew.
  EXPECT_EQ(object.GetPosition(), 7u);
  // ReadAt, WriteAt, Read and Write make one reopen each. The Seek between them added none.
  EXPECT_EQ(Count(log.text(), reopened), 4u);
  // Seek, size and flush count nothing.
  object.Flush();
  EXPECT_EQ(object.GetSize(), 12u);
  EXPECT_EQ(Count(log.text(), reopened), 4u);
  EXPECT_EQ(object.ReadAt(0, buffer, 12), 12);
  // "XY" replaced the digits 5 and 6, and "ab" follows the original ten bytes.
  EXPECT_EQ(std::string(buffer, 12), "01234XY789ab");
  EXPECT_EQ(object.Seek(11), 11u);
  // One byte is left at offset 11 of 12. Read fails when it can't get the full length, whereas
  // ReadAt above returned a short count.
  EXPECT_EQ(what_of([&] { object.Read(buffer, 2); }), "Failed to read data from file '" + Text() + "' (length: 2)");
}

TEST_F(HostFileObjectWithReopen, AsynchronousReadsReachTheTaskOnEitherKindOfFile) {
  const reopen_options_t options(0, 0);
  for (const bool async : {false, true}) {
    const log_capture_t log;
    host_file_object_with_reopen_t object(Path(), true, async, false);
    auto task = std::make_shared<recording_task_t>();
    char buffer[4] = {};
    // The third digit onwards is asked for on a file opened first without and then with async. The
    // task must hear of its 4 bytes in both cases.
    object.ReadAsync(3, buffer, 4, task);
    task->WaitFor(1);
    ASSERT_EQ(task->completed, std::vector<std::uint64_t>{4}) << async;
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // The reopen happens within the ReadAsync call, so it can be counted here without another
    // wait.
    EXPECT_EQ(Count(log.text(), "' was reopened"), 1u);
  }
}

TEST_F(HostFileObjectWithReopen, AfterCloseEveryOperationFailsWithItsRow) {
  host_file_object_with_reopen_t object(Path(), false, false, false);
  EXPECT_TRUE(object.Close());
  char buffer[4] = {};
  // Builds the expected message. Only the word in brackets differs between operations, and the
  // three kinds of read share one word, as do the two kinds of write.
  const auto closed = [&](const std::string& word) {
    return "Failed to perform [" + word + "] operation on file '" + Text() + "': File already closed";
  };
  const struct {
    std::string word;
    std::function<void()> operation;
  } rows[] = {
      {"size", [&] { object.GetSize(); }},
      {"read", [&] { object.ReadAt(0, buffer, 4); }},
      {"read", [&] { object.Read(buffer, 4); }},
      {"read", [&] { object.ReadAsync(0, buffer, 4, std::make_shared<recording_task_t>()); }},
      {"write", [&] { object.WriteAt(0, buffer, 4); }},
      {"write", [&] { object.Write(buffer, 4); }},
      {"resize", [&] { object.Resize(4); }},
      {"flush", [&] { object.Flush(); }},
      {"position", [&] { object.GetPosition(); }},
      {"seek", [&] { object.Seek(1); }},
  };
  // For ReadAsync this also shows that the refusal is thrown to the caller.
  for (const auto& row : rows) EXPECT_EQ(what_of(row.operation), closed(row.word));
  EXPECT_EQ(object.ToString(), Text());
  // Closing twice is allowed, and the second call reports success as well.
  EXPECT_TRUE(object.Close());
}

// The file's asynchronous read replaced: every read is held until the test
// tells its task, and the order of events is recorded.
struct held_reads_t {
  // The file pointer doesn't own the file. The task is held as a shared pointer, which keeps it
  // alive until Tell hands it its outcome.
  struct read_t {
    win::win_file_t* file;
    std::uint32_t size;
    std::shared_ptr<io::io_async_task_t> task;
  };
  // The state is static because the replacement call is a plain function, with no object of its
  // own to reach. Only one held_reads_t can therefore be in use at a time.
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline std::vector<read_t> reads;
  static inline std::vector<std::string> events;
  // Each issue notes how many reopens the log shows by then.
  static inline const log_capture_t* log = nullptr;

  // Nothing is read and the buffer is left alone. That lets the tests ask for 1 << 30 bytes with a
  // 4-byte buffer, only to move the byte count.
  static void Call(win::win_file_t& file, void*, std::uint32_t size, std::uint64_t,
                   const std::shared_ptr<io::io_async_task_t>& task) {
    std::lock_guard<std::mutex> lock(mutex);
    // The read is recorded before waiters are woken, so a test that returns from WaitForReads(n)
    // can use the first n entries at once.
    reads.push_back({&file, size, task});
    events.push_back("issued " + std::to_string(reads.size()));
    if (log) events.back() += " after " + std::to_string(Count(log->text(), "' was reopened"));
    changed.notify_all();
  }
  static void WaitForReads(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return reads.size() >= count; });
  }
  // Completes the read at a zero-based index, while the events number the reads from 1. Each index
  // can be told once, because its task is moved out.
  static void Tell(std::size_t index) {
    std::shared_ptr<io::io_async_task_t> task;
    {
      std::lock_guard<std::mutex> lock(mutex);
      task = std::move(reads[index].task);
      // The event is written before the task is told. Otherwise a read released by this completion
      // could log its "issued" line first and upset the expected order.
      events.push_back("told " + std::to_string(index + 1));
    }
    // This runs without the mutex, because completing a read can let another thread go on into
    // Call, which takes the same mutex.
    task->OnComplete(reads[index].size);
  }

  // The static lists outlive each test, so whatever an earlier one left has to be cleared before
  // the replacement call is put in place.
  held_reads_t() {
    reads.clear();
    events.clear();
    log = nullptr;
    m_previous = host_file_object_with_reopen_t::set_async_read_call(&Call);
  }
  // Puts the earlier call back, so that later tests read the file for real again.
  ~held_reads_t() { host_file_object_with_reopen_t::set_async_read_call(m_previous); }

 private:
  host_file_object_with_reopen_t::async_read_call_t m_previous;
};

TEST_F(HostFileObjectWithReopen, AReopenWaitsForTheReadsInFlightAndLaterReadsWaitForIt) {
  // A period of 1 is reached by a single read of 1 << 30 bytes, while the small reads before and
  // after it stay far below.
  const reopen_options_t options(1, 0);
  const held_reads_t held;
  const log_capture_t log;
  held_reads_t::log = &log;
  host_file_object_with_reopen_t object(Path(), true, true, false);
  auto task = std::make_shared<recording_task_t>();
  char buffer[4] = {};
  // These three add 3 bytes to the count and remain in flight, because the replaced call holds
  // them.
  for (int i = 0; i < 3; ++i) object.ReadAsync(0, buffer, 1, task);
  // This one reaches the period: its reopen waits for all four reads.
  std::thread reopener([&] { object.ReadAsync(0, buffer, 1 << 30, task); });
  // All four reads must have been issued before any is told. WaitForReopening then makes sure the
  // reopen has begun before the late read starts.
  held_reads_t::WaitForReads(4);
  WaitForReopening(object);
  std::thread late([&] { object.ReadAsync(0, buffer, 2, task); });
  // Three of the four reads end here. The fourth is still held, so the count of reopens just below
  // must be 0.
  for (std::size_t i = 0; i < 3; ++i) held_reads_t::Tell(i);
  EXPECT_EQ(Count(log.text(), "' was reopened"), 0u);
  held_reads_t::Tell(3);
  // The reopening thread comes back from ReadAsync only once its reopen is done, so the join has
  // to follow the fourth Tell.
  reopener.join();
  // The late read has index 4. It must be recorded before Tell(4) can take its task.
  held_reads_t::WaitForReads(5);
  late.join();
  held_reads_t::Tell(4);
  task->WaitFor(5);
  EXPECT_EQ(task->completed.size(), 5u);
  EXPECT_EQ(Count(log.text(), "' was reopened"), 1u);
  // The late read started only after the reopen, on the new handle.
  EXPECT_EQ(held_reads_t::events,
            (std::vector<std::string>{"issued 1 after 0", "issued 2 after 0", "issued 3 after 0", "issued 4 after 0",
                                      "told 1", "told 2", "told 3", "told 4", "issued 5 after 1", "told 5"}));
  // The log is destroyed before held, so the static pointer is cleared while the log still exists.
  held_reads_t::log = nullptr;
}

// Opens succeed until the count runs out, then fail with access denied.
struct failing_opens_t {
  // Counts down with each open. Set to 1, it lets the object's first open through and refuses the
  // reopen.
  static inline int allowed = 0;
  static win::handle_t Call(const wchar_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                            std::uint32_t flags) {
    if (allowed-- <= 0) {
      // Imitates a failed CreateFileW: the reason goes into the last error and the result is the
      // invalid handle.
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }
};

TEST_F(HostFileObjectWithReopen, AFailedReopenClosesTheObjectAndReleasesWaitingReads) {
  const reopen_options_t options(1, 0);
  const held_reads_t held;
  failing_opens_t::allowed = 1;
  const win::create_file_call_t previous = win::set_create_file_call(&failing_opens_t::Call);
  {
    // The inner scope destroys the object before the real open call is put back at the end of the
    // test.
    host_file_object_with_reopen_t object(Path(), true, true, false);
    auto task = std::make_shared<recording_task_t>();
    char buffer[4] = {};
    std::int32_t reopenFailure = 0;
    // The big read itself is issued and completes. What the call throws is the failure of the
    // reopen that the read brought about, and its system code is kept for the check below.
    std::thread reopener([&] { reopenFailure = CodeOf([&] { object.ReadAsync(0, buffer, 1 << 30, task); }); });
    held_reads_t::WaitForReads(1);
    // The flag has to be seen before Tell(0), because that completion lets the reopen go on to its
    // failing open.
    WaitForReopening(object);
    std::string lateFailure;
    std::thread late([&] { lateFailure = what_of([&] { object.ReadAsync(0, buffer, 2, task); }); });
    held_reads_t::Tell(0);
    reopener.join();
    // Both joins come before the checks, since each thread writes the string or code that is
    // compared here. A late read left waiting by the failed reopen would hang the test at this
    // point.
    late.join();
    EXPECT_EQ(reopenFailure, ERROR_ACCESS_DENIED);
    const std::string closed = "Failed to perform [read] operation on file '" + Text() + "': File already closed";
    // The late read either waited out the failed reopen or came after it.
    EXPECT_EQ(lateFailure, closed);
    EXPECT_EQ(what_of([&] { object.GetSize(); }),
              "Failed to perform [size] operation on file '" + Text() + "': File already closed");
    // Only the big read was passed to the file, so the late one was refused before it was issued.
    EXPECT_EQ(held_reads_t::reads.size(), 1u);
  }
  win::set_create_file_call(previous);
}

TEST_F(HostFileObjectWithReopen, AReadThatNeverReachedTheFileTellsTheTask) {
  const reopen_options_t options(1, 0);
  // Returns without keeping the task. Its last use ends with the call, and that is what must turn
  // into a failure for the requester.
  static auto drop = [](win::win_file_t&, void*, std::uint32_t, std::uint64_t,
                        const std::shared_ptr<io::io_async_task_t>&) {};
  const auto previous = host_file_object_with_reopen_t::set_async_read_call(drop);
  host_file_object_with_reopen_t object(Path(), true, true, false);
  auto task = std::make_shared<recording_task_t>();
  char buffer[4] = {};
  object.ReadAsync(0, buffer, 4, task);
  host_file_object_with_reopen_t::set_async_read_call(previous);
  // Checked without WaitFor, so the failure has to be told before ReadAsync returns.
  ASSERT_EQ(task->failures.size(), 1u);
  EXPECT_EQ(task->failures[0], "host_file_object_with_reopen_t: async task finalized unexpectedly");
  // Nothing is left in flight: a reopen does not wait.
  const reopen_options_t zero(0, 0);
  // The period is now zero, so this read reopens the file. If the dropped read still counted as
  // being in flight, the reopen would wait for it and the test would hang.
  EXPECT_EQ(object.ReadAt(0, buffer, 4), 4);
}

TEST(HostFileObjectWithReopenSlow, ASequentialReaderOfFiveGiBReopensTwiceWithTheDefaults) {
  temp_dir_t dir;
  const std::string path = dir.path() + "\\sparse.bin";
  constexpr std::uint64_t kSize = std::uint64_t{5} << 30;
  {
    auto file = win::Create(path, 0);
    DWORD returned = 0;
    // Marks the file as sparse before its size is set, so that the 5 GiB need hardly any space on
    // the disk.
    DeviceIoControl(file->GetHandle(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    file->SetSize(kSize);
  }
  const log_capture_t log;
  host_file_object_with_reopen_t object(util::utf8_to_wstr(path), true, false, false);
  // With 8 MiB per read the loop makes 640 reads. At the default period of 2 the reopens fall
  // after 256 and 512 reads, and the last 1 GiB stays below the period.
  std::vector<char> buffer(8 << 20);
  for (std::uint64_t done = 0; done < kSize; done += buffer.size()) {
    ASSERT_EQ(object.Read(buffer.data(), static_cast<std::int32_t>(buffer.size())),
              static_cast<std::int32_t>(buffer.size()));
  }
  EXPECT_EQ(Count(log.text(), "File 'HostFileWithReopen{" + path + "}' was reopened"), 2u);
}

}  // namespace

namespace {

// Four threads read asynchronously while every read reopens the file: each
// read gets its own bytes, and every one of them was followed by a reopen.
TEST_F(HostFileObjectWithReopen, StressReadsFromSeveralThreadsWhileEveryReadReopens) {
  const reopen_options_t options(0, 0);
  const std::string path = m_dir.path() + "\\stress.bin";
  std::string content(64 * 1024, '\0');
  // Without i / 251 the bytes would repeat every 256, and the 1024-byte blocks would be alike,
  // hiding a read from the wrong offset. With it, block 0 starts with 0 and block 1 with 4.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  win::Create(path, 0)->Write(content.data(), static_cast<std::uint32_t>(content.size()));
  const log_capture_t log;
  host_file_object_with_reopen_t object(util::utf8_to_wstr(path), true, true, false);
  constexpr int kThreads = 4, kReads = 40, kSize = 1024;
  // Both vectors get their full size before the threads start. Each thread then writes only its
  // own elements, and the buffers stay in place until the reads have ended.
  std::vector<std::string> buffers(kThreads * kReads, std::string(kSize, '\0'));
  std::vector<std::shared_ptr<recording_task_t>> tasks(kThreads * kReads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kReads; ++r) {
        // Gives each read its own slot. Thread 2 at r = 5 has i = 85, which reads block 85 % 64 =
        // 21 at offset 21504.
        const int i = t * kReads + r;
        tasks[i] = std::make_shared<recording_task_t>();
        object.ReadAsync(static_cast<std::uint64_t>(i % 64) * kSize, buffers[i].data(), kSize, tasks[i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads * kReads; ++i) {
    // The threads have ended, but their reads may still be finishing. The buffer may be compared
    // only after the task has been told.
    tasks[i]->WaitFor(1);
    ASSERT_EQ(tasks[i]->completed, std::vector<std::uint64_t>{kSize}) << i;
    EXPECT_EQ(buffers[i], content.substr(static_cast<std::size_t>(i % 64) * kSize, kSize)) << i;
  }
  // Four threads with 40 reads each must give exactly 160 reopens, so none may be merged with
  // another or skipped.
  EXPECT_EQ(Count(log.text(), "' was reopened"), static_cast<std::size_t>(kThreads * kReads));
}

}  // namespace
