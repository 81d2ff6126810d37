// SPDX-License-Identifier: GPL-3.0-or-later
// The block allocation table and the sector bitmap cache over entries written from the layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/vhdx/vhdx_bat.h"
#include "disks/vhdx/vhdx_bitmap_cache.h"
#include "disks/vhdx/vhdx_buffer_partition.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_storage.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/logging/log_capture.h"

namespace vhdx_bat_test {

using namespace disklib::vhdx;
using disklib::vhdx::detail::EVhdxDiskType;
using region::CVhdxBat;
using testing::HasSubstr;
using vhdx_test::get64;
using vhdx_test::put64;

// Checks the block allocation table, its geometry and validation, the storage map filled from it
// and the sector bitmap cache on top of it. The fixture puts raw 64-bit entries into an in-memory
// file and then opens the table, which loads pages of 4 KiB; what is put into a loaded page
// afterwards goes unseen. Changes made through entries are compared with the file's bytes and with
// the recorded sizes of its writes. The cache tests reach into the cached blocks, alter bytes and
// set the dirty flag themselves, then watch when a block returns to the file.
constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kBatAt = kMiB;

using vhdx_test::error_of;

// A file whose BAT region is [1 MiB, 2 MiB), entries written straight into its bytes.
struct bat_fixture_t {
  // The default of 2 MiB ends exactly where the region does. A smaller file makes reads of the
  // region fall short, and a larger one leaves room for blocks behind the table.
  explicit bat_fixture_t(std::uint64_t fileSize = 2 * kMiB)
      : file(vhdx_test::make_file(fileSize)), partition(std::make_shared<base::CVhdxFilePartition>(file)) {}

  // Reads the table at once, because an entry set on an unread table is refused. Entries for the
  // pages in use have to be put into the file before this call.
  std::shared_ptr<CVhdxBat> Open(std::uint64_t ratio, std::uint64_t blocks, std::uint64_t chunks, bool lastAbsent) {
    region = std::make_shared<base::CVhdxBufferPartition>(partition, kBatAt, kMiB);
    auto bat = std::make_shared<CVhdxBat>(region, ratio, blocks, chunks, lastAbsent);
    bat->Read();
    return bat;
  }
  // An entry takes 8 bytes, so entry 600 lies 4800 bytes into the region. The value bypasses the
  // table, reserved bits and all.
  void PutEntry(std::uint64_t index, std::uint64_t value) { put64(file->bytes, kBatAt + index * 8, value); }
  std::uint64_t EntryInFile(std::uint64_t index) const { return get64(file->bytes, kBatAt + index * 8); }

  std::shared_ptr<vhdx_test::mem_file_t> file;
  std::shared_ptr<base::CVhdxFilePartition> partition;
  std::shared_ptr<base::CVhdxBufferPartition> region;
};

TEST(VhdxBat, GeometryFollowsChunkRatioFromSectorAndBlockSize) {
  struct row_t {
    std::uint64_t size, block, sector;
    std::uint64_t ratio, blocks, chunks, region;
  };
  // The chunk ratio is 2^23 sectors times the sector size, divided by the block size: 8388608 *
  // 512 / 32 MiB = 128. Blocks and chunks are rounded up, so 10 GiB gives 320 blocks and 320 / 128
  // = 2.5 becomes 3 chunks. The region holds chunks * (ratio + 1) entries of 8 bytes, rounded up
  // to whole MiB: 16384 * 4097 * 8 is a little over 512 MiB, hence 513.
  const row_t rows[] = {
      {1ull << 30, 32 * kMiB, 512, 128, 32, 1, kMiB},
      {10ull << 30, 32 * kMiB, 512, 128, 320, 3, kMiB},
      {1ull << 30, 32 * kMiB, 4096, 1024, 32, 1, kMiB},
      {1ull << 30, kMiB, 512, 4096, 1024, 1, kMiB},
      {1ull << 30, 256 * kMiB, 512, 16, 4, 1, kMiB},
      {64 * kMiB + 1, kMiB, 4096, 32768, 65, 1, 1 * kMiB},
      // The largest disk with the smallest blocks: 16,384 chunks of 4,097 entries.
      {64ull << 40, kMiB, 512, 4096, 1ull << 26, 16384, 513 * kMiB},
      {0, kMiB, 512, 4096, 0, 0, 0},
  };
  for (const auto& row : rows) {
    const auto g = region::CalcBatGeometry(row.size, row.block, row.sector);
    EXPECT_EQ(g.chunkRatio, row.ratio) << row.size << " " << row.block << " " << row.sector;
    EXPECT_EQ(g.payloadBlockCount, row.blocks) << row.size;
    EXPECT_EQ(g.chunkCount, row.chunks) << row.size;
    EXPECT_EQ(g.regionSize, row.region) << row.size;
  }
  EXPECT_THAT(error_of([] { region::CalcBatGeometry(kMiB, 0, 512); }), HasSubstr("unusable payload block size [0]"));
  EXPECT_THAT(error_of([] { region::CalcBatGeometry(kMiB, kMiB, 0); }), HasSubstr("logical sector size [0]"));
  // 2^23 sectors of 1 byte are 8 MiB, less than one block of 256 MiB, so the division gives 0.
  EXPECT_THAT(error_of([] { region::CalcBatGeometry(kMiB, 256 * kMiB, 1); }), HasSubstr("gives no chunk ratio"));
}

TEST(VhdxBat, EntriesInterleaveBitmapEntriesAfterEachChunk) {
  bat_fixture_t f;
  // Block i sits at i + i / 128, since one bitmap entry follows each 128 blocks: block 299 has two
  // of them before it and lands at 301. The bitmap of chunk j sits at 128 + j * 129, so chunk 2
  // has entry 386.
  const auto bat = f.Open(128, 300, 3, false);
  EXPECT_EQ(bat->GetDataEntry(0).GetIndex(), 0u);
  EXPECT_EQ(bat->GetDataEntry(127).GetIndex(), 127u);
  EXPECT_EQ(bat->GetDataEntry(128).GetIndex(), 129u);
  EXPECT_EQ(bat->GetDataEntry(299).GetIndex(), 299u + 2u);
  EXPECT_EQ(bat->GetBitmapEntry(0).GetIndex(), 128u);
  EXPECT_EQ(bat->GetBitmapEntry(2).GetIndex(), 128u + 2 * 129u);
  EXPECT_THAT(error_of([&] { bat->GetDataEntry(300); }),
              HasSubstr("VHDX BAT data entry index is out of range. Entry index: [300]."));
  EXPECT_THAT(error_of([&] { bat->GetBitmapEntry(3); }),
              HasSubstr("VHDX BAT bitmap entry index is out of range. Entry index: [3]."));
  // GetEntry is bounded by the region and not by the blocks: 1 MiB / 8 = 131072 entries, the last
  // being 131071.
  EXPECT_THAT(error_of([&] { bat->GetEntry(131072); }),
              HasSubstr("VHDX BAT entry index is out of range. Entry index: [131072]."));
}

TEST(VhdxBat, ReservedBitsAreIgnoredWhenReadAndWrittenAsZeroWithTheirPage) {
  bat_fixture_t f;
  // The state takes the low 3 bits and the offset starts at bit 20, which is worth 1 MiB; these
  // are the 17 bits between them.
  const std::uint64_t reserved = 0x1FFFFull << 3;
  f.PutEntry(600, (5 * kMiB) | reserved | 6);
  // This value has reserved bits set too. They must survive the write of the shared page, as
  // nobody sets this entry.
  f.PutEntry(601, 0x1234567);
  const auto bat = f.Open(128, 1000, 8, false);
  auto entry = bat->GetEntry(600);
  EXPECT_EQ(entry.GetState(), 6u);
  EXPECT_EQ(entry.GetOffset(), 5 * kMiB);

  // Forgets earlier writes, so that the list below holds those of Set alone.
  f.file->writeSizes.clear();
  entry.Set(7, 9 * kMiB);
  EXPECT_EQ(f.EntryInFile(600), 9 * kMiB | 7);
  // Only the 4 KiB page of entries 512-1023 went to the file, holding the neighbour as it was.
  EXPECT_EQ(f.file->writeSizes, std::vector<std::int32_t>{4096});
  EXPECT_EQ(f.EntryInFile(601), 0x1234567u);
  // 14 is binary 1110; cut to the 3 bits of the state it leaves 110, which is 6, and no bit spills
  // into the reserved ones.
  entry.Set(14, 9 * kMiB);
  EXPECT_EQ(entry.GetState(), 6u);
}

TEST(VhdxBat, RefusedOrAbsentSetsChangeNothing) {
  bat_fixture_t f;
  f.PutEntry(3, 2 * kMiB | 6);
  // With 32 blocks there is a single chunk, so bitmap entry 0 is also the last one, which the
  // final argument declares absent.
  const auto bat = f.Open(128, 32, 1, true);
  f.file->writeSizes.clear();
  EXPECT_THAT(error_of([&] { bat->GetDataEntry(3).Set(6, kMiB + 4096); }),
              HasSubstr("VHDX BAT entry offset must be a multiple of 1 Mb."));
  EXPECT_EQ(bat->GetDataEntry(3).GetOffset(), 2 * kMiB);

  // The last chunk's bitmap of a fixed or dynamic disk is left out of the table.
  auto absent = bat->GetBitmapEntry(0);
  EXPECT_TRUE(absent.IsAbsent());
  // A set on an absent entry is dropped without an error and without a write, yet the offset rule
  // is still applied to it, as the offset of 4097 below shows.
  absent.Set(6, 4 * kMiB);
  EXPECT_EQ(absent.GetState(), 0u);
  EXPECT_EQ(absent.GetOffset(), 0u);
  EXPECT_EQ(f.EntryInFile(128), 0u);
  EXPECT_THAT(error_of([&] { absent.Set(6, 4097); }), HasSubstr("multiple of 1 Mb"));
  EXPECT_TRUE(f.file->writeSizes.empty());

  auto region = std::make_shared<base::CVhdxBufferPartition>(f.partition, kBatAt, kMiB);
  // Built without Read, so the table has no data that could be changed or written.
  CVhdxBat unread(region, 128, 32, 1, false);
  EXPECT_THAT(error_of([&] { unread.GetDataEntry(0).Set(6, kMiB); }), HasSubstr("VHDX BAT data is not initialized."));
  // The message carries both the cause and the context added around it, so it is kept and searched
  // twice.
  const std::string writeError = error_of([&] { unread.Write(); });
  EXPECT_THAT(writeError, HasSubstr("VHDX BAT data is not initialized."));
  EXPECT_THAT(writeError, HasSubstr("Failed to write VHDX BAT."));
}

TEST(VhdxBat, RegionSizesAndReadFailuresAreRefused) {
  bat_fixture_t f(kMiB + 4096);
  // The region merely claims the size; the file behind it need not be that long.
  const auto sized = [&](std::uint64_t size) {
    return std::make_shared<base::CVhdxBufferPartition>(f.partition, kBatAt, size);
  };
  EXPECT_THAT(error_of([&] { CVhdxBat(sized(0), 128, 1, 1, false); }),
              HasSubstr("VHDX BAT size must not be equal to zero."));
  EXPECT_THAT(error_of([&] { CVhdxBat(sized(kMiB + 8), 128, 1, 1, false); }),
              HasSubstr("VHDX BAT size must be a multiple of 1 Mb."));
  // The file ends 4 KiB into the region: a short read of the entries in use
  // (1,032 of them, three pages), or of an entry past them when it is used.
  CVhdxBat bat(sized(kMiB), 128, 1000, 8, false);
  EXPECT_THAT(error_of([&] { bat.Read(); }), HasSubstr("Failed to read VHDX BAT."));
  // 300 blocks in 3 chunks need 3 * 129 = 387 entries, or 3096 bytes, which fit the one page the
  // file has.
  CVhdxBat small(sized(kMiB), 128, 300, 3, false);
  small.Read();
  EXPECT_EQ(small.GetDataEntry(299).GetState(), 0u);
  // Entry 512 is the first of the second page, at byte 4096, where the file ends.
  EXPECT_THAT(error_of([&] { small.GetEntry(512).GetState(); }), HasSubstr("Failed to read VHDX BAT."));
}

// An image's table is a MiB or more, most of it past the disk's blocks: the
// open reads the pages its blocks use, and any other page when an entry of
// it is first used, each once.
TEST(VhdxBat, OnlyThePagesOfTheEntriesUsedAreRead) {
  bat_fixture_t f;
  f.PutEntry(0, 3 * kMiB | 6);
  // Entry 386 is the bitmap of chunk 2 and shares the first page with entry 0; 131071 is the last
  // entry of the region's last page.
  f.PutEntry(386, 4 * kMiB | 6);
  f.PutEntry(131071, 5 * kMiB | 6);
  const std::uint64_t before = f.file->readBytes;
  const auto bat = f.Open(128, 300, 3, false);
  // The 387 entries in use lie in the first 4 KiB, so opening costs one page.
  EXPECT_EQ(f.file->readBytes - before, 4096u);
  EXPECT_EQ(bat->GetDataEntry(0).GetOffset(), 3 * kMiB);
  EXPECT_EQ(bat->GetBitmapEntry(2).GetOffset(), 4 * kMiB);
  EXPECT_EQ(f.file->readBytes - before, 4096u);
  EXPECT_EQ(bat->GetEntry(131071).GetOffset(), 5 * kMiB);
  // The neighbour is in the page just loaded, so the count below grows by one page and not by two.
  EXPECT_EQ(bat->GetEntry(131070).GetState(), 0u);
  EXPECT_EQ(f.file->readBytes - before, 8192u);

  // A page set in memory reaches the file alone; the whole table written
  // again leaves the pages no entry reached as the file holds them.
  bat->GetEntry(131070).Set(6, 7 * kMiB);
  // Put behind the table's back into a page it has not loaded. A Write of the whole region would
  // wipe it out.
  f.PutEntry(70000, 0x1234567);
  // Cleared after Set, whose own write would otherwise be counted with those of Write.
  f.file->writeSizes.clear();
  bat->Write();
  EXPECT_EQ(f.file->writeSizes, (std::vector<std::int32_t>{4096, 4096}));
  EXPECT_EQ(f.EntryInFile(131070), 7 * kMiB | 6);
  EXPECT_EQ(f.EntryInFile(70000), 0x1234567u);
}

TEST(VhdxBat, ValidateAppliesTheRulesOfEachDiskType) {
  // 300 blocks, ratio 128: chunks 0 and 1 are whole, chunk 2 holds blocks 256-299.
  struct row_t {
    const char* name;
    EVhdxDiskType type;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;  // (index, value)
    const char* error;
  };
  // Table indexes, not block numbers: block 130 belongs to chunk 1 and moves up by one to 131,
  // past the bitmap entry of chunk 0.
  const std::uint64_t bitmap0 = 128, bitmap1 = 257, bitmap2 = 386, block5 = 5, block130 = 131;
  // In a differencing disk a block in state 7 needs the bitmap of its own chunk in state 6: block
  // 5 is matched with bitmap 0, while block 130 without bitmap 1 fails. Fixed and dynamic disks
  // refuse state 7 and a bitmap in use, but the bitmap of the last chunk is not examined.
  const row_t rows[] = {
      {"dynamic clean", EVhdxDiskType::dynamic, {{block5, 4 * kMiB | 6}, {block130, 2}}, nullptr},
      {"dynamic partially present", EVhdxDiskType::dynamic, {{block5, 4 * kMiB | 7}},
       "must not have data blocks in PAYLOAD_BLOCK_PARTIALLY_PRESENT state"},
      {"fixed reserved 4", EVhdxDiskType::fixed, {{block130, 4}}, "(used data block type code is reserved)"},
      {"fixed reserved 5", EVhdxDiskType::fixed, {{block5, 5}}, "(used data block type code is reserved)"},
      {"dynamic zero bitmap", EVhdxDiskType::dynamic, {{bitmap0, 2}},
       "Incorrect bitmap entry type (PAYLOAD_BLOCK_ZERO): See [MS-VHDX-v1.00-20160128] specification section 3.4.1.2."},
      {"dynamic present bitmap", EVhdxDiskType::dynamic, {{bitmap1, 8 * kMiB | 6}},
       "(all bitmap block of fixed and dynamic disks must be in SB_BLOCK_NOT_PRESENT state)"},
      {"dynamic odd bitmap", EVhdxDiskType::dynamic, {{bitmap0, 3}}, "Invalid bitmap block (incorrect block type)"},
      {"dynamic last bitmap not looked at", EVhdxDiskType::dynamic, {{bitmap2, 8 * kMiB | 6}}, nullptr},
      {"difference partial with bitmap", EVhdxDiskType::difference, {{block5, 4 * kMiB | 7}, {bitmap0, 8 * kMiB | 6}},
       nullptr},
      {"difference partial without bitmap", EVhdxDiskType::difference, {{block130, 4 * kMiB | 7}},
       "(current bitmap block state is SB_BLOCK_NOT_PRESENT, but current chunk have data blocks in state "
       "PAYLOAD_BLOCK_PARTIALLY_PRESENT)"},
      {"difference reserved with bitmap", EVhdxDiskType::difference, {{block130, 5}, {bitmap1, 8 * kMiB | 6}},
       "(used data block type code is reserved)"},
      {"difference odd bitmap", EVhdxDiskType::difference, {{bitmap2, 1}}, "Invalid bitmap block (incorrect block type)"},
      {"unknown type tests nothing", EVhdxDiskType::unknown, {{block5, 5}, {bitmap0, 3}}, nullptr},
  };
  for (const auto& row : rows) {
    bat_fixture_t f;
    for (const auto& [index, value] : row.entries) f.PutEntry(index, value);
    // Just the differencing disk keeps a bitmap entry for its last chunk, which is why entry 386
    // is judged for that type.
    const bool lastAbsent = row.type != EVhdxDiskType::difference;
    const auto bat = f.Open(128, 300, 3, lastAbsent);
    const std::string error = error_of([&] { bat->Validate(row.type); });
    if (row.error == nullptr) {
      EXPECT_EQ(error, "no failure") << row.name;
      continue;
    }
    EXPECT_THAT(error, HasSubstr(std::string("VHDx:CVhdxDisk.InitialValidation: ")));
    EXPECT_THAT(error, HasSubstr(row.error)) << row.name;
    EXPECT_THAT(error, HasSubstr("Failed to validate BAT of VHDX.")) << row.name;
  }
}

TEST(VhdxBat, FillStorageMapMarksPlacedBlocksAndNamesTheFirstOverlap) {
  struct row_t {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    const char* error;
  };
  // Ratio 128, blocks of 2 MiB; the map has [0, 4 MiB) in use already.
  const row_t rows[] = {
      {"placed states", {{0, 4 * kMiB | 6}, {1, 6 * kMiB | 7}, {2, 8 * kMiB | 1}, {3, 3}, {4, 10 * kMiB | 2}, {128, 12 * kMiB | 6}},
       nullptr},
      {"two blocks at one offset", {{0, 4 * kMiB | 6}, {5, 4 * kMiB | 6}},
       "Payload block overlap. Block number: [5]. Block file offset: [4194304]."},
      {"a block over the used area", {{7, 2 * kMiB | 6}}, "Payload block overlap. Block number: [7]. Block file offset: [2097152]."},
      {"a bitmap inside a block", {{0, 4 * kMiB | 6}, {128, 5 * kMiB | 6}},
       "Bitmap block overlap. Block number: [0]. Block file offset: [5242880]."},
      {"a block past the file", {{0, 63 * kMiB | 6}}, "reaches past the end of the storage"},
  };
  for (const auto& row : rows) {
    bat_fixture_t f;
    for (const auto& [index, value] : row.entries) f.PutEntry(index, value);
    const auto bat = f.Open(128, 100, 1, false);
    // The map is given its size by hand. The fixture's file is 2 MiB long, and the blocks placed
    // beyond that are marked in the map without being read.
    region::CVhdxStorageMap map(64 * kMiB);
    // Stands for what is in use before the blocks are placed; the row with a block at 2 MiB
    // collides with it.
    map.SetAsUsed(0, 4 * kMiB);
    const std::string error = error_of([&] { bat->FillStorageMap(map, 2 * kMiB); });
    if (row.error == nullptr) {
      EXPECT_EQ(error, "no failure") << row.name;
      // Blocks at 4, 6 and 8 MiB (2 MiB each), the bitmap at 12 MiB; the zero block takes nothing.
      EXPECT_EQ(map.GetBits()[0], 0xFF);
      // One bit stands for 1 MiB, lowest first. 0x13 has bits 0, 1 and 4 set: the block at 8 and 9
      // MiB and the bitmap at 12 MiB. Bit 2 stays clear although the entry in state 2 names 10
      // MiB.
      EXPECT_EQ(map.GetBits()[1], 0x13);
      continue;
    }
    EXPECT_THAT(error, HasSubstr(row.error)) << row.name;
    EXPECT_THAT(error, HasSubstr("Failed to fill storage allocation map. VHDX is corrupt.")) << row.name;
  }
}

// Chunk j's bitmap block at (16 + j) MiB, its first byte j + 1.
struct cache_fixture_t {
  explicit cache_fixture_t(bool readOnly, std::uint64_t chunks = 10) : bat_fixture(32 * kMiB) {
    for (std::uint64_t j = 0; j < chunks; ++j) {
      // With a ratio of 4096 the bitmap of chunk j is entry 4096 + j * 4097; for chunk 1 that is
      // 8193.
      bat_fixture.PutEntry(4096 + j * 4097, (16 + j) * kMiB | 6);
      bat_fixture.file->bytes[(16 + j) * kMiB] = static_cast<std::uint8_t>(j + 1);
    }
    bat = bat_fixture.Open(4096, chunks * 4096, chunks, false);
    cache = std::make_shared<region::CVhdxSectorBitmapCache>(bat, bat_fixture.partition, readOnly);
  }
  // Sector 0 of chunk j: bit 0 of its first byte.
  bool Present(std::uint64_t chunk) { return cache->IsSectorPresent(chunk * 8388608); }
  // Keeps the order of the cache's own list, as the tests check that a newcomer takes the place of
  // its victim.
  std::vector<std::uint64_t> Chunks() const {
    std::vector<std::uint64_t> chunks;
    for (const auto& e : cache->GetEntries()) chunks.push_back(e->chunk);
    return chunks;
  }

  bat_fixture_t bat_fixture;
  std::shared_ptr<CVhdxBat> bat;
  std::shared_ptr<region::CVhdxSectorBitmapCache> cache;
};

TEST(VhdxSectorBitmapCache, TheNinthChunkEvictsTheFewestHitsFirstAmongEqualsWritingADirtyVictim) {
  cache_fixture_t f(false);
  // The first byte is j + 1, so bit 0 is set for even chunks and clear for odd ones. Each first
  // look loads the block and counts as one hit.
  for (std::uint64_t j = 0; j < 8; ++j) EXPECT_EQ(f.Present(j), (j + 1) % 2 == 1) << j;
  // Hits: chunk 0 three, chunk 1 one, chunk 2 one, the rest two.
  f.Present(0);
  f.Present(0);
  for (std::uint64_t j = 3; j < 8; ++j) f.Present(j);
  // Altered in memory alone; the check of the file two lines on still finds 0.
  f.cache->GetEntries()[1]->bitmap[1] = 0xAA;
  f.cache->GetEntries()[1]->dirty = true;
  EXPECT_EQ(f.bat_fixture.file->bytes[17 * kMiB + 1], 0);

  // Chunks 1 and 2 tie at one hit. Chunk 1 comes first in the list, so it goes, and being dirty it
  // is written to its block at 17 MiB before chunk 8 takes its slot.
  f.Present(8);
  EXPECT_EQ(f.Chunks(), (std::vector<std::uint64_t>{0, 8, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(f.bat_fixture.file->bytes[17 * kMiB + 1], 0xAA);
  // Chunk 8 came in with one hit, as chunk 2 has: the first in list order goes.
  f.Present(9);
  EXPECT_EQ(f.Chunks(), (std::vector<std::uint64_t>{0, 9, 2, 3, 4, 5, 6, 7}));
  // A newcomer starts with one hit, so it is the next to go again.
  EXPECT_TRUE(f.Present(8));
  EXPECT_EQ(f.Chunks(), (std::vector<std::uint64_t>{0, 8, 2, 3, 4, 5, 6, 7}));
}

TEST(VhdxSectorBitmapCache, ChecksTheBitmapEntryBeforeLooking) {
  cache_fixture_t f(true, 2);
  // Changed after the cache was made: the entry is looked at when a block has to be loaded, so the
  // cache sees the new state.
  f.bat->GetBitmapEntry(1).Set(0, 0);
  EXPECT_THAT(error_of([&] { f.Present(1); }),
              HasSubstr("VHDx:CVhdxSectorBitmapCache.GetBATEntryCheck: Bitmap block for partially present payload "
                        "block not present"));
  f.bat->GetBitmapEntry(1).Set(6, 0);
  EXPECT_THAT(error_of([&] { f.Present(1); }),
              HasSubstr("VHDx:CVhdxSectorBitmapCache.GetBATEntryCheck: Bitmap block present but it's offset is zero"));
  // 40 MiB lies beyond the 32 MiB file, so the entry passes the checks and the read itself fails.
  f.bat->GetBitmapEntry(1).Set(6, 40 * kMiB);
  EXPECT_THAT(error_of([&] { f.Present(1); }),
              HasSubstr("Failed to read sector bitmap block, block number = 1, offset = 41943040"));
  // None of the three failed loads may leave a half-filled block behind.
  EXPECT_TRUE(f.cache->GetEntries().empty());
}

TEST(VhdxSectorBitmapCache, ADirtyBlockOfAReadOnlyCacheFailsToFlush) {
  cache_fixture_t f(true, 2);
  f.Present(0);
  f.Present(1);
  f.cache->GetEntries()[1]->dirty = true;
  const std::string error = error_of([&] { f.cache->FlushCache(); });
  EXPECT_THAT(error, HasSubstr("VHDx:CVhdxSectorBitmapCache::FlushBitmapBlock: Failed to flush bitmap block, file is read-only"));
  EXPECT_THAT(error, HasSubstr("CVhdxSectorBitmapCache::FlushCache: Failed to flush sector bitmaps cache"));
  // The flag must outlive the failed flush, or the change would be forgotten as if it had been
  // written.
  EXPECT_TRUE(f.cache->GetEntries()[1]->dirty);
}

TEST(VhdxSectorBitmapCache, AWritableCacheWritesBackWhenDestroyedAndLogsAFailure) {
  {
    cache_fixture_t f(false, 2);
    f.Present(1);
    // Chunk 1 is the only one loaded, so it has slot 0, while its block in the file is still the
    // one at 17 MiB.
    f.cache->GetEntries()[0]->bitmap[7] = 0x80;
    f.cache->GetEntries()[0]->dirty = true;
    auto file = f.bat_fixture.file;
    f.cache.reset();
    EXPECT_EQ(file->bytes[17 * kMiB + 7], 0x80);
  }
  cache_fixture_t f(false, 2);
  f.Present(1);
  f.cache->GetEntries()[0]->dirty = true;
  // Switched on after the block was loaded, so that just the write back fails.
  f.bat_fixture.file->failWrites = true;
  // The failure also leaves the victim in place, still dirty.
  EXPECT_THAT(error_of([&] { f.cache->FlushBitmapBlock(0); }), HasSubstr("injected write failure"));
  EXPECT_TRUE(f.cache->GetEntries()[0]->dirty);
  log_capture_t log;
  // A destructor cannot let the exception out, so the failure shows in the log alone.
  f.cache.reset();
  EXPECT_THAT(log.text(), HasSubstr("Failed to write back sector bitmap blocks of VHDX."));
  EXPECT_THAT(log.text(), HasSubstr("injected write failure"));
}

}  // namespace vhdx_bat_test
