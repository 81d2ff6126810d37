// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/exc/win_sys_exc.h"
#include "core/io/io_async_task.h"
#include "core/util/text_conv.h"
#include "core/win/win_file.h"
#include "core/win/win_file_read_request.h"
#include "core/win/windows_api.h"
#include "tests/core/win/win_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace {

using wintest::CodeOf;
using wintest::Wide;

using ReadRequest = win::CWinFileReadRequest;

struct recording_task_t : io::io_async_task_t {
  std::vector<std::uint64_t> completed;
  std::vector<std::string> failed;
  void OnComplete(std::uint64_t transferred) override { completed.push_back(transferred); }
  void OnFailed(const std::exception& error) override { failed.push_back(error.what()); }
};

// An overlapped named pipe of this process. Connected, its reads stay
// pending until the client end writes; unconnected, a read fails at once.
class pipe_t {
 public:
  explicit pipe_t(bool connect) {
    static int serial = 0;
    m_name = L"\\\\.\\pipe\\extract-read-request-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++serial);
    m_server = CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 65536,
                                65536, 0, nullptr);
    EXPECT_NE(m_server, INVALID_HANDLE_VALUE);
    if (connect) {
      m_client = CreateFileW(m_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(m_client, INVALID_HANDLE_VALUE);
    }
  }
  ~pipe_t() {
    if (m_client != INVALID_HANDLE_VALUE) CloseHandle(m_client);
    CloseHandle(m_server);
  }
  HANDLE server() const { return m_server; }
  void Write(const std::string& bytes) {
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(m_client, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    ASSERT_EQ(done, bytes.size());
  }

 private:
  std::wstring m_name;
  HANDLE m_server = INVALID_HANDLE_VALUE;
  HANDLE m_client = INVALID_HANDLE_VALUE;
};

TEST(WinFileReadRequest, OffsetSplitsIntoItsHalves) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "h.bin";
  win::Create(path, 16);
  auto file = win::OpenReadOnly(util::utf8_to_wstr(path), true);
  char buffer[16];
  const struct {
    std::uint64_t offset;
    std::uint32_t low, high;
  } cases[] = {{0, 0, 0}, {0x100000000ull, 0, 1}, {0x1234567890ull, 0x34567890u, 0x12u}};
  for (const auto& c : cases) {
    auto worker = ReadRequest::BeginRead(file->GetHandle(), file->GetPathObject(), buffer, 16, c.offset);
    EXPECT_EQ(worker->GetOffsetLow(), c.low);
    EXPECT_EQ(worker->GetOffsetHigh(), c.high);
    if (c.offset != 0) {
      EXPECT_EQ(CodeOf([&] { worker->WaitResult(); }), ERROR_HANDLE_EOF);
    }
  }
}

TEST(WinFileReadRequest, ReadsOfAFileAndOfAPipeReachTheTaskAlike) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "f.bin";
  testsupport::write_file(path, "0123456789");
  auto file = win::OpenReadOnly(util::utf8_to_wstr(path), true);
  pipe_t pipe(true);
  char fileBuffer[4];
  char pipeBuffer[4];
  auto fromFile = std::make_shared<recording_task_t>();
  auto fromPipe = std::make_shared<recording_task_t>();
  // The file's read may well have ended before Process looks; the pipe's is pending.
  auto fileRead = ReadRequest::Create(ReadRequest::BeginRead(file->GetHandle(), file->GetPathObject(), fileBuffer, 4, 3), fromFile);
  auto pipeRead = ReadRequest::Create(ReadRequest::BeginRead(pipe.server(), util::str_t("pipe"), pipeBuffer, 4, 0), fromPipe);
  fileRead->Process();
  EXPECT_EQ(fromFile->completed, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(std::string(fileBuffer, 4), "3456");
  pipe.Write("wxyz");
  pipeRead->Process();
  EXPECT_EQ(fromPipe->completed, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(std::string(pipeBuffer, 4), "wxyz");
  EXPECT_TRUE(fromFile->failed.empty());
  EXPECT_TRUE(fromPipe->failed.empty());
}

TEST(WinFileReadRequest, AReadRefusedAtOnceFailsWithoutWaiting) {
  // An unconnected pipe refuses reads at once (not pending): nothing would
  // ever signal the event.
  pipe_t pipe(false);
  char buffer[8];
  auto task = std::make_shared<recording_task_t>();
  const auto started = std::chrono::steady_clock::now();
  auto request = ReadRequest::Create(ReadRequest::BeginRead(pipe.server(), util::str_t("p"), buffer, 8, 0), task);
  try {
    request->Process();
    ADD_FAILURE() << "the refused read was reported as done";
  } catch (const exc::win_sys_exc_t& e) {
    EXPECT_NE(e.get_code(), 0);
    EXPECT_NE(e.get_code(), ERROR_IO_PENDING);
    EXPECT_EQ(e.get_lines()[1].text, "Failed to read data from the file [p].");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::seconds_bound(5));
  ASSERT_EQ(task->failed.size(), 1u);
  EXPECT_TRUE(task->completed.empty());
}

TEST(WinFileReadRequest, WorkersReleasedInFlightCancelTheirReads) {
  pipe_t pipe(true);
  std::vector<std::vector<char>> buffers(62, std::vector<char>(8, '.'));
  {
    std::vector<std::shared_ptr<ReadRequest::CWorker>> workers;
    for (auto& buffer : buffers) {
      workers.push_back(ReadRequest::BeginRead(pipe.server(), util::str_t("p"), buffer.data(), 8, 0));
    }
    const auto started = std::chrono::steady_clock::now();
    workers.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::seconds_bound(5));
  }
  // None of the cancelled reads takes bytes written afterwards: the next read gets them all.
  pipe.Write("late");
  char buffer[8] = {};
  auto worker = ReadRequest::BeginRead(pipe.server(), util::str_t("p"), buffer, 8, 0);
  EXPECT_EQ(worker->WaitResult(), 4u);
  EXPECT_EQ(std::string(buffer, 4), "late");
  for (const auto& b : buffers) EXPECT_EQ(std::string(b.begin(), b.end()), "........");
}

}  // namespace
