// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/emulation/lvm/aggregate_device.h"
#include "disks/emulation/lvm/emulated_pv_builder.h"
#include "disks/emulation/lvm/physical_volume.h"
#include "tests/disks/disk_fakes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace emulated_pv_builder_test {

using disklib::emulation::CAggregateDevice;
using disklib::emulation::CEmulatedPvBuilder;
using disks_test::mem_device_t;
using testing::HasSubstr;
using testsupport::what_of;
namespace lvm = disklib::lin::lvm;

constexpr std::uint64_t kMiB = 1 << 20;

// Adding 31 per sector makes neighbouring sectors differ, which i alone would not do since it
// repeats every 256 bytes. With seed 1, byte 0 is 1 and byte 512 is 31 + 512 + 1 = 544, stored as
// 32. The seed keeps two volumes apart, so data from the wrong one is noticed.
std::shared_ptr<mem_device_t> volume(std::uint64_t size, std::uint8_t seed) {
  auto device = std::make_shared<mem_device_t>(size, 0, "volume" + std::to_string(seed));
  device->sectorSize = 512;
  for (std::uint64_t i = 0; i < size; ++i) device->bytes[i] = static_cast<std::uint8_t>((i >> 9) * 31 + i + seed);
  return device;
}

// The buffer starts as 0xEE, so zeros expected from a gap must really be written by the device.
std::vector<std::uint8_t> read(disklib::IDevice& device, std::uint64_t offset, std::uint64_t size) {
  std::vector<std::uint8_t> out(size, 0xEE);
  device.Read(out.data(), offset, size);
  return out;
}

TEST(AggregateDevice, ReadsDevicesAndZerosAndWritesOnlyIntoDevices) {
  CAggregateDevice aggregate(10000);
  auto a = volume(1000, 1), b = volume(2000, 2);
  // Attached in descending order on purpose of the layout: b covers 5000 to 6999 and a covers 1000
  // to 1999, so lookups must not depend on the order of the Attach calls.
  aggregate.Attach(b, 5000);
  aggregate.Attach(a, 1000);
  // Anything the mock devices logged so far is dropped, so that the exact call lists below hold
  // just the one read.
  a->calls.clear(), b->calls.clear();
  // The end of a, the void, the start of b: two device reads and one zero fill.
  auto got = read(aggregate, 1500, 4000);
  EXPECT_EQ(a->Calls(), std::vector<std::string>{"read 500 500"});
  EXPECT_EQ(b->Calls(), std::vector<std::string>{"read 0 500"});
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 500, a->bytes.begin() + 500));
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 500, got.begin() + 3500), std::vector<std::uint8_t>(3000, 0));
  EXPECT_TRUE(std::equal(got.begin() + 3500, got.end(), b->bytes.begin()));
  EXPECT_EQ(read(aggregate, 0, 1000), std::vector<std::uint8_t>(1000, 0));
  EXPECT_EQ(read(aggregate, 7000, 3000), std::vector<std::uint8_t>(3000, 0));

  const std::vector<std::uint8_t> data(600, 0x99);
  // Aggregate offset 5100 is offset 100 within b, since b starts at 5000.
  aggregate.Write(data.data(), 5100, 600);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), b->bytes.begin() + 100));
  // The row at 9900 ends one byte past the size of 10000. In the last row offset + size wraps
  // around to 9, so a check on the plain sum would accept it.
  struct row_t {
    std::uint64_t offset, size;
    const char* error;
  } rows[] = {
      {1900, 200, "Unable to write data into void."},   // a's tail, then void
      {4900, 200, "Unable to write data into void."},   // void, then b
      {6900, 200, "Unable to write data into void."},   // b's tail, then the end
      {9900, 101, "Attempted to write data beyond device boundary."},
      {~std::uint64_t{0} - 10, 20, "Attempted to write data beyond device boundary."},
  };
  for (const auto& row : rows) {
    EXPECT_THAT(what_of([&] { aggregate.Write(data.data(), row.offset, row.size); }), HasSubstr(row.error)) << row.offset;
    EXPECT_THAT(what_of([&] { aggregate.Write(data.data(), row.offset, row.size); }),
                HasSubstr("Failed to write into aggregated device. Requested offset: [" + std::to_string(row.offset) +
                          "]. Data size: [" + std::to_string(row.size) + "]."));
  }
  // The piece before the void is written when the void refuses the rest.
  EXPECT_EQ(b->bytes[1999], 0x99);
  // An empty write at exactly the end is within bounds.
  EXPECT_NO_THROW(aggregate.Write(data.data(), 10000, 0));
  std::vector<std::uint8_t> buffer(20);
  EXPECT_THAT(what_of([&] { aggregate.Read(buffer.data(), ~std::uint64_t{0} - 10, 20); }),
              HasSubstr("Attempted to read data beyond device boundary."));
  EXPECT_EQ(aggregate.GetName(), "aggregate device");
  EXPECT_EQ(aggregate.GetSectorSize(), 512u);
}

TEST(AggregateDevice, AttachRefusesOverlapsAndDevicesPastTheEnd) {
  // Rows run in order on one aggregate, and accepted devices stay attached for the rows after
  // them. The row at 9001 overlaps the device just placed at 9000, yet must report the boundary,
  // so that check comes first. The row near 2^64 would wrap to 989 if start and size were simply
  // added. Ranges are half-open: 500 bytes at 500 may touch the device at 1000, while 501 bytes
  // overlap it by one.
  struct row_t {
    std::uint64_t start, size;
    const char* error;
  } rows[] = {
      {9000, 1000, nullptr},  // ends exactly at the end
      {9001, 1000, "Device size exceeds aggregated device boundary."},
      {~std::uint64_t{0} - 10, 1000, "Device size exceeds aggregated device boundary."},
      {1500, 1000, "Device overlap occurred."},
      {500, 501, "Device overlap occurred."},
      {500, 500, nullptr},
      {2000, 1, nullptr},
      {3000, 0, "Cannot attach an empty device."},
  };
  CAggregateDevice aggregate(10000);
  aggregate.Attach(volume(1000, 1), 1000);
  for (const auto& row : rows) {
    const auto what = what_of([&] { aggregate.Attach(volume(row.size, 3), row.start); });
    if (!row.error) {
      EXPECT_EQ(what, testsupport::kNoException) << row.start;
      continue;
    }
    EXPECT_THAT(what, HasSubstr(row.error)) << row.start;
    EXPECT_THAT(what, HasSubstr("Failed to attach sub device to an aggregated device. Start offset: [" +
                                std::to_string(row.start) + "]. Device size: [" + std::to_string(row.size) +
                                "]. Emulated device size: [10000]."));
  }
}

// Members are initialised in the order they are declared, so the two volumes must stay above the
// copies of their bytes. The copies are taken before the constructor body hands the volumes to the
// builder.
struct built_t {
  std::shared_ptr<mem_device_t> first = volume(10 * kMiB, 1), second = volume(3 * kMiB, 2);
  std::shared_ptr<disklib::IDevice> disk;
  std::vector<std::uint8_t> firstOriginal = first->bytes, secondOriginal = second->bytes;

  built_t() {
    // The extent size is given twice, to the builder and to the group's metadata, and the two are
    // kept equal here. The builder ends with this constructor, so the disk has to work without it.
    CEmulatedPvBuilder builder("pv_emulated", 4 * kMiB,
                               lvm::CVolumeGroupMeta::CreateNew("vg_emulated", lvm::GenerateLvmId(), 4 * kMiB));
    builder.AttachLogicalVolume(first, lvm::GenerateLvmId(), "lv_first");
    builder.AttachLogicalVolume(second, lvm::GenerateLvmId(), "lv_second");
    disk = builder.Build();
  }
};

TEST(EmulatedPvBuilder, VolumesFollowInWholeExtentsBehindTheMetadataArea) {
  built_t b;
  // 10 MiB takes 3 extents, 3 MiB one: 16 MiB of extents after the first MiB.
  ASSERT_EQ(b.disk->GetSize(), 17 * kMiB);
  // The first volume starts at extent 0, right after the 1 MiB area. Its 3 extents take 12 MiB, so
  // the second starts at 1 + 12 = 13 MiB. The unused 2 MiB and 1 MiB at the ends of their last
  // extents must read as zeros.
  EXPECT_EQ(read(*b.disk, kMiB, 10 * kMiB), b.firstOriginal);
  EXPECT_EQ(read(*b.disk, 11 * kMiB, 2 * kMiB), std::vector<std::uint8_t>(2 * kMiB, 0));
  EXPECT_EQ(read(*b.disk, 13 * kMiB, 3 * kMiB), b.secondOriginal);
  EXPECT_EQ(read(*b.disk, 16 * kMiB, kMiB), std::vector<std::uint8_t>(kMiB, 0));
  // The label and metadata are in the cache only.
  const auto head = read(*b.disk, 0, kMiB);
  EXPECT_EQ(std::string(head.begin() + 512, head.begin() + 520), "LABELONE");
  // The metadata text starts at 4608 = 4096 + 512. The 2000 bytes taken are just a window large
  // enough for the fragments searched for, not the length of the text.
  const std::string text(head.begin() + 4608, head.begin() + 4608 + 2000);
  EXPECT_THAT(text, HasSubstr("lv_first {\n"));
  EXPECT_THAT(text, HasSubstr("extent_count = 3\ntype = \"striped\"\nstripe_count = 1\nstripes = [\"pv_emulated\", 0]\n"));
  // The number after the volume name is the first extent used: the first volume holds extents 0 to
  // 2, so this one begins at 3.
  EXPECT_THAT(text, HasSubstr("extent_count = 1\ntype = \"striped\"\nstripe_count = 1\nstripes = [\"pv_emulated\", 3]\n"));
  // Sizes are in 512-byte sectors: 34816 is 17 MiB and 2048 is 1 MiB, while pe_count counts
  // extents, 3 + 1 = 4.
  EXPECT_THAT(text, HasSubstr("dev_size = 34816\npe_start = 2048\npe_count = 4\n"));
  EXPECT_THAT(b.disk->GetName(), HasSubstr("(cached)"));
  // Writes never reach the volumes.
  const std::vector<std::uint8_t> data(4096, 0x5A);
  // The offset is that of the first volume's first byte, so a write passed through would change
  // b.first->bytes.
  b.disk->Write(data.data(), kMiB, data.size());
  EXPECT_EQ(read(*b.disk, kMiB, 4096), data);
  EXPECT_EQ(b.first->bytes, b.firstOriginal);
}

TEST(EmulatedPvBuilder, RefusesVolumesItCannotPlace) {
  CEmulatedPvBuilder builder("pv", 4 * kMiB, lvm::CVolumeGroupMeta::CreateNew("vg", lvm::GenerateLvmId(), 4 * kMiB));
  auto odd = volume(kMiB, 1);
  odd->sectorSize = 4096;
  EXPECT_EQ(testsupport::first_msg_of([&] { builder.AttachLogicalVolume(odd, lvm::GenerateLvmId(), "lv"); }),
            "Invalid logical sector size: [4096]");
  EXPECT_EQ(testsupport::first_msg_of([&] { builder.AttachLogicalVolume(volume(0, 1), lvm::GenerateLvmId(), "lv"); }),
            "Logical volume [lv] is empty.");
  EXPECT_EQ(testsupport::first_msg_of([] {
              CEmulatedPvBuilder("pv", 0, lvm::CVolumeGroupMeta::CreateNew("vg", lvm::GenerateLvmId(), 0));
            }),
            "Invalid physical extent size [0].");
}

#ifndef _WIN32
// pvck is a Linux program: the Windows leg leaves this check to the Linux one.
std::string pvck(const std::string& what, const std::string& file, int* status) {
  return testsupport::run_tool("LVM_SUPPRESS_FD_WARNINGS=1 pvck --dump " + what + " '" + file + "'", status, 60);
}

TEST(EmulatedPvBuilderPeer, PvckReadsTheBuiltDiskAndItsMetadata) {
  if (geteuid() != 0) GTEST_SKIP() << "pvck needs root; run as root to check physical volumes against it";
  if (testsupport::run("command -v pvck").empty()) GTEST_SKIP() << "pvck is missing (scripts/setup installs lvm2)";
  built_t b;
  // Reading through the disk merges the cached label and metadata with the volumes' data, which
  // gives pvck one complete image in a plain file.
  const auto whole = read(*b.disk, 0, b.disk->GetSize());
  testsupport::temp_dir_t dir;
  const auto file = dir / "lvm.img";
  testsupport::write_file(file, std::string(whole.begin(), whole.end()));
  int status = -1;
  auto out = pvck("headers", file, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, testing::Not(HasSubstr("CHECK:")));
  // 17825792 bytes is 17 * 1048576, the same 17 MiB that the disk reports.
  EXPECT_THAT(out, HasSubstr("pv_header.device_size 17825792\n"));
  EXPECT_THAT(out, HasSubstr("# vgname vg_emulated seqno 2\n"));
  out = pvck("metadata", file, &status);
  EXPECT_EQ(status, 0) << out;
  // The text ends at the first zero byte, so the dump must contain exactly what stands between
  // offset 4608 and that byte.
  const auto end = std::find(whole.begin() + 4608, whole.end(), 0);
  EXPECT_THAT(out, HasSubstr(std::string(whole.begin() + 4608, end)));

  auto damaged = whole;
  // One flipped bit in the metadata text must be enough for pvck to complain. This shows that the
  // clean result above came from a real check of the contents and not from a tool that accepts
  // anything.
  damaged[4608 + 3] ^= 0x01;
  testsupport::write_file(file, std::string(damaged.begin(), damaged.end()));
  out = pvck("headers", file, &status);
  EXPECT_EQ(status, 5) << out;
  EXPECT_THAT(out, HasSubstr("CHECK:"));
}
#endif

}  // namespace emulated_pv_builder_test
