// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/volume_bitmap_tracker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/le_coding.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace volume_bitmap_tracker_test {
namespace {

using disklib::win_dev::CVolumeBitmapTracker;
using disklib::win_dev::IVolumeClusters;
using testing::HasSubstr;
using ranges_t = std::vector<util::rangeset_t>;

// A volume answering as the system does: the bitmap from the asked cluster
// rounded down to a multiple of 8, its size the clusters left to the end,
// as many bits as the buffer holds and "more data" when they do not all fit.
class fake_volume_t : public IVolumeClusters {
 public:
  // In order: the byte offset of cluster 0, the number of clusters and the bytes per cluster, as
  // small_volume fills them.
  disklib::win_dev::volume_cluster_facts_t facts;
  std::set<std::uint64_t> used;
  // The clusters as asked, before rounding, one entry per call even when it fails; the length of
  // this list shows how often the tracker went back to the volume.
  std::vector<std::uint64_t> fetches;
  std::uint32_t failure = 0;
  // Moves the answer's start on by this many clusters (a lying system).
  std::uint64_t startShift = 0;

  std::string GetPath() const override { return "\\\\?\\Volume{test}"; }
  disklib::win_dev::volume_cluster_facts_t GetVolumeInfo() override { return facts; }
  std::uint32_t GetVolumeBitmap(std::uint64_t cluster, std::uint8_t* buffer, std::size_t size) override {
    fetches.push_back(cluster);
    if (failure != 0) return failure;
    // With a shift of 8, asking for cluster 3 gives start 8, past the six clusters of the small
    // volume, so the size below becomes 0.
    const std::uint64_t start = cluster / 8 * 8 + startShift;
    const std::uint64_t left = facts.totalClusters > start ? facts.totalClusters - start : 0;
    const std::uint64_t room = (size - 16) * 8;
    util::store_le<std::uint64_t>(buffer, start);
    // The clusters left to the end of the volume, which can be more than the buffer has bits for.
    util::store_le<std::uint64_t>(buffer + 8, left);
    std::memset(buffer + 16, 0, size - 16);
    // Starts at the first used cluster not below start and stops at the end of the volume or of
    // the buffer, whichever comes first, so no bit is written outside the buffer.
    for (auto it = used.lower_bound(start); it != used.end() && *it - start < std::min(left, room); ++it)
      buffer[16 + (*it - start) / 8] |= static_cast<std::uint8_t>(1u << ((*it - start) % 8));
    return left > room ? kErrorMoreData : 0;
  }
};

// The bytes up to 8192 lie before cluster 0, and the clusters end at 8192 + 6 * 4096 = 32768.
std::shared_ptr<fake_volume_t> small_volume(std::set<std::uint64_t> used) {
  auto volume = std::make_shared<fake_volume_t>();
  volume->facts = {8192, 6, 4096};
  volume->used = std::move(used);
  return volume;
}

// Cluster 0 at byte 8192, six clusters of 4 KiB, 4 KiB after the last one.
constexpr std::uint64_t kSmallVolume = 8192 + 6 * 4096 + 4096;

// Uses the tracker up: afterwards it stands at its end and reports no more blocks.
std::vector<std::uint64_t> blocks_of(CVolumeBitmapTracker& tracker) {
  std::vector<std::uint64_t> blocks;
  std::uint64_t block = 0;
  while (tracker.NextChangedBlock(block)) blocks.push_back(block);
  return blocks;
}

TEST(VolumeBitmapTracker, ReportsBlocksWithAllocatedClustersAndSpaceOutsideThem) {
  struct case_t {
    const char* name;
    std::set<std::uint64_t> used;
    std::uint64_t blockSize;
    std::vector<std::uint64_t> blocks;
  };
  // Cluster 1 starts at 8192 + 4096 = 12288, which is 4 KiB block 3, and cluster 4 at 24576, block
  // 6. With 8 KiB blocks, block 1 holds clusters 0 and 1, block 2 holds 2 and 3, block 3 holds 4
  // and 5, and block 4 is the space after them. Space outside the clusters has no bits in the
  // bitmap, so it must be reported as changed.
  const case_t cases[] = {
      // Blocks 0 and 1 lie before cluster 0; block 8 after the last cluster.
      {"4 KiB blocks", {1, 4}, 4096, {0, 1, 3, 6, 8}},
      {"4 KiB blocks, nothing allocated", {}, 4096, {0, 1, 8}},
      {"8 KiB blocks, two clusters each", {1, 4}, 8192, {0, 1, 3, 4}},
      {"8 KiB blocks, the second cluster of a pair", {3}, 8192, {0, 2, 4}},
      {"one block over the whole volume", {}, 1 << 20, {0}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    CVolumeBitmapTracker tracker(small_volume(c.used), kSmallVolume, c.blockSize);
    EXPECT_EQ(blocks_of(tracker), c.blocks);
    std::uint64_t block = 0;
    EXPECT_FALSE(tracker.NextChangedBlock(block)) << "stays at the end";
    EXPECT_TRUE(tracker.IsAllocationMap());
  }
}

TEST(VolumeBitmapTracker, UsedRangesAreTheAllocatedClustersAndTheSpaceAroundThem) {
  struct case_t {
    std::set<std::uint64_t> used;
    std::uint64_t volumeSize;
    ranges_t ranges;
  };
  // Ranges are half-open byte offsets. Neighbours merge: with all six clusters used, the space
  // before, the clusters and the space after become one range. In the clipped case cluster 5
  // starts at 28672 and the volume ends 100 bytes later, so the range ends at 28772.
  const case_t cases[] = {
      {{1, 4}, kSmallVolume, {{0, 8192}, {12288, 16384}, {24576, 28672}, {32768, kSmallVolume}}},
      {{}, kSmallVolume, {{0, 8192}, {32768, kSmallVolume}}},
      {{0, 1, 2, 3, 4, 5}, kSmallVolume, {{0, kSmallVolume}}},
      // A volume that ends inside its clusters is clipped.
      {{5}, 8192 + 5 * 4096 + 100, {{0, 8192}, {8192 + 5 * 4096, 8192 + 5 * 4096 + 100}}},
  };
  for (const case_t& c : cases) {
    CVolumeBitmapTracker tracker(small_volume(c.used), c.volumeSize, 4096);
    EXPECT_EQ(*tracker.GetUsedRanges(), c.ranges);
  }
}

TEST(VolumeBitmapTracker, TheBitmapWindowIsFetchedAgainOnlyOutsideIt) {
  auto volume = std::make_shared<fake_volume_t>();
  // Taken from the tracker, so the clusters asked below stay on the intended side of the window's
  // edge if its size changes.
  const std::uint64_t window = CVolumeBitmapTracker::kWindowClusters;
  volume->facts = {0, window + 1000, 4096};
  volume->used = {5, window + 50};
  CVolumeBitmapTracker tracker(volume, (window + 1000) * 4096, 4096);
  // The first question fetches from cluster 0, as 5 is rounded down; the next two are answered
  // from that window.
  EXPECT_TRUE(tracker.IsClusterInUse(5));
  EXPECT_FALSE(tracker.IsClusterInUse(6));
  EXPECT_FALSE(tracker.IsClusterInUse(window)) << "the window holds 2^28 clusters past its start";
  // Past the window, so a second fetch starts at window + 48, the asked cluster rounded down to 8.
  // It reaches the end of the volume and covers window + 999, while going back to 5 needs a third
  // fetch.
  EXPECT_TRUE(tracker.IsClusterInUse(window + 50));
  EXPECT_FALSE(tracker.IsClusterInUse(window + 999));
  EXPECT_TRUE(tracker.IsClusterInUse(5));
  // The first answer was "more data": its size exceeded the buffer.
  EXPECT_EQ(volume->fetches, (std::vector<std::uint64_t>{5, window + 50, 5}));
}

TEST(VolumeBitmapTracker, FailedAndForeignAnswersAreErrors) {
  auto failing = small_volume({});
  // The call itself fails, and the message must name the cluster that was asked, 3, not the
  // rounded 0.
  failing->failure = 5;
  CVolumeBitmapTracker tracker(failing, kSmallVolume, 4096);
  const std::string text = testsupport::what_of([&] { tracker.IsClusterInUse(3); });
  EXPECT_THAT(text, HasSubstr("Failed to retrieve volume bitmap. Starting LCN: '3'."));
  EXPECT_THAT(text, HasSubstr("Error code: 5"));

  auto lying = small_volume({});
  // The call succeeds but its bitmap starts after the asked cluster. Using it would read a bit
  // that belongs to another cluster.
  lying->startShift = 8;
  CVolumeBitmapTracker other(lying, kSmallVolume, 4096);
  EXPECT_EQ(testsupport::first_msg_of([&] { other.IsClusterInUse(3); }),
            "Volume bitmap tracker: requested bitmap from 3, received from 8, size 0.");
  // A cluster at the answer's size is past its bitmap.
  auto volume = small_volume({});
  CVolumeBitmapTracker third(volume, kSmallVolume, 4096);
  // Six clusters are numbered 0 to 5, so 6 is the first one the answer doesn't cover.
  EXPECT_EQ(testsupport::first_msg_of([&] { third.IsClusterInUse(6); }),
            "Volume bitmap tracker: requested bitmap from 6, received from 0, size 6.");
}

TEST(VolumeBitmapTracker, ConstructionDescribesTheVolumeAndRefusesZeroSizes) {
  // Must exist before the tracker, because the lines checked below are logged while it is
  // constructed.
  log_capture_t log;
  CVolumeBitmapTracker tracker(small_volume({}), kSmallVolume, 4096);
  EXPECT_EQ(tracker.GetName(), "Volume bitmap tracker (path: '\\\\?\\Volume{test}', block size: '4096')");
  EXPECT_THAT(log.text(), HasSubstr("Retrieving information about the FS clusters for '\\\\?\\Volume{test}'."));
  EXPECT_THAT(log.text(), HasSubstr("Total number of clusters: '6', bytes per cluster: '4096'."));
  EXPECT_ANY_THROW(CVolumeBitmapTracker(small_volume({}), kSmallVolume, 0));
  auto noClusters = small_volume({});
  // A cluster size of 0 comes from the volume, not the caller, so the error has to say what the
  // volume reported.
  noClusters->facts.bytesPerCluster = 0;
  EXPECT_THAT(testsupport::first_msg_of([&] { CVolumeBitmapTracker(noClusters, kSmallVolume, 4096); }),
              HasSubstr("reports clusters of 0 bytes."));
}

}  // namespace
}  // namespace volume_bitmap_tracker_test
