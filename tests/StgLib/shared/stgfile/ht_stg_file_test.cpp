// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "StgLib/stglib/tstg_exceptions.h"
#include "io/disk/async_io_task.h"
#include "io/file/async_file_reader.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "tests/StgLib/shared/stgfile/writeback_watch.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::shared {
namespace {

using stgtest::count_of;

// A given size and seed give the same bytes again, so the tests rebuild the expected content with
// a second call instead of keeping what they wrote.
std::string pattern(std::size_t size, char seed) { return testsupport::pattern_bytes(size, seed); }

std::shared_ptr<CHtStgFile> open_read_only(const std::string& path) {
  return std::make_shared<CHtStgFile>(CStgPath(path), hostio::OpenRead(path));
}

std::shared_ptr<CHtStgFile> open_read_write(const std::string& path) {
  return std::make_shared<CHtStgFile>(CStgPath(path), hostio::OpenReadWrite(path));
}

// The counters are plain ints. When the task is told on a reader's thread, join that thread before
// looking at them; in synchronous mode the call itself has already updated them.
class counting_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception&) override { ++failed; }
  int completed = 0;
  int failed = 0;
};

// Reads on a thread of its own per read, as an overlapped reader tells its tasks on its own thread.
class thread_reader_t : public io::IAsyncFileReader {
 public:
  explicit thread_reader_t(std::string path) : m_path(std::move(path)) {}
  // Joining comes before the members go away: running reads still use m_path, and destroying a
  // std::thread that is still joinable ends the process.
  ~thread_reader_t() override { Join(); }
  void ReadAsync(std::uint64_t offset, std::uint32_t length, void* buffer,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    // Counted on the caller's thread before the read starts, so a test can check how many reads
    // reached the reader without joining first.
    ++calls;
    // The task is captured as a shared_ptr and lives as long as the read, but the buffer is a bare
    // pointer: the caller has to keep it alive until the read is done.
    m_threads.emplace_back([this, offset, length, buffer, task] {
      threadOfLastRead = std::this_thread::get_id();
      if (failWith) {
        task->OnFailed(std::runtime_error(failWith));
        return;
      }
      // Each read opens a descriptor of its own, so it shares no file position with the file under
      // test or with other reads.
      const auto file = hostio::OpenRead(m_path);
      // The number of bytes read is not looked at, so a read that runs into the end of the file is
      // still reported as completed. The range test below builds on this.
      hostio::ReadAt(*file, offset, buffer, length);
      task->OnCompleted();
    });
  }
  void Join() {
    for (std::thread& thread : m_threads) thread.join();
    // A thread can be joined once only. Emptying the list lets a test call Join several times and
    // the destructor call it again.
    m_threads.clear();
  }
  std::atomic<int> calls{0};
  // Written on the reading thread without a lock, so read it after Join.
  std::thread::id threadOfLastRead;
  // Null lets reads succeed; otherwise it is the text of the exception each read hands to its
  // task. The reading thread looks at it, so change it while no read is running.
  const char* failWith = nullptr;

 private:
  std::string m_path;
  std::vector<std::thread> m_threads;
};

// A valid data source of a type CHtStgFile does not produce, used to see how DuplicateExtent turns
// down a source it cannot read from.
class other_source_t : public io::stg::IStgDataSource {
 public:
  std::string GetPathText() const override { return "remote://x"; }
};

class HtStgFileTest : public testing::Test {
 protected:
  testsupport::temp_dir_t dir;
};

TEST_F(HtStgFileTest, ShortReadNamesCountsOffsetAndFileAndKeepsTheTail) {
  const std::string path = dir / "a.ksf";
  const std::string content = pattern(3000, 'a');
  testsupport::write_file(path, content);
  const auto file = open_read_only(path);

  // The file has 3000 bytes, so a read of 4096 at 1000 finds 3000 - 1000 = 2000. The call throws,
  // yet those 2000 bytes must already be in the buffer.
  std::vector<char> buffer(4096, 'x');
  EXPECT_EQ(testsupport::first_msg_of([&] { file->Read(1000, buffer.data(), buffer.size()); }),
            "Retrieved less bytes from the storage [2000] than required [4096]. Offset: [1000]. File: [" + path + "].");
  EXPECT_TRUE(testsupport::same_bytes(std::string(buffer.data(), 2000), content.substr(1000)));

  // The file stays usable.
  char head[4] = {};
  file->Read(0, head, 4);
  EXPECT_TRUE(testsupport::same_bytes(std::string(head, 4), content.substr(0, 4)));
  // A read of no bytes must pass without an exception.
  file->Read(2999, head, 0);
  EXPECT_EQ(file->GetFileSize(), 3000u);
}

TEST_F(HtStgFileTest, ReadAsyncCompletesOnTheCallersThreadOrThrows) {
  const std::string path = dir / "a.ksf";
  testsupport::write_file(path, pattern(100, 'k'));
  const auto file = open_read_only(path);
  const auto task = std::make_shared<counting_task_t>();
  char buffer[50] = {};
  // Without the asynchronous mode the read is finished when the call returns, so the counter and
  // the buffer are checked right away, with no waiting.
  file->ReadAsync(10, buffer, sizeof(buffer), task);
  EXPECT_EQ(task->completed, 1);
  EXPECT_TRUE(testsupport::same_bytes(std::string(buffer, 50), pattern(100, 'k').substr(10, 50)));

  // 90 + 50 runs past the 100 bytes of the file, leaving 10 to read. The caller gets the exception
  // and the task hears nothing: completed stays at 1 and failed at 0, so the failure is not
  // reported twice.
  EXPECT_NE(testsupport::first_msg_of([&] {
              file->ReadAsync(90, buffer, sizeof(buffer), task);
            }).find("Retrieved less bytes from the storage [10] than required [50]."),
            std::string::npos);
  EXPECT_EQ(task->completed, 1);
  EXPECT_EQ(task->failed, 0);
}

TEST_F(HtStgFileTest, AsynchronousModeReadsThroughTheReaderAndRefusesRangesPastTheEnd) {
  const std::string path = dir / "a.ksf";
  const std::string content = pattern(10000, 'r');
  testsupport::write_file(path, content);
  const auto reader = std::make_shared<thread_reader_t>(path);
  const auto file = std::make_shared<CHtStgFile>(CStgPath(path), hostio::OpenRead(path), true, reader);

  std::vector<char> buffer(4096, 'x');
  // 5904 + 4096 = 10000, the exact end of the file, so this is the last offset at which a full
  // buffer still fits. Read waits for the reader's thread itself; the buffer is checked without a
  // Join.
  file->Read(5904, buffer.data(), buffer.size());
  EXPECT_TRUE(testsupport::same_bytes(std::string(buffer.data(), 4096), content.substr(5904)));
  EXPECT_EQ(reader->calls, 1);

  const auto task = std::make_shared<counting_task_t>();
  std::vector<char> other(100, 'x');
  file->ReadAsync(100, other.data(), other.size(), task);
  // ReadAsync may return before the bytes are there, so the task's counter, the thread id and the
  // buffer can be checked only after this.
  reader->Join();
  EXPECT_EQ(task->completed, 1);
  EXPECT_NE(reader->threadOfLastRead, std::this_thread::get_id());
  EXPECT_TRUE(testsupport::same_bytes(std::string(other.data(), 100), content.substr(100, 100)));

  // The reader takes a read cut short by the end as whole: the file refuses the range first.
  for (const std::uint64_t offset : {std::uint64_t{8192}, std::uint64_t{20000}}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(testsupport::first_msg_of([&] { file->Read(offset, buffer.data(), buffer.size()); }),
              "Retrieved less bytes from the storage [" + std::to_string(offset < 10000 ? 10000 - offset : 0) +
                  "] than required [4096]. Offset: [" + std::to_string(offset) + "]. File: [" + path + "].");
    EXPECT_ANY_THROW(file->ReadAsync(offset, buffer.data(), buffer.size(), task));
  }
  // Still the one Read and the one ReadAsync from above: the four refused calls did not get as far
  // as the reader, and their task was not told.
  EXPECT_EQ(reader->calls, 2);
  EXPECT_EQ(task->completed, 1);
  EXPECT_EQ(task->failed, 0);

  // The same failure comes out in two ways: ReadAsync returns normally and the task gets OnFailed,
  // while Read, which has no task of the caller's, throws with the reader's text in its message.
  reader->failWith = "device gone";
  file->ReadAsync(0, other.data(), other.size(), task);
  reader->Join();
  EXPECT_EQ(task->failed, 1);
  EXPECT_NE(testsupport::what_of([&] { file->Read(0, other.data(), other.size()); }).find("device gone"),
            std::string::npos);
}

TEST_F(HtStgFileTest, AsynchronousModeWithoutAReaderRefusesEveryRead) {
  const std::string path = dir / "a.ksf";
  testsupport::write_file(path, pattern(100, 'n'));
  const auto file = std::make_shared<CHtStgFile>(CStgPath(path), hostio::OpenRead(path), true, nullptr);
  const auto task = std::make_shared<counting_task_t>();
  char buffer[10] = {};
  EXPECT_EQ(testsupport::first_msg_of([&] { file->ReadAsync(0, buffer, sizeof(buffer), task); }),
            "AsyncFileReader is not initialized");
  EXPECT_EQ(testsupport::first_msg_of([&] { file->Read(0, buffer, sizeof(buffer)); }),
            "AsyncFileReader is not initialized");
  // The exception is the whole report; the task must not be told as well.
  EXPECT_EQ(task->completed + task->failed, 0);
}

TEST_F(HtStgFileTest, VersionWordIsTheLittleEndianWordAtTheStart) {
  const std::string shortPath = dir / "short.ksf";
  // Three bytes, one short of the version word. The length is passed because the literal holds
  // zero bytes, at which a plain conversion to std::string would stop.
  testsupport::write_file(shortPath, std::string("\x05\x00\x00", 3));
  EXPECT_THROW(open_read_only(shortPath)->GetStgVersion(), stglib::tstg::CTStgNotInitExc);
  EXPECT_EQ(testsupport::first_msg_of([&] { open_read_only(shortPath)->GetStgVersion(); }), "Storage not initialized.");

  const std::string path = dir / "v.ksf";
  testsupport::write_file(path, std::string("\x05\x00\x00\x00rest", 8));
  EXPECT_EQ(open_read_only(path)->GetStgVersion(), 5u);
  // Bytes 08 00 01 00, lowest first, make 0x08 + (0x01 << 16) = 0x10008. A reader that took just
  // the first byte or the first two would give 8.
  testsupport::write_file(path, std::string("\x08\x00\x01\x00", 4));
  EXPECT_EQ(open_read_only(path)->GetStgVersion(), 0x10008u);
}

TEST_F(HtStgFileTest, WritesLandAtTheirOffsetAndTruncateOnlyLogs) {
  const std::string path = dir / "w.ksf";
  testsupport::write_file(path, pattern(10, 'a'));
  {
    log_capture_t log;
    const auto file = open_read_write(path);
    // The file ends at 10, so writing at 12 leaves a gap at 10 and 11 that must read as zeros. The
    // end moves to 12 + 3 = 15.
    file->Write(12, "xyz", 3);
    file->WriteZeroes(4, 2);
    // Zero bytes past the end must not lengthen the file; the size checked below stays 15, not
    // 100.
    file->WriteZeroes(100, 0);
    file->Flush();
    file->Sync();
    file->Truncate(0);
    EXPECT_EQ(file->GetFileSize(), 15u);
    EXPECT_EQ(count_of(log.text(), "Truncate operation is not supported"), 1u);
    EXPECT_EQ(file->GetPathText(), path);
    EXPECT_EQ(file->GetStgPath().ToString(), "HostFS://" + path);
    EXPECT_EQ(file->GetStgExtentPath().ToString(), "HostFS://" + path);
    EXPECT_FALSE(file->IsMetaVerificationDisabled());
    EXPECT_TRUE(file->AllowsFreeBlockReuse());
    EXPECT_FALSE(file->IsWholeBankWriteRequired());
#ifdef _WIN32
    // Only volumes that count block references clone; wine's do not.
    EXPECT_FALSE(file->IsBlockCloningAvailable());
#else
    EXPECT_TRUE(file->IsBlockCloningAvailable());
#endif
    EXPECT_TRUE(file->AllowsSplitWrites());
  }
  std::string expected = pattern(10, 'a');
  expected[4] = expected[5] = '\0';
  expected += std::string(2, '\0') + "xyz";
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path), expected));
}

TEST_F(HtStgFileTest, DuplicateExtentRefusesForeignAndClosedSources) {
  const std::string path = dir / "t.ksf";
  testsupport::write_file(path, "");
  const auto file = open_read_write(path);
  const std::string foreign =
      testsupport::first_msg_of([&] { file->DuplicateExtent(0, std::make_shared<other_source_t>(), 0, 10); });
  EXPECT_EQ(foreign, std::string("Failed to get DataSource. Type: ") + typeid(io::stg::IStgDataSource*).name() +
                         ". Requested type: " + typeid(CHtStgDataSource).name() + ".");
  // A null source fails with the very same text as a foreign one, since the message names the
  // pointer type IStgDataSource* and not the type of the object behind it.
  EXPECT_EQ(testsupport::first_msg_of([&] { file->DuplicateExtent(0, nullptr, 0, 10); }), foreign);

  const std::string sourcePath = dir / "s.ksf";
  testsupport::write_file(sourcePath, pattern(64, 's'));
  std::shared_ptr<io::stg::IStgDataSource> source;
  {
    // The file is closed at the end of this scope while its data source lives on. Holding a source
    // does not keep its file open, so later use must be refused with the path of the closed file.
    const auto sourceFile = open_read_only(sourcePath);
    std::uint64_t offset = 0;
    std::uint64_t size = 64;
    source = sourceFile->GetDataSource(offset, size);
    EXPECT_EQ(source->GetPathText(), "HostFS://" + sourcePath);
  }
  EXPECT_EQ(testsupport::first_msg_of([&] { file->DuplicateExtent(0, source, 0, 10); }),
            "File is already closed. Path: HostFS://" + sourcePath);
  char byte = 0;
  EXPECT_EQ(testsupport::first_msg_of([&] { static_cast<CHtStgDataSource&>(*source).Read(0, &byte, 1); }),
            "File is already closed. Path: HostFS://" + sourcePath);
}

// The test machine's file systems (ext4, tmpfs) share no blocks between files: every duplication
// takes the copy path, which must give the same bytes a clone would.
TEST_F(HtStgFileTest, DuplicateExtentCopiesWhereTheFileSystemCannotClone) {
  const std::string sourcePath = dir / "s.ksf";
  const std::string content = pattern(3 * 1024 * 1024 + 123, 's');
  testsupport::write_file(sourcePath, content);
  const std::string targetPath = dir / "t.ksf";
  testsupport::write_file(targetPath, pattern(16, 't'));

  log_capture_t log;
  {
    const auto source = open_read_only(sourcePath);
    const auto target = open_read_write(targetPath);
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    const auto dataSource = source->GetDataSource(offset, size);
    // The target has 16 bytes, so this copy starts beyond its end and leaves a gap. The odd 50
    // bytes make the length no multiple of a block or of a large copy buffer.
    target->DuplicateExtent(4096, dataSource, 4096, 2 * 1024 * 1024 + 50);
    // Four bytes in the middle of old content: the bytes at 0 to 7 and 12 to 15 are checked below
    // and must stay as they were.
    target->DuplicateExtent(8, dataSource, 0, 4);
    target->DuplicateExtent(100, dataSource, 0, 0);
  }
  const std::string result = testsupport::read_file(targetPath);
  ASSERT_EQ(result.size(), 4096u + 2 * 1024 * 1024 + 50);
  EXPECT_TRUE(testsupport::same_bytes(result.substr(0, 8), pattern(16, 't').substr(0, 8)));
  EXPECT_TRUE(testsupport::same_bytes(result.substr(8, 4), content.substr(0, 4)));
  EXPECT_TRUE(testsupport::same_bytes(result.substr(12, 4), pattern(16, 't').substr(12, 4)));
  EXPECT_TRUE(testsupport::same_bytes(result.substr(4096), content.substr(4096, 2 * 1024 * 1024 + 50)));
  // Two duplications copied data, but the line about copying is logged once.
  EXPECT_EQ(count_of(log.text(), "they are copied instead."), 1u);
}

TEST_F(HtStgFileTest, DuplicateExtentWithinOneFileCopiesWithoutDeadlock) {
  const std::string path = dir / "self.ksf";
  testsupport::write_file(path, pattern(8192, 'q'));
  const auto file = open_read_write(path);
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Source and target are the same file object. A copy that took the file's lock a second time
  // while holding it would hang here instead of failing a check. The bytes are appended at 8192,
  // so the ranges do not overlap.
  file->DuplicateExtent(8192, file->GetDataSource(offset, size), 0, 4096);
  EXPECT_TRUE(testsupport::same_bytes(testsupport::read_file(path).substr(8192), pattern(8192, 'q').substr(0, 4096)));
}

TEST_F(HtStgFileTest, CopyOfAShortSourceFailsWithTheShortReadAndTheDuplicationLine) {
  const std::string sourcePath = dir / "s.ksf";
  testsupport::write_file(sourcePath, pattern(100, 's'));
  const std::string targetPath = dir / "t.ksf";
  testsupport::write_file(targetPath, "");
  const auto source = open_read_only(sourcePath);
  const auto target = open_read_write(targetPath);
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // The source has 100 bytes, so asking for 100 at offset 50 finds 50. Both the cause and the line
  // naming the two files must be in the text, hence what_of and not first_msg_of.
  const std::string text =
      testsupport::what_of([&] { target->DuplicateExtent(0, source->GetDataSource(offset, size), 50, 100); });
  EXPECT_NE(text.find("Retrieved less bytes from the storage [50] than required [100]. Offset: [50]."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Failed to duplicate file extent from " + sourcePath + ":50 to " + targetPath +
                      ":0. Extent length: 100"),
            std::string::npos)
      << text;
}

// Each range asked of the system ends where a write ended, so never past the file; it holds every
// byte written since the last one (a write behind that dirtied its pages again included) once
// those make a window.
TEST_F(HtStgFileTest, EachWrittenWindowIsHandedToTheMediumUpToTheLastWrite) {
  constexpr std::uint64_t W = CHtStgFile::kWritebackWindow;
  const std::string path = dir / "w.ksf";
  testsupport::write_file(path, "");
  stgtest::writeback_watch_t watch;
  const auto file = open_read_write(path);
  using call_t = stgtest::writeback_watch_t::call_t;
  // What counts is the span from the lowest to the highest byte written, not the number of bytes.
  // The second write ends at W and hands over [0, W). Then W + 10 to W + 20 is pending, and the
  // write at 100 pulls the start back: W + 20 - 100 = W - 80, still short of a window. The write
  // at 2 * W stretches it to 2 * W + 1 - 100, which is handed over. An empty write adds nothing.
  const struct {
    std::uint64_t offset, size;
    std::vector<call_t> asked;  // what this write adds
  } steps[] = {
      {0, 4096, {}},
      {W - 1, 1, {{0, W, W}}},
      {W + 10, 10, {}},
      {100, 10, {}},
      {2 * W, 1, {{100, 2 * W + 1 - 100, 2 * W + 1}}},
      {2 * W + 1, 0, {}},
  };
  std::vector<call_t> expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.offset);
    const std::string bytes = pattern(static_cast<std::size_t>(step.size), 'w');
    file->Write(step.offset, bytes.data(), step.size);
    expected.insert(expected.end(), step.asked.begin(), step.asked.end());
    const std::vector<call_t> calls = watch.Calls();
    // An ASSERT, because the loop below indexes both lists by the same i.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].offset, expected[i].offset);
      EXPECT_EQ(calls[i].length, expected[i].length);
      EXPECT_EQ(calls[i].fileSize, expected[i].fileSize);
    }
  }
  char byte = 0;
  file->Read(2 * W, &byte, 1);
  EXPECT_EQ(byte, pattern(1, 'w')[0]);
}

// A writeback the system could not start (a failing medium) fails the write that asked for it,
// naming the range; the bytes are written, and the next window is asked again.
TEST_F(HtStgFileTest, AWritebackThatCannotStartFailsItsWrite) {
  constexpr std::uint64_t W = CHtStgFile::kWritebackWindow;
  const std::string path = dir / "w.ksf";
  testsupport::write_file(path, "");
  stgtest::writeback_watch_t watch;
  const auto file = open_read_write(path);
  watch.FailWith(EIO);
  EXPECT_THAT(testsupport::what_of([&] { file->Write(W - 1, "x", 1); }),
              testing::HasSubstr("Failed to start writing [" + path + "] to the disk. Offset: [0]. Length: [" +
                                 std::to_string(W) + "]."));
  char byte = 0;
  // The exception concerns the writeback alone: the byte had been written before the request was
  // made and can be read back.
  file->Read(W - 1, &byte, 1);
  EXPECT_EQ(byte, 'x');
  watch.FailWith(0);
  file->Write(2 * W - 1, "y", 1);
  // The failed request and the one from the second write. After EIO the file goes on asking,
  // unlike after ESPIPE in the test below.
  EXPECT_EQ(watch.Calls().size(), 2u);
}

#ifndef _WIN32
// A file that takes no such request (not a regular file, say) is asked no more, and its writes
// go on: its flush writes every page all the same.
TEST_F(HtStgFileTest, AFileThatRefusesWritebackIsAskedNoMore) {
  constexpr std::uint64_t W = CHtStgFile::kWritebackWindow;
  const std::string path = dir / "w.ksf";
  testsupport::write_file(path, "");
  stgtest::writeback_watch_t watch;
  const auto file = open_read_write(path);
  watch.FailWith(ESPIPE);
  file->Write(W - 1, "x", 1);
  // This write reaches two windows further and would bring another request if the first refusal
  // had not been remembered. The single call counted below shows that it was.
  file->Write(3 * W - 1, "y", 1);
  file->Flush();
  EXPECT_EQ(watch.Calls().size(), 1u);
  EXPECT_EQ(file->GetFileSize(), 3 * W);
}
#endif

}  // namespace
}  // namespace stglib::shared

namespace stglib::shared {
namespace {

// Each thread's seek and transfer must not be split by another's: every region ends up holding
// exactly what its writer wrote, and every read sees whole writes.
TEST(HtStgFileStressTest, ThreadsReadAndWriteTheirOwnRegions) {
  testsupport::temp_dir_t dir;
  const std::string path = dir / "stress.ksf";
  constexpr int kThreads = 6;
  constexpr std::size_t kRegion = 4096;
  // The file has its full size from the start, so a read cannot fail for being short while other
  // threads are still at work.
  testsupport::write_file(path, std::string(kThreads * kRegion, '\0'));
  const auto file = open_read_write(path);
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  const auto source = std::static_pointer_cast<CHtStgDataSource>(file->GetDataSource(offset, size));
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      std::string bytes(kRegion, '\0');
      std::string back(kRegion, '\0');
      for (int i = 0; i < 200; ++i) {
        // The letter changes each round, so stale bytes from the round before show up as well as
        // bytes from a neighbour's region.
        bytes.assign(kRegion, static_cast<char>('a' + (t + i) % 26));
        file->Write(t * kRegion, bytes.data(), kRegion);
        // Reads alternate between the file and its data source, since both have to keep other
        // threads from moving the position between seek and transfer.
        if (i % 2 == 0) {
          file->Read(t * kRegion, back.data(), kRegion);
        } else {
          source->Read(t * kRegion, back.data(), kRegion);
        }
        // Nobody else writes this region, so a difference means that a read or write landed
        // elsewhere or was split. It is counted here and checked once after the joins.
        if (back != bytes) ++torn;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  const std::string result = testsupport::read_file(path);
  // The last round is i = 199, so region 0 must hold 'a' + 199 % 26 = 'a' + 17 = 'r', and region 5
  // 'a' + 204 % 26 = 'w'.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(result.substr(t * kRegion, kRegion), std::string(kRegion, static_cast<char>('a' + (t + 199) % 26)));
}
}  // namespace
}  // namespace stglib::shared
