// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "disks/vhd/dyn_vhd_unit.h"
#include "disks/vhd/vhd_coding.h"
#include "disks/vhd/vhd_structures.h"
#include "io/filesys/host_file_object.h"
#include "tests/disks/vhd/vhd_test_support.h"
#include "tests/support/exception_text.h"

namespace {

using namespace disklib::vhd;
using vhd_test::W;

// The default capacity is four blocks of 2 MiB, with the first eight sectors of block 1 filled.
// The extra text is put right behind the block list, so it must begin with a comma. The name must
// stay the first key, as the validation test cuts it out by position.
std::string DynImage(const std::string& name, const std::string& extra, std::uint64_t capacity = 8 << 20) {
  return "{\"name\":\"" + name + "\",\"type\":\"dynamic\",\"capacity\":" + std::to_string(capacity) +
         ",\"blocks\":[{\"index\":1,\"sectors\":[0,1,2,3,4,5,6,7],\"seed\":5}]" + extra + "}";
}

// Opening every image the table describes: the text the failure holds, or
// "" when the image must open.
TEST(VhdValidation, OpeningRefusesEachDamageWithItsText) {
  struct row_t {
    std::string image;
    std::string expected;
  };
  // The numbers follow from the layout: the footer copy and the header fill bytes 0 to 1535, so a
  // table at 1024 lies in the header. Three table entries of 2 MiB cover 6291456 bytes, less than
  // the disk's 8388608. The 512-byte block is the smallest that opens, while 256 is a power of two
  // but less than a sector.
  const std::vector<row_t> rows = {
      {DynImage("features1.vhd", ",\"footer\":{\"features\":1}"), "Unexpected VHD features mask: '1'."},
      {DynImage("bs0.vhd", ",\"header\":{\"block_size\":0}"), "Invalid block size: '0'. Block size is not power of 2."},
      {DynImage("bs256.vhd", ",\"header\":{\"block_size\":256}"), "Invalid block size: '256'."},
      {DynImage("bs768.vhd", ",\"header\":{\"block_size\":768}"), "Invalid block size: '768'."},
      {DynImage("bs3m.vhd", ",\"header\":{\"block_size\":3145728}"), "Invalid block size: '3145728'."},
      {"{\"name\":\"bs512.vhd\",\"type\":\"dynamic\",\"capacity\":65536,\"block_size\":512,"
       "\"blocks\":[{\"index\":3,\"sectors\":\"all\",\"seed\":1}]}",
       ""},
      {DynImage("bs2m.vhd", ""), ""},
      {DynImage("bat1024.vhd", ",\"header\":{\"table_offset\":1024}"),
       "BAT table intersects footer and header. Offset to BAT table: '1024'."},
      // 256 entries end at 1536 + 1024 = 2560: one byte short of the table, then exactly the table.
      {"{\"name\":\"batpast.vhd\",\"type\":\"dynamic\",\"capacity\":1048576,\"block_size\":4096,\"damage\":[\"truncate:2559\"]}",
       "BAT table EOF ('2560') exceeds the size of the file ('2559')."},
      {"{\"name\":\"batexact.vhd\",\"type\":\"dynamic\",\"capacity\":1048576,\"block_size\":4096,\"damage\":[\"truncate:2560\"]}", ""},
      {DynImage("hdrversion.vhd", ",\"header\":{\"version\":[1,1]}"), "Unsupported version: '1.1'."},
      {DynImage("cookie.vhd", ",\"header\":{\"cookie\":\"cxsparsx\"}"), "Invalid signature."},
      {DynImage("capacity.vhd", ",\"header\":{\"max_entries\":3}"),
       "Current disk size '8388608' exceeds the capacity of BAT table '6291456'."},
      {DynImage("type5.vhd", ",\"footer\":{\"disk_type\":5}"), "disk image is not supported disk type"},
      {"{\"name\":\"fixedbad.vhd\",\"type\":\"fixed\",\"capacity\":1048576,\"footer_copy_at_0\":true,"
       "\"damage\":[\"footer_checksum\"]}",
       "Fixed disk unit: init: Declared and actual CRC are different."},
      {"{\"name\":\"fixedoffset.vhd\",\"type\":\"fixed\",\"capacity\":1048576,\"footer\":{\"data_offset\":0}}",
       "invalid disk image footer"},
      {"{\"name\":\"fixedlong.vhd\",\"type\":\"fixed\",\"capacity\":1048576,\"footer\":{\"current_size\":1047552}}",
       "invalid disk image footer"},
  };
  testsupport::temp_dir_t dir;
  std::string json = "[";
  // The text starts as a lone "[", so a length above 1 means that an image is already there and a
  // comma is due.
  for (const auto& row : rows) json += (json.size() > 1 ? "," : "") + row.image;
  vhd_test::build_fixture(dir, json + "]");
  for (const auto& row : rows) {
    // The nine characters skipped are the opening brace, the key "name", the colon and the quote
    // before the value; the name runs to the next quote.
    const std::string name = row.image.substr(9, row.image.find('"', 9) - 9);
    // A row with no expected text must give the helper's no-exception text, so images that have to
    // open are checked in the same loop as the damaged ones.
    const std::string text = testsupport::what_of([&] { OpenVhdUnitByFullPath(W(dir / name)); });
    if (row.expected.empty())
      EXPECT_EQ(text, testsupport::kNoException) << name;
    else
      EXPECT_NE(text.find(row.expected), std::string::npos) << name << ": " << text;
  }
}

// The footer checks in their order, on the main copy alone.
TEST(VhdValidation, FooterChecksumIsTestedBeforeCookieFeaturesAndVersion) {
  struct row_t {
    std::string name;
    std::string extra;
    std::string expected;
  };
  // The first row has a wrong cookie and a wrong checksum, and the checksum must be the one
  // reported. The other changed footers have to carry a matching checksum, or their own messages
  // would not be reached. Features 3 passes where 0 and 1 fail: what it has and they lack is the
  // bit of value 2.
  const std::vector<row_t> rows = {
      {"crc.vhd", ",\"footer\":{\"cookie\":\"badcooki\"},\"damage\":[\"footer_checksum\"]",
       "Declared and actual CRC are different."},
      {"cookie.vhd", ",\"footer\":{\"cookie\":\"badcooki\"}", "Invalid cookie: 'badcooki'."},
      {"f0.vhd", ",\"footer\":{\"features\":0}", "Unexpected VHD features mask: '0'."},
      {"f1.vhd", ",\"footer\":{\"features\":1}", "Unexpected VHD features mask: '1'."},
      {"f3.vhd", ",\"footer\":{\"features\":3}", testsupport::kNoException},
      {"v2.vhd", ",\"footer\":{\"version\":[2,0]}", "Unsupported VHD version: '2.0'"},
      {"short.vhd", ",\"damage\":[\"truncate:100\"]", "Invalid length of the VHD file: '100'."},
  };
  testsupport::temp_dir_t dir;
  std::string json = "[";
  for (const auto& row : rows) json += (json.size() > 1 ? "," : "") + DynImage(row.name, row.extra);
  vhd_test::build_fixture(dir, json + "]");
  for (const auto& row : rows) {
    auto file = std::make_shared<filesys::host_file_object_t>(W(dir / row.name), true);
    std::uint32_t size = 0;
    // The first message is compared as a whole, so a footer refused for another reason, or with
    // more text, fails the row.
    EXPECT_EQ(testsupport::first_msg_of([&] { detail::LoadFooter(file, size, false); }), row.expected) << row.name;
  }
}

// The first 512 bytes of a dynamic image hold a copy of the footer. Opening falls back on it and
// marks the repair as pending; the repair reaches the file when the unit is released.
TEST(VhdValidation, DamagedTerminalFooterOpensThroughCopyAndIsRepairedAtRelease) {
  testsupport::temp_dir_t dir;
  vhd_test::build_fixture(dir, "[" + DynImage("a.vhd", ",\"damage\":[\"terminal_footer\"]") + "]");
  const std::string before = testsupport::read_file(dir / "a.vhd");
  {
    // The unit lives in this inner scope so that it is released, and the footer written, before
    // the file is read again below.
    auto unit = OpenVhdUnitByFullPath(W(dir / "a.vhd"));
    auto* dyn = dynamic_cast<dyn::CDynVhdUnit*>(unit.get());
    ASSERT_NE(dyn, nullptr);
    EXPECT_TRUE(dyn->IsFooterRepairPending());
    std::string bytes(4096, 'x');
    // One bit for each of the 4096 / 512 = 8 sectors read.
    detail::vs_unit_vhd_io_t mask(8);
    // 2 MiB is where block 1 starts, the one block this image holds.
    EXPECT_EQ(unit->Read(2 << 20, bytes.data(), 4096, &mask), 4096u);
    EXPECT_EQ(bytes, testsupport::read_file(dir / "a.vhd.raw").substr(2 << 20, 4096));
  }
  const std::string after = testsupport::read_file(dir / "a.vhd");
  // The damaged footer is overwritten in place: the file must not grow by a second one.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(after.size() - 512), before.substr(0, 512)) << "the footer copy, now at the end";
  // Opening again shows that the repaired footer is accepted from the end of the file, with no
  // repair left to do.
  auto unit = OpenVhdUnitByFullPath(W(dir / "a.vhd"));
  EXPECT_FALSE(dynamic_cast<dyn::CDynVhdUnit*>(unit.get())->IsFooterRepairPending());
}

TEST(VhdValidation, TerminalFooterOfFileCutIntoItsBlocksCannotBeSaved) {
  testsupport::temp_dir_t dir;
  // Blocks end at 1536 + 512 + 512 + 2 MiB; the cut leaves the copy at 0 and half the block.
  vhd_test::build_fixture(dir, "[" + DynImage("a.vhd", ",\"damage\":[\"truncate:1050000\"]") + "]");
  // Opening still works, since the footer copy, the header and the table lie before the cut.
  auto unit = OpenVhdUnitByFullPath(W(dir / "a.vhd"));
  // The footer belongs behind the last block, at 2099712, but the file ends at 1050000. Writing it
  // at the present end would put it in the middle of the block's data, so the write must be
  // refused.
  const std::string text = testsupport::what_of([&] { unit->WriteBack(); });
  EXPECT_NE(text.find("Dynamic VHD is corrupted: size of the file '1050000' is less than the size of area required "
                      "to store data blocks ('2099712')."),
            std::string::npos)
      << text;
}

// A field's raw file bytes as its value, whatever its width, and back.
TEST(VhdCoding, RawBigEndianBytesGiveTheirValueAndBack) {
  // The first byte has its top bit set, so a conversion that passes through a signed type would
  // show as a wrong value.
  const std::uint8_t bytes[8] = {0x81, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // The argument gives just the width; its value is overwritten. Copying the bytes keeps the read
  // free of alignment and aliasing trouble.
  const auto raw = [&](auto zero) {
    std::memcpy(&zero, bytes, sizeof(zero));
    return zero;
  };
  EXPECT_EQ(be_value(raw(std::uint8_t{0})), 0x81u);
  EXPECT_EQ(be_value(raw(std::uint16_t{0})), 0x8123u);
  EXPECT_EQ(be_value(raw(std::uint32_t{0})), 0x81234567u);
  EXPECT_EQ(be_value(raw(std::uint64_t{0})), 0x8123456789ABCDEFull);
  // Converting twice must give the raw value again, so the same function serves for reading and
  // for writing.
  EXPECT_EQ(be_value(be_value(raw(std::uint64_t{0}))), raw(std::uint64_t{0}));
}

// Three entries take 12 bytes, and the other 500 bytes of the sector are written as zeros.
// ResetAll leaves entries 0 and 2 unallocated, which is 0xFFFFFFFF in the file.
TEST(VhdBat, SavesEntriesBigEndianPaddedToSector) {
  auto file = std::make_shared<vhd_test::mem_file_t>();
  dyn::CBatTab bat(3);
  bat.ResetAll();
  bat.SetEntry(1, 0x01020304);
  bat.Save(file, 1024);
  const std::string bytes = file->Bytes();
  ASSERT_EQ(bytes.size(), 1024u + 512u);
  EXPECT_EQ(bytes.substr(1024, 12), std::string("\xFF\xFF\xFF\xFF\x01\x02\x03\x04\xFF\xFF\xFF\xFF", 12));
  EXPECT_EQ(bytes.substr(1036), std::string(500, '\0'));
  const auto loaded = dyn::CBatTab::Load(file, 1024, 3);
  EXPECT_EQ(loaded->GetEntry(1), 0x01020304u);
  // Index 3 is the first one outside a table of three: the bound is the number of entries, not the
  // 128 slots that the padded sector has room for.
  EXPECT_EQ(testsupport::first_msg_of([&] { loaded->GetEntry(3); }),
            "Block ID '3' exceeds the number of records in BAT table '3'.");
  // A resize's table: unallocated slots up to the end of the two sectors, with the entries.
  const std::uint64_t writes = file->Writes();
  // 256 slots of 4 bytes are 1024 bytes. The three entries keep their 12 bytes and the other 1012
  // are 0xFF, so slots that a larger disk takes into use already read as unallocated, not as
  // blocks at sector 0.
  bat.SaveWithUnallocatedSlots(file, 1024, 256);
  // The entries and the filling go out in a single write, so the table is not left between two
  // writes with one of them missing.
  EXPECT_EQ(file->Writes(), writes + 1);
  const std::string filled = file->Bytes();
  ASSERT_EQ(filled.size(), 1024u + 1024u);
  EXPECT_EQ(filled.substr(1024, 12), bytes.substr(1024, 12));
  EXPECT_EQ(filled.substr(1036), std::string(1012, '\xFF'));
}

TEST(VhdBat, AllocationQueries) {
  dyn::CBatTab empty(0);
  // The expected answers are 0 for a table without entries, 1 when nothing is allocated, 2 for the
  // aligned records below and 3 once one of them is not aligned.
  EXPECT_EQ(empty.DetectAlignment(), 0u);
  dyn::CBatTab bat(6);
  bat.ResetAll();
  std::uint64_t offset = 0;
  // False means that no entry is allocated; an offset of 0 could not say that, as a damaged table
  // can hold sector 0.
  EXPECT_FALSE(bat.GetMaxAllocatedOffset(offset));
  EXPECT_EQ(bat.DetectAlignment(), 1u);
  // 7, 4103 and 15 each leave 7 when divided by 8, so data behind a one-sector bitmap starts at a
  // multiple of eight sectors. The 20 set further down leaves 4 and breaks this.
  bat.SetEntry(1, 7);
  bat.SetEntry(2, 4103);
  bat.SetEntry(4, 15);
  EXPECT_TRUE(bat.GetMaxAllocatedOffset(offset));
  EXPECT_EQ(offset, 4103u * 512);
  EXPECT_EQ(bat.DetectAlignment(), 2u);
  bat.SetEntry(5, 20);
  EXPECT_EQ(bat.DetectAlignment(), 3u);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  bat.ForEachAllocatedRun(runs);
  // First index and count, by neighbourhood in the table alone: entries 1 and 2 are one run though
  // their records lie at sectors 7 and 4103.
  EXPECT_EQ(runs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {4, 2}}));
  EXPECT_EQ(testsupport::first_msg_of([&] { bat[6]; }),
            "Out of the array bound. Index of the requested array element: [6]. Array size: [6].");
  // Records of 1 KiB in a file of 8 KiB: only the one at sector 7 ends inside it.
  using counts_t = std::pair<std::uint64_t, std::uint64_t>;
  // The arguments are how many entries to look at, the record size and the file size; the answer
  // is how many are allocated and how many of those end inside the file. Sector 7 ends at 3584 +
  // 1024 = 4608, sector 15 at 7680 + 1024 = 8704.
  EXPECT_EQ(bat.CountAllocated(6, 1024, 8192), (counts_t{4, 1}));
  EXPECT_EQ(bat.CountAllocated(3, 1024, 8192), (counts_t{2, 1}));
  EXPECT_EQ(bat.CountAllocated(0, 1024, 8192), (counts_t{0, 0}));
  EXPECT_EQ(bat.CountAllocated(6, 1024, 8704), (counts_t{4, 2})) << "the one at sector 15 ends where the file does";
  // Records of 4 KiB: the ones at sectors 15 and 20, next in the table and
  // overlapping in the file, come as one range; 7 and 15 touch but are not next.
  std::vector<util::rangeset_t> ranges = {{0, 512}};
  // The new ranges go behind the one already in the list. Sector 15 covers 7680 to 11776 and
  // sector 20 covers 10240 to 14336, which together give 7680 to 14336.
  bat.AppendRecordRanges(0, 4096, ranges);
  EXPECT_EQ(ranges, (std::vector<util::rangeset_t>{{0, 512}, {3584, 7680}, {2100736, 2104832}, {7680, 14336}}));
  ranges.clear();
  // The first argument widens a record towards the file's start, the second is its length from
  // there on. Sector 4103 starts at 2100736, so its range runs from 2100736 - 8192 = 2092544 to
  // 2100736 + 512 = 2101248. For sector 7, 3584 - 8192 would fall below zero, so the range starts
  // at 0.
  bat.AppendRecordRanges(8192, 512, ranges);
  EXPECT_EQ(ranges, (std::vector<util::rangeset_t>{{0, 4096}, {2092544, 2101248}, {0, 10752}}))
      << "the bytes before a record start at the file's start at the most";
  // Asking for seven entries of six fails at index 6, the first one outside.
  EXPECT_EQ(testsupport::first_msg_of([&] { bat.CountAllocated(7, 1024, 8192); }),
            "Out of the array bound. Index of the requested array element: [6]. Array size: [6].");
}

// A table over more than one read of it: pages all unallocated, pages
// all zero (every block at sector 0, as a damaged table reads), and pages
// that mix, with runs across a page's end, a read's end and the table's.
TEST(VhdBat, PagesOfOneValueAnswerAsEachOfTheirEntries) {
  // 67884 entries, or 271536 bytes: the last stretch of 1024 entries is a partial one, and so is
  // the table's last sector.
  constexpr std::uint32_t kCount = 66 * 1024 + 300;
  constexpr std::uint32_t kFree = kVhdUnallocated;
  // The table starts behind one sector of filler and begins wholly unallocated, as 0xFF bytes are
  // the mark of a free entry.
  std::string bytes(512 + 4ull * kCount, '\xFF');
  const auto put = [&](std::uint32_t index, std::uint32_t value) {
    store_be<std::uint32_t>(&bytes[512 + 4ull * index], value);
  };
  put(10240, 0x100);
  put(10241, 0x107);
  put(65535, 0x207);
  put(65536, 0x20F);
  // From 66560 to the end, 1324 entries hold 0, which is a place in the file and so counts as
  // allocated.
  for (std::uint32_t i = 66560; i < kCount; ++i) put(i, 0);
  auto file = std::make_shared<vhd_test::mem_file_t>(bytes);
  const auto bat = dyn::CBatTab::Load(file, 512, kCount);

  ASSERT_EQ(bat->Size(), kCount);
  // The indices lie on both sides of the places where the values change, and one lies deep within
  // a free stretch.
  for (const auto& [index, value] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, kFree},
                                                                                         {10239, kFree},
                                                                                         {10241, 0x107},
                                                                                         {12345, kFree},
                                                                                         {65535, 0x207},
                                                                                         {65536, 0x20F},
                                                                                         {66559, kFree},
                                                                                         {66560, 0},
                                                                                         {kCount - 1, 0}})
    EXPECT_EQ(bat->GetEntry(index), value) << index;
  using counts_t = std::pair<std::uint64_t, std::uint64_t>;
  // Records of 512 bytes in a file that ends inside the one at sector 0x200.
  EXPECT_EQ(bat->CountAllocated(kCount, 512, 0x200 * 512 + 1), (counts_t{1328, 1326}));
  // The 1328 allocated entries are the four set one by one and the 1324 zeros; the records at
  // 0x207 and 0x20F end behind the file, which leaves 1326. Here, the first 66561 entries take in
  // just one of the zeros: 4 + 1 = 5 allocated and 3 inside the file.
  EXPECT_EQ(bat->CountAllocated(66561, 512, 0x200 * 512 + 1), (counts_t{5, 3}));
  EXPECT_EQ(bat->DetectAlignment(), 3u);
  std::uint64_t offset = 0;
  ASSERT_TRUE(bat->GetMaxAllocatedOffset(offset));
  EXPECT_EQ(offset, 0x20Fu * 512);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  bat->ForEachAllocatedRun(runs);
  EXPECT_EQ(runs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10240, 2}, {65535, 2}, {66560, 1324}}));
  std::vector<util::rangeset_t> ranges;
  bat->AppendRecordRanges(0, 4096, ranges);
  // Records of 4096 bytes are eight sectors long: 0x100 and 0x107 overlap by one sector, while
  // 0x207 and 0x20F touch exactly. The 1324 entries at sector 0 name the same bytes and must come
  // as a single range, not as 1324.
  EXPECT_EQ(ranges, (std::vector<util::rangeset_t>{
                        {0x100 * 512, 0x107 * 512 + 4096}, {0x207 * 512, 0x20F * 512 + 4096}, {0, 4096}}));

  auto saved = std::make_shared<vhd_test::mem_file_t>();
  bat->Save(saved, 512);
  // The table is rounded up to 531 sectors, 271872 bytes, so 336 zero bytes follow the last entry.
  const std::uint64_t padded = (4ull * kCount + 511) / 512 * 512;
  EXPECT_EQ(saved->Bytes().substr(512), bytes.substr(512) + std::string(padded - 4ull * kCount, '\0'));

  const auto copy = bat->Clone();
  // Entry 5 lies in a wholly free stretch. Setting it must change that one entry of the copy: its
  // neighbour 4 stays free, and so does entry 5 of the source.
  copy->SetEntry(5, 0x300);
  EXPECT_EQ(copy->GetEntry(5), 0x300u);
  EXPECT_EQ(copy->GetEntry(4), kFree);
  EXPECT_EQ(bat->GetEntry(5), kFree) << "a clone's pages are its own";
  runs.clear();
  copy->ForEachAllocatedRun(runs);
  EXPECT_EQ(runs.front(), (std::pair<std::uint32_t, std::uint32_t>{5, 1}));

  struct resize_row_t {
    std::uint32_t entries;
    std::uint32_t index;
    std::uint32_t value;
  };
  // The smaller tables end one entry past a value that must survive, or in the midst of the zeros.
  // The larger one keeps its old last entry, and the 5000 slots behind it must read as unallocated
  // and not as sector 0.
  for (const resize_row_t& row : std::vector<resize_row_t>{{10241, 10240, 0x100},
                                                           {65537, 65536, 0x20F},
                                                           {kCount + 5000, kCount - 1, 0},
                                                           {kCount + 5000, kCount, kFree},
                                                           {kCount + 5000, kCount + 4999, kFree},
                                                           {66600, 66599, 0}}) {
    const auto resized = bat->Resized(row.entries);
    ASSERT_EQ(resized->Size(), row.entries);
    EXPECT_EQ(resized->GetEntry(row.index), row.value) << row.entries << " " << row.index;
  }
  // The cut at 66600 keeps 40 of the zeros and the four single entries, 44 in all; in a file of 0
  // bytes none of them ends inside.
  EXPECT_EQ(bat->Resized(66600)->CountAllocated(66600, 512, 0), (counts_t{44, 0}));
}

TEST(VhdFooter, GeometryAndCurrentSizeFollowTheChsRule) {
  struct row_t {
    std::uint64_t bytes;
    std::uint64_t stored;
    unsigned cylinders, heads, sectors;
  };
  // Worked by hand from the rule: 1 GiB is 2097152 sectors, 17 per track
  // gives 123361 cylinders over 121 heads, too many, so 31 per track and
  // 16 heads: 67650 > 16384, so 63 per track: 33288 / 16 = 2080.
  const std::vector<row_t> rows = {
      {1, 512, 0, 4, 17},
      {1u << 30, 1u << 30, 2080, 16, 63},
      {10u << 20, 10u << 20, 301, 4, 17},
      {2199023255552ull, 2199023255552ull, 65535, 16, 255},
  };
  for (const auto& row : rows) {
    detail::vs_vhd_image_footer_t footer{};
    // A marker value: setting the current size must leave the original size alone, as the check
    // further down shows.
    footer.originalSize = 77;
    detail::SetCurrentSize(footer, row.bytes);
    EXPECT_EQ(std::uint64_t{footer.currentSize}, row.stored) << row.bytes;
    EXPECT_EQ(std::uint64_t{footer.originalSize}, 77u);
    EXPECT_EQ(std::uint16_t{footer.cylinders}, row.cylinders) << row.bytes;
    EXPECT_EQ(footer.heads, row.heads) << row.bytes;
    EXPECT_EQ(footer.sectorsPerTrack, row.sectors) << row.bytes;
  }
}

// The bytes of a new footer as the layout gives them.
TEST(VhdFooter, NewDynamicFooterBytes) {
  auto file = std::make_shared<vhd_test::mem_file_t>();
  const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The geometry is packed into one number: 0x0820 is 2080 cylinders, 0x10 is 16 heads and 0x11 is
  // 17 sectors per track. The last argument, 512, is the header's offset and shows up at bytes 16
  // to 23.
  const auto footer = detail::MakeDynamicFooter(1u << 30, 0x08201011, id, 0x11223344, 512);
  detail::SaveFooter(*footer, file, 0);
  const std::string b = file->Bytes();
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(b.substr(0, 8), "conectix");
  // The expected strings are built with their length, because a literal with zero bytes would
  // otherwise end at the first of them.
  EXPECT_EQ(b.substr(8, 8), std::string("\0\0\0\x02\0\x01\0\0", 8));
  EXPECT_EQ(b.substr(16, 8), std::string("\0\0\0\0\0\0\x02\0", 8));
  EXPECT_EQ(b.substr(24, 16), std::string("\x11\x22\x33\x44win \0\x06\0\x01Wi2k", 16));
  // The original size and the current size, both 1 GiB, then the geometry and the disk type 3 of a
  // dynamic image.
  EXPECT_EQ(b.substr(40, 24), std::string("\0\0\0\0\x40\0\0\0\0\0\0\0\x40\0\0\0\x08\x20\x10\x11\0\0\0\x03", 24));
  // The id's bytes go out in the order given, with no swapping of groups; the zero byte behind
  // them is the saved state.
  EXPECT_EQ(b.substr(68, 17), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\0", 17));
  // The checksum is the inverted sum of the footer's bytes without its own four, at 64 to 67. The
  // cast matters where char is signed: a byte such as 0xFF would otherwise be added as -1.
  std::uint32_t sum = 0;
  for (int i = 0; i < 512; ++i)
    if (i < 64 || i >= 68) sum += static_cast<std::uint8_t>(b[i]);
  sum = ~sum;
  EXPECT_EQ(b.substr(64, 4), std::string({char(sum >> 24), char(sum >> 16), char(sum >> 8), char(sum)}));
}

TEST(VhdFooter, DumpLines) {
  const char* old = std::getenv("TZ");
  // The text is copied before TZ is changed, because setenv may invalidate what getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // The id is stored in the Windows layout, with the bytes of the first three groups reversed: 44
  // 33 22 11 is shown as 11223344.
  std::uint8_t id[16] = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};
  const auto footer = detail::MakeFixedFooter(1u << 30, 2080u << 16 | 16u << 8 | 63u, id, 86400 + 3661);
  const std::string text = detail::DumpFooter(*footer);
  // TZ is put back before the check, so a failure leaves the other tests their zone. If it was not
  // set it has to be removed: an empty TZ does not mean the same as none.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(text,
            " Disk ID                  : {11223344-5566-7788-99aa-bbccddeeff00}\n"
            " Disk current size        : 1073741824\n"
            " Disk original size       : 1073741824\n"
            " Disk creator OS          : Wi2k\n"
            " Disk creator application : win \n"
            " Disk creation time       : Sun Jan  2 01:01:01 2000\n"
            " Disk geometry            : 2080 cylinders, 16 heads, 63 sectors per track.\n");
}

}  // namespace

namespace {

// A file cut off where its last block ends, with blocks before it, has lost
// its terminal footer; it is no first file of a split image.
TEST(VhdValidation, FileCutOffBehindItsLastOfSeveralBlocksOpensAsOneAndItsWriteBackAddsTheFooter) {
  testsupport::temp_dir_t dir;
  // Footer, header, the table's sector, then two records of 512 + 4096: 2048 + 9216.
  vhd_test::build_fixture(dir, R"([{"name":"a.vhd","type":"dynamic","capacity":40960,"block_size":4096,
    "blocks":[{"index":0,"sectors":"all","seed":3},{"index":3,"sectors":[1,2],"seed":4}],
    "damage":["truncate:11264"]}])");
  const std::string raw = testsupport::read_file(dir / "a.vhd.raw");
  {
    auto unit = disklib::vhd::OpenVhdUnitByFullPath(W(dir / "a.vhd"));
    EXPECT_TRUE(dynamic_cast<disklib::vhd::dyn::CDynVhdUnit*>(unit.get())->IsFooterRepairPending());
    // The whole disk is read while the repair is still pending, so the lost footer must not cost
    // the last block a sector.
    EXPECT_TRUE(vhd_test::ReadThrough(*unit, 0, 40960) == raw);
    unit->WriteBack();
  }
  const std::string bytes = testsupport::read_file(dir / "a.vhd");
  // The file grows by exactly one sector: the footer goes behind the last block, where the damaged
  // file ended.
  ASSERT_EQ(bytes.size(), 11264u + 512u);
  EXPECT_EQ(bytes.substr(11264), bytes.substr(0, 512)) << "the footer copy, now at the end";
  auto unit = disklib::vhd::OpenVhdUnitByFullPath(W(dir / "a.vhd"));
  EXPECT_FALSE(dynamic_cast<disklib::vhd::dyn::CDynVhdUnit*>(unit.get())->IsFooterRepairPending());
  EXPECT_TRUE(vhd_test::ReadThrough(*unit, 0, 40960) == raw);
}

// A file that ends where its last block ends has lost its terminal footer:
// the next block goes after that block, not over its last sector.
TEST(VhdValidation, BlockAddedToFileWithoutTerminalFooterKeepsTheLastBlock) {
  testsupport::temp_dir_t dir;
  // Footer, header, 4 entries padded to 512, then one record of 512 + 2 MiB: 2048 + 2097664.
  vhd_test::build_fixture(dir, R"([{"name":"a.vhd","type":"dynamic","capacity":8388608,
    "blocks":[{"index":0,"sectors":"all","seed":3}],"damage":["truncate:2099712"]}])");
  // The expected contents of the disk, kept in step with the write below.
  std::string model = testsupport::read_file(dir / "a.vhd.raw");
  {
    auto unit = disklib::vhd::OpenVhdUnitByFullPath(W(dir / "a.vhd"));
    const std::string data(4096, '\x33');
    ASSERT_EQ(unit->Write(vhd_test::kBlock2MiB, data.data(), 4096), 4096u);
    model.replace(vhd_test::kBlock2MiB, 4096, data);
    // The new record starts exactly at the old end of the file. Had the last 512 bytes been taken
    // for a footer, it would start at 2099200 and overwrite the last sector of block 0.
    EXPECT_EQ(unit->GetBlockOffset(1), 2099712u);
    EXPECT_TRUE(vhd_test::ReadThrough(*unit, 0, 4u << 20) == model.substr(0, 4u << 20));
  }
  auto unit = disklib::vhd::OpenVhdUnitByFullPath(W(dir / "a.vhd"));
  // No repair is pending any more, so the release above has left a valid footer at the file's new
  // end.
  EXPECT_FALSE(dynamic_cast<disklib::vhd::dyn::CDynVhdUnit*>(unit.get())->IsFooterRepairPending());
  EXPECT_TRUE(vhd_test::ReadThrough(*unit, 0, 8u << 20) == model);
}

}  // namespace
