// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/device_adapters.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/ctk/ctk_spec.h"
#include "disks/disk_extent_adapter.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/disk/async_io_task.h"
#include "tests/disks/disk_fakes.h"
#include "tests/io/scripted_cursor.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace {

using disklib::CDevice2DiskAdapter;
using disklib::CDisk2DeviceAdapter;
using disklib::CDiskExtentToDiskAdapter;
using disks_test::mem_device_t;
using disks_test::mem_disk_t;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::what_of;

using bytes_t = std::vector<std::uint8_t>;

// Serves both as the size logged when the real one is unknown and as an offset that makes offset +
// size wrap.
constexpr std::uint64_t kMaxU64 = ~std::uint64_t{0};

// A device takes (buffer, offset, size), a disk (offset, size, buffer): each adapter turns one
// order into the other, and the other side sees exactly the range the caller asked for.
TEST(DeviceAdapters, EachSideSeesTheOthersCallsInItsOwnArgumentOrder) {
  auto disk = std::make_shared<mem_disk_t>(8192);
  // The pattern depends on the position, so a read from a wrong offset shows up as wrong bytes.
  disk->bytes = disks_test::pattern(0, 8192);
  disk->sectorSize = 4096;
  auto device = std::make_shared<CDisk2DeviceAdapter>(disk);
  bytes_t got(100);
  device->Read(got.data(), 1000, 100);
  EXPECT_EQ(got, disks_test::pattern(1000, 100));
  const bytes_t written(10, 0x5A);
  device->Write(written.data(), 4000, 10);
  EXPECT_EQ(bytes_t(disk->bytes.begin() + 4000, disk->bytes.begin() + 4010), written);
  // One call each with the caller's own numbers: the adapter neither splits nor rounds, although
  // 1000 is no multiple of the 4096-byte sector.
  EXPECT_THAT(disk->Calls(), ElementsAre("read 1000 100", "write 4000 10"));
  EXPECT_EQ(device->GetSize(), 8192u);
  EXPECT_EQ(device->GetSectorSize(), 4096u);
  EXPECT_EQ(device->GetName(), "mem.img");

  auto memDevice = std::make_shared<mem_device_t>(16384);
  memDevice->bytes = disks_test::pattern(0, 16384);
  CDevice2DiskAdapter asDisk(memDevice, "lvm volume 1");
  got.resize(200);
  asDisk.Read(12000, 200, got.data());
  EXPECT_EQ(got, disks_test::pattern(12000, 200));
  // The last ten bytes of the device, which the log below shows as offset 16374.
  asDisk.Write(16384 - 10, 10, written.data());
  EXPECT_THAT(memDevice->Calls(), ElementsAre("read 12000 200", "write 16374 10"));
  EXPECT_EQ(asDisk.GetDiskSize(), 16384u);
  EXPECT_EQ(asDisk.SafeGetDiskSize4Log(), 16384u);
  EXPECT_EQ(asDisk.GetPath4Log(), "lvm volume 1");
  EXPECT_EQ(asDisk.GetLogicalSectorSize(), 4096u);
}

// The optional features answer with null pointers, which callers must check before use. Resize
// throws even when the size asked for is the current one.
TEST(DeviceAdapters, ADeviceSeenAsADiskGivesTheCommonAnswersAndCannotResize) {
  auto device = std::make_shared<mem_device_t>(4096);
  CDevice2DiskAdapter disk(device, "dev");
  EXPECT_EQ(what_of([&] { disk.Resize(4096); }), "Not supported.");
  EXPECT_EQ(disk.TryCreateUnaccountedChangesMatrix(nullptr), nullptr) << "an empty pointer, not an empty set";
  EXPECT_EQ(disk.TryCreateTracker(4096, 4096, nullptr, nullptr), nullptr);
  EXPECT_EQ(disk.TryCreateDefinedBlockMask(4096), nullptr);
  EXPECT_EQ(disk.TryCreateAreaWriter(), nullptr);
  EXPECT_FALSE(disk.IsManualExpandRequired());
  // Asked by log lines, also in handlers: a device that cannot tell its size must not throw there.
  device->sizeFailure = true;
  EXPECT_EQ(what_of([&] { disk.GetDiskSize(); }), "The device cannot tell its size.");
  // The same failure that GetDiskSize passes on becomes the largest 64-bit value here.
  EXPECT_EQ(disk.SafeGetDiskSize4Log(), kMaxU64);
}

// The constructor does the checking, so a window that exists lies inside its disk on sector
// boundaries. Both offset and length must be multiples of the sector size: 512 + 4096 passes the
// boundary check but is refused on 4096-byte sectors. An empty window at the very end of the disk
// is accepted. A sector size of 0 is refused as unaligned instead of ending in a division by zero.
TEST(DiskExtentAdapter, AcceptsOnlyWindowsInsideTheDiskOnSectorBoundaries) {
  struct case_t {
    std::uint32_t sectorSize;
    std::uint64_t offset;
    std::uint64_t length;
    std::string refusal;  // empty: accepted
  };
  // The extent's numbers are filled in for each row, while the disk length is fixed to the 1048576
  // bytes that each row's disk has.
  const std::string outside = "CDiskExtentToDiskAdapter: extent (offset %1, length %2) is out of the disk boundary. "
                              "Disk length: 1048576";
  const std::string unaligned =
      "CDiskExtentToDiskAdapter: extent (offset %1, length %2) is not aligned on logical sector size (%3)";
  const case_t cases[] = {
      {512, 0, 1048576, ""},
      {512, 512, 1048576 - 512, ""},
      {512, 1048576, 0, ""},
      {512, 1024, 1048576 - 512, util::str_format(outside, "1024", "1048064")},
      {512, 0, 1048576 + 512, util::str_format(outside, "0", "1049088")},
      // The sum wraps past 2^64 to a small number; it is outside all the same.
      {512, kMaxU64 - 511, 1024, util::str_format(outside, "18446744073709551104", "1024")},
      {512, 100, 512, util::str_format(unaligned, "100", "512", "512")},
      {512, 512, 100, util::str_format(unaligned, "512", "100", "512")},
      {4096, 512, 4096, util::str_format(unaligned, "512", "4096", "4096")},
      {0, 0, 512, util::str_format(unaligned, "0", "512", "0")},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.length));
    auto disk = std::make_shared<mem_disk_t>(1048576);
    disk->sectorSize = c.sectorSize;
    // Gives kNoException when the constructor does not throw, which is what the rows with an empty
    // refusal expect.
    const std::string text = what_of([&] { CDiskExtentToDiskAdapter window(disk, c.offset, c.length); });
    EXPECT_EQ(text, c.refusal.empty() ? testsupport::kNoException : c.refusal);
  }
}

// Offsets are counted from the window's start, so the adapter adds 4096 before it calls the disk.
// The range check comes first and must hold for sums that wrap.
TEST(DiskExtentAdapter, ReadsAndWritesInsideTheWindowOnly) {
  auto disk = std::make_shared<mem_disk_t>(65536);
  disk->bytes = disks_test::pattern(0, 65536);
  CDiskExtentToDiskAdapter window(disk, 4096, 8192);
  EXPECT_EQ(window.GetDiskSize(), 8192u);
  EXPECT_EQ(window.SafeGetDiskSize4Log(), 8192u);
  EXPECT_EQ(window.GetPath4Log(), "mem.img (extent offset 4096, extent length 8192)");

  bytes_t got(8192);
  window.Read(0, 8192, got.data());
  EXPECT_EQ(got, disks_test::pattern(4096, 8192)) << "a read that ends exactly at the window's end passes";
  const bytes_t written(16, 0xC3);
  // Window offset 8176 is disk offset 4096 + 8176 = 12272, and the write ends exactly at the
  // window's end, 12288.
  window.Write(8192 - 16, 16, written.data());
  EXPECT_EQ(bytes_t(disk->bytes.begin() + 12288 - 16, disk->bytes.begin() + 12288), written);
  EXPECT_THAT(disk->Calls(), ElementsAre("read 4096 8192", "write 12272 16"));

  struct refusal_t {
    bool write;
    std::uint64_t offset;
    std::uint64_t size;
    std::string text;
  };
  // The row with the largest offset guards the sum: 2^64 - 1 plus 2 wraps to 1, which a plain
  // comparison of offset + size with the length would let through.
  const refusal_t refusals[] = {
      {false, 1, 8192, "Attempt to read data out of the extent boundary. Offset: 1, size: 8192"},
      {false, 8192, 1, "Attempt to read data out of the extent boundary. Offset: 8192, size: 1"},
      {false, kMaxU64, 2, "Attempt to read data out of the extent boundary. Offset: 18446744073709551615, size: 2"},
      {true, 0, 8193, "Attempt to write data out of the extent boundary. Offset: 0, size: 8193"},
  };
  for (const refusal_t& r : refusals) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(what_of([&] {
                if (r.write) {
                  // The buffer holds only 16 bytes while the row asks for 8193, so the refusal has
                  // to come before any byte is touched.
                  window.Write(r.offset, r.size, written.data());
                } else {
                  window.Read(r.offset, r.size, got.data());
                }
              }),
              r.text);
  }
  // The two calls are the good read and the good write made above.
  EXPECT_EQ(disk->Calls().size(), 2u) << "a refused range never reaches the disk";

  EXPECT_EQ(what_of([&] { window.Resize(8192); }), "CDiskExtentToDiskAdapter: Resize is not supported");
  // Unlike the adapter from device to disk, which answers false.
  EXPECT_TRUE(window.IsManualExpandRequired());
  const auto unaccounted = window.TryCreateUnaccountedChangesMatrix(nullptr);
  ASSERT_NE(unaccounted, nullptr) << "a new empty set, not an empty pointer";
  EXPECT_TRUE(unaccounted->empty());
  bool flag = false;
  EXPECT_EQ(window.TryCreateReader(0, 4096, nullptr, flag), nullptr);
  EXPECT_EQ(window.TryCreateAreaWriter(), nullptr);
}

TEST(DiskExtentAdapter, FlushingSectorsAndAsynchronousQueriesAreTheDisks) {
  auto disk = std::make_shared<mem_disk_t>(65536);
  disk->sectorSize = 4096;
  CDiskExtentToDiskAdapter window(disk, 8192, 8192);
  EXPECT_EQ(window.GetLogicalSectorSize(), 4096u);
  EXPECT_TRUE(window.IsFlushSupported());
  window.Flush();
  EXPECT_EQ(disk->flushes, 1);
  disk->flushSupported = false;
  // Asked of the disk at each call, not remembered: the same window gave true before the flag was
  // changed.
  EXPECT_FALSE(window.IsFlushSupported());
  EXPECT_FALSE(window.IsAsyncIoEnabled());
  EXPECT_EQ(window.GetPreReadBufSize(), 0u) << "the memory disk reads nothing asynchronously";
  EXPECT_THAT(what_of([&] { window.ReadAsync(0, 512, nullptr, nullptr); }), HasSubstr("decorator_base_t"));
}

TEST(DiskExtentAdapter, TheDefinedBlockMaskIsTheDisksCutToTheWindow) {
  auto disk = std::make_shared<mem_disk_t>(16 * 4096);
  // The window starts at 3.5 blocks and is 5 blocks long, so it ends at 8.5 and touches the disk's
  // blocks 3 to 8.
  CDiskExtentToDiskAdapter window(disk, 3 * 4096 + 2048, 5 * 4096);
  EXPECT_EQ(window.TryCreateDefinedBlockMask(4096), nullptr) << "a disk without a mask gives a window without one";
  // The block size asked of the window reaches the disk unchanged, even when the disk then has no
  // mask to give.
  EXPECT_EQ(disk->maskBlockSize, 4096u);

  disk->definedMask = std::make_shared<cnt::CBlocksBitMask>(16 * 4096, 4096, false);
  disk->definedMask->SetBit(3, true);
  disk->definedMask->SetBit(8, true);
  const auto mask = window.TryCreateDefinedBlockMask(4096);
  ASSERT_NE(mask, nullptr);
  // Window block i covers the disk's blocks 3 + i and 4 + i (half each).
  std::string bits;
  for (std::uint64_t i = 0; i < mask->GetBitsCount(); ++i) bits += mask->GetBit(i) ? '1' : '0';
  // One defined half is enough to set a window block. Disk block 3 sets window block 0 (disk
  // blocks 3 and 4), disk block 8 sets window block 4 (7 and 8), and the blocks between see only
  // clear bits.
  EXPECT_EQ(bits, "10001");
}

// The disk's runs in blocks of the cursor's size; the window's blocks as letters: C changed,
// S sparse, U unchanged.
struct remap_case_t {
  const char* name;
  // Each run is first block, type (1 changed, 2 sparse, 3 unchanged) and exclusive end block,
  // counted from the start of the disk.
  std::vector<test::scripted_run_t> diskRuns;
  std::uint64_t cursorBlock;
  // In bytes, and not necessarily a multiple of cursorBlock.
  std::uint64_t windowOffset;
  std::uint64_t windowLength;
  std::string picture;
  std::string counts;  // the three log lines' numbers: sparse, changed, total
};

// Walks the cursor to its end and writes one letter for each block, so two cursors that cut the
// same blocks into different runs give the same picture.
std::string picture_of(io::ctk::ctk_tracker_cursor_t& cursor) {
  std::string picture;
  for (const auto& run : test::walk_runs(cursor)) {
    // Any type other than 1 and 2 comes out as U.
    const char letter = run.type == 1 ? 'C' : run.type == 2 ? 'S' : 'U';
    picture.append(run.end - run.first, letter);
  }
  return picture;
}

// Trace of the unaligned window: window block 2 lies on disk blocks 3 and 4, both in the unchanged
// run, so it is U. Block 3 lies on 4 and 5, and 5 is changed, so it is C. Blocks 5 and 6 lie on
// 6-8, all sparse, so they are S. Block 7 lies on 8 and 9 and is C again. That makes 2 sparse and
// 3 changed blocks of 8. In the partial case the last window block holds only 4096 bytes and stays
// changed, although the disk reports one unchanged run.
TEST(DiskExtentAdapter, RemapsTheDisksChangeTrackingToTheWindowsBlocks) {
  constexpr std::uint64_t k64 = 65536;
  const remap_case_t cases[] = {
      // The window starts half a block into block 1: window block i covers the second half of
      // disk block 1 + i and the first half of 2 + i. Only blocks wholly inside one unchanged or
      // sparse run of the disk lose their changed mark.
      {"unaligned window",
       {{0, 1, 1}, {1, 3, 5}, {5, 1, 6}, {6, 2, 9}, {9, 1, 10}, {10, 3, 16}},
       k64,
       k64 + k64 / 2,
       8 * k64,
       "UUUCCSSC",
       "2 3 8"},
      {"only changed runs", {{0, 1, 1}, {1, 1, 2}, {2, 1, 3}, {3, 1, 4}}, k64, 4096, 2 * k64, "CC", "0 2 2"},
      {"one unchanged run over the whole disk", {{0, 3, 16}}, k64, k64 / 2, 4 * k64, "UUUU", "0 0 4"},
      {"a window of a partial last block", {{0, 3, 16}}, k64, 0, k64 + 4096, "UC", "0 1 2"},
      // The cursor's own block size rules: the masks count its blocks.
      {"a disk cursor of 4 KiB blocks", {{0, 2, 8}, {8, 3, 16}}, 4096, 4096, 8 * 4096, "SSSSSSSU", "7 0 8"},
  };
  for (const remap_case_t& c : cases) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<mem_disk_t>(16 * k64);
    // The cursor's block size is set apart from the k64 requested below, so the last row can have
    // a disk that answers in smaller blocks than it was asked for.
    disk->cursor = std::make_shared<test::scripted_cursor_t>(c.diskRuns, c.cursorBlock);
    CDiskExtentToDiskAdapter window(disk, c.windowOffset, c.windowLength);
    // Only passed on: the window hands the disk the very same specification.
    const std::shared_ptr<io::ctk::ICtkSpec> spec = disklib::ctk::spec::CreateDefaultCtkSpec();
    // A capture for each row, so that a count logged for an earlier row cannot satisfy a later
    // one.
    log_capture_t log;
    const auto cursor = window.TryCreateTracker(c.windowLength, k64, spec, nullptr);
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(disk->trackerArgs.has_value());
    EXPECT_EQ(disk->trackerArgs->dataSize, 16 * k64) << "the disk is asked about the whole disk";
    EXPECT_EQ(disk->trackerArgs->blockSize, k64);
    EXPECT_EQ(disk->trackerArgs->spec, spec.get());
    EXPECT_EQ(cursor->GetBlockSize(), c.cursorBlock);
    EXPECT_EQ(picture_of(*cursor), c.picture);
    std::istringstream counts(c.counts);
    std::string sparse, changed, total;
    counts >> sparse >> changed >> total;
    // The newline closes the number: without it an expected 2 would also match a logged 25.
    EXPECT_THAT(log.text(), HasSubstr("Number of sparse blocks: " + sparse + "\n"));
    EXPECT_THAT(log.text(), HasSubstr("Number of changed blocks: " + changed + "\n"));
    EXPECT_THAT(log.text(), HasSubstr("Total number of blocks: " + total + "\n"));
  }
}

// The null cursor is passed on, so callers have to check the result before they walk it.
TEST(DiskExtentAdapter, ADiskWithoutATrackerGivesAWindowWithoutOne) {
  auto disk = std::make_shared<mem_disk_t>(1048576);
  CDiskExtentToDiskAdapter window(disk, 4096, 65536);
  EXPECT_EQ(window.TryCreateTracker(65536, 65536, nullptr, nullptr), nullptr);
}

// A disk cursor whose run does not move on would keep the remapping looping for ever.
TEST(DiskExtentAdapter, RefusesADiskCursorThatDoesNotMoveOn) {
  class stuck_cursor_t : public io::ctk::ctk_tracker_cursor_t {
   public:
    std::string GetName() override { return "stuck"; }
    bool IsEof() override { return false; }
    // The run starts and ends at block 2, so a loop that seeks to each run's end would stay there.
    // IsEof answers false throughout and would not stop it either.
    void GetNextChangedBlock(io::ctk::block_run_t& run) override { run = {2, 3, 2}; }
    void SeekToBlock(std::uint64_t, io::ctk::seek_result_t&) override {}
    std::uint64_t GetBlockSize() override { return 4096; }
    bool IsAllocationMap() override { return false; }
  };
  auto disk = std::make_shared<mem_disk_t>(1048576);
  disk->cursor = std::make_shared<stuck_cursor_t>();
  CDiskExtentToDiskAdapter window(disk, 0, 65536);
  // The error carries the cursor's name and both block numbers, which tells which disk tracker
  // misbehaved.
  EXPECT_THAT(what_of([&] { window.TryCreateTracker(65536, 4096, nullptr, nullptr); }),
              HasSubstr("Tracker cursor [stuck] reports an empty run at block [2] (end block [2])."));
}

}  // namespace
