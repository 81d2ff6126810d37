// SPDX-License-Identifier: GPL-3.0-or-later
// The extent proxy against tests/fixtures/pod_service.py: synchronous reads, the asynchronous
// reader's ids, reply order, damaged and failed replies, the end of the transfer and the stop,
// and many threads reading at once.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/proxy_stg_extent.h"
#include "io/disk/async_io_task.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/pod_test_connector.h"

namespace proxy_stg_extent_test {

using stglib::pod::CPodInvoker;
using stglib::pod::CProxyStgExtent;
using testing::HasSubstr;
using testing::Not;
using testsupport::first_msg_of;
using testsupport::peer_process_t;
using testsupport::what_of;

// The fixture's extent: the byte at offset o is o % 251.
std::string extent_bytes(std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  // The value depends on the absolute offset, so data from the wrong place is noticed. At offset
  // 1000 the bytes run 247, 248, 249, 250, 0, as 1000 = 3 * 251 + 247.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((offset + i) % 251);
  return bytes;
}

// Holds the service process and the connection. Tests read either directly or through read_t
// tasks, and can check the service's output with lines_with after disconnecting.
struct session_t {
  session_t()
      : peer(testsupport::start_pod_service()),
        invoker(testsupport::pod_test_connector_t(peer->port(), {}).Connect()) {}
  // Ends the connection also for tests that leave early on a failed assertion or do not look at
  // the output. Extents declared after the session are destroyed before this runs.
  ~session_t() {
    if (invoker) invoker->Disconnect();
  }

  // `async` decides the mode: without InitAsyncReader the proxy refuses ReadAsync.
  std::shared_ptr<CProxyStgExtent> extent(std::uint64_t objId, bool async) {
    auto proxy = stglib::pod::CreateExtentProxyObject<CProxyStgExtent, CProxyStgExtent>(invoker, objId);
    if (async) proxy->InitAsyncReader();
    return proxy;
  }

  // The fixture's lines that start with `prefix`, once `end` has been printed.
  std::vector<std::string> lines_with(const std::string& prefix, const std::string& end) {
    // Waiting for `end` is what makes the output complete enough to count lines in; callers pass
    // "DISCONNECT" after closing the connection.
    EXPECT_TRUE(peer->wait_for(end, 10)) << peer->output();
    std::vector<std::string> found;
    std::istringstream in(peer->output());
    // Matches the text anywhere in a line, which lets callers search for an argument such as
    // MethodName=ReadAsync.
    for (std::string line; std::getline(in, line);)
      if (line.find(prefix) != std::string::npos) found.push_back(line);
    return found;
  }

  std::unique_ptr<peer_process_t> peer;
  std::shared_ptr<CPodInvoker> invoker;
};

// One read's buffer and how its task heard of the end: "OK", or "FAILED " and the error's text.
class read_t : public io::disk::IAsyncIoTask {
 public:
  // The fill byte 0x7e makes untouched bytes recognisable. The buffer must not be resized once a
  // read has started, because the extent holds a raw pointer into it.
  read_t(std::uint64_t offset, std::size_t size) : offset(offset), buffer(size, '\x7e') {}

  void OnCompleted() override { Hear("OK"); }
  void OnFailed(const std::exception& e) override { Hear(std::string("FAILED ") + e.what()); }

  // Blocks until the task is completed or failed. Call it once per task, since get() uses up the
  // future. A timeout returns a text that matches no expected result, so the test fails and does
  // not hang.
  std::string Wait() {
    if (m_heard.wait_for(testsupport::seconds_bound(10)) != std::future_status::ready) return "<no answer>";
    return m_heard.get();
  }
  // Counts completions and failures together, so a value above 1 means the task was told of its
  // end more than once.
  int Calls() const { return m_calls.load(); }

  const std::uint64_t offset;
  std::string buffer;

 private:
  void Hear(const std::string& how) {
    // fetch_add returns the earlier count, so just the first report sets the promise; setting it
    // twice would throw. Later reports still raise the counter. As the count goes up first, it is
    // at least 1 by the time Wait returns an answer.
    if (m_calls.fetch_add(1) == 0) m_result.set_value(how);
  }

  std::promise<std::string> m_result;
  // Initialised from m_result, which therefore has to be declared above it.
  std::future<std::string> m_heard = m_result.get_future();
  std::atomic<int> m_calls{0};
};

// The returned object owns the memory that the reply is written to, so the caller keeps it until
// the read has ended.
std::shared_ptr<read_t> start_read(CProxyStgExtent& extent, std::uint64_t offset, std::size_t size) {
  auto read = std::make_shared<read_t>(offset, size);
  extent.ReadAsync(offset, read->buffer.data(), size, read);
  return read;
}

TEST(ProxyStgExtent, SyncReadTakesOnlyABlobOfExactlyTheAskedSize) {
  struct case_t {
    std::uint64_t objId;
    std::string error;
  };
  // For a read of 100 bytes, object 10 answers in full, 21 is refused as an overflow and 22 sends
  // 99. An empty `error` marks the row that must succeed.
  const case_t cases[] = {
      {10, ""},
      {21, "Buffer overflow in CProxyStgExtent::Read"},
      {22, "Short read of the remote extent (object id 22) at offset [1000]: received [99] bytes of [100]."},
  };
  session_t s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objId);
    const auto extent = s.extent(c.objId, false);
    // Filled with a known byte, so that even a partial write by a refused reply would be seen.
    std::string buffer(100, '\x7e');
    const std::string error = first_msg_of([&] { extent->Read(1000, buffer.data(), buffer.size()); });
    if (c.error.empty()) {
      EXPECT_EQ(error, testsupport::kNoException);
      EXPECT_TRUE(testsupport::same_bytes(buffer, extent_bytes(1000, 100)));
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(buffer, std::string(100, '\x7e')) << "a refused blob must not reach the buffer";
    }
  }
}

TEST(ProxyStgExtent, OperationsItDoesNotCarryThrowAndSendNothing) {
  session_t s;
  const auto extent = s.extent(10, false);
  char byte = 0;
  // Must run before InitAsyncReader below, since it checks the refusal in synchronous mode.
  EXPECT_EQ(first_msg_of([&] { extent->ReadAsync(0, &byte, 1, std::make_shared<read_t>(0, 1)); }),
            "ProxyStgExtent has been opened in Sync mode, ReadAsync is not supported");
  EXPECT_EQ(first_msg_of([&] { extent->GetFileSize(); }), "Method CProxyStgExtent::GetFileSize is not implemented.");
  // 0x100000000 is 2^32, one more than a u32 can hold. The size has to be refused before any data
  // moves, as the buffer behind it is a single byte.
  EXPECT_THAT(first_msg_of([&] { extent->Read(0, &byte, 0x100000000ull); }), HasSubstr("Unable to cast value"));
  extent->InitAsyncReader();
  // A second initialisation is refused; the reader from the first stays in use for the next check.
  EXPECT_EQ(first_msg_of([&] { extent->InitAsyncReader(); }), "ProxyAsyncReader is already initialized");
  EXPECT_THAT(first_msg_of([&] { extent->ReadAsync(0, &byte, 0x100000000ull, std::make_shared<read_t>(0, 1)); }),
              HasSubstr("Unable to cast value"));
  s.invoker->Disconnect();
  const auto methods = s.lines_with("ClassName=StgExtent", "DISCONNECT");
  // The space after Read keeps this pattern from matching ReadAsync, which is checked separately.
  EXPECT_THAT(methods, testing::Each(Not(HasSubstr("MethodName=Read "))));
  EXPECT_THAT(methods, testing::Each(Not(HasSubstr("MethodName=ReadAsync"))));
  EXPECT_THAT(methods, testing::Each(Not(HasSubstr("GetFileSize"))));
}

TEST(ProxyStgExtent, PathsComeFromTheServiceOnTheirExtent) {
  session_t s;
  const auto extent = s.extent(10, false);
  std::uint64_t offset = 7;
  std::uint64_t size = 4096;
  // The path in the answer contains the requested offset, 7, which shows that the argument reached
  // the service.
  const auto source = extent->GetDataSource(offset, size);
  const stglib::CStgPath sourcePath(source->GetPathText());
  EXPECT_EQ(sourcePath.GetPath(), "/stg/data-7.ksf");
  // A data source path is tied to the connection by the invoker's id, whereas the extent path
  // below carries an id of its own.
  EXPECT_EQ(sourcePath.GetExtentId(), s.invoker->GetId());
  EXPECT_TRUE(sourcePath.GetExtentLocation().GetArchiveId().is_null());
  const stglib::CStgPath extentPath = extent->GetStgExtentPath();
  EXPECT_EQ(extentPath.GetPath(), "/stg/chain.ksf");
  EXPECT_EQ(extentPath.GetPlatform(), "HostFS");
  EXPECT_EQ(util::guid_to_astr(extentPath.GetExtentId()), "{01234567-89ab-cdef-0123-456789abcdef}");
}

TEST(ProxyStgExtent, AsyncIdsCountFromOneAndEachReplyCompletesItsOwnRead) {
  session_t s;
  {
    // The fixture holds three reads and answers them last first.
    const auto extent = s.extent(11, true);
    // The three reads must all be started before the first Wait: the service answers nothing until
    // it has the third. The reversed replies then prove that they are matched by id and not by
    // order of arrival.
    const auto a = start_read(*extent, 0, 100);
    const auto b = start_read(*extent, 5000, 200);
    const auto c = start_read(*extent, 70000, 300);
    for (const auto& read : {a, b, c}) {
      EXPECT_EQ(read->Wait(), "OK");
      EXPECT_EQ(read->buffer, extent_bytes(read->offset, read->buffer.size()));
    }
    // A second reader on its own data connection; a 1 MiB read comes whole.
    const auto big = s.extent(10, true);
    // Started after the other reads have ended, so it is the fourth in the service's output. Its
    // id is 1 again, because numbering belongs to a reader and not to the connection.
    const auto whole = start_read(*big, 123, 1024 * 1024);
    EXPECT_EQ(whole->Wait(), "OK");
    EXPECT_TRUE(testsupport::same_bytes(whole->buffer, extent_bytes(123, 1024 * 1024)));
    // Checked once all four have ended, so a second report caused by a later reply would be
    // counted as well.
    for (const auto& read : {a, b, c, whole}) EXPECT_EQ(read->Calls(), 1);
  }
  s.invoker->Disconnect();
  const auto reads = s.lines_with("MethodName=ReadAsync", "DISCONNECT");
  // Stops here on a different count, as the lines below index the list from 0 to 3.
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_THAT(reads[0], HasSubstr("BufSize=100 ClassName=StgExtent Id=1 MethodName=ReadAsync ObjId=11 Offset=0"));
  EXPECT_THAT(reads[1], HasSubstr("Id=2 MethodName=ReadAsync ObjId=11 Offset=5000"));
  EXPECT_THAT(reads[2], HasSubstr("Id=3 MethodName=ReadAsync ObjId=11 Offset=70000"));
  EXPECT_THAT(reads[3], HasSubstr("Id=1 MethodName=ReadAsync ObjId=10 Offset=123"));
}

TEST(ProxyStgExtent, AFailedReadFailsOnlyItsTaskWithTheServicesText) {
  session_t s;
  const auto extent = s.extent(13, true);
  const auto before = start_read(*extent, 0, 64);
  // The failing read sits between a good one before it and another started after its failure was
  // heard, so the reader has to keep working with the same connection.
  const auto failed = start_read(*extent, 4096, 64);
  EXPECT_EQ(failed->Wait(), "FAILED disk read failed at 4096");
  const auto after = start_read(*extent, 8192, 64);
  for (const auto& read : {before, after}) {
    EXPECT_EQ(read->Wait(), "OK");
    EXPECT_EQ(read->buffer, extent_bytes(read->offset, 64));
  }
}

// Two reads pending and a third whose answer is damaged (or the transfer's end instead).
TEST(ProxyStgExtent, ADamagedReplyFailsEveryPendingReadAndEveryLaterOne) {
  struct case_t {
    std::uint64_t objId;
    std::string cause;
    bool inReply;  // found while processing a reply
    bool errorLogged;
  };
  // The causes fall in three groups: damage found while processing a reply (12, 15, 16), a refusal
  // by the service (17), and an orderly end of the transfer (14), which fails the reads too but is
  // not logged as an error.
  const case_t cases[] = {
      {12, "Failed to deserialize async request header: CRC error", true, true},
      {15, "ProxyStgExtentAsyncReader failed to found request with id: 103", true, true},
      // The third read has left the map when its size is found wrong: it fails all the same.
      {16, "Size in header: 101 is not equal requested size: 100", true, true},
      {17, "service refused the read", false, true},
      {14, "ProxyStgExtentAsyncReader stopped: the service ended the asynchronous data transfer.", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objId);
    session_t s;
    // Installed before the extent exists, so that messages from its reader are captured from the
    // start.
    log_capture_t log;
    const auto extent = s.extent(c.objId, true);
    std::vector<std::shared_ptr<read_t>> reads;
    // All three are sent before any result is awaited, so that the damage finds reads still
    // pending.
    for (std::uint64_t offset : {0, 100, 200}) reads.push_back(start_read(*extent, offset, 100));
    for (const auto& read : reads) {
      const std::string how = read->Wait();
      EXPECT_THAT(how, testing::StartsWith("FAILED "));
      EXPECT_THAT(how, HasSubstr(c.cause));
      if (c.inReply) {
        EXPECT_THAT(how, HasSubstr("ProxyStgExtentAsyncReader failed to process next request"));
      }
    }
    char byte = 0;
    // Once the reader has stopped, a new read is refused by an exception from the call itself, and
    // that exception still names the original cause.
    EXPECT_THAT(what_of([&] { extent->ReadAsync(300, &byte, 1, std::make_shared<read_t>(300, 1)); }),
                HasSubstr(c.cause));
    // Checked after the refused call, so neither the stop nor the later attempt may report a task
    // again.
    for (const auto& read : reads) EXPECT_EQ(read->Calls(), 1);
    if (c.errorLogged) {
      EXPECT_THAT(log.text(), HasSubstr("ProxyStgExtentAsyncReader DispatchingProc error"));
    } else
      EXPECT_THAT(log.text(), Not(HasSubstr("DispatchingProc error")));
  }
}

TEST(ProxyStgExtent, AReadWhoseCallFailsIsReportedByTheExceptionAlone) {
  session_t s;
  // Declared outside the scope so that it outlives the reader and can be examined after the reader
  // is destroyed.
  const auto read = std::make_shared<read_t>(0, 10);
  {
    const auto extent = s.extent(18, true);
    // Whoever gets the exception handles the failure; reporting it to the task too would make the
    // caller handle one error twice.
    EXPECT_THAT(what_of([&] { extent->ReadAsync(0, read->buffer.data(), 10, read); }),
                testing::AllOf(HasSubstr("ReadAsync refused"), HasSubstr("Method name: ReadAsync")));
  }
  // The reader is gone: a task it still held would have heard by now.
  EXPECT_EQ(read->Calls(), 0);
}

TEST(ProxyStgExtent, DestroyingTheReaderFailsItsPendingReadsAndDeletesTheObjectOnce) {
  session_t s;
  std::vector<std::shared_ptr<read_t>> reads;
  {
    // Object 11 replies after three reads, so with two started both are still pending when the
    // scope ends and destroys the reader.
    const auto extent = s.extent(11, true);
    reads.push_back(start_read(*extent, 0, 10));
    reads.push_back(start_read(*extent, 10, 10));
  }
  for (const auto& read : reads) {
    EXPECT_THAT(read->Wait(), testing::StartsWith("FAILED "));
    EXPECT_EQ(read->Calls(), 1);
  }
  s.invoker->Disconnect();
  // Exactly one reset and, below, exactly one delete: the destructor must not repeat either
  // request.
  EXPECT_EQ(s.lines_with("MethodName=ResetAsyncDataTransfer", "DISCONNECT").size(), 1u);
  EXPECT_THAT(s.lines_with("DeletePodObject", "DISCONNECT"),
              testing::ElementsAre("RECV 0 DeletePodObject ClassName=StgExtent ObjId=11"));
}

// Four threads share one reader, which puts id allocation, sending and the matching of replies
// under contention: 4 * 40 = 160 reads, with up to all of them outstanding.
TEST(ProxyStgExtentStress, ConcurrentReadAsyncsEachGetTheirOwnBytes) {
  constexpr int kThreads = 4;
  constexpr int kReadsPerThread = 40;
  session_t s;
  const auto extent = s.extent(10, true);
  // Sized before the threads start, and each thread appends just to its own list, so the lists
  // need no lock.
  std::vector<std::vector<std::shared_ptr<read_t>>> reads(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Seeding with the thread number gives the threads different sequences that repeat from run
      // to run. Offsets stay below 1 << 30 and sizes run from 1 to 65536.
      std::mt19937_64 random(t);
      for (int i = 0; i < kReadsPerThread; ++i)
        reads[t].push_back(start_read(*extent, random() % (1u << 30), 1 + random() % 65536));
    });
  // The threads only start reads. They are joined before the lists are walked, as the main thread
  // reads those without a lock.
  for (auto& thread : threads) thread.join();
  for (const auto& list : reads)
    for (const auto& read : list) {
      ASSERT_EQ(read->Wait(), "OK");
      // Compared as a bool so that a mismatch prints the offset and not two buffers of up to 65536
      // bytes.
      ASSERT_TRUE(read->buffer == extent_bytes(read->offset, read->buffer.size())) << read->offset;
      ASSERT_EQ(read->Calls(), 1);
    }
}

}  // namespace proxy_stg_extent_test
