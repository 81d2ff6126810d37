// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/layout/disk_layout.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/crc.h"
#include "tests/disks/disk_fakes.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/python_fixture.h"
#include "tests/support/shell_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace {

using disklib::layout::LoadDiskLayout;

// Wraps an image in a memory disk whose size is exactly the image's length, so odd lengths reach
// the loader unrounded. The name "mem.img" is the one the failure messages are later checked for.
std::shared_ptr<disks_test::mem_disk_t> DiskOf(const std::string& bytes, std::uint32_t sectorSize) {
  auto disk = std::make_shared<disks_test::mem_disk_t>(bytes.size(), 0, "mem.img");
  std::copy(bytes.begin(), bytes.end(), disk->bytes.begin());
  disk->sectorSize = sectorSize;
  return disk;
}

// Mixed-endian, as partitioning tools print a GUID.
std::string GuidText(const disklib::layout::guid_bytes_t& g) {
  // 32 hex digits, 4 hyphens and the closing NUL make 37.
  char text[37];
  // The first three groups are stored with their low byte first, so their indexes run backwards:
  // stored bytes 78 56 34 12 print as 12345678. The last two groups print in stored order.
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

// Fails the running test when the command does not exit with 0, but still returns the output, so
// the caller goes on and its own checks must cope with an empty or partial text.
std::string RunTool(const std::string& command) {
  // Starts as a failure, so a status that is never filled in cannot pass for success.
  int status = -1;
  const std::string out = testsupport::run_tool(command, &status, 20);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

// The rows of `fdisk -l -o <columns>` after its header line, split on blanks.
std::vector<std::vector<std::string>> FdiskRows(const std::string& image, std::uint32_t sector,
                                                const std::string& columns) {
  // An image file does not tell its sector size, so fdisk is given it; Start and Sectors are then
  // counted in that unit.
  const std::string out = RunTool("fdisk -b " + std::to_string(sector) + " -l -o " + columns + " " + image);
  std::vector<std::vector<std::string>> rows;
  bool inTable = false;
  for (const std::string& line : testsupport::text_lines(out)) {
    // The header is recognized by its first word, so callers must ask for Start as the first
    // column. The npos test comes first because compare throws on a position past the end of the
    // line.
    if (line.find_first_not_of(' ') != std::string::npos && line.compare(line.find_first_not_of(' '), 5, "Start") == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.find_first_not_of(' ') == std::string::npos) {
      // Blank lines before the header are skipped, while the first one after it ends the table, so
      // later notes are not taken for rows.
      if (inTable) break;
      continue;
    }
    std::istringstream fields(line);
    std::vector<std::string> row;
    // An empty column leaves no field, so a row can be shorter than the column list. Callers
    // therefore put the optional column, Name or Boot, last and check the row's size before
    // reading it.
    for (std::string f; fields >> f;) row.push_back(f);
    rows.push_back(row);
  }
  return rows;
}

struct peer_layout_case_t {
  const char* name;
  // Used three ways that must agree: by the memory disk, by fdisk's listing, and to turn sector
  // numbers into bytes.
  std::uint32_t sector;
  // Shell commands that partition $IMG.
  const char* make;
  // Chooses the expected kind and the fdisk columns to compare.
  bool gpt;
};

class PeerLayouts : public testing::TestWithParam<peer_layout_case_t> {};

// Partitions an image with a real tool, then reads it both through the loader and through fdisk
// and compares them row by row. Expected offsets and GUIDs come from fdisk, so a new case needs
// only its commands, sector size and kind.
TEST_P(PeerLayouts, LoadDiskLayoutListsWhatThePartitioningToolLists) {
  const auto& c = GetParam();
  testsupport::temp_dir_t dir;
  const std::string image = dir / "disk.img";
  // The && keeps the partitioning tool from running when the 64 MiB image could not be made.
  testsupport::write_file(dir / "make.sh", "IMG=" + image + "\ntruncate -s 64M $IMG && " + c.make + "\n");
  // The slash binds tighter than the plus, so the script's path is built before "sh " is put in
  // front.
  RunTool("sh " + dir / "make.sh");
  const auto layout = LoadDiskLayout(DiskOf(testsupport::read_file(image), c.sector));
  const std::uint64_t S = c.sector;
  if (c.gpt) {
    ASSERT_EQ(layout->GetKind(), disklib::layout::kLayoutGpt);
    const auto rows = FdiskRows(image, c.sector, "Start,Sectors,Type-UUID,UUID,Name");
    const auto& parts = layout->GetGptLayout()->partitions;
    // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(parts.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(parts[i].offset, std::stoull(rows[i][0]) * S);
      EXPECT_EQ(parts[i].length, std::stoull(rows[i][1]) * S);
      EXPECT_EQ(GuidText(parts[i].typeGuid), rows[i][2]);
      EXPECT_EQ(GuidText(parts[i].uniqueGuid), rows[i][3]);
      // An unnamed partition gives a row of four fields, and the loader must then report an empty
      // name.
      EXPECT_EQ(parts[i].name, rows[i].size() > 4 ? rows[i][4] : "");
    }
  } else {
    ASSERT_EQ(layout->GetKind(), disklib::layout::kLayoutMbr);
    std::vector<std::vector<std::string>> rows;
    // Drops the extended containers, whose Id fdisk prints as 5 or f, because the loader lists the
    // partitions inside them but not the containers. The remaining order is still compared, so
    // primaries must come before logicals even when a primary lies behind them on the disk.
    for (auto& row : FdiskRows(image, c.sector, "Start,Sectors,Id,Boot"))
      if (row[2] != "5" && row[2] != "f") rows.push_back(row);
    const auto& parts = layout->GetMbrLayout()->partitions;
    ASSERT_EQ(parts.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(parts[i].offset, std::stoull(rows[i][0]) * S);
      EXPECT_EQ(parts[i].length, std::stoull(rows[i][1]) * S);
      // fdisk prints the Id in hex: "83" must equal type 131.
      EXPECT_EQ(parts[i].type, std::stoul(rows[i][2], nullptr, 16));
      EXPECT_EQ(parts[i].bootable, rows[i].size() > 3 && rows[i][3] == "*");
      EXPECT_EQ(parts[i].index, i);
    }
  }
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits or
// underscores. The 4096-byte case moves the GPT header at LBA 1 from byte 512 to byte 4096, which
// catches code that assumes 512.
INSTANTIATE_TEST_SUITE_P(
    Tools, PeerLayouts,
    testing::Values(
        peer_layout_case_t{"GptWithVmfsAndLinux", 512,
                           "sgdisk -n 1:2048:+16M -t 1:AA31E02A-400F-11DB-9590-000C2911D1B8 -c 1:datastore "
                           "-n 2:0:+8M -t 2:8300 -c 2:root $IMG >/dev/null",
                           true},
        peer_layout_case_t{"MbrWithExtendedAndLogical", 512,
                           "printf 'label: dos\\nstart=2048,size=8192,type=83,bootable\\n"
                           "start=10240,size=100000,type=5\\nstart=12288,size=4096,type=83\\n"
                           "start=18432,size=4096,type=7\\nstart=24576,size=2048,type=82\\n"
                           "start=110592,size=8192,type=c\\n' | sfdisk -q $IMG",
                           false},
        peer_layout_case_t{"Gpt4096ByteSectors", 4096,
                           "printf 'g\\nn\\n\\n\\n+8M\\nn\\n\\n\\n+4M\\nw\\n' | fdisk -b 4096 $IMG >/dev/null", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Tables written from the published layouts by tests/fixtures/partition_tables.py.
std::string Image(const std::string& spec) { return testsupport::run_python_fixture("partition_tables.py", spec); }

// A 4 MiB disk of 512-byte sectors: N = 8192.
const std::string kGptBase = R"("size": 4194304, "mbr": [{"type": 238, "start": 1, "count": 4294967295}])";
// Left without its closing brace so that a case can add members; whoever uses it must append the
// brace.
const std::string kEntry =
    R"({"type": "0fc63daf-8483-4772-8e79-3d69d8477de4", "unique": "01020304-0506-0708-090a-0b0c0d0e0f10", "first": 2048, "last": 4095)";

struct damaged_case_t {
  const char* name;
  // The members of a JSON object without the outer braces, which the test adds.
  std::string spec;
  // The innermost message of the load's failure; empty when the load passes.
  std::string failure;
  // Compared only when the load passes: 0 is no layout, 1 MBR and 2 GPT. Rows with a failure text
  // return before this and the log are looked at.
  std::int32_t kind;
  // A text the log must hold (the MBR parse's failures are warnings).
  std::string logged;
};

class DamagedLayouts : public testing::TestWithParam<damaged_case_t> {};

// Splits damage into two outcomes: a load that throws, checked by its inner message and the outer
// context naming the disk, and a load that passes with a given kind and perhaps a logged warning.
TEST_P(DamagedLayouts, LoadDiskLayoutRefusesOrWarnsAsTheDamageDeserves) {
  const auto& c = GetParam();
  const auto disk = DiskOf(Image("{" + c.spec + "}"), 512);
  // Has to exist before the load, or the warnings would be missed.
  log_capture_t log;
  if (!c.failure.empty()) {
    const std::string what = testsupport::what_of([&] { LoadDiskLayout(disk); });
    // Checksum failures end in values the case does not restate: the message's start is compared.
    const std::string first = testsupport::first_msg_of([&] { LoadDiskLayout(disk); });
    EXPECT_EQ(first.substr(0, c.failure.size()), c.failure) << first;
    // A trailing blank in the expected text marks it as a prefix; without one the whole message
    // must match.
    if (c.failure.back() != ' ') {
      EXPECT_EQ(first, c.failure);
    }
    EXPECT_NE(what.find("Failed to parse disk layout. Disk information: mem.img"), std::string::npos) << what;
    return;
  }
  const auto layout = LoadDiskLayout(disk);
  EXPECT_EQ(layout->GetKind(), c.kind);
  if (!c.logged.empty()) {
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
}

// An EBR chain of `n` records, each link pointing to the next; `loop` makes the last point back to the first.
std::string EbrChain(int n, bool loop) {
  // Builds the records 16 sectors apart from LBA 2048. Link starts count from the first record,
  // not from the one holding them, so the third record is linked as 32 and lies at LBA 2080.
  std::string ebrs;
  for (int i = 0; i < n; ++i) {
    // -1 means no link. With three records and `loop`, the last gets 0, which leads back to LBA
    // 2048, or byte 1048576, the offset the loop case expects.
    const int next = (i + 1 < n) ? (i + 1) * 16 : (loop ? 0 : -1);
    // Each data partition fills sectors 8 to 11 after its own record, clear of the next record at
    // 16, so the chain is the only thing wrong.
    ebrs += std::string(i ? "," : "") + R"({"lba": )" + std::to_string(2048 + i * 16) +
            R"(, "entries": [{"type": 131, "start": 8, "count": 4})" +
            (next >= 0 ? R"(, {"type": 5, "start": )" + std::to_string(next) + R"(, "count": 16})" : "") + "]}";
  }
  // The container spans LBA 2048 to 6143. Even 129 records fit: the last lies at 2048 + 128 * 16 =
  // 4096, byte 2097152, so the length limit is reached before any bound.
  return R"("size": 4194304, "mbr": [{"type": 5, "start": 2048, "count": 4096}], "ebrs": [)" + ebrs + "]";
}

// Several rows sit right at a limit. The 4 MiB disk ends at LBA 8191, so a backup header at 8190
// only warns while 8192 is refused. The entry array fills 32 sectors, LBA 2 to 33, so a first
// usable LBA of 33 overlaps it. The row with 65537 entries uses a 16 MiB disk because that many
// 128-byte entries take over 8 MiB.
INSTANTIATE_TEST_SUITE_P(
    Tables, DamagedLayouts,
    testing::Values(
        damaged_case_t{"NoBootSignature", R"("size": 1048576, "mbr": [{"type": 131, "start": 8, "count": 8}], "mbr_signature": false)", "", 0, ""},
        damaged_case_t{"GptHeaderCrc", kGptBase + R"(, "gpt": {"entries": [)" + kEntry + R"(}], "bad_header_crc": true})",
                       "Invalid GPT header checksum: ", 0, ""},
        damaged_case_t{"GptArrayCrc", kGptBase + R"(, "gpt": {"entries": [)" + kEntry + R"(}], "bad_array_crc": true})",
                       "Invalid GPT partition entry array checksum: ", 0, ""},
        damaged_case_t{"BackupHeaderOneBelowTheEnd", kGptBase + R"(, "gpt": {"alternate": 8190})", "", 2,
                       "Secondary GPT header LBA 8190 is less than expected (8191)"},
        damaged_case_t{"BackupHeaderPastTheEnd", kGptBase + R"(, "gpt": {"alternate": 8192})",
                       "Secondary GPT header LBA 8192 exceeds the size of the disk (4194304)", 0, ""},
        damaged_case_t{"ProtectiveMbrWithoutGptSignature", kGptBase, "", 1, ""},
        damaged_case_t{"PartitionAtLba0", R"("size": 1048576, "mbr": [{"type": 131, "start": 0, "count": 8}])", "", 0,
                       "Partition table has overlapping entries"},
        damaged_case_t{"DuplicateStarts",
                       R"("size": 1048576, "mbr": [{"type": 131, "start": 8, "count": 8}, {"type": 7, "start": 8, "count": 80}])",
                       "", 0, "Partition table has non-unique entries"},
        damaged_case_t{"EbrChainLoopsBack", EbrChain(3, true), "", 0,
                       "Extended boot record at offset 1048576 is already in the chain"},
        damaged_case_t{"EbrChainTooLong", EbrChain(129, false), "", 0,
                       "Extended boot record chain is longer than 128 records at offset 2097152"},
        damaged_case_t{"TooManyGptEntries", R"("size": 16777216, "mbr": [{"type": 238, "start": 1, "count": 4294967295}], "gpt": {"count": 65537})",
                       "Too many GPT partition entries: 65537 (at most 65536)", 0, ""},
        damaged_case_t{"OneSectorGptPartition",
                       kGptBase + R"(, "gpt": {"entries": [{"type": "0fc63daf-8483-4772-8e79-3d69d8477de4", "first": 40, "last": 40}]})",
                       "Invalid starting/ending LBA for GPT partition entry 0 (40:40)", 0, ""},
        damaged_case_t{"GptArrayOverlapsFirstUsable", kGptBase + R"(, "gpt": {"first_usable": 33})",
                       "Invalid GPT header values: first usable LBA 33, last usable LBA 8158, partition entry LBA 2", 0,
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiskLayout, ChecksumFailuresNameStoredAndComputedValues) {
  const auto disk =
      DiskOf(Image("{" + kGptBase + R"(, "gpt": {"entries": [)" + kEntry + R"(}], "bad_array_crc": true})" + "}"), 512);
  // The load only throws here, so the disk's bytes can still be read below to work out the
  // expected numbers.
  const std::string what = testsupport::what_of([&] { LoadDiskLayout(disk); });
  // The fixture stores the true CRC with its lowest bit flipped.
  const std::string array(disk->bytes.begin() + 1024, disk->bytes.begin() + 1024 + 16384);
  // Computed from the array as it lies on the disk, 16384 bytes from LBA 2, so the test holds no
  // fixed checksum that a change to the fixture would outdate.
  const std::uint32_t crc = util::crc32_update(0, array.data(), array.size());
  EXPECT_NE(what.find("Invalid GPT partition entry array checksum: " + std::to_string(crc ^ 1) +
                      " (calculated: " + std::to_string(crc) + ")"),
            std::string::npos)
      << what;
  EXPECT_NE(what.find("Failed to parse GPT disk layout"), std::string::npos) << what;
}

TEST(DiskLayout, KindGuardsTheSubLayouts) {
  // An all-zero disk has no boot signature and loads as kind 0 without an error.
  const auto none = LoadDiskLayout(DiskOf(std::string(1048576, '\0'), 512));
  EXPECT_EQ(testsupport::first_msg_of([&] { none->GetMbrLayout(); }), "Cannot interpret layout 0 as MBR");
  const auto gpt = LoadDiskLayout(DiskOf(Image("{" + kGptBase + R"(, "gpt": {}})"), 512));
  ASSERT_EQ(gpt->GetKind(), 2);
  EXPECT_EQ(testsupport::first_msg_of([&] { gpt->GetMbrLayout(); }), "Cannot interpret layout 2 as MBR");
  EXPECT_TRUE(gpt->GetGptLayout()->partitions.empty());
  // With a protective MBR but no GPT header the disk falls back to MBR, and the type 238 entry is
  // listed as a partition. It is accepted although its count of 4294967295 runs far past the 8192
  // sectors, where an ordinary entry would be out of bounds.
  const auto mbr = LoadDiskLayout(DiskOf(Image("{" + kGptBase + "}"), 512));
  EXPECT_EQ(testsupport::first_msg_of([&] { mbr->GetGptLayout(); }), "Cannot interpret layout 1 as GPT");
  ASSERT_EQ(mbr->GetMbrLayout()->partitions.size(), 1u);
  EXPECT_EQ(mbr->GetMbrLayout()->partitions[0].type, 0xEE);
}

// Covers both ways to miss a whole sector count: 1000 leaves 488 bytes over, and 256 is less than
// one sector.
TEST(DiskLayout, DeviceSizeMustBeWholeSectors) {
  EXPECT_EQ(testsupport::first_msg_of([&] { LoadDiskLayout(DiskOf(std::string(1000, '\0'), 512)); }),
            "Invalid device size 1000 (logical sector size 512)");
  EXPECT_EQ(testsupport::first_msg_of([&] { LoadDiskLayout(DiskOf(std::string(256, '\0'), 512)); }),
            "Invalid device size 256 (logical sector size 512)");
}

TEST(DiskLayout, GptEntryKeepsIndexGuidsAttributesAndPrintableNameUnits) {
  // "ab", NUL, a control unit, "cd": the NUL and the control unit are dropped wherever they stand.
  const auto disk = DiskOf(Image("{" + kGptBase + R"(, "gpt": {"entries": [{"index": 3, "type": "aa31e02a-400f-11db-9590-000c2911d1b8", "unique": "01020304-0506-0708-090a-0b0c0d0e0f10", "first": 2048, "last": 4095, "attributes": 4, "name_units": [97, 98, 0, 7, 99, 100]}]}})"),
                           512);
  const auto layout = LoadDiskLayout(disk)->GetGptLayout();
  ASSERT_EQ(layout->partitions.size(), 1u);
  const auto& p = layout->partitions[0];
  // The entry's slot in the table, not its place in the result: slots 0 to 2 are empty and
  // skipped.
  EXPECT_EQ(p.index, 3u);
  EXPECT_EQ(p.offset, 2048u * 512);
  // The last LBA is inclusive: 4095 - 2048 + 1 = 2048 sectors.
  EXPECT_EQ(p.length, 2048u * 512);
  EXPECT_EQ(GuidText(p.typeGuid), "AA31E02A-400F-11DB-9590-000C2911D1B8");
  EXPECT_EQ(GuidText(p.uniqueGuid), "01020304-0506-0708-090A-0B0C0D0E0F10");
  EXPECT_EQ(GuidText(layout->diskGuid), "12345678-9ABC-DEF0-1122-334455667788");
  EXPECT_EQ(p.attributes, 4u);
  EXPECT_EQ(p.name, "abcd");
}

TEST(DiskLayout, LogicalOffsetsAreRelativeToTheirOwnRecordAndLinksToTheFirstIn4096ByteSectors) {
  // First EBR at LBA 16, the second linked at +32 (LBA 48); a zero-count logical entry stays.
  const auto disk = DiskOf(Image(R"({"size": 1048576, "sector": 4096, "disk_signature": 3735928559,
      "mbr": [{"type": 131, "status": 128, "start": 4, "count": 8}, {"type": 15, "start": 16, "count": 200}],
      "ebrs": [{"lba": 16, "entries": [{"type": 7, "start": 2, "count": 10}, {"type": 5, "start": 32, "count": 40}]},
               {"lba": 48, "entries": [{"type": 131, "start": 3, "count": 0}]}]})"),
                           4096);
  const auto layout = LoadDiskLayout(disk)->GetMbrLayout();
  EXPECT_EQ(layout->diskSignature, 3735928559u);
  ASSERT_EQ(layout->partitions.size(), 3u);
  const std::uint64_t S = 4096;
  // A primary entry's start is already an absolute LBA.
  EXPECT_EQ(layout->partitions[0].offset, 4 * S);
  EXPECT_TRUE(layout->partitions[0].bootable);
  // Its own record's LBA plus its start: 16 + 2 = 18.
  EXPECT_EQ(layout->partitions[1].offset, 18 * S);
  EXPECT_EQ(layout->partitions[1].length, 10 * S);
  EXPECT_FALSE(layout->partitions[1].bootable);
  // 48 + 3 = 51, counted from the second record; counting from the first would give 19.
  EXPECT_EQ(layout->partitions[2].offset, 51 * S);
  EXPECT_EQ(layout->partitions[2].length, 0u);
  // Numbering runs on from the primaries into the logicals, and the zero-length entry takes a
  // number too.
  EXPECT_EQ(layout->partitions[2].index, 2u);
}

// Damage in an MBR makes the load report no layout and log the reason, unlike GPT damage, which
// throws. The last row is out of bounds because 8 + 2048 = 2056 passes the disk's 2048 sectors;
// the third overlaps because sectors 8 to 15 reach past 12.
TEST(DiskLayout, MbrFailuresAreWarningsThatNameTheEntry) {
  struct case_t {
    const char* spec;
    const char* logged;
  } cases[] = {
      {R"({"size": 1048576, "mbr": [{"type": 5, "start": 8, "count": 8}, {"type": 15, "start": 80, "count": 8}]})",
       "Partition entry 1 (LBA 80) has type 15, but extended boot record is already found at 4096"},
      {R"({"size": 1048576, "mbr": [{"type": 5, "start": 8, "count": 8}], "ebrs": [{"lba": 8, "entries": [{}, {"type": 131, "start": 1, "count": 1}]}]})",
       "Unexpected container partition type 131 at offset 4096"},
      {R"({"size": 1048576, "mbr": [{"type": 131, "start": 8, "count": 8}, {"type": 7, "start": 12, "count": 8}]})",
       "Partition table has overlapping entries"},
      {R"({"size": 1048576, "mbr": [{"type": 131, "start": 8, "count": 2048}]})", "Partition table entry is out of disk bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // A fresh capture for each row, so a warning from an earlier row cannot satisfy this one.
    log_capture_t log;
    EXPECT_EQ(LoadDiskLayout(DiskOf(Image(c.spec), 512))->GetKind(), 0);
    EXPECT_NE(log.text().find("Failed to parse MBR layout"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
}

}  // namespace
