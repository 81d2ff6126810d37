// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ext_disk_adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "io/disk/async_io_task.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

// A disk in memory that counts how often its expansion flag is asked.
class memory_disk_t : public io::disk::disk_t {
 public:
  // The bytes start as zeros and are public, so a test can change or inspect the disk behind the
  // adapter's back.
  explicit memory_disk_t(std::size_t size) : bytes(size, '\0') {}
  void Read(std::uint64_t offset, std::uint64_t size, void* buffer) override {
    // A read past the end throws instead of growing the disk. AsyncReadReportsToTheTask relies on
    // this exact text.
    if (offset + size > bytes.size()) throw std::runtime_error("read beyond the disk");
    std::memcpy(buffer, bytes.data() + offset, size);
  }
  void Write(std::uint64_t offset, std::uint64_t size, const void* buffer) override {
    // A write past the end grows the disk, unlike a read.
    if (offset + size > bytes.size()) bytes.resize(offset + size);
    std::memcpy(bytes.data() + offset, buffer, size);
  }
  std::uint64_t GetDiskSize() override { return bytes.size(); }
  std::string GetPath4Log() override { return "memory"; }
  void Resize(std::uint64_t newSize) override { bytes.resize(newSize); }
  // The answer is a fixed yes, so a false from the adapter can only be its own decision, and the
  // counter shows whether the disk was consulted.
  bool IsManualExpandRequired() override {
    ++expandAsked;
    return true;
  }
  void OnUpdateFailed(const std::shared_ptr<synch::i_completion_port>&) override { ++updateFailures; }

  std::string bytes;
  int expandAsked = 0;
  int updateFailures = 0;
};

class recording_task_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++completed; }
  void OnFailed(const std::exception& e) override { failure = e.what(); }
  int completed = 0;
  std::string failure;
};

TEST(ExtDiskAdapterTest, ForwardsToTheDisk) {
  const auto disk = std::make_shared<memory_disk_t>(8);
  CExtDiskAdapter file(disk);
  // Bytes 2 to 4 lie inside the 8-byte disk, so both sizes below must still be 8.
  file.Write(2, "abc", 3, true);
  char buffer[3] = {};
  file.Read(2, buffer, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(file.GetSize(), 8u);
  EXPECT_EQ(file.GetFileSize(), 8u);
  file.SetSize(20);
  EXPECT_EQ(disk->bytes.size(), 20u);
  // The fake ignores the port, so null is enough to see the call arrive.
  file.OnUpdateFailed(nullptr);
  EXPECT_EQ(disk->updateFailures, 1);
}

TEST(ExtDiskAdapterTest, ExpansionIsAskedOnlyOfATooSmallDisk) {
  const auto disk = std::make_shared<memory_disk_t>(100);
  CExtDiskAdapter file(disk);
  EXPECT_FALSE(file.IsExpandRequired(100));
  EXPECT_EQ(disk->expandAsked, 0);
  // Shrinking the disk directly to 99 bytes leaves it one byte short of the 100 asked for, which
  // is the smallest shortfall that makes the adapter pass the question on.
  disk->bytes.resize(99);
  EXPECT_TRUE(file.IsExpandRequired(100));
  EXPECT_EQ(disk->expandAsked, 1);
}

TEST(ExtDiskAdapterTest, AsyncReadReportsToTheTask) {
  const auto disk = std::make_shared<memory_disk_t>(8);
  CExtDiskAdapter file(disk);
  const auto task = std::make_shared<recording_task_t>();
  char buffer[8];
  file.ReadAsync(0, buffer, 8, task);
  EXPECT_EQ(task->completed, 1);
  // Offset 4 plus 8 bytes ends at 12 on an 8-byte disk, so the fake throws. The adapter must catch
  // that and hand it to OnFailed, leaving the completion count at 1.
  file.ReadAsync(4, buffer, 8, task);
  EXPECT_EQ(task->completed, 1);
  EXPECT_EQ(task->failure, "read beyond the disk");
}

TEST(ExtDiskAdapterTest, NeitherDataSourceNorStoragePath) {
  CExtDiskAdapter file(std::make_shared<memory_disk_t>(8));
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Both calls must throw, since a plain disk has no storage extent to describe.
  EXPECT_EQ(testsupport::first_msg_of([&] { file.GetDataSource(offset, size); }),
            "Method CExtDiskAdapter::GetDataSource is not implemented.");
  EXPECT_EQ(testsupport::first_msg_of([&] { file.GetStgExtentPath(); }), "Not applicable.");
}

}  // namespace
}  // namespace stglib::shared
