// SPDX-License-Identifier: GPL-3.0-or-later
// Honest images of every kind the disk paths open, made by qemu-img, read
// through their paths as qemu-img converts them to raw bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/disk_path_dispatcher.h"
#include "tests/disks/disk_fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace {

// Has qemu-img build an image of each kind from one raw pattern, then compares what the disk
// opened by its path reads with what qemu-img converts that image back to. Tool runs each command
// and turns a non-zero exit into a test failure that shows the output but doesn't stop the test.
std::string Tool(const std::string& command) {
  int status = -1;
  const std::string out = testsupport::run_tool(command, &status, 60);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

TEST(QemuImages, EveryKindReadsThroughItsPathAsQemuImgConvertsIt) {
  struct row_t {
    const char* name;
    const char* format;
    const char* options;
    const char* file;
    const char* prefix;
  };
  const row_t rows[] = {
      {"fixed VHD", "vpc", "subformat=fixed,force_size=on", "disk.vhd", "consolidatedVhd://"},
      {"dynamic VHD", "vpc", "subformat=dynamic,force_size=on", "disk.vhd", "consolidatedVhd://"},
      {"dynamic VHDX", "vhdx", "subformat=dynamic,block_size=1M,log_size=1M", "disk.vhdx", "vhdx://"},
      {"fixed VHDX", "vhdx", "subformat=fixed,block_size=8M,log_size=1M", "disk.vhdx", "vhdx://"},
      {"monolithicFlat VMDK", "vmdk", "subformat=monolithicFlat", "disk.vmdk", "MonolithicVmdk://"},
  };
  // 12 MiB of pattern with holes of whole blocks and of single sectors.
  constexpr std::uint64_t kSize = 12 << 20;
  auto raw = disks_test::pattern(0, kSize);
  std::fill(raw.begin() + (3 << 20), raw.begin() + (5 << 20), 0);
  // Only the second sector of the block at 9 MiB is zeroed, so data and zeroes meet inside one
  // block; the hole above covers 3 to 5 MiB whole.
  std::fill(raw.begin() + (9 << 20) + 512, raw.begin() + (9 << 20) + 1024, 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, as rows share file names such as disk.vhd.
    testsupport::temp_dir_t dir;
    testsupport::write_file(dir / "source.raw", std::string(raw.begin(), raw.end()));
    const std::string image = dir / row.file;
    Tool("qemu-img convert -q -f raw -O " + std::string(row.format) + " -o " + row.options + " '" +
         (dir / "source.raw") + "' '" + image + "'");
    Tool("qemu-img convert -q -f " + std::string(row.format) + " -O raw '" + image + "' '" + (dir / "qemu.raw") + "'");
    const std::string expected = testsupport::read_file(dir / "qemu.raw");
    const auto disk = disklib::CreateDiskByPath(row.prefix + image, true, nullptr);
    ASSERT_EQ(disk->GetDiskSize(), expected.size());
    // A non-zero fill shows up a hole that Read leaves untouched; a zeroed buffer would hide it.
    std::string bytes(expected.size(), '\x5A');
    for (std::uint64_t at = 0; at < bytes.size(); at += 1 << 20) {
      const std::uint64_t piece = std::min<std::uint64_t>(1 << 20, bytes.size() - at);
      disk->Read(at, piece, bytes.data() + at);
    }
    // A plain truth check, so that a mismatch doesn't print megabytes of data.
    EXPECT_TRUE(bytes == expected);
  }
}

}  // namespace
