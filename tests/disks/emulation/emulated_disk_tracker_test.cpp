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
#include "disks/devices/volume_device.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/ctk/ctk_cursor.h"
#include "logging/cout_multiplexor.h"
#include "tests/disks/ctk/ctk_files.h"
#include "tests/disks/devices/test_device_handle.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace emulated_disk_tracker_tests {

using disklib::ctk::spec::CFileCtkParams;
using disklib::ctk::spec::CWinVolumeCtkParams;
using testing::HasSubstr;

// One block of 1 MiB holds 256 clusters, and a byte offset divided by kMiB is the block's index in
// the pictures the tests compare.
constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kClusterSize = 4096;

// A plain extent, no volume; with a tracker of its own when asked, whose
// marked blocks (of 1 MiB) are given.
class plain_extent_t : public io::disk::disk_t {
 public:
  explicit plain_extent_t(std::uint64_t size) : m_size(size) {}
  void Read(std::uint64_t, std::uint64_t size, void* buffer) override { std::memset(buffer, 0, size); }
  void Write(std::uint64_t, std::uint64_t, const void*) override { throw exc::runtime_exc_t("read-only"); }
  std::uint64_t GetDiskSize() override { return m_size; }
  std::string GetPath4Log() override { return "boot records"; }
  void Resize(std::uint64_t) override { throw exc::runtime_exc_t("fixed size"); }
  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> TryCreateTracker(std::uint64_t length, std::uint64_t blockSize,
                                                                  const std::shared_ptr<io::ctk::ICtkSpec>&,
                                                                  const std::shared_ptr<io::CCoutMultiplexor>&) override {
    // Null means the extent has no tracker, which is the default here. The emulator then has to
    // settle by itself how the extent's blocks count.
    if (!hasTracker) return nullptr;
    auto mask = std::make_shared<cnt::CBlocksBitMask>(length, blockSize, false);
    for (const auto block : marked) mask->SetBit(block, true);
    return std::make_shared<io::ctk::default_ctk_tracker_cursor_t>(
        std::make_shared<io::ctk::bitmap_tracker_t>(unmarkedAreEmpty, mask), blockSize, length);
  }

  bool hasTracker = false;
  // Says how blocks with a clear bit are reported. With false and nothing marked, the single block
  // of the boot records comes out as U.
  bool unmarkedAreEmpty = true;
  std::vector<std::uint64_t> marked;

 private:
  std::uint64_t m_size;
};

// A volume of 8 MiB over a test handle, clusters of 4 KiB from byte 0; the
// MiB given are in use.
testdev::test_device_platform_t::device_t Volume(const std::string& file, const std::set<std::uint64_t>& usedMiB) {
  testdev::device_answers_t answers;
  answers.alignment = std::make_pair(512u, 512u);
  // The clusters start at byte 0, and 8 MiB / 4096 gives 2048 of them, which matches the 8 MiB
  // files the fixture puts behind its volumes.
  answers.clusters = disklib::win_dev::volume_cluster_facts_t{0, 8 * kMiB / kClusterSize, kClusterSize};
  // Whole MiB are entered, so a block of 1 MiB is either fully used or fully free: MiB 4 gives
  // clusters 1024 to 1279.
  for (const auto mib : usedMiB)
    for (std::uint64_t c = mib * kMiB / kClusterSize; c < (mib + 1) * kMiB / kClusterSize; ++c)
      answers.usedClusters.insert(c);
  return {file, answers};
}

// Derives straight from ICtkSpec and not from ctk_spec_t, so the emulator is handed a
// specification of a type it does not support.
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
  // Walks the cursor run by run and adds one letter per block. A run that started past the
  // previous one's end would leave the picture short, so comparing it with a string of 20 letters
  // also checks that no block is skipped.
  std::string picture;
  io::ctk::seek_result_t seek;
  while (!cursor.IsEof()) {
    io::ctk::block_run_t run;
    cursor.GetNextChangedBlock(run);
    // The area type is the index into the letters: 1 gives D, 2 gives E, 3 gives U. A type of 0
    // shows as a question mark, which no expected picture contains. A run of type 1 over blocks 2
    // to 6, end excluded, adds DDDD.
    picture.append(run.endBlock - run.firstBlock, "?DEU"[run.areaType]);
    cursor.SeekToBlock(run.endBlock, seek);
  }
  return picture;
}

// 20 MiB:  [0,1) boot records  [1,2) gap  [2,10) volume A  [10,18) volume B  [18,20) gap.
class EmulatedDiskTracking : public testing::Test {
 protected:
  // A uses its first four MiB and B its last four, so on the emulated disk the used blocks are 2
  // to 5 and 14 to 17. Were the volumes swapped, the picture would change.
  EmulatedDiskTracking() {
    platform->Add(kA, Volume(fileA.path(), {0, 1, 2, 3}));
    platform->Add(kB, Volume(fileB.path(), {4, 5, 6, 7}));
  }

  std::shared_ptr<io::ctk::ctk_tracker_cursor_t> Track(const std::shared_ptr<io::ctk::ICtkSpec>& spec) {
    // Devices and collection are built anew for each call, so a change a test makes to the
    // platform's answers, the parameters or the boot extent takes effect at the next call.
    const auto a = std::make_shared<disklib::win_dev::CVolumeDevice>(kA, true, false);
    const auto b = std::make_shared<disklib::win_dev::CVolumeDevice>(kB, true, false);
    auto collection = std::make_shared<disklib::emulation::disk::CDiskCollection>();
    collection->AddDisk(0, boot);
    collection->AddDisk(2 * kMiB, a);
    collection->AddDisk(10 * kMiB, b);
    disklib::emulation::disk::CDiskEmulatorImpl emulator(collection, notifier, 20 * kMiB, false, 512);
    // The emulator is a local and is gone when the caller walks the cursor, so the cursor may not
    // depend on it being alive.
    return emulator.TryCreateTracker(20 * kMiB, kMiB, spec, nullptr);
  }

  std::shared_ptr<disklib::ctk::spec::ctk_spec_t> Spec(std::shared_ptr<CWinVolumeCtkParams> params) {
    // Null parameters still give a specification object, which is a different case from passing no
    // specification to Track. The parameters are shared with the test, which can alter them
    // between two calls.
    auto spec = std::make_shared<disklib::ctk::spec::ctk_spec_t>();
    spec->params = std::move(params);
    return spec;
  }

  // A VCT file of blocks of 1 MiB, one per change identifier given.
  std::shared_ptr<CFileCtkParams> Vct(const std::string& name, const std::vector<unsigned>& ids,
                                      std::uint16_t base = 5, const std::string& generation = kGeneration) {
    // The tracked size follows from the number of identifiers: 8 give 8388608 bytes, the size of a
    // volume, and 10 give 10485760, more than the extent holds.
    const std::string tracked = std::to_string(ids.size() * kMiB);
    auto params = std::make_shared<CFileCtkParams>();
    params->ctpPath = ctk_test::write_ctk_file(dir, name + ".vct",
                                               R"({"kind":"vct","generation":"33221100554477668899aabbccddeeff",)"
                                               R"("last_changeid":9,"block_size":1048576,"tracked_size":)" + tracked + ","
                                               R"("indices":)" + ctk_test::json_list(ids) + "}");
    // A block counts as changed when its identifier is at least this base. With the default of 5,
    // identifiers 5 and 7 count, while 4 does not.
    params->baseChangeId = base;
    params->generationId = generation;
    params->autoRecoveryMatrixPath1 = dir / (name + ".ar1");
    params->autoRecoveryMatrixPath2 = dir / (name + ".ar2");
    // Both matrices hold just their header, so they add no ranges, but the files have to exist: a
    // missing one makes Track throw.
    testsupport::write_file(params->autoRecoveryMatrixPath1, "{ctm-v1}");
    testsupport::write_file(params->autoRecoveryMatrixPath2, "{ctm-v1}");
    params->isVct = true;
    return params;
  }

  static inline const std::string kGeneration = "{00112233-4455-6677-8899-aabbccddeeff}";
  static inline const std::string kA = "\\\\.\\A:";
  static inline const std::string kB = "\\\\.\\B:";
  testsupport::temp_dir_t dir;
  testdev::scratch_file_t fileA{std::vector<std::uint8_t>(8 * kMiB), "a"};
  testdev::scratch_file_t fileB{std::vector<std::uint8_t>(8 * kMiB), "b"};
  testdev::scoped_device_platform_t platform{std::make_shared<testdev::test_device_platform_t>()};
  ctk_test::console_capture_t console{std::make_shared<io::CCoutMultiplexor>()};
  // Members are initialised in the order they are declared, so the console has to stand above the
  // notifier that takes its multiplexor.
  std::shared_ptr<disklib::emulation::CEmulatedDiskIoNotifier> notifier =
      std::make_shared<disklib::emulation::CEmulatedDiskIoNotifier>(console.multiplexor());
  std::shared_ptr<plain_extent_t> boot = std::make_shared<plain_extent_t>(kMiB);
};

TEST_F(EmulatedDiskTracking, TheBlockFilterTakesTheExtentsTrackersAndEmptiesTheGaps) {
  // Without any extent tracker: extents are data, gaps empty.
  EXPECT_EQ(Picture(*Track(Spec(nullptr))), "DEDDDDDDDDDDDDDDDDEE");
  // No specification at all gives the same picture as one without parameters.
  EXPECT_EQ(Picture(*Track(nullptr)), "DEDDDDDDDDDDDDDDDDEE");
  // Volume parameters whose map is empty choose the block filter too; the
  // volumes then track their used clusters.
  EXPECT_EQ(Picture(*Track(Spec(std::make_shared<CWinVolumeCtkParams>()))), "DEDDDDEEEEEEEEDDDDEE");

  // The boot records' own tracker reports nothing changed.
  boot->hasTracker = true;
  // With clear bits reported as unchanged and none set, block 0 turns from D to U, which shows
  // that the extent's own tracker was asked.
  boot->unmarkedAreEmpty = false;
  auto params = std::make_shared<CWinVolumeCtkParams>();
  EXPECT_EQ(Picture(*Track(Spec(params))), "UEDDDDEEEEEEEEDDDDEE");
  const auto lines = console.lines();
  // The two numbers are the extent's offset and its changed bytes: none for the boot records, and
  // 4 MiB for each volume, whose used half is what its tracker reports as data.
  EXPECT_THAT(lines, testing::Contains("--asyncNtf:--vdisk_extent_info:0:0"));
  EXPECT_THAT(lines, testing::Contains("--asyncNtf:--vdisk_extent_info:2097152:4194304"));
  EXPECT_THAT(lines, testing::Contains("--asyncNtf:--vdisk_extent_info:10485760:4194304"));
  // Without the bitmap trackers both volumes are data throughout again. The boot records keep
  // their U, since the switch does not reach their tracker.
  params->bitmapTrackerOff = true;
  EXPECT_EQ(Picture(*Track(Spec(params))), "UEDDDDDDDDDDDDDDDDEE");
}

TEST_F(EmulatedDiskTracking, SpecificationsOfAnotherTypeGiveNoTracker) {
  log_capture_t log;
  // An unsupported type is reported in the log and by a null result, not by an exception.
  EXPECT_EQ(Track(std::make_shared<other_spec_t>()), nullptr);
  EXPECT_THAT(log.text(), HasSubstr("' of change tracking specification"));
  EXPECT_THAT(log.text(), HasSubstr("Unsupported type '"));
}

TEST_F(EmulatedDiskTracking, VctChangesAreClippedToUsedSpaceOnlyWhenUnmarkedBlocksAreEmpty) {
  auto params = std::make_shared<CWinVolumeCtkParams>();
  // A: blocks 2 and 5 changed (identifiers 5 to 9), 0-3 in use. B: blocks 4 and 1 changed, 4-7 in use.
  params->fileParams["\\\\.\\A:"] = Vct("a", {1, 2, 7, 4, 3, 9, 0, 0});
  params->fileParams["\\\\.\\B:"] = Vct("b", {0, 6, 0, 0, 5, 0, 0, 0});
  // Block n of A is disk block 2 + n, and block n of B is 10 + n, so the changes fall on 4, 7, 11
  // and 14. Blocks 7 and 11 lie in unused space. The first case drops them, the second keeps them
  // because the bitmap is switched off, and the third keeps them because unmarked blocks are then
  // U, not E.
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
    params->bitmapTrackerOff = c.switchedOff;
    log_capture_t log;
    EXPECT_EQ(Picture(*Track(Spec(params))), c.picture) << c.marker << c.switchedOff;
    EXPECT_THAT(log.text(), HasSubstr("[KolvaVolumeCt] 0-20971520: Generating VCT change tracker for disk 'Disk "
                                      "emulator'"));
    // This is why block 0 is D in each picture: the boot records are no volume, so no VCT file can
    // describe them and they count as wholly changed.
    EXPECT_THAT(log.text(), HasSubstr("[KolvaVolumeCt] 0-1048576: Generating full change tracking matrix for "
                                      "non-volume device 'boot records'."));
  }
  // An auto-recovery matrix adds its ranges; a missing one fails the tracker.
  testsupport::write_file(params->fileParams["\\\\.\\A:"]->autoRecoveryMatrixPath2, "{ctm-v1}:7340032:10");
  // The marker of 7 from the last case still applies. The range starts at byte 7340032, which is
  // A's block 7 and disk block 9, and its 10 bytes are enough to mark the whole block.
  EXPECT_EQ(Picture(*Track(Spec(params))), "DUUUDUUDUDUDUUDUUUUU");
  std::filesystem::remove(params->fileParams["\\\\.\\A:"]->autoRecoveryMatrixPath1);
  EXPECT_THAT(testsupport::first_msg_of([&] { Track(Spec(params)); }),
              HasSubstr("Failed to load auto recovery change matrix from file"));
}

TEST_F(EmulatedDiskTracking, VctChangesPastTheVolumesExtentAreDropped) {
  // A's file tracks 10 MiB: its block 9 would fall on B's block 1.
  auto params = std::make_shared<CWinVolumeCtkParams>();
  // With this marker changes are not clipped to used space, so it is the end of the extent alone
  // that keeps block 9 out.
  params->unchangedBlocksMarker = 7;
  params->fileParams["\\\\.\\A:"] = Vct("a", {0, 0, 0, 0, 0, 0, 0, 0, 0, 6});
  params->fileParams["\\\\.\\B:"] = Vct("b", {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Picture(*Track(Spec(params))), "DUUUUUUUUUUUUUUUUUUU");
}

TEST_F(EmulatedDiskTracking, AVctFileOfAnotherGenerationFailsTheTracker) {
  auto params = std::make_shared<CWinVolumeCtkParams>();
  params->fileParams["\\\\.\\A:"] = Vct("a", {5, 0, 0, 0, 0, 0, 0, 0}, 5, "{00112233-4455-6677-8899-aabbccddeefe}");
  // The current identifier is the one read from the file, the previous one comes from the
  // parameters. They differ in the last digit only.
  EXPECT_EQ(testsupport::first_msg_of([&] { Track(Spec(params)); }),
            "Failed to generate volume change tracking: Different VCT generation Id (Current: "
            "{00112233-4455-6677-8899-aabbccddeeff}, Previous: {00112233-4455-6677-8899-aabbccddeefe})");
}

TEST_F(EmulatedDiskTracking, MixedTrackingTakesTheDataRunsOfTheOtherVolumesTrackers) {
  auto params = std::make_shared<CWinVolumeCtkParams>();
  params->unchangedBlocksMarker = 7;
  params->fileParams["\\\\.\\A:"] = Vct("a", {0, 0, 5, 0, 0, 0, 0, 0});
  // B's own tracker is its CTP file: blocks 1 and 6 changed after identifier 0.
  auto mft = std::make_shared<CFileCtkParams>();
  mft->ctpPath = ctk_test::write_ctk_file(
      dir, "b.ctp", R"({"kind":"ctp","block_size":1048576,"tracked_size":8388608,"indices":[0,3,0,0,0,0,2,0]})");
  params->fileParams["\\\\.\\B:"] = mft;
  log_capture_t log;
  // A's block 2 has identifier 5 and lands on disk block 4. B's blocks 1 and 6 land on 11 and 16,
  // and block 1 stays although it lies in unused space.
  EXPECT_EQ(Picture(*Track(Spec(params))), "DUUUDUUUUUUDUUUUDUUU");
  EXPECT_THAT(log.text(), HasSubstr("[KolvaVolumeCt] 10485760-8388608: Generating MFT change tracking matrix for "
                                    "volume '\\\\.\\B:\\' (Total changes: 2097152 bytes)."));
  EXPECT_THAT(console.lines(), testing::Contains("--asyncNtf:--vdisk_extent_info:10485760:2097152"));

  // The parameters hold this same object, so the new path reaches the next call. Without its file
  // B has no tracker to take runs from, and mixed tracking fails instead of counting B as changed.
  mft->ctpPath = dir / "missing.ctp";
  EXPECT_EQ(testsupport::first_msg_of([&] { Track(Spec(params)); }),
            "Fatal logic error: Failed to find appropriate MFT change tracker for volume '\\\\.\\B:\\'.");
}

TEST_F(EmulatedDiskTracking, AVolumeOfTheParametersWithoutAnExtentIsAFatalError) {
  auto params = std::make_shared<CWinVolumeCtkParams>();
  params->fileParams["\\\\.\\C:"] = Vct("c", {0, 0, 0, 0, 0, 0, 0, 0});
  log_capture_t log;
  // The message names the volume with a trailing backslash that the key in the map lacks.
  EXPECT_EQ(testsupport::first_msg_of([&] { Track(Spec(params)); }),
            "Fatal logic error: No appropriate disk object found for volume '\\\\.\\C:\\'");
  EXPECT_THAT(log.text(), HasSubstr("[error] Fatal logic error: No appropriate disk object found for volume"));
  EXPECT_THAT(log.text(), HasSubstr("[error]   map-item: "));
}

TEST_F(EmulatedDiskTracking, AVolumeWithoutItsBitmapCountsAsWhollyUsed) {
  auto params = std::make_shared<CWinVolumeCtkParams>();
  params->fileParams["\\\\.\\A:"] = Vct("a", {0, 0, 0, 0, 0, 7, 0, 0});
  params->fileParams["\\\\.\\B:"] = Vct("b", {0, 0, 0, 0, 0, 0, 0, 0});
  // Without cluster facts the used space of A is unknown. Its block 5 lies outside the used MiB 0
  // to 3 and would be clipped, but now shows as D at disk block 7. The fixture is built anew for
  // each test, so the change stays here.
  platform->Device(kA).answers.clusters.reset();
  log_capture_t log;
  EXPECT_EQ(Picture(*Track(Spec(params))), "DEEEEEEDEEEEEEEEEEEE");
  EXPECT_THAT(log.text(), HasSubstr("Failed to get dirty block tracker for volume '\\\\.\\A:\\': Forcing full change "
                                    "dirty block matrix."));
}

}  // namespace emulated_disk_tracker_tests
