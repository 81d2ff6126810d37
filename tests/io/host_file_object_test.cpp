// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/filesys/host_file_object.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/io/io_async_task.h"
#ifdef _WIN32
#include "core/exc/win_sys_exc.h"
#else
#include "core/posix/errno_exc.h"
#endif
#include "io/file/host_file_ops.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace {

using filesys::filesys_object_t;
using filesys::host_file_object_t;
using testing::HasSubstr;
using testing::Not;
using testsupport::read_file;
using testsupport::temp_dir_t;
using testsupport::what_of;
using testsupport::write_file;

// Exercises file objects against real files in a temporary folder, comparing return values,
// positions, error texts, log lines and the bytes left on disk. Most tests use a fixture that
// writes ten digits to a fresh file, so an offset equals the digit stored there. The later tests
// use the base object, which stores nothing, and a subclass that serves short counts, to show how
// exact and stream operations are built on the positional ones. Where the Windows and the POSIX
// file differ in error type or in supported operations, the expectations are split by platform.
std::wstring Wide(const std::string& path) { return util::str_t(path).wstr(); }

// Stands in for a caller's asynchronous task. It keeps every completed byte count in order and
// only counts failures, so a test can tell a completion of zero bytes from no completion at all.
struct recording_task_t : io::io_async_task_t {
  std::vector<std::uint64_t> completed;
  int failed = 0;
  void OnComplete(std::uint64_t transferred) override { completed.push_back(transferred); }
  void OnFailed(const std::exception&) override { ++failed; }
};

class HostFileObject : public testing::Test {
 protected:
  // Runs before each test, so no test sees what another wrote. The name and the ten bytes are what
  // the expected sizes and texts below are computed from.
  void SetUp() override {
    m_path = m_dir / "data.bin";
    write_file(m_path, "0123456789");
  }
  std::string Text() const { return "HostFile{" + m_path + "}"; }
  // The word is the operation's name as it appears in the error, which several methods may share.
  std::string ClosedText(const std::string& word) const {
    return "Failed to perform [" + word + "] operation on file '" + Text() + "': File already closed";
  }

  temp_dir_t m_dir;
  std::string m_path;
};

TEST_F(HostFileObject, PositionalReadsAndWrites) {
  host_file_object_t object(Wide(m_path), false);
  EXPECT_EQ(object.GetSize(), 10u);
  char buffer[8] = {};
  EXPECT_EQ(object.ReadAt(7, buffer, 8), 3);  // short only at the end of the file
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(object.ReadAt(20, buffer, 8), 0);
  // Writing past the end leaves a gap: bytes 10 and 11 become zeroes and the size is 12 + 2 = 14.
  EXPECT_EQ(object.WriteAt(12, "ab", 2), 2);
  EXPECT_EQ(object.GetSize(), 14u);
  // The explicit length is needed because a plain literal would end at the first zero byte.
  EXPECT_EQ(read_file(m_path), std::string("0123456789\0\0ab", 14));
  object.Resize(4);
  EXPECT_EQ(read_file(m_path), "0123");
  // Growing after the cut to 4 must bring in zeroes, not the old digits 4 and 5.
  object.Resize(6);
  EXPECT_EQ(read_file(m_path), std::string("0123\0\0", 6));
  object.Flush();
}

TEST_F(HostFileObject, StreamOperationsUseTheFilesOwnOffset) {
  host_file_object_t object(Wide(m_path), false);
  char buffer[4] = {};
  EXPECT_EQ(object.Read(buffer, 3), 3);
  EXPECT_EQ(object.GetPosition(), 3u);
  // Reads and writes share one offset, so this write lands on bytes 3 and 4 and leaves the offset
  // at 5.
  EXPECT_EQ(object.Write("xy", 2), 2);
  EXPECT_EQ(object.GetPosition(), 5u);
  EXPECT_EQ(object.Seek(8), 8u);
  EXPECT_EQ(object.Read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "89");
  // ReadAt moves the file's offset too.
  EXPECT_EQ(object.ReadAt(1, buffer, 2), 2);
  // The offset was 10 after the last Read. The positional read of two bytes at 1 moved it to 3, so
  // code mixing both styles must seek before its next stream call.
  EXPECT_EQ(object.GetPosition(), 3u);
  EXPECT_EQ(read_file(m_path), "012xy56789");
}

TEST_F(HostFileObject, ReadAtTheEndFailsNamingTheLength) {
  host_file_object_t object(Wide(m_path), true);
  object.Seek(8);
  char buffer[16] = {};
  // Only two bytes are left at offset 8. Unlike ReadAt, which returns a short count, Read throws
  // when it cannot deliver everything. This message gives the length alone, without an offset.
  EXPECT_EQ(what_of([&] { object.Read(buffer, 5); }), "Failed to read data from file '" + Text() + "' (length: 5)");
}

TEST_F(HostFileObject, ExactReadsFailOnShortTransfersAndKeepThePositionAtTheOffset) {
  host_file_object_t object(Wide(m_path), true);
  char buffer[16] = {};
  EXPECT_EQ(object.ReadExact(2, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "2345");
  // The qualified call skips the override and asks the base class for the position it records,
  // while the plain call below asks the object itself. Both must say 2 + 4 = 6.
  EXPECT_EQ(object.filesys_object_t::GetPosition(), 6u);
  // The exact operations leave the file's offset right behind what they moved.
  EXPECT_EQ(object.GetPosition(), 6u);

  EXPECT_EQ(what_of([&] { object.ReadExact(7, buffer, 5); }),
            "Failed to read data from file '" + Text() + "' (offset: 7, length: 5)");
  // After a failed exact read the recorded position is the requested offset, not 10, where the
  // available bytes ended.
  EXPECT_EQ(object.filesys_object_t::GetPosition(), 7u);
}

TEST_F(HostFileObject, ExactWritesAndZeroWrites) {
  host_file_object_t object(Wide(m_path), false);
  EXPECT_EQ(object.WriteExact(10, "ab", 2), 2);
  EXPECT_EQ(object.filesys_object_t::GetPosition(), 12u);
  EXPECT_EQ(read_file(m_path), "0123456789ab");
#ifdef _WIN32
  // Past the end the file grows by zeroes; inside it the system's zero-data
  // request does the work, which wine does not support (50).
  EXPECT_EQ(object.WriteZeroes(4), 4);
  // WriteZeroes takes no offset and goes on from the recorded position: 12 after WriteExact, plus
  // 4.
  EXPECT_EQ(object.filesys_object_t::GetPosition(), 16u);
  EXPECT_EQ(read_file(m_path), std::string("0123456789ab\0\0\0\0", 16));
  try {
    // Bytes 2 to 4 lie inside the 16-byte file, so this takes the zero-data path rather than
    // growing the file.
    object.WriteZeroesExact(2, 3);
    FAIL() << "no exception";
  } catch (const exc::win_sys_exc_t& e) {
    EXPECT_EQ(e.get_code(), 50);
    EXPECT_THAT(e.what(), HasSubstr("Sparse file: Failed to set zero data in file"));
  }
  // The position already stands at the requested offset although the operation failed, just as
  // with exact reads, and the content is unchanged.
  EXPECT_EQ(object.filesys_object_t::GetPosition(), 2u);
  EXPECT_EQ(read_file(m_path), std::string("0123456789ab\0\0\0\0", 16));
#else
  // The zero-data operation is missing in this build: its own text, not that of the exact operation.
  const std::string what = what_of([&] { object.WriteZeroes(4); });
  EXPECT_THAT(what, HasSubstr("[unimplemented] void posix_file_t::SparseFileSetZeroData("));
  EXPECT_THAT(what, Not(HasSubstr("Failed to write zero data")));
#endif
}

TEST_F(HostFileObject, ReadOnlyObjectRefusesWrites) {
  host_file_object_t object(Wide(m_path), true);
#ifdef _WIN32
  // Opening succeeds. It is the write that the system refuses, so the error is the platform's own
  // type.
  EXPECT_THROW(object.WriteAt(0, "z", 1), exc::win_sys_exc_t);
#else
  EXPECT_THROW(object.WriteAt(0, "z", 1), posix::errno_exc_t);
#endif
  EXPECT_EQ(read_file(m_path), "0123456789");
}

TEST_F(HostFileObject, NegativeLengthsAreRefused) {
  host_file_object_t object(Wide(m_path), false);
  char buffer[4] = {};
  // The actions run one after another on the same open object, so each refusal must leave it
  // usable for the next.
  for (const auto& action :
       std::vector<std::function<void()>>{[&] { object.ReadAt(0, buffer, -1); }, [&] { object.WriteAt(0, buffer, -1); },
                                          [&] { object.Read(buffer, -1); }, [&] { object.Write(buffer, -1); },
                                          [&] { object.WriteExact(0, buffer, -4); }}) {
    // The expected text stops at the minus sign so that it matches both -1 and -4.
    EXPECT_THAT(what_of(action), HasSubstr("invalid length -"));
  }
  EXPECT_EQ(read_file(m_path), "0123456789");
}

TEST_F(HostFileObject, AsynchronousReadCompletesBeforeReturning) {
  host_file_object_t object(Wide(m_path), true);
  auto task = std::make_shared<recording_task_t>();
  char buffer[8] = {};
  object.ReadAsync(6, buffer, 8, task);
  // Ten bytes minus offset 6 leaves 4 of the 8 requested. A short asynchronous read counts as
  // completed with its real count, not as failed. The result can be checked without waiting
  // because the task is told before ReadAsync returns.
  EXPECT_EQ(task->completed, std::vector<std::uint64_t>{4});
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(task->failed, 0);
#ifdef _WIN32
  // The Windows file tells the task of a failure instead of throwing it.
  object.Close();
  // The same task is reused, so the failure count goes to 1 while the earlier completion stays the
  // only one.
  object.ReadAsync(0, buffer, 1, task);
  EXPECT_EQ(task->failed, 1);
  EXPECT_EQ(task->completed.size(), 1u);
#else
  // Without a task there is nobody to report to, so the call itself has to throw.
  EXPECT_THROW(object.ReadAsync(0, buffer, 1, nullptr), exc::runtime_exc_t);
#endif
}

TEST_F(HostFileObject, EveryOperationOnAClosedObjectFailsWithItsWord) {
  host_file_object_t object(Wide(m_path), false);
  EXPECT_TRUE(object.Close());
  // Closing again is harmless and still reports success.
  EXPECT_TRUE(object.Close());
  EXPECT_TRUE(object.CloseIfSupported());
  EXPECT_FALSE(object.IsOpen());
  // The name must outlive the open file, because the closed-file errors below are built from it.
  EXPECT_EQ(object.ToString(), Text());

  char buffer[4] = {};
  auto task = std::make_shared<recording_task_t>();
  // Each entry pairs the word expected in the error with a call that must produce it. The lambdas
  // hold references to the object, buffer and task, so those must outlive the table. Variants
  // share a word: SetSize reports "resize", and the IfSupported forms throw as well instead of
  // treating a closed file as unsupported.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"size", [&] { object.GetSize(); }},
      {"size", [&] { object.GetSizeIfSupported(); }},
      {"read", [&] { object.ReadAt(0, buffer, 1); }},
      {"read", [&] { object.Read(buffer, 1); }},
      {"read", [&] { object.ReadExact(0, buffer, 1); }},
#ifndef _WIN32
      {"read", [&] { object.ReadAsync(0, buffer, 1, task); }},
#endif
      {"write", [&] { object.WriteAt(0, buffer, 1); }},
      {"write", [&] { object.Write(buffer, 1); }},
      {"write", [&] { object.WriteExact(0, buffer, 1); }},
      {"resize", [&] { object.Resize(1); }},
      {"resize", [&] { object.SetSize(1); }},
      {"flush", [&] { object.Flush(); }},
      {"flush", [&] { object.FlushIfSupported(); }},
      {"writeZeroes", [&] { object.WriteZeroesAt(0, 1); }},
      {"writeZeroes", [&] { object.WriteZeroes(1); }},
      {"writeZeroes", [&] { object.WriteZeroesExact(0, 1); }},
      {"position", [&] { object.GetPosition(); }},
      {"seek", [&] { object.Seek(0); }},
  };
  // The word is added to the failure output, since otherwise a mismatch in the loop would not show
  // which entry caused it.
  for (const auto& [word, action] : cases) EXPECT_EQ(what_of(action), ClosedText(word)) << word;
  EXPECT_TRUE(task->completed.empty());
#ifdef _WIN32
  // Here the failure reaches the task rather than the caller, which is why this call is not in the
  // table on Windows.
  object.ReadAsync(0, buffer, 1, task);
  EXPECT_EQ(task->failed, 1);
  EXPECT_TRUE(task->completed.empty());
#endif
  // None of the refused writes, resizes or zero fills may have reached the disk.
  EXPECT_EQ(read_file(m_path), "0123456789");
}

TEST_F(HostFileObject, OpeningAndClosingAreLoggedUnlessQuiet) {
  log_capture_t log;
  {
    host_file_object_t object(Wide(m_path), true);
    // An explicit close followed by the destructor at the end of the block must log a single
    // closing line.
    object.Close();
  }
  { host_file_object_t object(Wide(m_path), false, false); }
  { host_file_object_t object(m_path, io::hostfile::open_read(util::str_t(m_path))); }
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("File '" + Text() + "' opened (read_only: true)\n"));
  EXPECT_THAT(text, HasSubstr("File '" + Text() + "' opened (read_only: false, no_cache: false)\n"));
  // An object given an already open file logs the bare path and "assign" when it opens, yet its
  // closing line uses the full HostFile text and is counted below.
  EXPECT_THAT(text, HasSubstr("File '" + m_path + "' opened (assign)\n"));
  std::size_t closed = 0;
  // Each search starts one character past the last hit, so every closing line is counted once.
  for (std::size_t at = text.find("File '" + Text() + "' closed"); at != std::string::npos;
       at = text.find("File '" + Text() + "' closed", at + 1)) {
    ++closed;
  }
  // Three objects were made, and the first was both closed and destroyed. A second line from its
  // destructor would make this 4.
  EXPECT_EQ(closed, 3u);
  EXPECT_THAT(text, HasSubstr("cli"));

  // Both ways of constructing take the quiet flag as their last argument.
  log_capture_t quietLog;
  { host_file_object_t object(Wide(m_path), true, false, true); }
  { host_file_object_t object(util::str_t(m_path), io::hostfile::open_read(util::str_t(m_path)), true); }
  // Opening and closing lines both start with this prefix, so a single check rules out both.
  EXPECT_THAT(quietLog.text(), Not(HasSubstr("File '")));
}

TEST_F(HostFileObject, FailedOpensLeaveNoObjectAndNoLogLine) {
  log_capture_t log;
#ifdef _WIN32
  EXPECT_THAT(what_of([&] { host_file_object_t(Wide(m_dir / "missing"), true); }),
              HasSubstr("Failed to open file [" + m_dir / "missing" + "] in readonly mode."));
  EXPECT_THAT(what_of([&] { host_file_object_t(Wide(m_dir / "missing"), false); }),
              HasSubstr("Failed to open existing file [" + m_dir / "missing" + "] for read/write access."));
  EXPECT_THAT(what_of([&] { host_file_object_t(Wide(m_dir / "missing"), true, true); }),
              HasSubstr("Failed to open file [" + m_dir / "missing" + "] in readonly mode (without cache)."));
#else
  EXPECT_THAT(what_of([&] { host_file_object_t(Wide(m_dir / "missing"), true); }),
              HasSubstr("POSIX: Failed to open file ["));
  EXPECT_THAT(what_of([&] { host_file_object_t(Wide(m_dir / "missing"), false); }),
              HasSubstr("POSIX: Failed to open file [" + m_dir / "missing" + "] for read/write access."));
  // The path exists here, so the error can only come from the uncached open that this build lacks,
  // not from a missing file.
  EXPECT_EQ(what_of([&] { host_file_object_t(Wide(m_path), true, true); }),
            "[unimplemented] posix_file_ptr_t posix_file_t::Open4ReadWithoutCache( const util::str_t& path, bool "
            "bNoShareWrite )");
  EXPECT_EQ(what_of([&] { host_file_object_t(Wide(m_path), false, true); }),
            "[unimplemented] posix_file_ptr_t posix_file_t::Open4WriteWithoutCache( const util::str_t& path )");
#endif
  // The read/write open must not have created the file it failed to find.
  EXPECT_FALSE(testsupport::exists(m_dir / "missing"));
  EXPECT_THAT(log.text(), Not(HasSubstr("opened")));
  EXPECT_THAT(log.text(), Not(HasSubstr("closed")));
}

#ifdef _WIN32
TEST_F(HostFileObject, OpensWithoutTheCacheUnbuffered) {
  log_capture_t log;
  // The object is destroyed at the end of each pass, so the second open does not meet the first
  // one's handle.
  for (const bool readOnly : {true, false}) {
    host_file_object_t object(Wide(m_path), readOnly, true);
    EXPECT_EQ(object.GetSize(), 10u);
  }
  EXPECT_THAT(log.text(), HasSubstr("File '" + Text() + "' opened (read_only: true, no_cache: true)\n"));
  EXPECT_THAT(log.text(), HasSubstr("File '" + Text() + "' opened (read_only: false, no_cache: true)\n"));
}
#endif

TEST(HostFileObjectText, NamesThePath) {
  temp_dir_t dir;
  write_file(dir / "a", "");
  host_file_object_t object(dir / "a", io::hostfile::open_read(util::str_t(dir / "a")), true);
  EXPECT_EQ(object.ToString(), "HostFile{" + dir / "a" + "}");
}

// The base object has no storage: positional operations move nothing.
TEST(BaseFileObject, ExactOperationsFailUnlessNothingIsAsked) {
  filesys_object_t object;
  EXPECT_EQ(object.GetSize(), 0u);
  EXPECT_EQ(object.GetSizeIfSupported(), 0u);
  EXPECT_TRUE(object.Close());
  EXPECT_TRUE(object.CloseIfSupported());
  EXPECT_EQ(object.ToString(), "");
  EXPECT_NO_THROW(object.Flush());

  char buffer[4] = {};
  EXPECT_EQ(what_of([&] { object.ReadExact(5, buffer, 3); }),
            "Failed to read data from file '' (offset: 5, length: 3)");
  // The position moves to the requested offset before the transfer is tried, so it stays there
  // after the failure.
  EXPECT_EQ(object.GetPosition(), 5u);
  EXPECT_EQ(what_of([&] { object.WriteExact(9, buffer, 2); }),
            "Failed to write data into file '' (offset: 9, length: 2)");
  EXPECT_EQ(what_of([&] { object.WriteZeroesExact(1, 1); }),
            "Failed to write zero data into file '' (offset: 1, length: 1)");
  // The length is printed as an unsigned 32-bit number, so -1 appears as 4294967295. The base
  // object has no separate check for negative lengths in this path: the message is the ordinary
  // one for an incomplete read.
  EXPECT_EQ(what_of([&] { object.ReadExact(0, buffer, -1); }),
            "Failed to read data from file '' (offset: 0, length: 4294967295)");

  // Seeking only records a number here, so 40 is accepted although the size is 0.
  EXPECT_EQ(object.Seek(40), 40u);
  // Zero bytes asked and zero moved counts as complete, so empty transfers succeed at any position
  // and leave it alone.
  EXPECT_EQ(object.Read(buffer, 0), 0);
  EXPECT_EQ(object.Write(buffer, 0), 0);
  EXPECT_EQ(object.WriteZeroes(0), 0);
  EXPECT_EQ(object.GetPosition(), 40u);
  // The base stream read works at the recorded position, hence an offset in the message that the
  // host file's own Read leaves out.
  EXPECT_EQ(what_of([&] { object.Read(buffer, 1); }), "Failed to read data from file '' (offset: 40, length: 1)");

  EXPECT_EQ(what_of([&] { object.Resize(1); }), "File object '' does not support resize operation.");
  EXPECT_EQ(what_of([&] { object.SetSize(1); }), "File object '' does not support resize operation.");

  auto task = std::make_shared<recording_task_t>();
  object.ReadAsync(0, buffer, 4, task);
  // With no storage the read still completes, with a count of 0, rather than failing.
  EXPECT_EQ(task->completed, std::vector<std::uint64_t>{0});
}

// A file object that serves at most `limit` bytes per call: the exact
// operations must turn its short counts into errors and advance only on success.
class short_object_t : public filesys_object_t {
 public:
  // The buffer is never touched, only the count matters: a request for 3 returns 3, a request for
  // 5 returns 4.
  std::int32_t ReadAt(std::uint64_t, void*, std::int32_t length) override { return std::min(length, limit); }
  std::int32_t WriteAt(std::uint64_t, const void*, std::int32_t length) override { return std::min(length, limit); }
  std::string ToString() const override { return "short"; }
  std::int32_t limit = 4;
};

TEST(BaseFileObject, StreamOperationsAdvanceThePositionOnlyPastCompleteTransfers) {
  short_object_t object;
  char buffer[8] = {};
  EXPECT_EQ(object.Read(buffer, 3), 3);
  EXPECT_EQ(object.Write(buffer, 4), 4);
  EXPECT_EQ(object.GetPosition(), 7u);
  // Five bytes are asked and four served, so the call throws and the position stays at 7 instead
  // of moving to 11 or 12.
  EXPECT_EQ(what_of([&] { object.Write(buffer, 5); }), "Failed to write data into file 'short' (offset: 7, length: 5)");
  EXPECT_EQ(object.GetPosition(), 7u);
  EXPECT_EQ(object.ReadExact(100, buffer, 2), 2);
  // An exact operation sets the position from its own offset, 100 + 2, whatever the position was
  // before.
  EXPECT_EQ(object.GetPosition(), 102u);
}

}  // namespace
