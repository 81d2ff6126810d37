// SPDX-License-Identifier: GPL-3.0-or-later
// Change tracking of emulated disks: the extents' own trackers, VCT files
// written by tests/fixtures/ctk_files.py and the volumes' used clusters.
#include "disks/emulation/emulated_disk_tracker.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/le_coding.h"
#include "disks/ctk/ctk_spec.h"
#include "disks/devices/volume_clusters.h"
#include "disks/emulation/disk_emulator.h"
#include "disks/emulation/emulated_disk_io_notifier.h"
#include "disks/emulation/volume_extent_source.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/ctk/ctk_cursor.h"
#include "logging/cout_multiplexor.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace emulated_disk_tracker_tests {

using disklib::ctk::spec::CFileCtkParams;
using disklib::ctk::spec::CWinVolumeCtkParams;
using testing::HasSubstr;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kClusterSize = 4096;

// Clusters of 4 KiB from byte 0; the bitmap answered as the system does.
class clusters_t : public disklib::win_dev::IVolumeClusters {
 public:
  clusters_t(std::uint64_t size, std::set<std::uint64_t> usedMiB) : m_total(size / kClusterSize) {
    for (const auto mib : usedMiB)
      for (std::uint64_t c = mib * kMiB / kClusterSize; c < (mib + 1) * kMiB / kClusterSize; ++c) m_used.insert(c);
  }
  std::string GetPath() const override { return "clusters"; }
  disklib::win_dev::volume_cluster_facts_t GetVolumeInfo() override {
    if (failing) throw exc::runtime_exc_t("The device does not support the command.");
    return {0, m_total, static_cast<std::uint32_t>(kClusterSize)};
  }
  std::uint32_t GetVolumeBitmap(std::uint64_t cluster, std::uint8_t* buffer, std::size_t size) override {
    const std::uint64_t start = cluster / 8 * 8;
    const std::uint64_t left = m_total > start ? m_total - start : 0;
    const std::uint64_t room = (size - 16) * 8;
    util::store_le<std::uint64_t>(buffer, start);
    util::store_le<std::uint64_t>(buffer + 8, left);
    std::memset(buffer + 16, 0, size - 16);
    for (auto it = m_used.lower_bound(start); it != m_used.end() && *it - start < std::min(left, room); ++it)
      buffer[16 + (*it - start) / 8] |= static_cast<std::uint8_t>(1u << ((*it - start) % 8));
    return left > room ? kErrorMoreData : 0;
  }
  bool failing = false;

 private:
  std::uint64_t m_total;
  std::set<std::uint64_t> m_used;
};

// An extent: a plain disk, or a volume; either may have a tracker of its own
// whose marked blocks (of 1 MiB) are given.
class extent_t : public io::disk::disk_t, public disklib::emulation::IVolumeExtentSource {
 public:
  extent_t(std::string name, std::uint64_t size) : m_name(std::move(name)), m_size(size) {}
  void Read(std::uint64_t, std::uint64_t size, void* buffer) override { std::memset(buffer, 0, size); }
  void Write(std::uint64_t, std::uint64_t, const void*) override { throw exc::runtime_exc_t("read-only"); }
  std::uint64_t GetDiskSize() override { return m_size; }
  std::string GetPath4Log() override { return m_name; }
  void Resize(std::uint64_t) override { throw exc::runtime_exc_t("fixed size"); }
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(std::uint64_t length, std::uint64_t blockSize,
                                                                  const std::shared_ptr<io::ctk::ICtkSpec>&,
                                                                  const std::shared_ptr<io::CCoutMultiplexor>&) override {
    if (!hasTracker) return nullptr;
    auto mask = std::make_shared<cnt::CBlocksBitMask>(length, blockSize, false);
    for (const auto block : marked) mask->SetBit(block, true);
    return std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
        std::make_shared<io::ctk::bitmap_tracker_t>(unmarkedAreEmpty, mask), blockSize, length);
  }
  std::string GetVolumeDevicePath() override { return m_name; }
  std::shared_ptr<disklib::win_dev::IVolumeClusters> GetVolumeClusters() override { return clusters; }

  bool hasTracker = false;
  bool unmarkedAreEmpty = true;
  std::vector<std::uint64_t> marked;
  std::shared_ptr<clusters_t> clusters;

 private:
  std::string m_name;
  std::uint64_t m_size;
};

// A plain extent is no volume.
class plain_extent_t : public io::disk::disk_t {
 public:
  explicit plain_extent_t(std::uint64_t size) : m_size(size) {}
  void Read(std::uint64_t, std::uint64_t size, void* buffer) override { std::memset(buffer, 0, size); }
  void Write(std::uint64_t, std::uint64_t, const void*) override { throw exc::runtime_exc_t("read-only"); }
  std::uint64_t GetDiskSize() override { return m_size; }
  std::string GetPath4Log() override { return "boot records"; }
  void Resize(std::uint64_t) override { throw exc::runtime_exc_t("fixed size"); }

 private:
  std::uint64_t m_size;
};

class other_spec_t : public io::ctk::ICtkSpec {
 public:
  std::string GetName() const override { return "other"; }
  bool IsSwapFilterEnabled() const override { return false; }
  bool HasAlignBlockSize() const override { return false; }
  std::uint64_t GetAlignBlockSize() const override { return 0; }
  std::uint64_t GetSpecStartOffset() const override { return 0; }
  void Serialize(xml::node_t&) const override {}
  std::string ToString() const override { return "other"; }
};

// Blocks of 1 MiB, one letter each: D data, E empty, U unchanged.
std::string Picture(io::ctk::ctk_tracker_cursor_t& cursor) {
  std::string picture;
  io::ctk::seek_result_t seek;
  while (!cursor.IsEof()) {
    io::ctk::block_run_t run;
    cursor.GetNextChangedBlock(run);
    picture.append(run.endBlock - run.firstBlock, "?DEU"[run.areaType]);
    cursor.SeekToBlock(run.endBlock, seek);
  }
  return picture;
}

// 20 MiB:  [0,1) boot records  [1,2) gap  [2,10) volume A  [10,18) volume B  [18,20) gap.
class EmulatedDiskTracking : public testing::Test {
 protected:
  EmulatedDiskTracking() {
    a->clusters = std::make_shared<clusters_t>(8 * kMiB, std::set<std::uint64_t>{0, 1, 2, 3});
    b->clusters = std::make_shared<clusters_t>(8 * kMiB, std::set<std::uint64_t>{4, 5, 6, 7});
  }

  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> Track(const std::shared_ptr<io::ctk::ICtkSpec>& spec) {
    auto collection = std::make_shared<disklib::emulation::disk::CDiskCollection>();
    collection->AddDisk(0, boot);
    collection->AddDisk(2 * kMiB, a);
    collection->AddDisk(10 * kMiB, b);
    disklib::emulation::disk::CDiskEmulatorImpl emulator(collection, notifier, 20 * kMiB, false, 512);
    return emulator.TryCreateTracker(20 * kMiB, kMiB, spec, nullptr);
  }

  std::shared_ptr<disklib::ctk::spec::ctk_spec_t> Spec(std::shared_ptr<CWinVolumeCtkParams> params) {
    auto spec = std::make_shared<disklib::ctk::spec::ctk_spec_t>();
    spec->params = std::move(params);
    return spec;
  }

  // A VCT file of blocks of 1 MiB, one per change identifier given.
  std::shared_ptr<CFileCtkParams> Vct(const std::string& name, const std::vector<unsigned>& ids,
                                      std::uint16_t base = 5, const std::string& generation = kGeneration) {
    const std::string tracked = std::to_string(ids.size() * kMiB);
    auto params = std::make_shared<CFileCtkParams>();
    params->ctpPath = ctk_test::write_ctk_file(dir, name + ".vct",
                                               R"({"kind":"vct","generation":"33221100554477668899aabbccddeeff",)"
                                               R"("last_changeid":9,"block_size":1048576,"tracked_size":)" + tracked + ","
                                               R"("indices":)" + ctk_test::json_list(ids) + "}");
    params->baseChangeId = base;
    params->generationId = generation;
    params->autoRecoveryMatrixPath1 = dir / (name + ".ar1");
    params->autoRecoveryMatrixPath2 = dir / (name + ".ar2");
    testsupport::write_file(params->autoRecoveryMatrixPath1, "{ctm-v1}");
    testsupport::write_file(params->autoRecoveryMatrixPath2, "{ctm-v1}");
    params->isVct = true;
    return params;
  }

  static inline const std::string kGeneration = "{00112233-4455-6677-8899-aabbccddeeff}";
  testsupport::temp_dir_t dir;
  ctk_test::console_capture_t console{std::make_shared<io::CCoutMultiplexor>()};
  std::shared_ptr<disklib::emulation::CEmulatedDiskIoNotifier> notifier =
      std::make_shared<disklib::emulation::CEmulatedDiskIoNotifier>(console.multiplexor());
  std::shared_ptr<plain_extent_t> boot = std::make_shared<plain_extent_t>(kMiB);
  std::shared_ptr<extent_t> a = std::make_shared<extent_t>("\\\\.\\A:", 8 * kMiB);
  std::shared_ptr<extent_t> b = std::make_shared<extent_t>("\\\\.\\B:", 8 * kMiB);
};

TEST_F(EmulatedDiskTracking, TheBlockFilterTakesTheExtentsTrackersAndEmptiesTheGaps) {
  // Without any extent tracker: extents are data, gaps empty.
  EXPECT_EQ(Picture(*Track(Spec(nullptr))), "DEDDDDDDDDDDDDDDDDEE");
  EXPECT_EQ(Picture(*Track(nullptr)), "DEDDDDDDDDDDDDDDDDEE");
  // Volume parameters whose map is empty choose the block filter too.
  EXPECT_EQ(Picture(*Track(Spec(std::make_shared<CWinVolumeCtkParams>()))), "DEDDDDDDDDDDDDDDDDEE");

  a->hasTracker = true;
  a->marked = {0, 1};
  b->hasTracker = true;
  b->unmarkedAreEmpty = false;
  b->marked = {3};
  EXPECT_EQ(Picture(*Track(Spec(nullptr))), "DEDDEEEEEEUUUDUUUUEE");
  const auto lines = console.lines();
  EXPECT_THAT(lines, testing::Contains("--asyncNtf:--vdisk_extent_info:2097152:2097152"));
  EXPECT_THAT(lines, testing::Contains("--asyncNtf:--vdisk_extent_info:10485760:1048576"));
}

TEST_F(EmulatedDiskTracking, SpecificationsOfAnotherTypeGiveNoTracker) {
  log_capture_t log;
  EXPECT_EQ(Track(std::make_shared<other_spec_t>()), nullptr);
  EXPECT_THAT(log.text(), HasSubstr("' of change tracking specification"));
  EXPECT_THAT(log.text(), HasSubstr("Unsupported type '"));
}

TEST_F(EmulatedDiskTracking, VctChangesAreClippedToUsedSpaceOnlyWhenUnmarkedBlocksAreEmpty) {
  auto params = std::make_shared<CWinVolumeCtkParams>();
  // A: blocks 2 and 5 changed (identifiers 5 to 9), 0-3 in use. B: blocks 4 and 1 changed, 4-7 in use.
  params->volumes["\\\\.\\A:"] = Vct("a", {1, 2, 7, 4, 3, 9, 0, 0});
  params->volumes["\\\\.\\B:"] = Vct("b", {0, 6, 0, 0, 5, 0, 0, 0});
  struct {
    std::uint64_t marker;
    bool switchedOff;
    std::string picture;
  } cases[] = {
      {0, false, "DEEEDEEEEEEEEEDEEEEE"},
      {0, true, "DEEEDEEDEEEDEEDEEEEE"},
      {7, false, "DUUUDUUDUUUDUUDUUUUU"},
  };
  for (const auto& c : cases) {
    params->unchangedBlocksMarker = c.marker;
    params->bitmapTrackerSwitchedOff = c.switchedOff;
    log_capture_t log;
    EXPECT_EQ(Picture(*Track(Spec(params))), c.picture) << c.marker << c.switchedOff;
    EXPECT_THAT(log.text(), HasSubstr("[KolvaVolumeCt] 0-20971520: Generating VCT change tracker for disk 'Disk "
                                      "emulator'"));
    EXPECT_THAT(log.text(), HasSubstr("[KolvaVolumeCt] 0-1048576: Generating full change tracking matrix for "
                                      "non-volume device 'boot records'."));
  }
  // An auto-recovery matrix adds its ranges; a missing one fails the tracker.
  testsupport::write_file(params->volumes["\\\\.\\A:"]->autoRecoveryMatrixPath2, "{ctm-v1}:7340032:10");
  EXPECT_EQ(Picture(*Track(Spec(params))), "DUUUDUUDUDUDUUDUUUUU");
  std::filesystem::remove(params->volumes["\\\\.\\A:"]->autoRecoveryMatrixPath1);
  EXPECT_THAT(testsupport::first_msg_of([&] { Track(Spec(params)); }),
              HasSubstr("Failed to load auto recovery change matrix from file"));
}

TEST_F(EmulatedDiskTracking, VctChangesPastTheVolumesExtentAreDropped) {
  // A's file tracks 10 MiB: its block 9 would fall on B's block 1.
  auto params = std::make_shared<CWinVolumeCtkParams>();
  params->unchangedBlocksMarker = 7;
  params->volumes["\\\\.\\A:"] = Vct("a", {0, 0, 0, 0, 0, 0, 0, 0, 0, 6});
  params->volumes["\\\\.\\B:"] = Vct("b", {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Picture(*Track(Spec(params))), "DUUUUUUUUUUUUUUUUUUU");
}

TEST_F(EmulatedDiskTracking, AVctFileOfAnotherGenerationFailsTheTracker) {
  auto params = std::make_shared<CWinVolumeCtkParams>();
  params->volumes["\\\\.\\A:"] = Vct("a", {5, 0, 0, 0, 0, 0, 0, 0}, 5, "{00112233-4455-6677-8899-aabbccddeefe}");
  EXPECT_EQ(testsupport::first_msg_of([&] { Track(Spec(params)); }),
            "Failed to generate volume change tracking: Different VCT generation Id (Current: "
            "{00112233-4455-6677-8899-aabbccddeeff}, Previous: {00112233-4455-6677-8899-aabbccddeefe})");
}

TEST_F(EmulatedDiskTracking, MixedTrackingTakesTheDataRunsOfTheOtherVolumesTrackers) {
  auto params = std::make_shared<CWinVolumeCtkParams>();
  params->unchangedBlocksMarker = 7;
  params->volumes["\\\\.\\A:"] = Vct("a", {0, 0, 5, 0, 0, 0, 0, 0});
  auto mft = std::make_shared<CFileCtkParams>();
  params->volumes["\\\\.\\B:"] = mft;
  b->hasTracker = true;
  b->unmarkedAreEmpty = false;
  b->marked = {1, 6};
  log_capture_t log;
  EXPECT_EQ(Picture(*Track(Spec(params))), "DUUUDUUUUUUDUUUUDUUU");
  EXPECT_THAT(log.text(), HasSubstr("[KolvaVolumeCt] 10485760-8388608: Generating MFT change tracking matrix for "
                                    "volume '\\\\.\\B:\\' (Total changes: 2097152 bytes)."));
  EXPECT_THAT(console.lines(), testing::Contains("--asyncNtf:--vdisk_extent_info:10485760:2097152"));

  b->hasTracker = false;
  EXPECT_EQ(testsupport::first_msg_of([&] { Track(Spec(params)); }),
            "Fatal logic error: Failed to find appropriate MFT change tracker for volume '\\\\.\\B:\\'.");
}

TEST_F(EmulatedDiskTracking, AVolumeOfTheParametersWithoutAnExtentIsAFatalError) {
  auto params = std::make_shared<CWinVolumeCtkParams>();
  params->volumes["\\\\.\\C:"] = Vct("c", {0, 0, 0, 0, 0, 0, 0, 0});
  log_capture_t log;
  EXPECT_EQ(testsupport::first_msg_of([&] { Track(Spec(params)); }),
            "Fatal logic error: No appropriate disk object found for volume '\\\\.\\C:\\'");
  EXPECT_THAT(log.text(), HasSubstr("[error] Fatal logic error: No appropriate disk object found for volume"));
  EXPECT_THAT(log.text(), HasSubstr("[error]   map-item: "));
}

TEST_F(EmulatedDiskTracking, AVolumeWithoutItsBitmapCountsAsWhollyUsed) {
  auto params = std::make_shared<CWinVolumeCtkParams>();
  params->volumes["\\\\.\\A:"] = Vct("a", {0, 0, 0, 0, 0, 7, 0, 0});
  params->volumes["\\\\.\\B:"] = Vct("b", {0, 0, 0, 0, 0, 0, 0, 0});
  a->clusters->failing = true;
  log_capture_t log;
  EXPECT_EQ(Picture(*Track(Spec(params))), "DEEEEEEDEEEEEEEEEEEE");
  EXPECT_THAT(log.text(), HasSubstr("Failed to get dirty block tracker for volume '\\\\.\\A:\\': Forcing full change "
                                    "dirty block matrix."));
}

}  // namespace emulated_disk_tracker_tests
