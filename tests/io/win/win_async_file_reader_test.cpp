// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/file/win_async_file_reader.h"

#include "core/win/windows_api.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"
#include "core/win/win_file.h"
#include "logging/cout_multiplexor.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace win_async_file_reader_test {

using testing::HasSubstr;
using testsupport::seconds_bound;
using testsupport::temp_dir_t;
using win::CWinAsyncFileReader;

// Counts separate matches, going on behind each one. The part has to hold at least one character,
// or the search would stay where it is.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Order in which tasks were told, across tasks.
std::atomic<int> g_toldSequence{0};

// One read's outcome, with the thread and the order it was told in.
struct task_t : io::disk::IAsyncIoTask {
  std::mutex mutex;
  std::condition_variable changed;
  // A counter instead of a flag, so that a test can notice a task that was told twice.
  int told = 0;
  bool completed = false;
  std::string failure;
  std::thread::id thread;
  int sequence = -1;

  void OnCompleted() override { Tell(true, std::string()); }
  void OnFailed(const std::exception& error) override { Tell(false, error.what()); }
  // Both outcomes end here. Thread and sequence are taken at the moment of telling, under the
  // mutex, and they let tests check who finished a read and in which order across tasks.
  void Tell(bool done, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    ++told;
    completed = done;
    failure = text;
    thread = std::this_thread::get_id();
    sequence = g_toldSequence++;
    changed.notify_all();
  }
  // Returns at once if the outcome is already there, and false when the bound runs out. A lost
  // read thus fails its test instead of hanging it.
  bool WaitTold(std::chrono::milliseconds bound = seconds_bound(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, [&] { return told > 0; });
  }
};

// A named pipe that nobody writes to until the test says so: reads of its
// client end stay pending in the system.
class pipe_t {
 public:
  // The process id and the counter make the name unique, so that pipes of several tests or of test
  // processes running side by side don't meet.
  pipe_t() {
    static std::atomic<int> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\extract-async-reader-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    // A byte pipe hands over whatever has arrived, so 5 written bytes end a read of 16. The 1 MiB
    // buffers are meant to take the tests' small writes without waiting for a reader.
    m_server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 20, 1 << 20,
                                0, nullptr);
    EXPECT_NE(m_server, INVALID_HANDLE_VALUE) << GetLastError();
    // The overlapped flag is what lets a read on this end stay pending instead of blocking the
    // thread that issues it.
    const HANDLE client =
        CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    m_client = win::Attach(client, name);
  }
  ~pipe_t() { CloseServer(); }

  const win::win_file_ptr_t& Client() const { return m_client; }
  void Write(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(m_server, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }
  // The handle is reset after closing, because a test may close the server early and the
  // destructor then calls this again.
  void CloseServer() {
    if (m_server != INVALID_HANDLE_VALUE) CloseHandle(m_server);
    m_server = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_server = INVALID_HANDLE_VALUE;
  win::win_file_ptr_t m_client;
};

// Puts a ReadFile call and a dispatching wait in place for one test.
class seams_t {
 public:
  // Each setter returns the value it replaces, and the destructor puts both back. A null call
  // leaves reading to the system.
  explicit seams_t(CWinAsyncFileReader::read_file_call_t call, std::uint32_t waitMs = 0)
      : m_call(CWinAsyncFileReader::SetReadFileCall(call)), m_wait(CWinAsyncFileReader::SetDispatchWaitMs(waitMs)) {}
  // The tests declare their seams before the reader. The reader is therefore destroyed first and
  // doesn't outlive the replaced call or wait.
  ~seams_t() {
    CWinAsyncFileReader::SetReadFileCall(m_call);
    CWinAsyncFileReader::SetDispatchWaitMs(m_wait);
  }

 private:
  CWinAsyncFileReader::read_file_call_t m_call;
  std::uint32_t m_wait;
};

// The system's read, finished before the seam returns.
std::uint32_t ReadNow(HANDLE file, void* buffer, std::uint32_t size, void* overlapped) {
  DWORD got = 0;
  // On a file opened for overlapped use, a read may be pending rather than failed. In that case
  // the last argument TRUE makes GetOverlappedResult block until the read has ended.
  if (!ReadFile(file, buffer, size, &got, static_cast<OVERLAPPED*>(overlapped))) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_TRUE(GetOverlappedResult(file, static_cast<OVERLAPPED*>(overlapped), &got, TRUE));
  }
  return got;
}

// What is left from offset 8192 of the 10000-byte test file: 10000 - 8192 = 1808. The same count
// is thus a complete read there and a short one at offset 0.
constexpr std::uint32_t kShortCount = 1808;

int FinishedAtOnce(HANDLE file, void* buffer, std::uint32_t size, std::uint32_t* read, void* overlapped) {
  *read = ReadNow(file, buffer, size, overlapped);
  return TRUE;
}
// Ignores the size asked for and reads 1808 bytes, so a read of 4096 comes back short in the
// middle of the file.
int ShortAtOnce(HANDLE file, void* buffer, std::uint32_t, std::uint32_t* read, void* overlapped) {
  *read = ReadNow(file, buffer, kShortCount, overlapped);
  return TRUE;
}
// The read has ended (its event set) but the caller is told it is pending,
// so the dispatching thread finishes it.
int Pending(HANDLE file, void* buffer, std::uint32_t size, std::uint32_t*, void* overlapped) {
  ReadNow(file, buffer, size, overlapped);
  // Set after ReadNow, whose own system calls may change the last error.
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}
// Unites the two: the read is short, and the dispatching thread is the one to find that out.
int ShortPending(HANDLE file, void* buffer, std::uint32_t, std::uint32_t*, void* overlapped) {
  ReadNow(file, buffer, kShortCount, overlapped);
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

// The product alone repeats every 256 bytes, and i / 251 breaks that up: byte 0 is 0, but byte 256
// is (1792 + 1) & 0xFF = 1. Data from a wrong offset is therefore likely to show.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class WinAsyncFileReader : public testing::Test {
 protected:
  win::win_file_ptr_t OpenFile(std::size_t size) {
    // The content is kept in m_bytes, so that tests can compare what they read with what was
    // written.
    m_bytes = Pattern(size);
    const std::string path = m_dir / "data.bin";
    testsupport::write_file(path, m_bytes);
    return win::OpenReadOnly(util::utf8_to_wstr(path), true);
  }

  temp_dir_t m_dir;
  std::string m_bytes;
};

TEST_F(WinAsyncFileReader, AShortReadIsCompleteOnlyWhenItEndsAtTheFilesEnd) {
  struct case_t {
    const char* name;
    CWinAsyncFileReader::read_file_call_t call;
    std::uint64_t offset;
    const char* failure;  // empty: the read is complete
    bool onCallersThread;
  };
  // Each replaced call is tried at 8192, where 1808 bytes reach the end, and at 0, where the same
  // count leaves a gap. Finishing at once and finishing as pending are kept apart, because they
  // take different threads and report differently.
  const case_t cases[] = {
      {"system", nullptr, 8192, "", false},
      {"at once, at the end", &FinishedAtOnce, 8192, "", true},
      {"pending, at the end", &Pending, 8192, "", false},
      {"at once, short at 0", &ShortAtOnce, 0, "Read operation completed synchronously, but only 1808 bytes were read",
       true},
      {"pending, short at 0", &ShortPending, 0, "Asynchronous read operation completed, but only 1808 bytes were read",
       false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const seams_t seams(c.call);
    const auto reader = CWinAsyncFileReader::Create(OpenFile(10000), 8);
    std::vector<char> buffer(4096, '\x55');
    const auto task = std::make_shared<task_t>();
    const std::string thrown =
        testsupport::what_of([&] { reader->ReadAsync(c.offset, 4096, buffer.data(), task); });
    ASSERT_TRUE(task->WaitTold());
    EXPECT_EQ(task->told, 1);
    // Without a replaced call the system decides whether the read finishes at once or later, so
    // the thread is checked only for the replaced ones.
    if (c.call != nullptr) {
      EXPECT_EQ(task->thread == std::this_thread::get_id(), c.onCallersThread);
    }
    if (*c.failure == '\0') {
      EXPECT_EQ(thrown, testsupport::kNoException);
      EXPECT_TRUE(task->completed);
      // Only the first 1808 bytes of the buffer belong to the file. The rest of the 4096 was not
      // filled.
      EXPECT_EQ(std::string(buffer.data(), kShortCount), m_bytes.substr(8192));
      continue;
    }
    EXPECT_FALSE(task->completed);
    EXPECT_THAT(task->failure, HasSubstr(c.failure));
    if (c.onCallersThread) {
      // The caller hears it too, with the lines of both steps.
      EXPECT_THAT(thrown, HasSubstr(c.failure));
      EXPECT_THAT(thrown, HasSubstr("Failed to complete synchronous read request (offset: 0, size: 4096)"));
      EXPECT_THAT(thrown, HasSubstr("Failed to queue read task (offset: 0, size: 4096)"));
    } else {
      // ReadAsync had already returned when the dispatching thread found the short read, so the
      // task is the only one to hear of it.
      EXPECT_EQ(thrown, testsupport::kNoException);
    }
  }
}

TEST_F(WinAsyncFileReader, AReadFailedOnTheDispatchingThreadTerminatesTheReader) {
  pipe_t pipe;
  const auto reader = CWinAsyncFileReader::Create(pipe.Client(), 8);
  std::vector<char> first(16), second(16), third(16);
  const auto failing = std::make_shared<task_t>();
  const auto waiting = std::make_shared<task_t>();
  // The order of the two calls matters: the bytes written next go to the read that was issued
  // first.
  reader->ReadAsync(0, 16, first.data(), failing);
  reader->ReadAsync(0, 16, second.data(), waiting);
  // The first read gets 5 bytes: a short read.
  pipe.Write("12345");
  ASSERT_TRUE(failing->WaitTold());
  ASSERT_TRUE(waiting->WaitTold());
  // A short pipe read is checked against the file's size, which a pipe has not.
  EXPECT_THAT(failing->failure, HasSubstr("Cannot get file size"));
  // The other read in flight fails with the same exception, with the dispatcher's lines.
  EXPECT_THAT(waiting->failure, HasSubstr(failing->failure));
  EXPECT_THAT(waiting->failure, HasSubstr("Failed to complete asynchronous read request (offset: 0, size: 16)"));
  const auto refused = std::make_shared<task_t>();
  // After the failure the reader takes no further reads. The caller gets this as an exception, and
  // the task is not told as well, so a requester must handle both ways.
  EXPECT_THAT(testsupport::what_of([&] { reader->ReadAsync(0, 16, third.data(), refused); }),
              HasSubstr("Cannot process pending I/O request (offset: 0, size: 16): async reader terminated"));
  EXPECT_EQ(refused->told, 0);
  // The refused read was cancelled before the caller heard: the buffer stays as it was.
  pipe.Write(std::string(64, 'x'));
  // Gives a read that was still pending the time to take the 64 bytes, which would be more than
  // enough to fill its buffer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(third, std::vector<char>(16, '\0'));
}

TEST_F(WinAsyncFileReader, TheSixtyThirdReadWaitsForASlotAndTheWarningIsWrittenOnce) {
  const log_capture_t log;
  pipe_t pipe;
  const auto reader = CWinAsyncFileReader::Create(pipe.Client(), 8);
  // Two reads more than may be in flight. The first extra one brings the warning, and the second
  // shows that it isn't repeated.
  constexpr std::size_t kReads = CWinAsyncFileReader::kMaxPendingRequests + 2;
  std::vector<std::vector<char>> buffers(kReads, std::vector<char>(16));
  std::vector<std::shared_ptr<task_t>> tasks;
  for (std::size_t i = 0; i < kReads; ++i) tasks.push_back(std::make_shared<task_t>());
  for (std::size_t i = 0; i < CWinAsyncFileReader::kMaxPendingRequests; ++i)
    reader->ReadAsync(0, 16, buffers[i].data(), tasks[i]);
  std::vector<std::thread> callers;
  for (std::size_t extra = CWinAsyncFileReader::kMaxPendingRequests; extra < kReads; ++extra) {
    // Shared and captured by value, because the thread goes on running after the loop body that
    // declares these has ended.
    const auto returned = std::make_shared<std::atomic<bool>>(false);
    const auto thrown = std::make_shared<std::string>();
    // The system cancels the reads a thread issued when it ends: the caller stays until its read has ended.
    std::thread caller([&reader, task = tasks[extra], buffer = buffers[extra].data(), returned, thrown] {
      *thrown = testsupport::what_of([&] { reader->ReadAsync(0, 16, buffer, task); });
      *returned = true;
      task->WaitTold();
    });
    // Gives the caller time to reach ReadAsync and block there. The write that follows ends one
    // earlier read: the first round sends 'a' to read 0, the second sends 'b' to read 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(*returned) << "read " << extra << " did not wait for a slot";
    // One read ends, which frees the slot the caller waits for.
    pipe.Write(std::string(16, static_cast<char>('a' + extra - CWinAsyncFileReader::kMaxPendingRequests)));
    const auto deadline = std::chrono::steady_clock::now() + seconds_bound(10);
    while (!*returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(*returned);
    EXPECT_EQ(*thrown, testsupport::kNoException);
    callers.push_back(std::move(caller));
  }
  EXPECT_EQ(Count(log.text(), "Async device reader: too many pending requests"), 1u);
  // Reads 0 and 1 have their bytes already, so this starts at 2. Each write is exactly one read
  // long, and its digit tells which read it was meant for.
  for (std::size_t i = 2; i < kReads; ++i) pipe.Write(std::string(16, static_cast<char>('0' + i % 10)));
  for (std::size_t i = 0; i < kReads; ++i) {
    ASSERT_TRUE(tasks[i]->WaitTold()) << i;
    EXPECT_TRUE(tasks[i]->completed) << i << ": " << tasks[i]->failure;
  }
  // The callers wait for their own tasks, so they can end only after the writes above have
  // completed the extra reads.
  for (std::thread& caller : callers) caller.join();
  // Pipe reads take the bytes in the order they were issued.
  EXPECT_EQ(std::string(buffers[0].begin(), buffers[0].end()), std::string(16, 'a'));
  EXPECT_EQ(std::string(buffers[1].begin(), buffers[1].end()), std::string(16, 'b'));
  EXPECT_EQ(std::string(buffers[kReads - 1].begin(), buffers[kReads - 1].end()),
            std::string(16, static_cast<char>('0' + (kReads - 1) % 10)));
}

TEST_F(WinAsyncFileReader, CallersWaitingForSlotsAreAllReleasedWhenManyReadsEndAtOnce) {
  pipe_t pipe;
  const auto reader = CWinAsyncFileReader::Create(pipe.Client(), 8);
  constexpr std::size_t kWaiters = 4;
  // Fills each slot and leaves four callers waiting together, so that several slots come free
  // while several threads want one.
  constexpr std::size_t kReads = CWinAsyncFileReader::kMaxPendingRequests + kWaiters;
  std::vector<std::vector<char>> buffers(kReads, std::vector<char>(8));
  std::vector<std::shared_ptr<task_t>> tasks;
  for (std::size_t i = 0; i < kReads; ++i) tasks.push_back(std::make_shared<task_t>());
  for (std::size_t i = 0; i < CWinAsyncFileReader::kMaxPendingRequests; ++i)
    reader->ReadAsync(0, 8, buffers[i].data(), tasks[i]);
  std::vector<std::thread> callers;
  for (std::size_t i = CWinAsyncFileReader::kMaxPendingRequests; i < kReads; ++i)
    callers.emplace_back([&, i] {
      EXPECT_EQ(testsupport::what_of([&] { reader->ReadAsync(0, 8, buffers[i].data(), tasks[i]); }),
                testsupport::kNoException);
    });
  // Lets the four callers block before any read ends. The single write after this holds 8 bytes
  // for each read, the waiting ones included.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Every read in flight ends at once; each waiter must get its slot.
  pipe.Write(std::string(8 * kReads, 'z'));
  for (std::size_t i = 0; i < kReads; ++i) {
    // A wake-up that got lost would leave a caller without a slot. Its task would not be told, and
    // the bounded wait reports that.
    ASSERT_TRUE(tasks[i]->WaitTold()) << "read " << i << " was never issued or never ended";
    EXPECT_TRUE(tasks[i]->completed) << i << ": " << tasks[i]->failure;
  }
  for (std::thread& caller : callers) caller.join();
}

TEST_F(WinAsyncFileReader, DestroyingTheReaderFailsEachPendingReadNewestFirstOnceCancelled) {
  const log_capture_t log;
  pipe_t pipe;
  auto reader = CWinAsyncFileReader::Create(pipe.Client(), 8);
  constexpr std::size_t kReads = 5;
  // The dots are a filling that the later write of 'x' would replace, so a buffer touched after
  // the cancellation can be recognised.
  std::vector<std::vector<char>> buffers(kReads, std::vector<char>(16, '.'));
  std::vector<std::shared_ptr<task_t>> tasks;
  for (std::size_t i = 0; i < kReads; ++i) {
    tasks.push_back(std::make_shared<task_t>());
    reader->ReadAsync(0, 16, buffers[i].data(), tasks[i]);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pipe has had no data, so the five reads must still be pending when the reader is
  // destroyed.
  for (const auto& task : tasks) EXPECT_EQ(task->told, 0);
  // Destruction has to tell each task before it returns, which is why the checks below look at the
  // tasks without waiting.
  reader.reset();
  for (std::size_t i = 0; i < kReads; ++i) {
    ASSERT_EQ(tasks[i]->told, 1) << i;
    EXPECT_FALSE(tasks[i]->completed);
    EXPECT_EQ(tasks[i]->failure, "Device async reader was terminated");
    if (i > 0) {
      // A larger sequence number means told later, so the older read must have the larger one of
      // each pair.
      EXPECT_GT(tasks[i - 1]->sequence, tasks[i]->sequence) << "newest first";
    }
  }
  EXPECT_THAT(log.text(), HasSubstr("Terminating 5 pending requests due to processing error: Device async reader "
                                    "was terminated"));
  // Cancelled in the system: bytes written now reach no buffer.
  pipe.Write(std::string(16 * kReads, 'x'));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& buffer : buffers) EXPECT_EQ(buffer, std::vector<char>(16, '.'));
}

TEST_F(WinAsyncFileReader, ATaskThatThrowsWhenFailedLeavesTheOlderReadsToBeTold) {
  struct throwing_task_t : task_t {
    void OnFailed(const std::exception& error) override {
      // The outcome is recorded before the throw, so this task can be checked like the others.
      task_t::OnFailed(error);
      throw exc::runtime_exc_t("task refused its failure");
    }
  };
  const log_capture_t log;
  pipe_t pipe;
  auto reader = CWinAsyncFileReader::Create(pipe.Client(), 8);
  std::vector<std::vector<char>> buffers(3, std::vector<char>(16));
  // The throwing task comes last and is therefore the newest. Pending reads are failed newest
  // first, so its exception comes up while both older tasks still have to be told.
  const std::vector<std::shared_ptr<task_t>> tasks = {std::make_shared<task_t>(), std::make_shared<task_t>(),
                                                      std::make_shared<throwing_task_t>()};
  for (std::size_t i = 0; i < tasks.size(); ++i) reader->ReadAsync(0, 16, buffers[i].data(), tasks[i]);
  reader.reset();
  for (const auto& task : tasks) EXPECT_EQ(task->failure, "Device async reader was terminated");
  // The exception of the task doesn't leave the destruction of the reader. Its text goes to the
  // log.
  EXPECT_THAT(log.text(), HasSubstr("task refused its failure"));
}

TEST_F(WinAsyncFileReader, AReadThatCannotStartFailsItsTaskAndReadAsyncReturns) {
  const log_capture_t log;
  pipe_t pipe;
  // With the server end gone the system refuses a read at once, so there is nothing for the
  // dispatching thread to finish.
  pipe.CloseServer();
  const auto reader = CWinAsyncFileReader::Create(pipe.Client(), 8);
  std::vector<char> buffer(16);
  const auto task = std::make_shared<task_t>();
  // Called without a guard, so an exception from here would fail the test. A read that can't start
  // is reported through its task and the log only.
  reader->ReadAsync(7, 16, buffer.data(), task);
  ASSERT_EQ(task->told, 1);
  // The task is told on the caller's own thread and before ReadAsync returns, so a requester must
  // not hold a lock that its OnFailed needs.
  EXPECT_EQ(task->thread, std::this_thread::get_id());
  EXPECT_THAT(task->failure, HasSubstr("Failed to schedule asynchronous read operation"));
  EXPECT_THAT(log.text(), HasSubstr("Failed to queue read task (read offset: 7, data length: 16)"));
}

TEST_F(WinAsyncFileReader, AnIdleReaderWritesATraceLinePerWaitAndKeepsServing) {
  const log_capture_t log;
  // The system's read stays in use. Only the dispatching wait is shortened to 100 ms, so that two
  // idle rounds pass quickly.
  const seams_t seams(nullptr, 100);
  pipe_t pipe;
  const auto reader = CWinAsyncFileReader::Create(pipe.Client(), 8);
  const std::string idle = "There were no asynchronous device I/O requests during the last";
  const auto deadline = std::chrono::steady_clock::now() + seconds_bound(10);
  while (Count(log.text(), idle) < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(Count(log.text(), idle), 2u);
  std::vector<char> buffer(4);
  const auto task = std::make_shared<task_t>();
  // Issued after at least two idle waits, to show that the dispatching thread still picks up new
  // reads.
  reader->ReadAsync(0, 4, buffer.data(), task);
  pipe.Write("abcd");
  ASSERT_TRUE(task->WaitTold());
  EXPECT_TRUE(task->completed) << task->failure;
  // A wait that runs out with no read in flight is mere idleness and must not be reported as a
  // time-out.
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Timed out waiting")));
}

TEST_F(WinAsyncFileReader, StuckReadsWarnAndNotifyOnceThenTheReaderTerminates) {
  const log_capture_t log;
  const auto console = std::make_shared<testsupport::recording_console_t>();
  // The console is registered with the multiplexor of the whole process, so it is removed again
  // before the results are checked.
  io::GetProcessCoutMultiplexor()->Register(console);
  // Nothing is written to the pipe, so each dispatching wait of 300 ms runs out while both reads
  // are in flight.
  const seams_t seams(nullptr, 300);
  pipe_t pipe;
  const auto reader = CWinAsyncFileReader::Create(pipe.Client(), 8);
  std::vector<char> first(4), second(4);
  const auto stuck = std::make_shared<task_t>();
  const auto alsoStuck = std::make_shared<task_t>();
  reader->ReadAsync(0, 4, first.data(), stuck);
  reader->ReadAsync(0, 4, second.data(), alsoStuck);
  ASSERT_TRUE(stuck->WaitTold(seconds_bound(20)));
  ASSERT_TRUE(alsoStuck->WaitTold());
  io::GetProcessCoutMultiplexor()->Remove(console);
  EXPECT_EQ(stuck->failure, "Timed out waiting for asynchronous device I/O completion");
  EXPECT_EQ(alsoStuck->failure, stuck->failure);
  // The first wait that runs out leaves one retry and gives this warning for the 2 requests. The
  // next one ends the reader instead of warning again, so the retry text appears once in the log.
  EXPECT_EQ(Count(log.text(),
                  "Timed out waiting for asynchronous device I/O completion. Remaining retry count: 1, time-out "
                  "interval: 300, requests: 2"),
            1u);
  EXPECT_EQ(Count(log.text(), "Remaining retry count"), 1u);
  EXPECT_THAT(log.text(), HasSubstr("Failed to dispatch pending requests"));
  EXPECT_THAT(console->lines(),
              testing::ElementsAre("--asyncNtf:--wn:Timed out waiting for asynchronous device I/O completion"));
}

// Many threads read a real file through one reader, every read finished by
// the dispatching thread, past the limit of reads in flight.
TEST_F(WinAsyncFileReader, ConcurrentReadersEachGetTheirOwnBytes) {
  // The replaced call finishes each read before it returns but reports it as pending, which sends
  // the completion through the dispatching thread.
  const seams_t seams(&Pending);
  const auto reader = CWinAsyncFileReader::Create(OpenFile(1 << 20), 8);
  constexpr int kThreads = 8;
  constexpr int kReadsPerThread = 150;
  constexpr std::uint32_t kLength = 4096;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The seed is the thread's number, so each run asks for the same offsets while the threads
      // differ from one another.
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<std::pair<std::shared_ptr<task_t>, std::vector<char>>> batch;
      std::vector<std::uint64_t> offsets;
      for (int i = 0; i < kReadsPerThread; ++i) {
        // Stays below 1048576 - 4096 = 1044480, so a read doesn't cross the end of the file and
        // its full length can be compared.
        const std::uint64_t offset = random() % (m_bytes.size() - kLength);
        // When the batch grows, its pairs are moved, and a moved vector keeps its storage. The
        // pointers given to reads in flight therefore remain valid.
        batch.emplace_back(std::make_shared<task_t>(), std::vector<char>(kLength));
        offsets.push_back(offset);
        reader->ReadAsync(offset, kLength, batch.back().second.data(), batch.back().first);
        // Keep a window of reads in flight, then check the oldest.
        if (batch.size() == 20 || i + 1 == kReadsPerThread) {
          // With 150 reads per thread this runs seven times for 20 reads and once for the last 10.
          // Eight threads can thus have up to 160 reads wanting a slot.
          for (std::size_t k = 0; k < batch.size(); ++k) {
            auto& [task, buffer] = batch[k];
            if (!task->WaitTold() || !task->completed ||
                std::string(buffer.data(), kLength) != m_bytes.substr(offsets[k], kLength))
              ++wrong;
          }
          // The buffers may be freed only now, after each task of the batch has been waited for.
          batch.clear();
          offsets.clear();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace win_async_file_reader_test
