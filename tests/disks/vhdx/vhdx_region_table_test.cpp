// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_region_table.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/logging/log_capture.h"

namespace vhdx_region_table_test {

using namespace disklib::vhdx;
using namespace disklib::vhdx::region;
using testing::HasSubstr;
using vhdx_test::put32;
using vhdx_test::put64;

// Tests the region table and the region window on a 5 MiB file held in memory. Tables are laid out
// byte by byte by put_table, so reading is checked without relying on the table's own writer. The
// tests then cover falling back to the second copy, lookup by GUID, the entry limit, writing both
// copies, and handles that outlive their table. The last test moves a region and follows its new
// offset into the file, which happens at the flush and not at the move.
constexpr std::size_t kFirst = 196608;
// The second copy starts right after the first, 65536 bytes further on.
constexpr std::size_t kSecond = 262144;
const char* const kUnknown = "{11223344-5566-7788-99aa-bbccddeeff00}";

// Stored as 32 bytes in this order: 16 for the GUID, 8 for the offset, 4 for the length and 4 for
// the flags, where 1 marks a required region.
struct entry_t {
  const char* guid;
  std::uint64_t offset;
  std::uint32_t length;
  std::uint32_t flags;
};

// One copy at `at`, laid out by hand: "regi", checksum, count, entries.
void put_table(std::vector<std::uint8_t>& image, std::size_t at, const std::vector<entry_t>& entries,
               std::uint32_t count, const char* signature = "regi") {
  std::fill(image.begin() + at, image.begin() + at + 65536, 0);
  vhdx_test::put_ascii(image, at, signature);
  // The count is separate from the entries given, so a row can claim 2048 while only three are
  // laid out.
  put32(image, at + 8, count);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A 16-byte header comes first, so the third entry (i = 2) starts 80 bytes into the copy.
    const std::size_t e = at + 16 + 32 * i;
    vhdx_guid_t(entries[i].guid).ToBytes(image.data() + e);
    put64(image, e + 16, entries[i].offset);
    put32(image, e + 24, entries[i].length);
    put32(image, e + 28, entries[i].flags);
  }
  // Must come last, as the checksum covers the whole 65536 bytes. It also gives tables with a
  // wrong signature or count a good checksum, which lets them reach the later checks.
  vhdx_test::seal(image, at, 65536, 4);
}

// The first entry has a higher file offset than the second, so table order is not file order. The
// unknown region has flags 0; if it were required, the read would fail.
const std::vector<entry_t> kStandard = {{guids::kBatRegion, 3145728, 1048576, 1},
                                        {guids::kMetadataRegion, 2097152, 1048576, 1},
                                        {kUnknown, 4194304, 4096, 0}};

// Tests damage and inspect the bytes through file while the code under test goes through
// partition, which shares it. The partition is built from file, so file has to be declared first.
struct fixture_t {
  std::shared_ptr<vhdx_test::mem_file_t> file = vhdx_test::make_file(5 * 1048576);
  std::shared_ptr<base::CVhdxFilePartition> partition = std::make_shared<base::CVhdxFilePartition>(file);
};

std::string read_error(fixture_t& f) {
  try {
    CVhdxRegionTable(f.partition).read();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(VhdxRegionTable, ReadsTheFirstGoodCopyAndFallsBackOnlyOnABadChecksum) {
  struct row_t {
    const char* name;
    // Applied after two good copies are in place, so a row describes just its own damage.
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* error;  // null: the read succeeds
    int warnings;
  };
  // Flipping a bit or zeroing the copy leaves a wrong checksum, which costs a warning and moves
  // the read on to the second copy. Rows that call put_table are sealed again, so the fault lies
  // in the contents and ends the read without a warning, although the second copy is good.
  const row_t rows[] = {
      {"both good", [](auto&) {}, nullptr, 0},
      {"first checksum bad", [](auto& b) { b[kFirst + 100] ^= 1; }, nullptr, 1},
      {"both checksums bad", [](auto& b) { b[kFirst + 100] ^= 1; b[kSecond + 100] ^= 1; }, "Bad CRC.", 1},
      {"first all zero", [](auto& b) { std::fill(b.begin() + kFirst, b.begin() + kFirst + 65536, 0); }, nullptr, 1},
      {"first signature wrong", [](auto& b) { put_table(b, kFirst, kStandard, 3, "regx"); },
       "Invalid region table header signature.", 0},
      {"count 2048", [](auto& b) { put_table(b, kFirst, kStandard, 2048); },
       "VHDx:CVhdxRegionTable.read: Region table entry count value must be less than or equal to 2047 (stored value: "
       "2048)",
       0},
      {"required unknown region",
       [](auto& b) { put_table(b, kFirst, {{guids::kBatRegion, 0, 0, 1}, {kUnknown, 0, 0, 1}}, 2); },
       "VHDx:CVhdxRegionTable.read: Failed to recognize required region type {11223344-5566-7788-99aa-bbccddeeff00}.",
       0},
  };
  for (const auto& row : rows) {
    fixture_t f;
    put_table(f.file->bytes, kFirst, kStandard, 3);
    put_table(f.file->bytes, kSecond, kStandard, 3);
    row.damage(f.file->bytes);
    // Taken after the damage, so that a read which quietly repaired the first copy would be
    // noticed.
    const auto before = f.file->bytes;
    log_capture_t log;
    const std::string error = read_error(f);
    if (row.error) {
      EXPECT_THAT(error, HasSubstr(row.error)) << row.name;
      EXPECT_THAT(error, HasSubstr("Failed to read VHDX region table.")) << row.name;
    } else {
      EXPECT_EQ(error, "no failure") << row.name;
    }
    std::size_t warnings = 0;
    // Counts the phrase in the log alone. With both copies bad it appears once, for the first
    // copy, because the second failure leaves as the exception.
    for (std::size_t at = log.text().find("Failed to read VHDX region table."); at != std::string::npos;
         at = log.text().find("Failed to read VHDX region table.", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, static_cast<std::size_t>(row.warnings)) << row.name << "\n" << log.text();
    if (row.warnings != 0) {
      EXPECT_THAT(log.text(), HasSubstr("VHDX region table is corrupt.")) << row.name;
    }
    EXPECT_EQ(f.file->bytes, before) << row.name << ": reading repairs nothing";
  }
}

TEST(VhdxRegionTable, EntriesAreFoundByGuidTextInTableOrder) {
  fixture_t f;
  std::vector<entry_t> entries = kStandard;
  // A second entry with the BAT GUID but another offset: the lookup must return the earlier one.
  // Its offset of 9 MiB lies past the 5 MiB file, which reading the table does not reject.
  entries.push_back({guids::kBatRegion, 9437184, 1048576, 0});
  put_table(f.file->bytes, kFirst, entries, 4);
  CVhdxRegionTable table(f.partition);
  table.read();
  ASSERT_EQ(table.GetEntries().size(), 4u);
  // The same GUID without braces or dashes must find the entry too.
  const auto bat = table.FindEntry("2DC27766F62342009D64115E9BFD4A08");
  ASSERT_TRUE(bat);
  EXPECT_EQ(bat->GetFileOffset(), 3145728u);
  EXPECT_EQ(bat->GetLength(), 1048576u);
  EXPECT_TRUE(bat->GetRequired());
  const auto unknown = table.FindEntry(kUnknown);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->GetRequired());
  EXPECT_EQ(unknown->GetLength(), 4096u);
  // A well-formed GUID that is absent gives an empty handle, while text that is no GUID throws.
  EXPECT_FALSE(table.FindEntry("{00000000-0000-0000-0000-000000000001}"));
  EXPECT_THROW(table.FindEntry("not a guid"), exc::runtime_exc_t);
}

TEST(VhdxRegionTable, HoldsUpTo2047EntriesReadOrAdded) {
  fixture_t f;
  // 2047 is the most that fits: 16 + 32 * 2047 = 65520, leaving 16 bytes of the 65536. The
  // repeated GUID is accepted, and flags 0 keeps the unknown type from failing the read.
  std::vector<entry_t> many(2047, entry_t{kUnknown, 0, 0, 0});
  put_table(f.file->bytes, kFirst, many, 2047);
  CVhdxRegionTable read(f.partition);
  read.read();
  EXPECT_EQ(read.GetEntries().size(), 2047u);

  CVhdxRegionTable added(f.partition);
  // Each length records its index, so the last entry can be recognised after the refused addition.
  for (int i = 0; i < 2047; ++i) added.AddEntry()->SetLength(static_cast<std::uint32_t>(i));
  EXPECT_EQ(added.GetEntryCount(), 2047u);
  try {
    added.AddEntry();
    ADD_FAILURE() << "the 2048th entry was added";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("VHDx:CVhdxRegionTable.AddEntry: Failed to add new entry into region table (too "
                                    "many entries)"));
  }
  // The refused call must leave the table as it was, with no half-added entry.
  EXPECT_EQ(added.GetEntryCount(), 2047u);
  EXPECT_EQ(added.GetEntries()[2046]->GetLength(), 2046u);
}

TEST(VhdxRegionTable, WriteStoresBothCopiesWithTheLayoutsChecksumAndKeepsBytesPastTheEntries) {
  fixture_t f;
  put_table(f.file->bytes, kFirst, kStandard, 3);
  f.file->bytes[kFirst + 16 + 32 * 3 + 5] = 0x99;  // past the last entry
  // Sealed again because the byte above changed the contents. Otherwise the first copy would fail
  // its checksum and the read would turn to the second, which holds no table yet.
  vhdx_test::seal(f.file->bytes, kFirst, 65536, 4);
  auto table = std::make_shared<CVhdxRegionTable>(f.partition);
  table->read();
  table->FindEntry(kUnknown)->SetFileOffset(7340032);
  table->write();
  // The setup filled just the first copy, so what is found in the second was put there by write.
  for (std::size_t at : {kFirst, kSecond}) {
    std::vector<std::uint8_t> copy(f.file->bytes.begin() + at, f.file->bytes.begin() + at + 65536);
    const std::uint32_t stored = vhdx_test::get32(copy, 4);
    // The checksum is computed with its own field set to zero.
    put32(copy, 4, 0);
    EXPECT_EQ(stored, vhdx_test::crc32c_bitwise(copy.data(), copy.size())) << at;
    EXPECT_EQ(vhdx_test::get32(copy, 8), 3u);
    // 16 for the header, 64 for two entries and 16 for the GUID lead to the third entry's file
    // offset.
    EXPECT_EQ(vhdx_test::get64(copy, 16 + 64 + 16), 7340032u);
    EXPECT_EQ(copy[16 + 32 * 3 + 5], 0x99) << at;
  }
  EXPECT_GE(f.file->flushes, 2);
}

TEST(VhdxRegionTable, HandlesDetachWhenTheTableIsGone) {
  fixture_t f;
  region_entry_ptr_t kept;
  {
    CVhdxRegionTable table(f.partition);
    kept = table.AddEntry();
    kept->SetGuid(vhdx_guid_t(guids::kBatRegion));
    kept->SetFileOffset(1048576);
    kept->SetLength(4096);
    kept->SetRequired(true);
    EXPECT_EQ(kept->GetFileOffset(), 1048576u);
    EXPECT_FALSE(kept->IsDetached());
  }
  EXPECT_TRUE(kept->IsDetached());
  // Setting a value on a detached handle does not throw and has no effect: the length below reads
  // 0, neither 1 nor the earlier 4096.
  kept->SetLength(1);
  EXPECT_TRUE(kept->GetGuid().IsZero());
  EXPECT_EQ(kept->GetFileOffset(), 0u);
  EXPECT_EQ(kept->GetLength(), 0u);
  EXPECT_FALSE(kept->GetRequired());
}

TEST(VhdxRegion, IsAWindowAtItsEntryThatMovesWithIt) {
  fixture_t f;
  // Position 10 holds 10 * 7 + 1 = 71, the value looked for before and after the move.
  for (std::size_t i = 0; i < 8192; ++i) f.file->bytes[1048576 + i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto table = std::make_shared<CVhdxRegionTable>(f.partition);
  auto entry = table->AddEntry();
  entry->SetGuid(vhdx_guid_t(guids::kMetadataRegion));
  entry->SetFileOffset(1048576);
  entry->SetLength(8192);
  auto region = std::make_shared<CVhdxRegion>(f.partition, entry, table);
  EXPECT_EQ(region->GetSize(), 8192u);
  std::uint8_t b = 0;
  region->Read(10, &b, 1);
  EXPECT_EQ(b, static_cast<std::uint8_t>(71));
  // 8192 is the first position past the window. The file goes on beyond it, so the limit comes
  // from the entry's length.
  EXPECT_THROW(region->Read(8192, &b, 1), exc::runtime_exc_t);
  EXPECT_TRUE(region->IsOverlapped(1048576 + 8191, 1));
  // Moves the data as well as the entry. The pattern was written at 1 MiB only, so 71 read through
  // the moved window shows that the bytes came along.
  region->Relocate(3 * 1048576);
  EXPECT_EQ(entry->GetFileOffset(), 3u * 1048576);
  region->Read(10, &b, 1);
  EXPECT_EQ(b, static_cast<std::uint8_t>(71));
  // The new offset reaches the file with the region's flush.
  EXPECT_EQ(vhdx_test::get64(f.file->bytes, kFirst + 16 + 16), 0u);
  // The region's flush writes the table too, and both copies must carry the new offset.
  region->Flush();
  EXPECT_EQ(vhdx_test::get64(f.file->bytes, kFirst + 16 + 16), 3u * 1048576);
  EXPECT_EQ(vhdx_test::get64(f.file->bytes, kSecond + 16 + 16), 3u * 1048576);
}

}  // namespace vhdx_region_table_test
