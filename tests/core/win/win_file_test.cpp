// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/io/io_async_task.h"
#include "core/win/win_event.h"
#include "core/io/host_file.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "core/util/core_options.h"
#include "core/util/text_conv.h"
#include "core/win/win_file.h"
#include "core/win/windows_api.h"
#include "tests/core/core_log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/core/win/win_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace {

using wintest::CodeOf;
using wintest::Wide;

using testsupport::temp_dir_t;

std::string WinPath(const temp_dir_t& dir, const std::string& name) { return wintest::WinPathOf(dir, name); }

std::vector<char> FilePattern(std::size_t size, char seed) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

class retry_options_t : public util::i_core_options_t {
 public:
  explicit retry_options_t(std::uint32_t attempts) : m_attempts(attempts) {}
  std::uint32_t GetBufReaderMaxDataSize() const override { return util::kDefaultBufReaderMaxDataSize; }
  std::int32_t GetMaxRwFlushCntr() const override { return util::kDefaultMaxRwFlushCntr; }
  std::int32_t GetMtaThreadMaxIdleMs() const override { return 1000; }
  std::uint32_t GetPosixFileWriteRetryCount() const override { return 0; }
  std::uint32_t GetWinFileWriteRetryCount() const override { return m_attempts; }

 private:
  std::uint32_t m_attempts;
};

class retry_options_scope_t {
 public:
  explicit retry_options_scope_t(std::uint32_t attempts)
      : m_previous(util::set_core_options(std::make_shared<retry_options_t>(attempts))) {}
  ~retry_options_scope_t() { util::set_core_options(m_previous); }

 private:
  std::shared_ptr<const util::i_core_options_t> m_previous;
};

TEST(WinFile, HostFileNamesTheWindowsFile) {
  static_assert(std::is_same_v<io::host_file_t, win::win_file_t>);
  static_assert(std::is_same_v<io::host_file_ptr_t, std::shared_ptr<win::win_file_t>>);
}

TEST(WinFile, OverlappedWritesLandInTurnAndReadsReadOn) {
  temp_dir_t dir;
  const std::string path = WinPath(dir, "o.bin");
  win::Create(path, 0);
  auto file = win::OpenExisting(Wide(path), true);
  ASSERT_TRUE(file->IsOverlapped());
  const auto first = FilePattern(4096, 'a');
  const auto second = FilePattern(4096, 'A');
  file->Write(first.data(), 4096);
  file->Write(second.data(), 4096);
  EXPECT_EQ(file->GetPosition(), 8192u);
  EXPECT_EQ(file->GetSize(), 8192u);

  // The kept position moves with reads as with writes: two reads read on.
  EXPECT_EQ(file->Seek(0), 0u);
  std::vector<char> got(4096);
  ASSERT_EQ(file->Read(got.data(), 4096), 4096u);
  EXPECT_EQ(got, first);
  ASSERT_EQ(file->Read(got.data(), 4096), 4096u);
  EXPECT_EQ(got, second);
  EXPECT_EQ(file->GetPosition(), 8192u);
  // A read at the end returns nothing in overlapped mode's own terms: 38.
  EXPECT_EQ(CodeOf([&] { file->Read(got.data(), 16); }), ERROR_HANDLE_EOF);

  // Seeks from the end use the size; an unknown method is refused with 50.
  EXPECT_EQ(file->SeekFromEnd(0), 8192u);
  EXPECT_EQ(file->SeekFromCurrent(-4096), 4096u);
  EXPECT_EQ(CodeOf([&] { file->SetFilePointer(0, 7); }), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(file->GetPosition(), 4096u);
}

TEST(WinFile, OverlappedSeekFromEndMakesNoSystemSeek) {
  temp_dir_t dir;
  const std::string path = WinPath(dir, "s.bin");
  win::Create(path, 5000);
  auto file = win::OpenExisting(Wide(path), true);
  // The handle's own pointer stays where a system seek would have moved it from.
  EXPECT_EQ(file->SeekFromEnd(0), 5000u);
  LARGE_INTEGER zero{};
  LARGE_INTEGER pointer{};
  ASSERT_TRUE(SetFilePointerEx(file->GetHandle(), zero, &pointer, FILE_CURRENT));
  EXPECT_EQ(pointer.QuadPart, 0);
}

TEST(WinFile, CreateWithASizeLeavesThatSizeAtPositionZero) {
  temp_dir_t dir;
  const std::string path = WinPath(dir, "c.bin");
  auto file = win::Create(path, 1u << 20);
  EXPECT_EQ(file->GetSize(), 1u << 20);
  EXPECT_EQ(file->GetPosition(), 0u);
  // An existing file is truncated by the next create.
  file.reset();
  EXPECT_EQ(win::Create(Wide(path), 0)->GetSize(), 0u);
}

TEST(WinFile, SynchronousReadWriteSizeAndFlush) {
  temp_dir_t dir;
  const std::string path = WinPath(dir, "sync.bin");
  auto file = win::OpenOrCreate(path);
  const auto bytes = FilePattern(10000, 'x');
  file->Write(bytes.data(), 10000);
  file->Flush();
  EXPECT_EQ(file->GetPosition(), 10000u);
  EXPECT_EQ(file->Seek(100), 100u);
  std::vector<char> got(50);
  ASSERT_EQ(file->Read(got.data(), 50), 50u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 100));
  file->SetSize(300);
  EXPECT_EQ(file->GetSize(), 300u);
  EXPECT_EQ(file->GetPosition(), 300u);
  // A synchronous read at the end is a success with no bytes.
  EXPECT_EQ(file->Read(got.data(), 50), 0u);
}

TEST(WinFile, OpenFailuresNameTheFileAndTheOpen) {
  temp_dir_t dir;
  const std::string missing = WinPath(dir, "none.bin");
  const struct {
    std::function<void()> open;
    std::string line;
  } cases[] = {
      {[&] { win::OpenExisting(missing); }, "Failed to open existing file [" + missing + "] for read/write access."},
      {[&] { win::OpenReadOnly(missing); }, "Failed to open file [" + missing + "] in readonly mode."},
      {[&] { win::OpenReadOnlyUnbuffered(missing); },
       "Failed to open file [" + missing + "] in readonly mode (without cache)."},
      {[&] { win::Create(WinPath(dir, "no\\such\\c.bin"), 0); },
       "Failed to create or open file [" + WinPath(dir, "no\\such\\c.bin") + "]."},
  };
  for (const auto& c : cases) {
    try {
      c.open();
      ADD_FAILURE() << "no failure for " << c.line;
    } catch (const exc::win_sys_exc_t& e) {
      ASSERT_GE(e.get_lines().size(), 2u);
      EXPECT_EQ(e.get_lines()[1].text, c.line);
      EXPECT_TRUE(e.get_code() == ERROR_FILE_NOT_FOUND || e.get_code() == ERROR_PATH_NOT_FOUND) << e.get_code();
    }
  }
}

TEST(WinFile, ReadOnlyOpenOfAFileHeldForWritingNeedsTheShareRetry) {
  temp_dir_t dir;
  const std::string path = WinPath(dir, "held.bin");
  auto writer = win::OpenOrCreate(path);
  writer->Write("abc", 3);
  // The plain read-only open shares only reading: the writer makes it a
  // sharing violation, which the retry with write sharing overcomes.
  const HANDLE plain = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(plain, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  auto reader = win::OpenReadOnly(path);
  char got[3] = {};
  EXPECT_EQ(reader->Read(got, 3), 3u);
  EXPECT_EQ(std::string(got, 3), "abc");
  EXPECT_EQ(CodeOf([&] { win::OpenReadOnly(path, true); }), ERROR_SHARING_VIOLATION);
}

// The CreateFileW seam: refuses the first call with access denied and
// records every call's flags.
struct create_calls_t {
  static inline std::vector<std::uint32_t> flags;
  static inline std::vector<std::uint32_t> shares;
  static inline int refusals = 0;
  static inline DWORD error = ERROR_ACCESS_DENIED;
  static win::handle_t Call(const wchar_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                            std::uint32_t flags_) {
    flags.push_back(flags_);
    shares.push_back(share);
    if (refusals > 0) {
      --refusals;
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, share, nullptr, disposition, flags_, nullptr);
  }
};

class create_seam_t {
 public:
  create_seam_t(int refusals, DWORD error) {
    create_calls_t::flags.clear();
    create_calls_t::shares.clear();
    create_calls_t::refusals = refusals;
    create_calls_t::error = error;
    m_previous = win::set_create_file_call(&create_calls_t::Call);
  }
  ~create_seam_t() { win::set_create_file_call(m_previous); }

 private:
  win::create_file_call_t m_previous;
};

TEST(WinFile, AccessDeniedRetriesOnceWithBackupSemanticsWhereAllowed) {
  temp_dir_t dir;
  const std::string path = WinPath(dir, "ro.bin");
  win::Create(path, 10);
  const struct {
    std::function<win::win_file_ptr_t()> open;
    bool retried;
  } cases[] = {
      {[&] { return win::OpenReadOnly(path); }, true},
      {[&] { return win::OpenExisting(path); }, true},
      {[&] { return win::OpenOrCreate(path); }, false},
  };
  for (const auto& c : cases) {
    create_seam_t seam(1, ERROR_ACCESS_DENIED);
    if (c.retried) {
      EXPECT_EQ(c.open()->GetSize(), 10u);
      ASSERT_EQ(create_calls_t::flags.size(), 2u);
      EXPECT_EQ(create_calls_t::flags[1], create_calls_t::flags[0] | FILE_FLAG_BACKUP_SEMANTICS);
    } else {
      EXPECT_EQ(CodeOf([&] { c.open(); }), ERROR_ACCESS_DENIED);
      EXPECT_EQ(create_calls_t::flags.size(), 1u);
    }
  }
  // A second refusal is the answer.
  create_seam_t seam(2, ERROR_ACCESS_DENIED);
  EXPECT_EQ(CodeOf([&] { win::OpenReadOnly(path); }), ERROR_ACCESS_DENIED);
  EXPECT_EQ(create_calls_t::flags.size(), 2u);
}

// The WriteFile seam: answers from a script of errors (0: the real write).
struct write_calls_t {
  static inline std::vector<DWORD> script;
  static inline std::size_t next = 0;
  static int Call(win::handle_t file, const void* buffer, std::uint32_t size, std::uint32_t* written, void* ov) {
    const DWORD error = next < script.size() ? script[next] : 0;
    ++next;
    if (error != 0) {
      if (written) *written = 0;
      SetLastError(error);
      return FALSE;
    }
    DWORD done = 0;
    const BOOL ok = WriteFile(file, buffer, size, written ? &done : nullptr, static_cast<OVERLAPPED*>(ov));
    if (written) *written = done;
    return ok;
  }
};

struct sleeps_t {
  static inline std::vector<std::uint32_t> pauses;
  static void Call(std::uint32_t ms) { pauses.push_back(ms); }
};

class write_seam_t {
 public:
  explicit write_seam_t(std::vector<DWORD> script) {
    write_calls_t::script = std::move(script);
    write_calls_t::next = 0;
    sleeps_t::pauses.clear();
    m_write = win::set_write_file_call(&write_calls_t::Call);
    m_sleep = win::set_sleep_call(&sleeps_t::Call);
  }
  ~write_seam_t() {
    win::set_write_file_call(m_write);
    win::set_sleep_call(m_sleep);
  }

 private:
  win::write_file_call_t m_write;
  win::sleep_call_t m_sleep;
};

TEST(WinFile, WriteRetriesLockViolationsAndStopsAtOtherErrors) {
  temp_dir_t dir;
  for (const bool overlapped : {false, true}) {
    const std::string path = WinPath(dir, overlapped ? "w1.bin" : "w0.bin");
    win::Create(path, 0);
    auto file = win::OpenExisting(Wide(path), overlapped);
    {
      test::core_log_capture_t log;
      write_seam_t seam({ERROR_LOCK_VIOLATION, ERROR_LOCK_VIOLATION});
      file->Write("hello", 5);
      EXPECT_EQ(sleeps_t::pauses, (std::vector<std::uint32_t>{0, 100}));
      std::vector<std::string> lines;
      for (const auto& line : log.lines()) {
        if (line.rfind("WARN|", 0) == 0) lines.push_back(line);
      }
      ASSERT_EQ(lines.size(), 4u) << log.text();
      for (int i : {0, 2}) {
        EXPECT_NE(lines[i].find("WARN|"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("Failed to write data to the file [" + path + "]."), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i + 1], "WARN|Retry.");
      }
      EXPECT_EQ(file->GetSize(), 5u);
    }
    {
      test::core_log_capture_t log;
      write_seam_t seam({ERROR_DISK_FULL});
      try {
        file->Write("hello", 5);
        ADD_FAILURE() << "a full disk was not reported";
      } catch (const exc::win_sys_exc_t& e) {
        EXPECT_EQ(e.get_code(), ERROR_DISK_FULL);
        EXPECT_EQ(e.get_lines()[1].text, "Failed to write data to the file [" + path + "].");
      }
      EXPECT_TRUE(sleeps_t::pauses.empty());
      EXPECT_EQ(write_calls_t::next, 1u);
      EXPECT_EQ(log.text().find("WARN|"), std::string::npos) << log.text();
    }
  }
}

TEST(WinFile, WriteAttemptsAreBoundedByTheOptions) {
  temp_dir_t dir;
  const std::string path = WinPath(dir, "bounded.bin");
  auto file = win::OpenOrCreate(path);
  {
    // Three attempts, every one a lock violation: the last one's error is thrown.
    retry_options_scope_t options(3);
    test::core_log_capture_t log;
    write_seam_t seam({ERROR_INVALID_USER_BUFFER, ERROR_LOCK_VIOLATION, ERROR_LOCK_VIOLATION});
    EXPECT_EQ(CodeOf([&] { file->Write("abc", 3); }), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(write_calls_t::next, 3u);
    EXPECT_EQ(sleeps_t::pauses, (std::vector<std::uint32_t>{0, 100}));
  }
  {
    retry_options_scope_t options(0);
    EXPECT_EQ(testsupport::what_of([&] { file->Write("0123456789", 10); }).substr(0, 80),
              std::string("Failed to write 10 bytes to the file '" + path + "': 0 bytes were written instead")
                  .substr(0, 80));
    EXPECT_NO_THROW(file->Write("", 0));
    EXPECT_EQ(file->GetSize(), 0u);
  }
}

// Records the events the file layer logs; every id is enabled.
class file_perf_sink_t : public perf::i_perf_event_sink_t {
 public:
  bool IsStarted() const override { return true; }
  bool IsEnabled(std::int32_t) const override { return true; }
  bool IsGroupEnabled(std::int32_t) const override { return true; }
  void WriteEvent(std::int32_t id, std::uint64_t, const void*) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ids.push_back(id);
  }
  void Flush() override {}
  std::vector<std::int32_t> ids() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ids;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::int32_t> m_ids;
};

TEST(WinFile, EveryOperationReachesThePerfSinkInPairs) {
  temp_dir_t dir;
  const auto sink = std::make_shared<file_perf_sink_t>();
  const auto previous = perf::SetPerfEventSink(sink);
  {
    auto file = win::Create(WinPath(dir, "p.bin"), 0);
    file->Write("abcd", 4);
    file->Seek(0);
    char got[4];
    file->Read(got, 4);
    file->SetSize(2);
    file->Flush();
    file.reset();
    win::OpenReadOnly(WinPath(dir, "p.bin"));
    win::OpenOrCreate(WinPath(dir, "q.bin"));
  }
  perf::SetPerfEventSink(previous);
  const std::vector<std::int32_t> expected = {513, 516, 261, 262, 257, 258, 259, 260, 265, 266, 263, 264, 517, 518,
                                              514, 516, 517, 518, 515, 516, 517, 518};
  EXPECT_EQ(sink->ids(), expected);
}

// Tells a waiting test how its read ended.
struct waited_task_t : io::io_async_task_t {
  win::win_event_t ended{false};
  std::uint64_t transferred = 0;
  std::string failure;
  DWORD thread = 0;
  void OnComplete(std::uint64_t bytes) override {
    transferred = bytes;
    thread = GetCurrentThreadId();
    ended.Set();
  }
  void OnFailed(const std::exception& error) override {
    failure = error.what();
    thread = GetCurrentThreadId();
    ended.Set();
  }
};

TEST(WinFile, ReadAsyncReportsToTheTaskInBothModes) {
  temp_dir_t dir;
  const std::string path = WinPath(dir, "a.bin");
  testsupport::write_file(path, "0123456789");
  char buffer[4] = {};
  {
    // Overlapped: on a processing thread.
    auto file = win::OpenReadOnly(Wide(path), true);
    auto task = std::make_shared<waited_task_t>();
    file->ReadAsync(buffer, 4, 6, task);
    ASSERT_TRUE(task->ended.Wait(static_cast<std::uint32_t>(testsupport::bound_ms(10))));
    EXPECT_EQ(task->transferred, 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_NE(task->thread, GetCurrentThreadId());
    EXPECT_EQ(task->failure, "");
  }
  {
    // Synchronous: on the caller's thread, failures to the task too.
    auto file = win::OpenReadOnly(path);
    auto task = std::make_shared<waited_task_t>();
    EXPECT_NO_THROW(file->ReadAsync(buffer, 4, 2, task));
    EXPECT_EQ(task->transferred, 4u);
    EXPECT_EQ(std::string(buffer, 4), "2345");
    EXPECT_EQ(task->thread, GetCurrentThreadId());
    // It shares reading only.
    file.reset();
    const HANDLE writeOnly =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    auto attached = win::Attach(writeOnly, path);
    auto failed = std::make_shared<waited_task_t>();
    EXPECT_NO_THROW(attached->ReadAsync(buffer, 4, 0, failed));
    EXPECT_NE(failed->failure.find("Failed to read data from the file [" + path + "]."), std::string::npos)
        << failed->failure;
  }
}

}  // namespace
