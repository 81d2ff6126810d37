// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/disk.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace io::disk {
namespace {

class sized_disk_t : public disk_t {
 public:
  explicit sized_disk_t(bool failSize) : m_failSize(failSize) {}
  void Read(std::uint64_t, std::uint64_t, void*) override {}
  void Write(std::uint64_t, std::uint64_t, const void*) override {}
  std::uint64_t GetDiskSize() override {
    if (m_failSize) throw std::runtime_error("no size");
    return 4096;
  }
  std::string GetPath4Log() override { return "disk"; }
  void Resize(std::uint64_t) override {}

 private:
  bool m_failSize;
};

TEST(DiskTest, CommonAnswersOfTheInterface) {
  sized_disk_t disk(false);
  EXPECT_EQ(disk.SafeGetDiskSize4Log(), 4096u);
  EXPECT_FALSE(disk.TryCreateTracker(4096, 512, nullptr, nullptr));
  const auto matrix = disk.TryCreateUnaccountedChangesMatrix(nullptr);
  ASSERT_TRUE(matrix);
  EXPECT_TRUE(matrix->empty());
  bool flag = true;
  EXPECT_FALSE(disk.TryCreateReader(0, 512, nullptr, flag));
  EXPECT_FALSE(disk.TryCreateAreaWriter());
  EXPECT_FALSE(disk.IsManualExpandRequired());
  EXPECT_EQ(disk.GetLogicalSectorSize(), 512u);
  EXPECT_FALSE(disk.TryCreateDefinedBlockMask(512));
  disk.OnUpdateFailed(nullptr);
}

TEST(DiskTest, SizeForLogsNeverThrows) {
  sized_disk_t disk(true);
  EXPECT_EQ(disk.SafeGetDiskSize4Log(), 0xFFFFFFFFFFFFFFFFull);
}

}  // namespace
}  // namespace io::disk
