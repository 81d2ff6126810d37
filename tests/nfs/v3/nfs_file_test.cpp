// SPDX-License-Identifier: GPL-3.0-or-later
// The NFS file against the scripted peer: its clipping, retry and failure
// rules and the bound of its commands in flight.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"
#include "io/disk/async_io_task.h"
#include "nfs/v3/nfs_file.h"
#include "nfs/nfs_options.h"
#include "nfs/nfs_path.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace {

using testing::HasSubstr;
using testsupport::what_of;

// Remembers how a request ended.
class task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { m_done.set(); }
  void OnFailed(const std::exception& error) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_error = error.what();
    }
    m_failed = true;
    m_done.set();
  }
  // What the request failed with, "" for success, "<pending>" when it did not end in time.
  std::string Outcome(int seconds = 10) {
    if (!m_done.wait(testsupport::bound_ms(seconds))) return "<pending>";
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
  }
  bool Ended() { return m_done.wait(0); }

 private:
  synch::posix_event_t m_done{false};
  std::mutex m_lock;
  std::string m_error;
  std::atomic<bool> m_failed{false};
};

std::vector<std::uint8_t> Pattern(std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((offset + i) % 251);
  return bytes;
}

std::string FieldOf(const std::string& line, const std::string& name) {
  std::smatch match;
  return std::regex_search(line, match, std::regex(" " + name + "=(\\S*)")) ? match[1].str() : "<none>";
}

class NfsFile : public testing::Test {
 protected:
  void Start(std::vector<std::string> faults, std::uint64_t fileSize = 1000) {
    std::vector<std::string> arguments = {"--file-size", std::to_string(fileSize)};
    for (const auto& fault : faults) arguments.insert(arguments.end(), {"--fault", fault});
    // The old peer's scope gives the port mapper's port back when it goes.
    m_peer.reset();
    m_peer = std::make_unique<nfstest::nfs_peer_t>(arguments);
  }
  std::shared_ptr<nfs::CNfsFileEx> OpenFile(bool readOnly = false) {
    return nfs::CNfsFileEx::Create(std::make_shared<nfs::CNfsViPath>("127.0.0.1", "/export", "f", nfs::kNfsPrefixNfs3),
                                   readOnly, false);
  }
  // The calls of one NFS procedure the peer took.
  int CallsOf(int procedure) {
    int count = 0;
    for (const auto& line : m_peer->Calls())
      if (FieldOf(line, "prog") == "100003" && FieldOf(line, "proc") == std::to_string(procedure)) ++count;
    return count;
  }
  // Until the peer took that many calls of the procedure (bounded).
  bool WaitForCalls(int procedure, int count) {
    return m_peer->WaitFor([&](const std::vector<std::string>&) { return CallsOf(procedure) >= count; });
  }

  // Two dispatch threads send the calls in no set order; the peer picks a
  // call by what it asks. No reply comes late enough to be taken for a lost
  // connection, which would send the calls again.
  nfstest::options_scope_t m_options{nfstest::patient({{L"NfsAsyncRpcRecvThreadsNum", 2}})};
  nfstest::lib_ctx_scope_t m_context;
  std::unique_ptr<nfstest::nfs_peer_t> m_peer;
};

constexpr int kRead = 6;
constexpr int kWrite = 7;

TEST_F(NfsFile, ReadsAreClippedToTheSizeAndEmptyOnesSendNothing) {
  Start({});
  const auto file = OpenFile();
  EXPECT_EQ(file->GetSize(), 1000u);
  EXPECT_EQ(file->GetDescription(),
            "Path: [Host: 127.0.0.1, Mount: /export, Path: f], Handle: [4c66], Read chunk size: 65536, Write chunk "
            "size: 32768, Read only: false");
  struct row_t {
    std::uint64_t offset, count, expected;
  };
  for (const row_t row : {row_t{0, 1000, 1000}, {990, 100, 10}, {1000, 10, 0}, {5000, 10, 0}, {10, 0, 0}}) {
    SCOPED_TRACE(row.offset);
    const int before = CallsOf(kRead);
    std::vector<std::uint8_t> buffer(row.count, 0xEE);
    log_capture_t log;
    EXPECT_EQ(file->Read(row.offset, buffer.data(), row.count), row.expected);
    const auto expected = Pattern(row.offset, row.expected);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    // What lies beyond the end is left as it was.
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(row.expected), buffer.end(),
                            [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(CallsOf(kRead) - before, row.expected == 0 ? 0 : 1);
    if (row.count == 0) {
      EXPECT_THAT(log.text(), HasSubstr("Attempt to read zero bytes detected. File: [Path: ["));
    }
  }
  EXPECT_EQ(file->Write(0, 0, nullptr), 0u);
  EXPECT_EQ(CallsOf(kWrite), 0);
  const auto empty = std::make_shared<task_t>();
  EXPECT_EQ(file->WriteAsync(0, 0, nullptr, empty), 0u);
  EXPECT_EQ(empty->Outcome(), "");
  EXPECT_EQ(CallsOf(kWrite), 0);
}

TEST_F(NfsFile, AReadOnlyFileRefusesChangesAndReadsAgainstItsOpeningSize) {
  Start({});
  const auto file = OpenFile(true);
  EXPECT_TRUE(file->IsReadOnly());
  EXPECT_EQ(file->GetCachedSize(), 1000u);
  EXPECT_EQ(what_of([&] { file->SetSize(10); }), "Can't change read only file size");
  const std::string refused = what_of([&] { file->WriteAsync(0, 4, "abcd", std::make_shared<task_t>()); });
  EXPECT_THAT(refused, testing::StartsWith("File opened in ReadOnly mode"));
  EXPECT_THAT(refused, HasSubstr("Failed to async write block. Offset: 0, Block size: 4, File: Path: ["));
  const int getAttrs = CallsOf(1);
  std::vector<std::uint8_t> buffer(20);
  EXPECT_EQ(file->Read(990, buffer.data(), 20), 10u);
  EXPECT_EQ(CallsOf(1), getAttrs);  // the size taken at open
}

// How one READ's reply, or a SETATTR's or COMMIT's, ends the request.
TEST_F(NfsFile, FailedRepliesAreRetriedOrFailTheirCommand) {
  struct row_t {
    const char* name;
    std::uint32_t retries;  // NfsFileCommandRetryCount, 0 for the default
    std::vector<std::string> faults;
    const char* operation;  // "read", "setsize", "flush"
    std::vector<std::string> failure;  // parts of what the request failed with; empty: success
    std::vector<std::string> log;
  };
  const row_t rows[] = {
      {"jukebox once, then a reopen and a resend", 0, {"6.1:status:10008"}, "read", {}, {"Reopening NFS file Path: ["}},
      {"jukebox with one attempt", 1, {"6.1:status:10008"}, "read",
       {"Failed to check command Command: READ, Offset: 0, Data size: 100, Chunk size: 65536",
        "Retry limit reached: 1 of 1", "Failed to execute command Command: READ"},
       {"Canceling command. Info: [Command: READ"}},
      {"a missing file fails that command", 0, {"6.1:status:2"}, "read", {"No such file or directory"},
       {"Canceling command. Info: [Command: READ, Offset: 0, Data size: 100, Chunk size: 65536]"}},
      {"a refused size change", 0, {"2.1:status:30"}, "setsize",
       {"Failed to complete command. Command: SETATTR", "Failed to set size of file Path: ["}, {}},
      {"a refused commit", 0, {"21.1:status:28"}, "flush",
       {"Failed to complete command. Command: COMMIT, Offset: 0, Data size: 100",
        "Failed to flush NFS file. File: Path: ["},
       {}},
      {"a commit failing with one attempt", 1, {"21.1:status:5"}, "flush",
       {"Retry limit reached: 1 of 1", "Failed to flush NFS file. File: Path: ["}, {}},
      {"a commit after writes of two server lives", 0, {"7@50:verf:RESTARTD"}, "flush",
       {"NFS server restarted before the data was committed", "Failed to flush NFS file. File: Path: ["}, {}},
      {"a commit of one server life", 0, {}, "flush", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    nfstest::options_scope_t options(nfstest::patient(
        {{L"NfsAsyncRpcRecvThreadsNum", 2}, {L"NfsFileCommandRetryCount", row.retries == 0 ? 30 : row.retries}}));
    Start(row.faults);
    log_capture_t log;
    std::string failure;
    {
      const auto file = OpenFile();
      const std::string operation = row.operation;
      failure = what_of([&] {
        if (operation == "read") {
          std::vector<std::uint8_t> buffer(100);
          file->Read(0, buffer.data(), 100);
          EXPECT_EQ(buffer, Pattern(0, 100));
        } else if (operation == "setsize") {
          file->SetSize(10);
        } else {
          const auto data = Pattern(0, 100);
          file->Write(0, 50, data.data());
          file->Write(50, 50, data.data() + 50);
          file->Flush(0, 100);
        }
      });
    }
    if (row.failure.empty()) {
      EXPECT_EQ(failure, testsupport::kNoException);
    }
    for (const auto& part : row.failure) EXPECT_THAT(failure, HasSubstr(part));
    for (const auto& part : row.log) EXPECT_THAT(log.text(), HasSubstr(part));
  }
}

TEST_F(NfsFile, AMissingFileFailsItsCommandAloneAndLeavesTheOthers) {
  Start({"6@0:status:2"});
  const auto file = OpenFile();
  const auto first = std::make_shared<task_t>();
  const auto second = std::make_shared<task_t>();
  std::vector<std::uint8_t> a(10), b(10);
  file->ReadAsync(0, a.data(), 10, first);
  file->ReadAsync(10, b.data(), 10, second);
  EXPECT_THAT(first->Outcome(), HasSubstr("No such file or directory"));
  EXPECT_EQ(second->Outcome(), "");
  EXPECT_EQ(b, Pattern(10, 10));
  EXPECT_EQ(CallsOf(kRead), 2);  // nothing sent again
}

TEST_F(NfsFile, ClosingFailsTheCommandsInFlight) {
  Start({"6.*:gate"});
  auto file = OpenFile();
  const auto task = std::make_shared<task_t>();
  std::vector<std::uint8_t> buffer(10);
  file->ReadAsync(0, buffer.data(), 10, task);
  ASSERT_TRUE(WaitForCalls(kRead, 1));
  log_capture_t log;
  file.reset();
  EXPECT_THAT(task->Outcome(), HasSubstr("NFS file dispatch thread was terminated"));
  EXPECT_THAT(log.text(), HasSubstr("Canceling [1] pending commands due to processing error"));
}

TEST_F(NfsFile, TheSixtyThirdCommandWaitsForOneOfSixtyTwoInFlight) {
  Start({"6.*:gate"});
  const auto file = OpenFile(true);
  std::vector<std::shared_ptr<task_t>> tasks;
  std::vector<std::vector<std::uint8_t>> buffers(63, std::vector<std::uint8_t>(10));
  for (int i = 0; i < 62; ++i) {
    tasks.push_back(std::make_shared<task_t>());
    file->ReadAsync(10 * i, buffers[i].data(), 10, tasks.back());
  }
  tasks.push_back(std::make_shared<task_t>());
  std::thread last([&] { file->ReadAsync(620, buffers[62].data(), 10, tasks.back()); });
  ASSERT_TRUE(WaitForCalls(kRead, 62));
  EXPECT_EQ(file->GetPendingCommandCount(), 62u);
  m_peer->Input("release\n");
  last.join();
  // The READ at 620 reached the peer only after a reply had been let go: the
  // log holds the release before whatever the client sent because of it.
  const auto isLast = [](const std::string& line) { return nfstest::IsCallAt(line, kRead, 620); };
  ASSERT_TRUE(m_peer->WaitFor([&](const auto& log) { return std::any_of(log.begin(), log.end(), isLast); }));
  const auto log = m_peer->Log();
  const auto released =
      std::find_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("released ", 0) == 0; });
  EXPECT_LT(released, std::find_if(log.begin(), log.end(), isLast)) << "the 63rd READ went out with 62 in flight";
  EXPECT_EQ(std::count_if(log.begin(), released,
                          [](const std::string& line) {
                            return FieldOf(line, "proc") == std::to_string(kRead) && FieldOf(line, "prog") == "100003";
                          }),
            62);
  for (int i = 0; i < 62; ++i) m_peer->Input("release\n");
  for (int i = 0; i < 63; ++i) {
    EXPECT_EQ(tasks[i]->Outcome(), "") << i;
    EXPECT_EQ(buffers[i], Pattern(10 * i, 10)) << i;
  }
}

// What the server sent and the session refused ends the read at once with
// the refusal, not at the read's own time-out, and is not sent again.
TEST_F(NfsFile, ARefusedReplyFailsTheReadAtOnceWithItsCause) {
  nfstest::options_scope_t options(
      nfstest::patient({{L"NfsAsyncRpcRecvThreadsNum", 2}, {L"NfsAsyncIoTimeoutSec", 10}}));
  struct row_t {
    std::string fault, text;
  };
  for (const auto& row : std::vector<row_t>{
           {"huge", "The RPC reply announces a record of 2147483647 bytes, more than the 67174400 bytes a reply may hold."},
           {"fragments", "Partial packet not implemented"},
           {"empty", "Rpc packet length can't be zero"},
           {"strayxid", "Failed to pop request by xid. Xid: ["},
       }) {
    SCOPED_TRACE(row.fault);
    Start({"6.*:" + row.fault});
    const auto file = OpenFile();
    std::vector<std::uint8_t> buffer(100, 0xEE);
    const auto started = std::chrono::steady_clock::now();
    const std::string failure = what_of([&] { file->Read(0, buffer.data(), 100); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::seconds_bound(3));
    EXPECT_THAT(failure, HasSubstr(row.text));
    EXPECT_THAT(failure, HasSubstr("Failed to execute command Command: READ"));
    EXPECT_EQ(CallsOf(kRead), 1);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(100, 0xEE));
  }
}

// A task may send the next request of the file when it hears of a failure,
// as it may after a success: the failed command's event is free by then,
// even with every other one of the 62 in use.
TEST_F(NfsFile, ATaskThatReadsAgainOnFailureWithEveryEventInUseIsServed) {
  // The READ at offset 0 fails, once let go; every other one waits.
  Start({"6@0:gate:status:2", "6.*:gate"});
  const auto file = OpenFile(true);
  std::vector<std::vector<std::uint8_t>> buffers(63, std::vector<std::uint8_t>(10));
  const auto again = std::make_shared<task_t>();
  class read_again_t : public task_t {
   public:
    explicit read_again_t(std::function<void()> next) : m_next(std::move(next)) {}
    void OnFailed(const std::exception& error) override {
      m_next();
      task_t::OnFailed(error);
    }

   private:
    std::function<void()> m_next;
  };
  std::vector<std::shared_ptr<task_t>> tasks;
  tasks.push_back(std::make_shared<read_again_t>([&] { file->ReadAsync(620, buffers[62].data(), 10, again); }));
  file->ReadAsync(0, buffers[0].data(), 10, tasks.back());
  for (int i = 1; i < 62; ++i) {
    tasks.push_back(std::make_shared<task_t>());
    file->ReadAsync(10 * i, buffers[i].data(), 10, tasks.back());
  }
  ASSERT_TRUE(WaitForCalls(kRead, 62));
  m_peer->Input("release 6@0\n");
  if (!WaitForCalls(kRead, 63)) {
    // The dispatcher is stuck in the task: the file could not be closed.
    new std::shared_ptr<nfs::CNfsFileEx>(file);
    FAIL() << "the task's read was not sent";
  }
  for (int i = 0; i < 62; ++i) m_peer->Input("release\n");
  EXPECT_THAT(tasks[0]->Outcome(), HasSubstr("No such file or directory"));
  for (int i = 1; i < 62; ++i) EXPECT_EQ(tasks[i]->Outcome(), "") << i;
  EXPECT_EQ(again->Outcome(), "");
  EXPECT_EQ(buffers[62], Pattern(620, 10));
}

// A completion runs on the thread that completes the file's requests: a
// synchronous call of the file from there would wait for itself.
TEST_F(NfsFile, ASynchronousCallFromACompletionFailsInsteadOfWaitingForItself) {
  Start({});
  const auto file = OpenFile();
  class read_inside_t : public task_t {
   public:
    explicit read_inside_t(std::shared_ptr<nfs::CNfsFileEx> file) : m_file(std::move(file)) {}
    void OnCompleted() override {
      std::vector<std::uint8_t> buffer(10);
      m_inner = what_of([&] { m_file->Read(10, buffer.data(), 10); });
      m_file.reset();
      task_t::OnCompleted();
    }
    std::string m_inner;

   private:
    std::shared_ptr<nfs::CNfsFileEx> m_file;
  };
  const auto task = std::make_shared<read_inside_t>(file);
  std::vector<std::uint8_t> buffer(10);
  file->ReadAsync(0, buffer.data(), 10, task);
  const std::string outcome = task->Outcome();
  EXPECT_EQ(outcome, "");
  EXPECT_THAT(task->m_inner, HasSubstr("A read of an NFS file from the completion of one of its own requests would "
                                       "wait for itself."));
  if (outcome == "<pending>") new std::shared_ptr<nfs::CNfsFileEx>(file);
}

// A Read that gave up waiting returns, and the caller may free its buffer:
// the reply that comes afterwards puts nothing into it.
TEST_F(NfsFile, AReadThatTimedOutLeavesTheBufferAloneWhenTheReplyComes) {
  nfstest::options_scope_t options(nfstest::patient({{L"NfsAsyncIoTimeoutSec", 1}}));
  Start({"6.*:gate"});
  const auto file = OpenFile(true);
  std::vector<std::uint8_t> buffer(100, 0xEE);
  EXPECT_THAT(what_of([&] { file->Read(0, buffer.data(), 100); }),
              HasSubstr("Times out waiting for NFS async IO block callback. Timeout: 1000 msec"));
  m_peer->Input("release\n");
  // The command ends once its reply was taken in.
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(10);
  while (file->GetPendingCommandCount() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(file->GetPendingCommandCount(), 0u);
  EXPECT_EQ(CallsOf(kRead), 1);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(100, 0xEE));
}

// Eight threads read and write disjoint ranges of one file while two
// transient replies make it reopen and send its pending commands again.
TEST_F(NfsFile, StressMixedReadsAndWritesOnDisjointRangesWithReopens) {
  constexpr std::uint64_t kRange = 1 << 20;
  Start({"6.40:status:10008", "7.60:status:10008"}, 8 * kRange);
  const auto file = OpenFile();
  log_capture_t log;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const std::uint64_t base = t * kRange;
      const auto data = Pattern(base, 50000);
      std::vector<std::uint8_t> buffer(150000);
      for (int i = 0; i < 12; ++i) {
        try {
          const std::uint64_t at = base + (i % 4) * 200000;
          const auto read = std::make_shared<task_t>();
          file->ReadAsync(at, buffer.data(), buffer.size(), read);
          if (file->Write(base + 900000, data.size(), data.data()) != data.size()) ++failures;
          if (read->Outcome(30) != "" || buffer != Pattern(at, buffer.size())) ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_THAT(log.text(), HasSubstr("Reopening NFS file"));
  EXPECT_EQ(file->GetPendingCommandCount(), 0u);
}

}  // namespace
