// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/disk_geometry.h"

#include <gtest/gtest.h>

#include <cstring>

#ifdef _WIN32
#include "core/exc/win_sys_exc.h"
#else
#include "core/posix/errno_exc.h"
#endif
#include "io/aligned_buf.h"
#include "tests/io/test_util.h"
#include "tests/support/exception_text.h"

namespace {

using namespace io::disk;
using testsupport::first_msg_or_foreign_of;

TEST(DiskGeometry, OneGibibyteFitsAsOneHeadOf63SectorsPerTrack) {
  const chs_geometry_t geometry(1024ULL * 1024 * 1024);
  EXPECT_EQ(geometry.GetTotalSectors(), 2097152u);
  EXPECT_EQ(geometry.GetCylinders(), 33288u);
  EXPECT_EQ(geometry.GetHeads(), 1u);
  EXPECT_EQ(geometry.GetSectorsPerTrack(), 63u);
}

TEST(DiskGeometry, SmallDisksFitAsTheLayoutSays) {
  struct case_t {
    std::uint64_t sectors, cylinders, heads, per_track;
  };
  const case_t cases[] = {
      {0, 1, 1, 0}, {1, 1, 1, 1}, {63, 1, 1, 63}, {64, 1, 1, 63}, {126, 2, 1, 63}, {127, 2, 1, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sectors);
    const chs_geometry_t geometry(c.sectors * 512);
    EXPECT_EQ(geometry.GetTotalSectors(), c.sectors);
    EXPECT_EQ(geometry.GetCylinders(), c.cylinders);
    EXPECT_EQ(geometry.GetHeads(), c.heads);
    EXPECT_EQ(geometry.GetSectorsPerTrack(), c.per_track);
  }
  EXPECT_EQ(first_msg_or_foreign_of([] { chs_geometry_t g(513); }),
            "Specified disk size is not multiple of sector size. Disk size: [513].");
}

TEST(DiskGeometry, SectorArithmetic) {
  EXPECT_EQ(BytesToSectorsUp(0), 0u);
  EXPECT_EQ(BytesToSectorsUp(1), 1u);
  EXPECT_EQ(BytesToSectorsUp(512), 1u);
  EXPECT_EQ(BytesToSectorsUp(513), 2u);
  EXPECT_EQ(BytesToSectors(1023), 1u);
  EXPECT_EQ(AlignUpToSector(512), 512u);
  EXPECT_EQ(AlignUpToSector(513), 1024u);
  EXPECT_EQ(AlignUpToSector(0), 0u);
  EXPECT_EQ(AlignDownToSector(1023), 512u);
  EXPECT_EQ(SectorsToBytes(3), 1536u);
  EXPECT_TRUE(IsSectorAligned(0));
  EXPECT_FALSE(IsSectorAligned(100));
  EXPECT_EQ(SectorsDistance(3, 10), 7u);
  EXPECT_EQ(SectorsDistance(10, 3), 7u);
  std::uint64_t in = 9, to_end = 9;
  SplitSectorOffset(1024, in, to_end);
  EXPECT_EQ(in, 0u);
  EXPECT_EQ(to_end, 512u);
  SplitSectorOffset(1030, in, to_end);
  EXPECT_EQ(in, 6u);
  EXPECT_EQ(to_end, 506u);
  char a[16], b[16];
  EXPECT_EQ(RebasePointer(a, a + 5, b), b + 5);
}

TEST(DiskGeometry, RangesOverlapIntersectAndTouch) {
  EXPECT_FALSE(RangesOverlap(0, 10, 10, 20));
  EXPECT_TRUE(RangesAdjacent(0, 10, 10, 20));
  EXPECT_TRUE(RangesAdjacent(10, 20, 0, 10));
  EXPECT_TRUE(RangesOverlap(0, 11, 10, 20));
  std::uint64_t start = 0, eof = 0;
  EXPECT_FALSE(IntersectRanges(0, 10, 10, 20, start, eof));
  EXPECT_EQ(start, 10u);
  EXPECT_EQ(eof, 10u);

  const region_location_t a(0, 10), b(10, 20);
  EXPECT_EQ(a.Intersect(b), nullptr);
  region_location_t out(7, 7);
  EXPECT_FALSE(a.Intersect(b, out));
  EXPECT_EQ(out.GetStart(), 7u);
  const auto merged = region_location_t::Merge(a, b);
  EXPECT_EQ(merged.ToString(), "start:0, eof:20");
  const auto inter = merged.Intersect(region_location_t(5, 30));
  ASSERT_TRUE(inter);
  EXPECT_EQ(inter->ToString(), "start:5, eof:20");
  EXPECT_FALSE(a.Contains(10));
  EXPECT_TRUE(a.Contains(9));
  EXPECT_TRUE(a.Contains(a));
  EXPECT_FALSE(a.Contains(merged));
  EXPECT_EQ(region_location_t(20, 5).GetSize(), 15u);
}

TEST(DiskGeometry, InnerAndOuterClustersOfRegions) {
  cluster_location_t cluster(99, 99);
  EXPECT_FALSE(region_location_t(100, 1000).GetInnerCluster(cluster));
  EXPECT_EQ(cluster.GetFirstSector().GetValue(), 99u);
  const auto outer = region_location_t(100, 1000).GetOuterCluster();
  EXPECT_EQ(outer.GetFirstSector().GetValue(), 0u);
  EXPECT_EQ(outer.GetSectorsCount(), 2u);

  ASSERT_TRUE(region_location_t(512, 2048).GetInnerCluster(cluster));
  EXPECT_EQ(cluster.GetFirstSector().GetValue(), 1u);
  EXPECT_EQ(cluster.GetSectorsCount(), 3u);
  EXPECT_EQ(cluster.GetOffset(), 512u);
  EXPECT_EQ(cluster.GetSize(), 1536u);
  EXPECT_EQ(cluster.GetEndOffset(), 2048u);
  const auto outer2 = region_location_t(512, 2048).GetOuterCluster();
  EXPECT_EQ(outer2.GetFirstSector().GetValue(), 1u);
  EXPECT_EQ(outer2.GetSectorsCount(), 3u);
}

TEST(DiskGeometry, ClusterCursorWalksAlignedClusters) {
  cluster_cursor_t cursor(70000, 128);
  EXPECT_EQ(cursor.GetRegion().ToString(), "start:65536, eof:131072");
  EXPECT_EQ(cursor.GetCluster().GetFirstSector().GetValue(), 128u);
  EXPECT_EQ(cursor.GetCluster().GetSectorsCount(), 128u);
  cursor.Next();
  EXPECT_EQ(cursor.GetStart(), 131072u);
  EXPECT_EQ(cursor.GetEof(), 196608u);
  EXPECT_EQ(cursor.GetCluster().GetFirstSector().GetValue(), 256u);
}

TEST(DiskGeometry, SectorsDecrementButNotBelowZero) {
  sector_t sector(1);
  --sector;
  EXPECT_EQ(sector.GetValue(), 0u);
  EXPECT_EQ(first_msg_or_foreign_of([&] { --sector; }), "Unable to apply decrement operation to zero sector.");
  EXPECT_EQ(sector.GetValue(), 0u);
  EXPECT_TRUE(sector_t(1) < sector_t(2));
  EXPECT_NE(sector_t(1), sector_t(2));
}

TEST(DiskGeometry, SectorDataIsZeroedAndSharedByCopies) {
  sector_data_t data(3);
  EXPECT_EQ(data.GetOffset(), 1536u);
  EXPECT_EQ(data.GetEndOffset(), 2048u);
  EXPECT_EQ(data.GetSize(), 512u);
  EXPECT_EQ(std::memcmp(data.GetData(), std::string(512, '\0').data(), 512), 0);
  sector_data_t copy(data);
  copy.GetData()[0] = 'x';
  EXPECT_EQ(data.GetData()[0], 'x');
}

TEST(DiskGeometry, MemoryRegionMapsOffsetsInsideOnly) {
  char buffer[100];
  const memory_region_t region(buffer, 100, 4096);
  EXPECT_EQ(region.MapOffset(4096), reinterpret_cast<std::uint8_t*>(buffer));
  EXPECT_EQ(region.MapOffset(4195), reinterpret_cast<std::uint8_t*>(buffer + 99));
  EXPECT_EQ(first_msg_or_foreign_of([&] { region.MapOffset(4095); }),
            "Failed to map disk offset to memory location: Specified offset (4095) below region's lower bound (4096).");
  EXPECT_EQ(first_msg_or_foreign_of([&] { region.MapOffset(4196); }),
            "Failed to map disk offset to memory location: Specified offset (4196) is higher than the region's upper "
            "bound (4196).");
}

TEST(AlignedBuffer, ReserveRoundsUpClearsNewBlocksAndKeepsBigEnoughOnes) {
  io::aligned_buf_t buffer;
  EXPECT_EQ(buffer.GetData(), nullptr);
  auto* first = static_cast<char*>(buffer.Reserve(1));
  EXPECT_EQ(buffer.GetSize(), 4096u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 4096, 0u);
  EXPECT_EQ(std::memcmp(first, std::string(4096, '\0').data(), 4096), 0);
  first[10] = 'k';
  EXPECT_EQ(buffer.Reserve(4096), first);
  EXPECT_EQ(first[10], 'k');
  auto* second = static_cast<char*>(buffer.Reserve(4097));
  EXPECT_EQ(buffer.GetSize(), 8192u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % 4096, 0u);
  EXPECT_EQ(std::memcmp(second, std::string(8192, '\0').data(), 8192), 0);
}

// Each build reports a failed allocation with its system-error exception.
#ifdef _WIN32
using system_exc_t = exc::win_sys_exc_t;
#else
using system_exc_t = posix::errno_exc_t;
#endif

TEST(AlignedBuffer, ImpossibleSizeFailsAndLeavesNoBlock) {
  // One that cannot be rounded up, one that no machine has.
  for (const std::uint64_t size : {UINT64_MAX - 10, std::uint64_t{1} << 52}) {
    io::aligned_buf_t buffer;
    buffer.Reserve(10);
    try {
      buffer.Reserve(size);
      ADD_FAILURE() << "no exception for " << size;
    } catch (const system_exc_t& e) {
      EXPECT_NE(std::string(e.what()).find("Failed to allocate buffer with alignment '4096' of size"),
                std::string::npos);
    }
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0u);
  }
}

}  // namespace
