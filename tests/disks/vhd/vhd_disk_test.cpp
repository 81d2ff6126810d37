// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "disks/disk_blocks_writer.h"
#include "disks/vhd/dyn_vhd_unit.h"
#include "disks/vhd/vhd_disk.h"
#include "fs/path_factory.h"
#include "io/cnt/props_dictionary.h"
#include "io/disk/async_io_task.h"
#include "io/filesys/host_file_browser.h"
#include "tests/disks/vhd/vhd_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace vhd_disk_test {

using namespace disklib::vhd;
using vhd_test::W;

// Checks CVhdDisk as callers use it: opening a chain through its parent locators, reading the
// merged data, resizing, flushing, describing itself for a backup, and serving several threads at
// once. Images are either files in a temporary directory behind a host browser, or bytes in a
// mem_file_t behind a mem_browser_t, which lets a test fail a write or copy the image while the
// disk is still open. The expected bytes come from the .raw file the fixture leaves beside an
// image, or from data the test itself wrote. The units of a disk run from the opened file down to
// the base.
constexpr std::uint64_t kMiB = 1 << 20;

// Opens the named file through a browser rooted at the test's directory. The names in autoRecovery
// pick the units whose blocks are to be treated as auto-recovery changes.
std::shared_ptr<CVhdDisk> OpenDisk(const testsupport::temp_dir_t& dir, const std::string& name, bool readOnly = false,
                                   std::vector<std::wstring> autoRecovery = {}) {
  auto browser = std::make_shared<filesys::host_file_browser_t>(W(dir.path()), readOnly, false);
  return std::make_shared<CVhdDisk>(browser, W(dir / name), std::move(autoRecovery));
}

// The 0x5A fill makes a byte that the read leaves untouched show up as a difference; a zero fill
// could hide it among unallocated sectors.
std::string ReadAll(CVhdDisk& disk) {
  std::string bytes(disk.GetDiskSize(), '\x5A');
  disk.Read(0, bytes.size(), bytes.data());
  return bytes;
}

// A base with a differencing child; the child's locators are the test's.
std::string Chain(const std::string& absolute, const std::string& relative) {
  // The locators go into the JSON as they are, so a caller must pass them already escaped: four
  // backslashes in a C++ literal become two in the JSON and one in the locator.
  return R"([
  {"name":"base.vhd","type":"dynamic","capacity":6291456,"id":"aaaaaaaa-0000-0000-0000-000000000001",
   "blocks":[{"index":0,"sectors":"all","seed":1},{"index":2,"sectors":[0,1,2,3,40,41],"seed":2}]},
  {"name":"child.vhd","type":"differencing","capacity":6291456,
   "parent":{"image":"base.vhd","locators":[["W2ku",")" +
         absolute + R"("],["W2ru",")" + relative + R"("]]},
   "blocks":[{"index":0,"sectors":[8,9,10,11],"seed":7},{"index":1,"sectors":"all","seed":8}]}])";
}

TEST(VhdDisk, ChainOpensByTheRelativeLocatorAndReadsTheChainsBytes) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, Chain("C:\\\\vms\\\\base.vhd", ".\\\\base.vhd"));
  auto disk = OpenDisk(dir, "child.vhd");
  // Only the child was named; the second unit is the parent that the disk found by itself.
  ASSERT_EQ(disk->GetUnits().size(), 2u);
  EXPECT_TRUE(disk->GetUnits()[0]->IsChained());
  EXPECT_TRUE(disk->GetUnits()[1]->IsChained());
  // The child's .raw file holds the merged view: its own sectors where it has them, the base's
  // elsewhere.
  EXPECT_TRUE(ReadAll(*disk) == testsupport::read_file(dir / "child.vhd.raw"));
}

TEST(VhdDisk, ChainFallsBackToTheAbsoluteLocatorWithALoggedError) {
  testsupport::temp_dir_t dir;
  // Here the absolute locator is the base's real path, while the relative one leads to a folder
  // that does not exist, so the first attempt has to fail.
  vhd_test::build_fixture(dir, Chain(dir / "base.vhd", "..\\\\elsewhere\\\\base.vhd"));
  log_capture_t log;
  auto disk = OpenDisk(dir, "child.vhd");
  // The relative path is resolved against the child's folder, so its two dots give the directory
  // above the temporary one. Cutting the path at its last slash computes the same.
  EXPECT_NE(log.text().find("Failed to open disk by path '" + dir.path().substr(0, dir.path().rfind('/')) +
                            "/elsewhere/base.vhd', trying to open it using absolute path '" + (dir / "base.vhd") + "'"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(ReadAll(*disk) == testsupport::read_file(dir / "child.vhd.raw"));
  // The parent opens read-only: a write into the chain reaches the child alone.
  EXPECT_EQ(disk->GetUnits().size(), 2u);
  EXPECT_EQ(log.text().find("was opened by its absolute locator"), std::string::npos) << "beside the child";
}

// Absolute locators are the format's own, so they still open; one that leads
// away from the child's folder is worth a word in the log.
TEST(VhdDisk, AParentOpenedByItsAbsoluteLocatorOutsideTheChildsFolderIsWarnedOf) {
  testsupport::temp_dir_t dir;
  // The absolute locator names the place the base will be moved to, not the one where the fixture
  // builds it.
  vhd_test::build_fixture(dir, Chain(dir / "other/base.vhd", ".\\\\base.vhd"));
  // The files are separated only after the build, which needs both in one directory. The relative
  // locator then finds nothing beside the child, and the .raw file stays behind for the
  // comparison.
  testsupport::run("mkdir '" + (dir / "vm") + "' '" + (dir / "other") + "' && mv '" + (dir / "child.vhd") + "' '" +
                   (dir / "vm") + "' && mv '" + (dir / "base.vhd") + "' '" + (dir / "other") + "'");
  log_capture_t log;
  // The browser is rooted at the child's folder, yet the parent outside it must still open.
  auto browser = std::make_shared<filesys::host_file_browser_t>(W(dir / "vm"), false, false);
  auto disk = std::make_shared<CVhdDisk>(browser, W(dir / "vm/child.vhd"));
  EXPECT_TRUE(ReadAll(*disk) == testsupport::read_file(dir / "child.vhd.raw"));
  EXPECT_NE(log.text().find("VHD parent '" + (dir / "other/base.vhd") + "' of '" + (dir / "vm/child.vhd") +
                            "' was opened by its absolute locator, outside the child's folder '" + (dir / "vm") + "'."),
            std::string::npos)
      << log.text();
}

// A parent path that leads back into the chain used to open units without end.
TEST(VhdDisk, AChainThatLeadsBackIntoItselfIsRefused) {
  testsupport::temp_dir_t dir;
  // Each image is built on the one named under image, but the disk follows the locators: child
  // leads to mid, and mid's locators lead back to child instead of base.
  vhd_test::build_fixture(dir, R"([
  {"name":"base.vhd","type":"dynamic","capacity":4194304},
  {"name":"mid.vhd","type":"differencing","capacity":4194304,
   "parent":{"image":"base.vhd","locators":[["W2ku",")" + (dir / "child.vhd") + R"("],["W2ru",".\\child.vhd"]]}},
  {"name":"child.vhd","type":"differencing","capacity":4194304,
   "parent":{"image":"mid.vhd","locators":[["W2ku",")" + (dir / "mid.vhd") + R"("],["W2ru",".\\mid.vhd"]]}}])");
  const std::string text = testsupport::what_of([&] { OpenDisk(dir, "child.vhd"); });
  // The unit named is the one met a second time, which here is the file the disk was opened with.
  EXPECT_NE(text.find("VHD unit '" + (dir / "child.vhd") + "' is already in the chain."), std::string::npos) << text;
}

TEST(VhdDisk, ResizeRefusesReadOnlyMultiUnitAndOversizedDisks) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, Chain("C:\\\\vms\\\\base.vhd", ".\\\\base.vhd"));
  struct row_t {
    const char* name;
    std::string image;
    bool readOnly;
    std::uint64_t size;
    const char* text;
  };
  // Each row meets one refusal. The first and third use the same image, so only the open mode and
  // the size tell them apart; the limit is 2199023255552 bytes, and one sector more is refused.
  const std::vector<row_t> rows = {
      {"read-only", "base.vhd", true, 8 * kMiB, "Failed to resize disk: disk is opened in read only mode"},
      {"two units", "child.vhd", false, 8 * kMiB,
       "Failed to resize multiunit disk (resize of difference VHD is not supported)"},
      {"above 2 TiB", "base.vhd", false, kMaxVhdDiskSize + 512,
       "Requested disk size is too large: 2199023256064 bytes. Max VHD size is 2199023255552 bytes"},
  };
  for (const auto& row : rows) {
    // Opened afresh for each row, because the open mode differs.
    auto disk = OpenDisk(dir, row.image, row.readOnly);
    io::disk::disk_t& asDisk = *disk;
    const std::string text = testsupport::what_of([&] { asDisk.Resize(row.size); });
    EXPECT_NE(text.find(row.text), std::string::npos) << row.name << ": " << text;
    // The refusal comes wrapped: the text must hold both the cause and the outer message of the
    // resize.
    EXPECT_NE(text.find("CVhdDisk::Resize: failed to resize disk"), std::string::npos) << row.name << ": " << text;
  }
  auto disk = OpenDisk(dir, "base.vhd");
  io::disk::disk_t& asDisk = *disk;
  // The limit itself is allowed. The image is dynamic, so growing the disk to 2 TiB does not need
  // a file of that size.
  asDisk.Resize(kMaxVhdDiskSize);
  EXPECT_EQ(disk->GetDiskSize(), kMaxVhdDiskSize);
}

TEST(VhdDisk, ReadsMustBeWholeSectorsAndAnEmptyReadTouchesNothing) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, Chain("C:\\\\vms\\\\base.vhd", ".\\\\base.vhd"));
  auto disk = OpenDisk(dir, "child.vhd");
  std::string bytes(4096, '\0');
  // The size is whole sectors and only the offset is not, which is enough for a refusal.
  const std::string text = testsupport::what_of([&] { disk->Read(256, 4096, bytes.data()); });
  EXPECT_NE(text.find("offset/size is not multiply size of disk sector (offset: 256, size: 4096)"), std::string::npos)
      << text;
  // A read of no bytes returns 0 and does not count as an error.
  EXPECT_EQ(disk->ReadAt(0, bytes.data(), 0), 0);
}

// A unit whose terminal footer is to be repaired leaves it alone once the
// update of the disk failed.
TEST(VhdDisk, OnUpdateFailedStopsTheTerminalFooterRepair) {
  // Runs the same damaged image twice, so the only difference between a repaired and an untouched
  // footer is the call to OnUpdateFailed.
  for (const bool failed : {false, true}) {
    testsupport::temp_dir_t dir;
    vhd_test::build_fixture(dir, R"([{"name":"a.vhd","type":"dynamic","capacity":4194304,
        "blocks":[{"index":1,"sectors":"all","seed":3}],"damage":["terminal_footer"]}])");
    {
      log_capture_t log;
      auto disk = OpenDisk(dir, "a.vhd");
      if (failed) {
        // Has to come while the disk is open: the repair is made when the disk is released at the
        // end of this scope, and this call cancels it.
        disk->OnUpdateFailed(nullptr);
        EXPECT_NE(log.text().find("Disabling repair of the fin. footer ('a.vhd')."), std::string::npos);
      }
    }
    const std::string bytes = testsupport::read_file(dir / "a.vhd");
    // The terminal footer is the last 512 bytes of the file, and a valid one begins with this
    // cookie. It must be there exactly when the update did not fail.
    EXPECT_EQ(bytes.compare(bytes.size() - 512, 8, "conectix") == 0, !failed) << failed;
  }
}

// The units used to write back only at release, where a failure is just
// logged: a flush writes them back and fails with them, and so does the
// disk writer's end of a restore.
TEST(VhdDisk, FlushWritesTheUnitsBackAndFailsWithThem) {
  testsupport::temp_dir_t dir;
  SVhdSpec spec;
  spec.capacity = 8 * kMiB;
  spec.blockSize = vhd_test::kBlock2MiB;
  dyn::CreateDynamicVhd(W(dir / "a.vhd"), spec);
  // Written at 1 MiB, the 3 MiB fill the second half of block 0 and the whole of block 1.
  const std::string data = vhd_test::random_runs(3 * kMiB, 4);
  for (const bool fail : {false, true}) {
    // Each pass loads the untouched image from the host file again, so the writes of the first
    // pass do not reach the second.
    auto file = std::make_shared<vhd_test::mem_file_t>(testsupport::read_file(dir / "a.vhd"), "a.vhd");
    auto browser = std::make_shared<vhd_test::mem_browser_t>();
    browser->files[L"/m/a.vhd"] = file;
    auto disk = std::make_shared<CVhdDisk>(browser, L"/m/a.vhd");
    disk->Write(kMiB, data.size(), data.data());
    // Armed after the data is written, so the failure falls on what the flush writes and not on
    // the write above.
    if (fail) file->FailWrite(1);
    disklib::disk_blocks_writer_t writer(disk);
    // Finalize ends the restore and flushes the disk. The disk is still open here, so nothing
    // checked below can come from its release.
    const std::string text = testsupport::what_of([&] { writer.Finalize(nullptr); });
    if (!fail) {
      EXPECT_EQ(text, testsupport::kNoException);
      // A copy taken now, before the disk is released, holds every write.
      auto copy = std::make_shared<vhd_test::mem_browser_t>();
      copy->files[L"/m/a.vhd"] = std::make_shared<vhd_test::mem_file_t>(file->Bytes(), "a.vhd");
      CVhdDisk reopened(copy, L"/m/a.vhd");
      std::string back(data.size(), '\0');
      reopened.Read(kMiB, back.size(), back.data());
      EXPECT_TRUE(back == data);
      continue;
    }
    // Both layers must speak: the writer names the disk it could not flush, and the disk's own
    // message follows with the cause.
    EXPECT_NE(text.find("Cannot flush the restored data to the disk. Disk: [/m/a.vhd]."), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to flush VHD disk '/m/a.vhd'."), std::string::npos) << text;
  }
}

// The disk maps its path as the path factory does: an NFS path that no native
// mount maps reaches the browser only while the file system has a back-end for it.
TEST(VhdDisk, AnNfsPathNoMountMapsOpensOnlyWhileTheFileSystemHasItsBackEnd) {
  testsupport::temp_dir_t dir;
  SVhdSpec spec;
  spec.capacity = 8 * kMiB;
  spec.blockSize = vhd_test::kBlock2MiB;
  dyn::CreateDynamicVhd(W(dir / "a.vhd"), spec);
  const std::wstring path = L"nfs3://srv/share/a.vhd";
  auto browser = std::make_shared<vhd_test::mem_browser_t>();
  // The browser knows the image under the NFS path itself, so the first failure below comes from
  // mapping the path and not from a missing file.
  browser->files[path] = std::make_shared<vhd_test::mem_file_t>(testsupport::read_file(dir / "a.vhd"), "a.vhd");
  const auto open = [&] { return std::make_shared<CVhdDisk>(browser, path); };
  EXPECT_NE(testsupport::what_of(open).find("Failed to found native linux NFS mount path for: nfs3://srv/share/a.vhd"),
            std::string::npos);
  // The maker is shared by the whole process, so the previous one is kept and put back.
  const auto previous = fslib::SetFsBackendMaker(
      fslib::fs_backend_t::nfs3, [](const fslib::fs_operations_params_t&) -> fslib::fs_operations_ptr_t {
        // The maker only has to be registered. Throwing here would reveal a disk that opened its
        // units through the back-end instead of the browser.
        throw exc::runtime_exc_t("the disk opens its units through its browser");
      });
  std::shared_ptr<CVhdDisk> disk;
  EXPECT_NO_THROW(disk = open());
  // Restored before the assertion below, which could leave the test early and let the maker reach
  // other tests.
  fslib::SetFsBackendMaker(fslib::fs_backend_t::nfs3, previous);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->GetDiskSize(), 8 * kMiB);
}

TEST(VhdDisk, AsynchronousReadOfWhatNeedsNoFileReadCompletesBeforeReturning) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, Chain("C:\\\\vms\\\\base.vhd", ".\\\\base.vhd"));
  auto disk = OpenDisk(dir, "child.vhd");
  // Plain counters are enough, because the call is expected to come on this thread before
  // ReadAsync returns.
  struct caller_t : io::disk::IAsyncIoTask {
    void OnCompleted() override { ++completed; }
    void OnFailed(const std::exception&) override { ++failed; }
    int completed = 0;
    int failed = 0;
  };
  auto caller = std::make_shared<caller_t>();
  // Block 2 holds only a few sectors in the base and nothing in the child:
  // the rest reads as zeros without a file read.
  std::string bytes(4096, '\x5A');
  // Starts at sector 16 of block 2 and covers sectors 16 to 23. The base holds only 0 to 3, 40 and
  // 41 there, so no unit has data for the range.
  disk->ReadAsync(2 * vhd_test::kBlock2MiB + 8192, 4096, bytes.data(), caller);
  EXPECT_EQ(caller->completed, 1);
  EXPECT_EQ(caller->failed, 0);
  EXPECT_EQ(bytes, std::string(4096, '\0'));
  // A misaligned request fails the call and leaves the caller's task untold.
  EXPECT_NE(testsupport::what_of([&] { disk->ReadAsync(100, 512, bytes.data(), caller); })
                .find("offset/size is not multiply size of disk sector (offset: 100, size: 512)"),
            std::string::npos);
  // Still the one success of the first read: a request refused by an exception must not also be
  // reported through the task.
  EXPECT_EQ(caller->completed + caller->failed, 1);
}

// Three units, the middle one holding the auto-recovery changes: its
// allocated regions, remapped into the other units' files.
constexpr const char* kAutoRecoveryChain = R"([
  {"name":"base.vhd","type":"dynamic","capacity":6291456,"id":"aaaaaaaa-0000-0000-0000-000000000001",
   "blocks":[{"index":1,"sectors":"all","seed":1},{"index":0,"sectors":"all","seed":2}]},
  {"name":"mid.vhd","type":"differencing","capacity":6291456,"id":"aaaaaaaa-0000-0000-0000-000000000002",
   "parent":{"image":"base.vhd","locators":[["W2ku","C:\\x\\base.vhd"],["W2ru",".\\base.vhd"]]},
   "blocks":[{"index":1,"sectors":[0,1],"seed":3}]},
  {"name":"top.vhd","type":"differencing","capacity":6291456,
   "parent":{"image":"mid.vhd","locators":[["W2ku","C:\\x\\mid.vhd"],["W2ru",".\\mid.vhd"]]},
   "blocks":[{"index":2,"sectors":[5],"seed":4},{"index":1,"sectors":[7],"seed":5}]}])";

TEST(VhdDisk, AutoRecoveryMapRemapsTheAutoRecoveryUnitsBlocksIntoTheOtherUnits) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, kAutoRecoveryChain);
  // By file name, as a shadow specification names them, in another case.
  auto disk = OpenDisk(dir, "top.vhd", false, {L"MID.vhd"});
  disklib::auto_recovery_extent_map_t map;
  disk->FillAutoRecoveryExtentMap(map);
  // The auto-recovery unit's own file is not a key; the map names the files of the other two
  // units.
  ASSERT_EQ(map.size(), 2u);
  // mid.vhd holds disk block 1: [2 MiB, 4 MiB); the file ranges start behind
  // each block's bitmap, where its data lies. Records of 512 + 2 MiB
  // start behind the header area and one BAT sector (2048), in a
  // differencing unit also behind its two locators' sectors (3072).
  const std::uint64_t record = 512 + 2 * kMiB;
  // base.vhd: block 1's record first, then block 0's.
  EXPECT_EQ(*map.at(W(dir / "base.vhd")), (std::vector<util::rangeset_t>{{2048 + 512, 2048 + record}}));
  // top.vhd: block 2's record first, then block 1's.
  EXPECT_EQ(*map.at(W(dir / "top.vhd")),
            (std::vector<util::rangeset_t>{{3072 + record + 512, 3072 + 2 * record}}));
}

TEST(VhdDisk, BackupMetaNamesTheBaseShapeAndTheAutoRecoveryBlocks) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, kAutoRecoveryChain);
  // Here the auto-recovery unit is named by its full path, in the test above by its bare file
  // name; both forms select it.
  auto disk = OpenDisk(dir, "top.vhd", false, {W(dir / "mid.vhd")});
  const auto props = disk->GetBackupMeta();
  EXPECT_EQ(props->GetMbs("itemType"), "consolidatedVhd");
  // The specification travels as text, so it is parsed back before its fields are compared.
  const SVhdSpec spec = LoadVhdSpec(props->GetMbs("vhdSpec"));
  EXPECT_TRUE(spec.id == disk->GetUnits().back()->GetSpec().id) << "the base unit's";
  EXPECT_EQ(spec.capacity, 6291456u);
  const std::string scheme = props->GetMbs("AutoRecoveryScheme");
  EXPECT_EQ(scheme.substr(0, 7), "{v7.0}:");
  // The version prefix itself ends in the same two characters, so the search runs from the end to
  // reach the last part of the scheme.
  EXPECT_EQ(scheme.substr(scheme.rfind("}:") + 2), "1:1:1") << scheme;
  // Reads the specification straight from the properties and must find the image's block size in
  // it.
  const SVhdSpec back = GetVhdSpecFromMeta(*props);
  EXPECT_EQ(back.blockSize, vhd_test::kBlock2MiB);
}

}  // namespace vhd_disk_test

namespace vhd_disk_stress_test {

using namespace disklib::vhd;

// Writers of their own ranges, readers (plain and asynchronous) of anything
// and tracker queries on one disk at once: every write is kept.
TEST(VhdDiskStress, ConcurrentReadsWritesAndTrackerQueriesKeepEveryWrite) {
  testsupport::temp_dir_t dir;
  SVhdSpec spec;
  spec.capacity = 16 << 20;
  // 16 MiB in 64 KiB blocks gives 256 blocks, so the writers keep allocating new ones while others
  // read.
  spec.blockSize = 64 * 1024;
  dyn::CreateDynamicVhd(vhd_test::W(dir / "a.vhd"), spec);
  auto browser = std::make_shared<vhd_test::mem_browser_t>();
  auto file = std::make_shared<vhd_test::mem_file_t>(testsupport::read_file(dir / "a.vhd"), "a.vhd");
  browser->files[L"/m/a.vhd"] = file;
  auto disk = std::make_shared<CVhdDisk>(browser, L"/m/a.vhd");
  constexpr int kWriters = 4;
  // Each writer owns 4 MiB of the disk.
  const std::uint64_t share = spec.capacity / kWriters;
  std::string model(spec.capacity, '\0');
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      // The seeds are fixed, so every run makes the same requests; only the way the threads
      // interleave changes.
      std::mt19937_64 random(w);
      for (int i = 0; i < 200; ++i) {
        const std::uint64_t at = w * share + random() % (share / 512) * 512;
        // One to forty sectors, cut off at the end of the writer's share. Writers therefore do not
        // overlap, which is what lets them update the shared model without a lock.
        const std::uint64_t size = std::min<std::uint64_t>(512 * (1 + random() % 40), (w + 1) * share - at);
        // The fill is not zero, so a lost write differs from the zeros of a new disk.
        const std::string data(size, static_cast<char>(1 + (i + w) % 250));
        disk->Write(at, size, data.data());
        std::memcpy(model.data() + at, data.data(), size);
      }
    });
  struct caller_t : io::disk::IAsyncIoTask {
    void OnCompleted() override { ++told; }
    void OnFailed(const std::exception&) override { ++told; }
    std::atomic<int> told{0};
  };
  std::atomic<bool> stop{false};
  for (int r = 0; r < 3; ++r)
    threads.emplace_back([&, r] {
      std::mt19937_64 random(100 + r);
      while (!stop) {
        const std::uint64_t at = random() % (spec.capacity / 512) * 512;
        // Readers may cross the writers' shares; only the end of the disk limits them.
        const std::uint64_t size = std::min<std::uint64_t>(512 * (1 + random() % 64), spec.capacity - at);
        std::string bytes(size, '\0');
        if (r == 0) {
          auto caller = std::make_shared<caller_t>();
          disk->ReadAsync(at, size, bytes.data(), caller);
          // The image lives in memory, and the task must have been told by the time ReadAsync
          // returns, since bytes goes away at the end of this pass.
          EXPECT_EQ(caller->told, 1);
        } else if (r == 1) {
          // Both calls look at the chain's block tables while writers are changing them; the
          // results are dropped, as they depend on timing.
          disk->TryCreateTracker(spec.capacity, 1 << 20, nullptr, nullptr);
          disk->GetBackupMeta();
        } else {
          // The bytes are not checked here, because a writer may be changing them; the comparison
          // comes after the joins.
          disk->Read(at, size, bytes.data());
        }
      }
    });
  // The writers were started first, so they are the first four threads. They are joined before
  // stop is set, which keeps the readers busy until the last write.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  std::string back(spec.capacity, '\x5A');
  disk->Read(0, back.size(), back.data());
  EXPECT_TRUE(back == model);
  // Must come before the bytes are copied: the copy is taken while the disk is open, so it holds
  // only what has reached the file.
  static_cast<io::disk::flushable_disk_t&>(*disk).Flush();
  auto copy = std::make_shared<vhd_test::mem_browser_t>();
  copy->files[L"/m/a.vhd"] = std::make_shared<vhd_test::mem_file_t>(file->Bytes(), "a.vhd");
  // A second disk with nothing cached by the first: what it reads comes from the flushed image
  // alone.
  CVhdDisk reopened(copy, L"/m/a.vhd");
  std::string again(spec.capacity, '\x5A');
  reopened.Read(0, again.size(), again.data());
  EXPECT_TRUE(again == model);
}

}  // namespace vhd_disk_stress_test
