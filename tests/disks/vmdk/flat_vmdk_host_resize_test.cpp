// SPDX-License-Identifier: GPL-3.0-or-later
// A resize through the host's files in both builds: the descriptor is
// replaced by a file beside it (in the Windows build only once no handle
// holds either), and nothing of the replacement stays behind.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/vmdk/monolithic_flat_vmdk.h"
#include "tests/disks/disk_fakes.h"
#include "tests/support/temp_dir.h"

namespace flat_vmdk_host_resize_test {

using disklib::vmdk::CVmdkMonolithicFlatDisk;

std::string Pattern(std::uint64_t size) {
  const auto bytes = disks_test::pattern(0, size);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FlatVmdkHostResize, TheDescriptorIsReplacedAndTheFlatFileFollows) {
  testsupport::temp_dir_t dir;
  constexpr std::uint64_t kStart = 64 * 1024;
  testsupport::write_file(dir / "disk.vmdk", disklib::vmdk::MakeFlatDescriptor(kStart / 512, L"disk-flat.vmdk"));
  testsupport::write_file(dir / "disk-flat.vmdk", Pattern(kStart));
  // The descriptor path in the build's own separators.
  const std::wstring descriptor = std::filesystem::path(dir / "disk.vmdk").make_preferred().wstring();
  auto disk = std::make_shared<CVmdkMonolithicFlatDisk>(descriptor, false);
  struct step_t {
    std::uint64_t asked, capacity;
  } steps[] = {{100000, 100352}, {1000, 1024}, {kStart, kStart}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.asked);
    disk->Resize(step.asked);
    EXPECT_EQ(disk->GetDiskSize(), step.capacity);
    disk->Flush();
    EXPECT_EQ(testsupport::read_file(dir / "disk.vmdk"),
              disklib::vmdk::MakeFlatDescriptor(step.capacity / 512, L"disk-flat.vmdk"));
    EXPECT_EQ(testsupport::read_file(dir / "disk-flat.vmdk").size(), step.capacity);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"disk-flat.vmdk", "disk.vmdk"}));
  }
  // The first kilobyte outlived the shrink; what grew back reads as zeroes.
  std::string expected = Pattern(1024);
  expected.resize(kStart, '\0');
  std::string all(kStart, '\x5A');
  disk->Read(0, all.size(), all.data());
  EXPECT_TRUE(all == expected);
  disk.reset();
  const auto again = std::make_shared<CVmdkMonolithicFlatDisk>(descriptor, true);
  EXPECT_EQ(again->GetDiskSize(), kStart);
}

}  // namespace flat_vmdk_host_resize_test
