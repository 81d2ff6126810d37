// SPDX-License-Identifier: GPL-3.0-or-later
// The map of used MiB of an image file and the allocator built from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/vhdx/vhdx_buffer_partition.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_storage.h"
#include "tests/disks/vhdx/vhdx_test_support.h"

namespace vhdx_storage_test {

using namespace disklib::vhdx;
using region::CVhdxStorageAllocator;
using region::CVhdxStorageMap;
using testing::HasSubstr;

constexpr std::uint64_t kMiB = 1048576;

using vhdx_test::error_of;

// A map over `units` MiB with the given MiB marked used.
CVhdxStorageMap map_of(std::uint64_t units, std::initializer_list<std::uint64_t> used) {
  CVhdxStorageMap map(units * kMiB);
  for (const std::uint64_t unit : used) map.SetAsUsed(unit * kMiB, kMiB);
  return map;
}

TEST(VhdxStorageMap, BitsPerMiBAndAlignmentRefusalsThatChangeNothing) {
  CVhdxStorageMap map(9 * kMiB);
  ASSERT_EQ(map.GetBits().size(), 2u);
  map.SetAsUsed(8 * kMiB, kMiB);
  EXPECT_EQ(map.GetBits()[0], 0);
  EXPECT_EQ(map.GetBits()[1], 1);
  map.SetAsUsed(kMiB, 2 * kMiB);
  EXPECT_EQ(map.GetBits()[0], 6);

  const auto before = map.GetBits();
  EXPECT_THAT(error_of([&] { map.SetAsUsed(512 * 1024, kMiB); }),
              HasSubstr("VHDx:CVhdxStorageMap.SetAsUsed: Offset must be a multiple of 1 Mb"));
  EXPECT_THAT(error_of([&] { map.SetAsUsed(kMiB, kMiB + 4096); }),
              HasSubstr("VHDx:CVhdxStorageMap.SetAsUsed: Length must be a multiple of 1 Mb"));
  EXPECT_THAT(error_of([&] { map.IsAreaFree(kMiB + 1, kMiB); }),
              HasSubstr("VHDx:CVhdxStorageMap.IsAreaFree: Offset must be a multiple of 1 Mb"));
  // A range past the map would write outside it: refused, with the map's own text.
  EXPECT_THAT(error_of([&] { map.SetAsUsed(8 * kMiB, 2 * kMiB); }),
              HasSubstr("VHDx:CVhdxStorageMap.SetAsUsed: Area [8388608, +2097152) reaches past the end of the storage [9437184]"));
  EXPECT_THAT(error_of([&] { map.SetAsUsed(~0ull << 20, 2 * kMiB); }), HasSubstr("reaches past the end"));
  EXPECT_EQ(map.GetBits(), before);
  EXPECT_THAT(error_of([] { CVhdxStorageMap bad(kMiB + 512); }),
              HasSubstr("VHDx:CVhdxStorageMap.CVhdxStorageMap: Total storage length must be a multiple of 1 Mb"));
}

TEST(VhdxStorageMap, IsAreaFreeLooksOnlyAtThePartInsideTheMap) {
  const CVhdxStorageMap map = map_of(4, {1});
  EXPECT_TRUE(map.IsAreaFree(0, kMiB));
  EXPECT_FALSE(map.IsAreaFree(0, 2 * kMiB));
  EXPECT_TRUE(map.IsAreaFree(2 * kMiB, 10 * kMiB));
  EXPECT_FALSE(map.IsAreaFree(kMiB, 10 * kMiB));
  EXPECT_TRUE(map.IsAreaFree(kMiB, 0));
  EXPECT_TRUE(map.IsAreaFree(100 * kMiB, kMiB));
}

struct allocator_fixture_t {
  explicit allocator_fixture_t(std::size_t fileSize, std::uint8_t fill = 0xEE)
      : file(std::make_shared<vhdx_test::mem_file_t>(std::vector<std::uint8_t>(fileSize, fill))),
        partition(std::make_shared<base::CVhdxFilePartition>(file)) {}
  std::shared_ptr<vhdx_test::mem_file_t> file;
  std::shared_ptr<base::CVhdxFilePartition> partition;
};

TEST(VhdxStorageAllocator, HolesAreReusedZeroFilledBeforeTheEndMoves) {
  allocator_fixture_t f(8 * kMiB);
  CVhdxStorageAllocator allocator(map_of(8, {0, 1, 2, 3, 6, 7}), f.partition);
  EXPECT_EQ(allocator.GetLastFileOffset(), 8 * kMiB);
  ASSERT_EQ(allocator.GetFreeAreas().size(), 1u);
  EXPECT_EQ(allocator.GetFreeAreas().at(2).offset, 4 * kMiB);
  EXPECT_EQ(allocator.GetFreeAreas().at(2).length, 2 * kMiB);

  EXPECT_EQ(allocator.Allocate(kMiB), 4 * kMiB);
  // The reused hole held stale bytes: they are zero now, the rest of the file is not touched.
  EXPECT_EQ(std::count(f.file->bytes.begin() + 4 * kMiB, f.file->bytes.begin() + 5 * kMiB, 0), static_cast<long>(kMiB));
  EXPECT_EQ(f.file->bytes[5 * kMiB], 0xEE);
  EXPECT_EQ(f.file->bytes[4 * kMiB - 1], 0xEE);
  ASSERT_EQ(allocator.GetFreeAreas().size(), 1u);
  EXPECT_EQ(allocator.GetFreeAreas().at(1).offset, 5 * kMiB);

  EXPECT_EQ(allocator.Allocate(2 * kMiB), 8 * kMiB);
  EXPECT_EQ(allocator.GetLastFileOffset(), 10 * kMiB);
  // New space at the end is not written; the file partition reads it as zero.
  EXPECT_EQ(f.file->bytes.size(), 8 * kMiB);
  EXPECT_EQ(f.partition->GetSize(), 10 * kMiB);
  EXPECT_EQ(allocator.Allocate(kMiB), 5 * kMiB);
  EXPECT_EQ(allocator.Allocate(kMiB), 10 * kMiB);
}

TEST(VhdxStorageAllocator, OneHoleIsIndexedPerSizeAndTheSmallestThatFitsIsTaken) {
  allocator_fixture_t f(16 * kMiB);
  // Free: [1,3) 2 MiB, [4,6) 2 MiB, [7,11) 4 MiB; 13-15 lie beyond the last used MiB.
  CVhdxStorageAllocator allocator(map_of(16, {0, 3, 6, 11, 12}), f.partition);
  EXPECT_EQ(allocator.GetLastFileOffset(), 13 * kMiB);
  ASSERT_EQ(allocator.GetFreeAreas().size(), 2u);
  EXPECT_EQ(allocator.GetFreeAreas().at(2).offset, kMiB);
  EXPECT_EQ(allocator.Allocate(2 * kMiB), kMiB);
  // The second 2 MiB hole was never indexed: the next request goes to the 4 MiB one.
  EXPECT_EQ(allocator.Allocate(2 * kMiB), 7 * kMiB);
  EXPECT_EQ(allocator.Allocate(2 * kMiB), 9 * kMiB);
  EXPECT_EQ(allocator.Allocate(2 * kMiB), 13 * kMiB);
}

TEST(VhdxStorageAllocator, RefusalsNameTheRequest) {
  allocator_fixture_t f(4 * kMiB);
  CVhdxStorageAllocator allocator(map_of(4, {0}), f.partition);
  for (const std::uint64_t size : {kMiB + 1, std::uint64_t{0}}) {
    const std::string error = error_of([&] { allocator.Allocate(size); });
    EXPECT_THAT(error, HasSubstr("Incorrect area size."));
    EXPECT_THAT(error, HasSubstr("Failed to allocate area of size [" + std::to_string(size) + "] in VHDX file."));
  }
  EXPECT_THAT(error_of([&] { CVhdxStorageAllocator none(map_of(4, {}), f.partition); }),
              HasSubstr("Last file offset must not be 0."));
  EXPECT_THAT(error_of([&] { CVhdxStorageAllocator none(map_of(4, {0}), nullptr); }),
              HasSubstr("VHDX partition object is null."));
}

TEST(VhdxStorageAllocator, ReserveDropsEveryHoleItTouchesWholeAndRaisesTheEnd) {
  allocator_fixture_t f(10 * kMiB);
  CVhdxStorageAllocator allocator(map_of(10, {0, 1, 2, 3, 8, 9}), f.partition);
  ASSERT_EQ(allocator.GetFreeAreas().size(), 1u);
  allocator.Reserve(3 * kMiB, 2 * kMiB);
  EXPECT_TRUE(allocator.GetFreeAreas().empty());
  EXPECT_EQ(allocator.GetLastFileOffset(), 10 * kMiB);
  EXPECT_EQ(allocator.Allocate(kMiB), 10 * kMiB);
  allocator.Reserve(20 * kMiB, kMiB);
  EXPECT_EQ(allocator.GetLastFileOffset(), 21 * kMiB);
  EXPECT_EQ(allocator.GetLastFileOffsetHolder()->GetLastFileOffset(), 21 * kMiB);
}

}  // namespace vhdx_storage_test
