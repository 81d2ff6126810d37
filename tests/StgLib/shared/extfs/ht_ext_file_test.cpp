// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ht_ext_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "StgLib/stglib/shared/stgfile/stg_host_file.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::shared {
namespace ht_ext_file_test {

using testsupport::first_msg_of;
using testsupport::what_of;

// Exercises an external file backed by a real host file: exact-length reads, reads through a task,
// writes flagged as zeros, resizing and block reads through CDataBlockReader. The fixture writes
// the starting contents to a temporary file and opens it for reading and writing, and each test
// then works through that one handle. Short reads are checked by their full message, which names
// the bytes found, the bytes wanted, the offset and the path. This task only counts its callbacks,
// to show which of them were made.
class ext_read_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception&) override { ++failed; }
  int completed = 0;
  int failed = 0;
};

class HtExtFileTest : public testing::Test {
 protected:
  // The returned reference lives as long as m_file, so a further call to Open would leave it
  // dangling.
  CHtExtFile& Open(const std::string& contents) {
    testsupport::write_file(Path(), contents);
    m_file = std::make_shared<CHtExtFile>(hostio::OpenReadWrite(Path()));
    return *m_file;
  }
  std::string Path() const { return m_dir / "disk.flat"; }

  // Members are destroyed in reverse order, so the file object is released before the directory
  // that holds its file.
  testsupport::temp_dir_t m_dir;
  std::shared_ptr<CHtExtFile> m_file;
};

TEST_F(HtExtFileTest, ReadsDeliverTheWholeLengthOrNameTheShortfall) {
  CHtExtFile& file = Open("0123456789");
  std::string bytes(4, '\0');
  file.Read(3, bytes.data(), 4);
  EXPECT_EQ(bytes, "3456");
  // A read of zero bytes exactly at the end is allowed, while one byte at the same offset fails
  // below.
  file.Read(10, bytes.data(), 0);
  // A truncated file must not hand over the bytes it does not have.
  EXPECT_EQ(first_msg_of([&] { file.Read(8, bytes.data(), 4); }),
            "Retrieved less bytes from the storage [2] than required [4]. Offset: [8]. File: [" + Path() + "].");
  EXPECT_EQ(first_msg_of([&] { file.Read(10, bytes.data(), 1); }),
            "Retrieved less bytes from the storage [0] than required [1]. Offset: [10]. File: [" + Path() + "].");
}

TEST_F(HtExtFileTest, AsyncReadCompletesOnTheCallersThreadOrThrows) {
  CHtExtFile& file = Open("abcdefgh");
  auto task = std::make_shared<ext_read_task_t>();
  std::string bytes(3, '\0');
  file.ReadAsync(2, bytes.data(), 3, task);
  EXPECT_EQ(bytes, "cde");
  EXPECT_EQ(task->completed, 1);
  // Only 2 of the 3 bytes exist from offset 6. The failure leaves ReadAsync as an exception and
  // the task hears nothing, so a caller must handle both routes.
  EXPECT_EQ(first_msg_of([&] { file.ReadAsync(6, bytes.data(), 3, task); }),
            "Retrieved less bytes from the storage [2] than required [3]. Offset: [6]. File: [" + Path() + "].");
  EXPECT_EQ(task->completed, 1);
  EXPECT_EQ(task->failed, 0);
}

TEST_F(HtExtFileTest, ZeroWritesPastTheEndOnlyExtendTheFile) {
  CHtExtFile& file = Open("");
  const std::string zeros(100, '\0');
  // The file is empty, so its new length is 4096 + 100 = 4196, although all the data written is
  // zeros.
  file.Write(4096, zeros.data(), 100, true);
  EXPECT_EQ(file.GetSize(), 4196u);
  EXPECT_EQ(file.GetFileSize(), 4196u);

  file.Write(0, "data", 4, false);
  // Zeros that fall on existing data cannot be skipped: bytes 1 and 2 of "data" must really be
  // cleared.
  file.Write(1, zeros.data(), 2, true);
  std::string bytes(4, 'x');
  file.Read(0, bytes.data(), 4);
  EXPECT_EQ(bytes, std::string("d\0\0a", 4));

  file.SetSize(2);
  EXPECT_EQ(file.GetSize(), 2u);
  // Even a size far beyond the 2 bytes left does not call for expansion.
  EXPECT_FALSE(file.IsExpandRequired(1 << 30));
}

TEST_F(HtExtFileTest, ExtentOperationsAnExternalFileDoesNotHave) {
  CHtExtFile& file = Open("x");
  std::uint64_t offset = 0;
  std::uint64_t size = 1;
  EXPECT_EQ(what_of([&] { file.GetDataSource(offset, size); }), "Method CHtExtFile::GetDataSource is not implemented.");
  EXPECT_EQ(what_of([&] { file.GetStgExtentPath(); }), "Not applicable.");
}

TEST_F(HtExtFileTest, BlockPastTheEndOfATruncatedFileIsNotRestored) {
  Open(std::string(3000, 'b'));
  CDataBlockReader reader(1048576, 0);
  // The block would end at 2048 + 2048 = 4096, past the 3000 bytes present. ReadBlock compares
  // this with the storage size and refuses it with its own message.
  EXPECT_EQ(
      first_msg_of([&] { reader.ReadBlock(m_file, SDataBlockRef::InitUncompressed(2048, 2048), {}, nullptr, 0); }),
      "Data block of [2048] bytes at storage offset [2048] lies beyond the storage size [3000].");
  std::string bytes(2048, '\0');
  // Here the shortfall is reported by the file's own Read: 3000 - 2048 leaves 952 of the 2048
  // bytes.
  EXPECT_EQ(
      first_msg_of(
          [&] { reader.ReadDataInBlock(m_file, SDataBlockRef::InitUncompressed(2048, 2048), 0, 2048, bytes.data()); }),
      "Retrieved less bytes from the storage [952] than required [2048]. Offset: [2048]. File: [" + Path() + "].");
}

}  // namespace ht_ext_file_test
}  // namespace stglib::shared
