// SPDX-License-Identifier: GPL-3.0-or-later
// Emulated MBR and GPT disks built over flat files and read out whole: the
// table sectors against the numbers of their layouts and against the
// partitioning tools, and each partition's bytes against its file.
#include "disks/emulation/emulated_disks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/crc.h"
#include "core/util/le_coding.h"
#include "disks/device.h"
#include "disks/hosted/hosted_flat_disk.h"
#include "io/disk/disk.h"
#include "tests/disks/disk_fakes.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace emulated_disks_test {
namespace {

using disklib::emulation::BuildEmulatedGptDisk;
using disklib::emulation::BuildEmulatedLvmPhysicalVolume;
using disklib::emulation::BuildEmulatedMbrDisk;
using disklib::emulation::SGptPartitionSpec;
using disklib::emulation::SLogicalVolumeSpec;
using disklib::emulation::SMbrPartitionSpec;
using disks_test::mem_disk_t;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;
using bytes_t = std::vector<std::uint8_t>;

constexpr std::uint64_t kMiB = 1 << 20;

// The shell prints the tool's path if it finds one and nothing if not, so empty output means the
// tool is missing.
bool HaveTool(const char* tool) { return !testsupport::run(std::string("command -v ") + tool).empty(); }

// A flat image file of `size` pattern bytes, opened read-only.
std::shared_ptr<io::disk::disk_t> FlatFile(testsupport::temp_dir_t& dir, const std::string& name, std::uint64_t size,
                                           std::uint64_t seed) {
  // The seed picks the content. Sources built with different seeds let a partition filled from the
  // wrong file be noticed.
  const auto bytes = disks_test::pattern(seed, size);
  testsupport::write_file(dir / name, std::string(bytes.begin(), bytes.end()));
  return std::make_shared<disklib::hosted::CHostedFlatDisk>(dir / name, true);
}

bytes_t ReadAll(io::disk::disk_t& disk) {
  // The buffer takes its size from the disk and one read covers it all, so table sectors, gaps and
  // partitions all go through the disk's Read.
  bytes_t out(disk.GetDiskSize());
  disk.Read(0, out.size(), out.data());
  return out;
}

std::string Dump(testsupport::temp_dir_t& dir, const bytes_t& image) {
  // The name is fixed, so a second dump into the same directory replaces the first. The directory
  // has to outlive the tools that are given the path.
  const std::string path = dir / "emulated.img";
  testsupport::write_file(path, std::string(image.begin(), image.end()));
  return path;
}

bool HoldsSource(const bytes_t& image, std::uint64_t offset, io::disk::disk_t& source) {
  const auto bytes = ReadAll(source);
  // The size is compared first, so an image too short to hold the source gives false and is not
  // read past its end.
  return offset + bytes.size() <= image.size() && std::equal(bytes.begin(), bytes.end(), image.begin() + offset);
}

SMbrPartitionSpec Mbr(std::uint64_t offset, std::uint64_t length, std::uint8_t type,
                      std::shared_ptr<io::disk::disk_t> device = nullptr, bool bootable = false) {
  // A record without a device still gets its table entry; it just places no data. That is how the
  // extended records are written.
  return {std::move(device), offset, length, type, bootable};
}

std::shared_ptr<io::disk::disk_t> MbrDisk(const std::vector<SMbrPartitionSpec>& partitions, std::uint32_t s = 512,
                                          const std::string& bootLoader = "", std::uint64_t bootLoaderLength = 0) {
  // Four records form one table, and an empty pair of braces fills an unused slot. The 7 is the
  // disk ID and the first false the async I/O flag, as the log lines checked below show.
  return BuildEmulatedMbrDisk(7, partitions, nullptr, false, bootLoader, 0, bootLoaderLength, s);
}

// Holds the fields the tests compare and leaves out the cylinder, head and sector bytes. A value
// of all zeros equals an unused slot.
struct mbr_entry_t {
  std::uint8_t status, type;
  std::uint32_t start, sectors;
  bool operator==(const mbr_entry_t&) const = default;
};

mbr_entry_t EntryAt(const bytes_t& image, std::uint64_t recordOffset, int slot) {
  // The table starts at byte 446 of its record with 16 bytes per entry, so slot 1 is at 462 and
  // the fourth entry ends at 510, where the signature begins. The start and sector count are
  // little-endian numbers at bytes 8 and 12 of the entry.
  const std::uint8_t* e = image.data() + recordOffset + 446 + slot * 16;
  return {e[0], e[4], util::load_le<std::uint32_t>(e + 8), util::load_le<std::uint32_t>(e + 12)};
}

// Rows of "start size type bootable" the tool lists, logical partitions included.
std::string SfdiskRows(const std::string& image) {
  // The tool leaves out the bootable key for partitions without the flag, so the script falls back
  // to False and prints 0.
  return testsupport::run_tool("sfdisk -J '" + image +
                                   "' | python3 -c 'import json,sys\n"
                                   "for p in json.load(sys.stdin)[\"partitiontable\"][\"partitions\"]:\n"
                                   " print(p[\"start\"], p[\"size\"], p[\"type\"], int(p.get(\"bootable\", False)))'",
                               nullptr, {20, std::size_t{256} << 20, false});
}

// MBR, a first extended boot record at 10 MiB holding a logical partition
// and a link to a second one at 14 MiB with another: three tables.
struct chain_t {
  // Declared first because the files below are created in it, and so also destroyed last, after
  // the disks that have them open.
  testsupport::temp_dir_t dir;
  std::shared_ptr<io::disk::disk_t> primary = FlatFile(dir, "primary.img", 8 * kMiB, 0);
  std::shared_ptr<io::disk::disk_t> logical1 = FlatFile(dir, "logical1.img", 2 * kMiB, 1000);
  std::shared_ptr<io::disk::disk_t> logical2 = FlatFile(dir, "logical2.img", 2 * kMiB, 2000);
  // Each row of four is one table. The type 5 record in slot 1 gives the place of the next table,
  // and the partitions of that table follow in the next row.
  std::vector<SMbrPartitionSpec> records = {
      Mbr(kMiB, 8 * kMiB, 0x83, primary, true), Mbr(10 * kMiB, 8 * kMiB, 5), {}, {},
      Mbr(11 * kMiB, 2 * kMiB, 0x83, logical1), Mbr(14 * kMiB, 3 * kMiB, 5), {}, {},
      Mbr(15 * kMiB, 2 * kMiB, 0x07, logical2), {}, {}, {},
  };
};

TEST(EmulatedMbrDisk, AChainOfThreeTablesIsPlacedAndLinkedRelativeToTheFirstExtendedRecord) {
  chain_t c;
  log_capture_t log;
  auto disk = MbrDisk(c.records);
  EXPECT_THAT(log.text(), HasSubstr("Initializing emulated MBR disk (disk ID: 7, async I/O: 0, block size: 512)"));
  EXPECT_THAT(log.text(), HasSubstr("Emulated MBR disk initialized. Disk size: 18874368"));
  // The extended record reaches 10 + 8 = 18 MiB, while the last logical partition ends at 17, so a
  // record without a device counts towards the disk's size too.
  ASSERT_EQ(disk->GetDiskSize(), 18 * kMiB);
  const auto image = ReadAll(*disk);

  // Offsets and lengths are divided by 512: 1 MiB is sector 2048 and 8 MiB are 16384 sectors.
  // Status 0x80 is the bootable flag.
  EXPECT_EQ(EntryAt(image, 0, 0), (mbr_entry_t{0x80, 0x83, 2048, 16384}));
  EXPECT_EQ(EntryAt(image, 0, 1), (mbr_entry_t{0, 5, 20480, 16384}));
  EXPECT_EQ(EntryAt(image, 0, 2), (mbr_entry_t{}));
  // The second table sits at LBA 20480; its logical partition at 22528 is stored as 2048.
  EXPECT_EQ(EntryAt(image, 20480 * 512, 0), (mbr_entry_t{0, 0x83, 2048, 4096}));
  // The link to the third table counts from the first extended record: 28672 - 20480.
  EXPECT_EQ(EntryAt(image, 20480 * 512, 1), (mbr_entry_t{0, 5, 8192, 6144}));
  // A logical partition counts from its own table, not from the first extended record: 30720 -
  // 28672 = 2048.
  EXPECT_EQ(EntryAt(image, 28672 * 512, 0), (mbr_entry_t{0, 0x07, 2048, 4096}));
  // Each of the three tables needs its own signature, since a reader following the chain checks it
  // at every link.
  for (const std::uint64_t record : {0u, 20480u, 28672u}) {
    EXPECT_EQ(image[record * 512 + 510], 0x55) << record;
    EXPECT_EQ(image[record * 512 + 511], 0xAA) << record;
  }
  EXPECT_TRUE(HoldsSource(image, kMiB, *c.primary));
  EXPECT_TRUE(HoldsSource(image, 11 * kMiB, *c.logical1));
  EXPECT_TRUE(HoldsSource(image, 15 * kMiB, *c.logical2));

  // The skip ends the test here, after the byte checks have run, so a machine without the tool
  // still gets those.
  if (!HaveTool("sfdisk")) GTEST_SKIP() << "sfdisk is missing (scripts/setup installs fdisk)";
  const std::string path = Dump(c.dir, image);
  EXPECT_THAT(testsupport::run_tool("sfdisk -V '" + path + "'", nullptr, 20), HasSubstr("No errors detected."));
  // The tool turns the relative numbers back into absolute ones: 20480 + 2048 = 22528, and 20480 +
  // 8192 + 2048 = 30720. The link between the tables is not listed as a partition.
  EXPECT_EQ(SfdiskRows(path), "2048 16384 83 1\n20480 16384 5 0\n22528 4096 83 0\n30720 4096 7 0\n");
}

TEST(EmulatedMbrDisk, TheDiskEndsWithItsLastPartitionAndEmptySlotsPlaceNothing) {
  // The partition runs from 512 KiB to 1 MiB, and nothing is added after its end.
  auto disk = MbrDisk({Mbr(512 * 1024, 512 * 1024, 0x83, std::make_shared<mem_disk_t>(512 * 1024)), {}, {}, {}});
  EXPECT_EQ(disk->GetDiskSize(), kMiB);
  auto device = std::make_shared<mem_disk_t>(4096);
  // Type 0 marks the slot as empty whatever else the record holds. Its device would overlap the
  // boot record at offset 0, yet the disk builds, has just the one sector, and never calls the
  // device.
  auto empty = MbrDisk({Mbr(0, 4096, 0, device), {}, {}, {}});
  EXPECT_EQ(empty->GetDiskSize(), 512u);
  EXPECT_EQ(EntryAt(ReadAll(*empty), 0, 0), (mbr_entry_t{}));
  EXPECT_TRUE(device->Calls().empty());

  // 4096-byte sectors count LBAs in 4096 bytes.
  auto big = MbrDisk({Mbr(kMiB, kMiB, 0x83, std::make_shared<mem_disk_t>(kMiB)), {}, {}, {}}, 4096);
  const auto image = ReadAll(*big);
  EXPECT_EQ(big->GetDiskSize(), 2 * kMiB);
  // The same 1 MiB is 256 sectors of 4096 bytes, where sectors of 512 would give 2048.
  EXPECT_EQ(EntryAt(image, 0, 0), (mbr_entry_t{0, 0x83, 256, 256}));
}

TEST(EmulatedMbrDisk, ABootLoaderPathGivesTheFirstRecordFromThatFileWithOurEntries) {
  testsupport::temp_dir_t dir;
  const auto loader = disks_test::pattern(77, 1024);
  testsupport::write_file(dir / "loader.bin", std::string(loader.begin(), loader.end()));
  const std::vector<SMbrPartitionSpec> records = {Mbr(kMiB, kMiB, 0x83), {}, {}, {}};
  // The loader spans two sectors. Just the 64 bytes of the table, 446 to 509, are replaced; what
  // comes before and after is the file's, and that includes the two signature bytes, which are not
  // set to 55 AA here.
  const auto image = ReadAll(*MbrDisk(records, 512, dir / "loader.bin", 1024));
  EXPECT_TRUE(std::equal(loader.begin(), loader.begin() + 446, image.begin()));
  EXPECT_EQ(EntryAt(image, 0, 0), (mbr_entry_t{0, 0x83, 2048, 2048}));
  EXPECT_TRUE(std::equal(loader.begin() + 510, loader.end(), image.begin() + 510));

  // With no path the built-in record is used, and that one brings its own signature. The length of
  // 0 is then no error, unlike with a path.
  const auto builtIn = ReadAll(*MbrDisk(records));
  EXPECT_FALSE(std::equal(loader.begin(), loader.begin() + 446, builtIn.begin()));
  EXPECT_EQ(builtIn[510], 0x55);
  EXPECT_EQ(builtIn[511], 0xAA);

  // An empty boot loader would leave sector 0 unreadable: no disk is built.
  EXPECT_EQ(first_msg_of([&] { MbrDisk(records, 512, dir / "loader.bin", 0); }), "Invalid boot record length [0].");
}

TEST(EmulatedMbrDisk, RecordsNoEntryCanDescribeAreRefusedAndTheScopeFails) {
  auto dev = [](std::uint64_t size) { return std::make_shared<mem_disk_t>(size); };
  // 2^41 bytes are 2^32 sectors of 512, one more than the 32-bit fields of an entry can hold, so
  // it is the smallest aligned value refused both as a start and as a length.
  constexpr std::uint64_t k2TiB = std::uint64_t{1} << 41;
  // The rows cover the count of records (5 % 4 leaves 1), alignment to sectors, the 32-bit limits,
  // and a start that would be negative relative to its table: sector 2048 under a table at 20480.
  // The overlaps are found when the parts are put together, hence their different message.
  struct {
    const char* name;
    std::vector<SMbrPartitionSpec> records;
    std::uint32_t sectorSize;
    const char* error;
  } const cases[] = {
      {"no records", {}, 512, "partitions.empty()"},
      {"five records", {Mbr(kMiB, kMiB, 0x83), {}, {}, {}, {}}, 512, "partitions.size() % RecsPerTable"},
      {"an offset inside a sector", {Mbr(1000, kMiB, 0x83), {}, {}, {}}, 512,
       "Partition at offset [1000] (length [1048576]) does not fit an MBR entry."},
      {"a length inside a sector", {Mbr(kMiB, 1000, 0x83), {}, {}, {}}, 512,
       "Partition at offset [1048576] (length [1000]) does not fit an MBR entry."},
      {"a start past 2 TiB", {Mbr(k2TiB, kMiB, 0x83), {}, {}, {}}, 512,
       "Partition at offset [2199023255552] (length [1048576]) does not fit an MBR entry."},
      {"more than 2^32 - 1 sectors", {Mbr(kMiB, k2TiB, 0x83), {}, {}, {}}, 512,
       "Partition at offset [1048576] (length [2199023255552]) does not fit an MBR entry."},
      {"a logical partition before its own record",
       {Mbr(10 * kMiB, 8 * kMiB, 5), {}, {}, {}, Mbr(kMiB, kMiB, 0x83), {}, {}, {}}, 512,
       "Partition at offset [1048576] (length [1048576]) does not fit an MBR entry."},
      {"a device over the MBR", {Mbr(0, kMiB, 0x83, dev(kMiB)), {}, {}, {}}, 512, "Cannot aggregate overlapping disks"},
      {"a second table nobody links", {Mbr(kMiB, kMiB, 0x83), {}, {}, {}, Mbr(3 * kMiB, kMiB, 0x83), {}, {}, {}}, 512,
       "Cannot aggregate overlapping disks"},
      {"sectors of 1024 bytes", {Mbr(kMiB, kMiB, 0x83), {}, {}, {}}, 1024, "Logical sector size 1024 is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per case, so that the failure line of an earlier case cannot satisfy the check of
    // a later one.
    log_capture_t log;
    EXPECT_EQ(first_msg_of([&] { MbrDisk(c.records, c.sectorSize); }), c.error);
    EXPECT_THAT(log.text(), HasSubstr("Initializing emulated MBR disk (disk ID: 7, async I/O: 0, block size: " +
                                      std::to_string(c.sectorSize) + ") Failed."));
  }
}

util::guid_t Guid(int n) {
  char text[64];
  // The number becomes the last two hex digits: 90 gives 5a. It has to stay below 256, or the text
  // would be too long for a GUID.
  std::snprintf(text, sizeof text, "{0fc63daf-8483-4772-8e79-3d69d8477d%02x}", n);
  return util::guid_t(std::string(text));
}

SGptPartitionSpec Gpt(std::uint64_t offset, std::uint64_t length, std::shared_ptr<io::disk::disk_t> device,
                      int n = 0) {
  // The type GUID is the same for all partitions, while n sets the unique one. Tests with several
  // partitions that care about identity pass their own n.
  SGptPartitionSpec p;
  p.uniqueGuid = Guid(n);
  p.typeGuid = util::guid_t("{0fc63daf-8483-4772-8e79-3d69d8477de4}");
  p.device = std::move(device);
  p.offset = offset;
  p.length = length;
  return p;
}

struct gpt_header_t {
  std::uint64_t myLba, alternateLba, firstUsable, lastUsable, entriesLba;
  bool operator==(const gpt_header_t&) const = default;
};

// Checks the parts that are the same in both headers and returns the ones that depend on the
// layout, so the caller can compare them in one go. The checks are EXPECTs because a gtest ASSERT
// cannot be used in a function that returns a value.
gpt_header_t HeaderAt(const bytes_t& image, std::uint64_t offset) {
  const std::uint8_t* h = image.data() + offset;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 8), "EFI PART");
  EXPECT_EQ(util::load_le<std::uint32_t>(h + 8), 0x00010000u);
  EXPECT_EQ(util::load_le<std::uint32_t>(h + 12), 92u);
  EXPECT_EQ(util::load_le<std::uint32_t>(h + 80), 128u);
  EXPECT_EQ(util::load_le<std::uint32_t>(h + 84), 128u);
  bytes_t header(h, h + 92);
  // The header's checksum covers its 92 bytes with the checksum field itself taken as zero. The
  // copy is cleared, and the stored value is still read from the image.
  std::memset(header.data() + 16, 0, 4);
  EXPECT_EQ(util::load_le<std::uint32_t>(h + 16), util::crc32_update(0, header.data(), header.size()));
  return {util::load_le<std::uint64_t>(h + 24), util::load_le<std::uint64_t>(h + 32),
          util::load_le<std::uint64_t>(h + 40), util::load_le<std::uint64_t>(h + 48),
          util::load_le<std::uint64_t>(h + 72)};
}

TEST(EmulatedGptDisk, OnePartitionAtOneMiBGivesA4129SectorDiskThatTheToolsAccept) {
  testsupport::temp_dir_t dir;
  auto data = FlatFile(dir, "data.img", kMiB, 5);
  log_capture_t log;
  auto disk = BuildEmulatedGptDisk(Guid(90), {Gpt(kMiB, kMiB, data)}, nullptr, true, 512);
  EXPECT_THAT(log.text(), HasSubstr("Initializing emulated GPT disk (disk ID: {0fc63daf-8483-4772-8e79-3d69d8477d5a}"
                                    ", async I/O: 1, block size: 512)"));
  EXPECT_THAT(log.text(), HasSubstr("Emulated GPT disk initialized. Disk size: 2114048"));
  // The partition ends at 2 MiB, sector 4096. The backup array takes the 32 sectors from there and
  // the backup header is sector 4128, so the disk has 4129 sectors, or 2114048 bytes.
  ASSERT_EQ(disk->GetDiskSize(), 2114048u);
  const auto image = ReadAll(*disk);

  // The protective entry starts behind the MBR and claims the largest count the field holds,
  // whatever the disk's size.
  EXPECT_EQ(EntryAt(image, 0, 0), (mbr_entry_t{0, 0xEE, 1, 0xFFFFFFFF}));
  EXPECT_EQ(EntryAt(image, 0, 1), (mbr_entry_t{}));
  // Two sectors for MBR and header and 32 for the array make 34 the first usable one. The backup
  // header swaps its own and the alternate address and points at the array in front of it, at
  // 4096.
  EXPECT_EQ(HeaderAt(image, 512), (gpt_header_t{1, 4128, 34, 4095, 2}));
  EXPECT_EQ(HeaderAt(image, 4128 * 512), (gpt_header_t{4128, 1, 34, 4095, 4096}));
  // 128 entries of 128 bytes are 16384 bytes, starting at sector 2. The backup array has to be the
  // same byte for byte, as both headers describe one set of partitions.
  const bytes_t primaryArray(image.begin() + 1024, image.begin() + 1024 + 16384);
  EXPECT_TRUE(std::equal(primaryArray.begin(), primaryArray.end(), image.begin() + 4096 * 512));
  EXPECT_EQ(util::load_le<std::uint32_t>(image.data() + 512 + 88),
            util::crc32_update(0, primaryArray.data(), primaryArray.size()));
  EXPECT_EQ(util::load_le<std::uint64_t>(primaryArray.data() + 32), 2048u);
  // The last sector is inclusive: 2048 + 2048 - 1.
  EXPECT_EQ(util::load_le<std::uint64_t>(primaryArray.data() + 40), 4095u);
  EXPECT_TRUE(HoldsSource(image, kMiB, *data));

  if (!HaveTool("sgdisk")) GTEST_SKIP() << "sgdisk is missing (scripts/setup installs gdisk)";
  const std::string path = Dump(dir, image);
  // The protective entry claims 0xFFFFFFFF sectors of this small disk, as written.
  EXPECT_THAT(testsupport::run_tool("sgdisk -v '" + path + "'", nullptr, 20), HasSubstr("No problems found."));
  // The tool prints the GUID in its usual order, which confirms that the mixed byte order of the
  // entry was written as GPT wants it. The final 00 is the default n.
  EXPECT_THAT(testsupport::run_tool("sgdisk -i 1 '" + path + "'", nullptr, 20),
              HasSubstr("Partition unique GUID: 0FC63DAF-8483-4772-8E79-3D69D8477D00"));
}

TEST(EmulatedGptDisk, FourKiBSectorsUseFourArraySectorsAndFdiskListsThePartitions) {
  testsupport::temp_dir_t dir;
  auto first = FlatFile(dir, "first.img", kMiB, 1);
  auto second = FlatFile(dir, "second.img", 2 * kMiB, 2);
  auto disk = BuildEmulatedGptDisk(Guid(91), {Gpt(kMiB, kMiB, first, 1), Gpt(3 * kMiB, 2 * kMiB, second, 2)},
                                   nullptr, false, 4096);
  // N = 5 MiB / 4096 = 1280, backup header at N + 4.
  ASSERT_EQ(disk->GetDiskSize(), (1280u + 4 + 1) * 4096);
  const auto image = ReadAll(*disk);
  // The array's 16384 bytes fit in 4 sectors of 4096, so the first usable sector is 2 + 4 = 6,
  // where sectors of 512 bytes gave 34.
  EXPECT_EQ(HeaderAt(image, 4096), (gpt_header_t{1, 1284, 6, 1279, 2}));
  EXPECT_EQ(HeaderAt(image, 1284 * 4096), (gpt_header_t{1284, 1, 6, 1279, 1280}));
  EXPECT_TRUE(HoldsSource(image, kMiB, *first));
  EXPECT_TRUE(HoldsSource(image, 3 * kMiB, *second));

  if (!HaveTool("fdisk")) GTEST_SKIP() << "fdisk is missing (scripts/setup installs fdisk)";
  const std::string path = Dump(dir, image);
  // A plain file does not tell its sector size, so the tool has to be given 4096; otherwise it
  // would look for the header at byte 512.
  const std::string listing = testsupport::run_tool("fdisk -b 4096 -l -o Start,End,Sectors '" + path + "'", nullptr, 20);
  EXPECT_THAT(listing, HasSubstr("Disklabel type: gpt"));
  // 1 MiB is sector 256 and the partition ends at 511. The second starts at 3 MiB, sector 768, and
  // its 512 sectors end at 1279.
  EXPECT_THAT(listing, testing::ContainsRegex("256 +511 +256"));
  EXPECT_THAT(listing, testing::ContainsRegex("768 +1279 +512"));
  EXPECT_THAT(testsupport::run_tool("sgdisk -v '" + path + "'", nullptr, 20), HasSubstr("No problems found."));
}

TEST(EmulatedGptDisk, NoPartitionsGiveTheSmallestDisk) {
  const auto image = ReadAll(*BuildEmulatedGptDisk(Guid(92), {}, nullptr, false, 512));
  // N = A + 2 = 34: first usable 34, last usable 33.
  EXPECT_EQ(image.size(), (34u + 32 + 1) * 512);
  // The usable range is empty, which shows as a last sector one below the first. The backup array
  // fills 34 to 65 and the header is at 66.
  EXPECT_EQ(HeaderAt(image, 512), (gpt_header_t{1, 66, 34, 33, 2}));
}

TEST(EmulatedGptDisk, MisalignedShortOrTooManyPartitionsAreRefusedAndTheScopeFails) {
  auto dev = [](std::uint64_t size) { return std::make_shared<mem_disk_t>(size); };
  std::vector<SGptPartitionSpec> tooMany;
  // One partition more than the array holds, placed back to back from 1 MiB, so that nothing but
  // their number can be refused.
  for (int i = 0; i < 129; ++i) tooMany.push_back(Gpt(kMiB + i * kMiB, kMiB, nullptr, i));
  // The length in the row about 2^64 is 2^64 - 512, still a multiple of 512, so it passes the
  // alignment check and fails just because adding the offset of 1 MiB would wrap around.
  struct {
    const char* name;
    std::vector<SGptPartitionSpec> partitions;
    const char* error;
  } const cases[] = {
      {"an offset inside a sector", {Gpt(1000, kMiB, nullptr)}, "Offset ('1000') is not aligned: 1000."},
      {"a length inside a sector", {Gpt(kMiB, 1000, nullptr)}, "Length ('1000') is not aligned."},
      {"a device longer than the partition", {Gpt(kMiB, kMiB, dev(2 * kMiB))},
       "Length ('1048576') is less than the size of the underlying device ('2097152')."},
      {"129 partitions", tooMany, "A GPT disk holds at most 128 partitions, not 129."},
      {"an end past 2^64", {Gpt(kMiB, ~std::uint64_t{0} - 511, nullptr)},
       "Partition at offset [1048576] (length [18446744073709551104]) does not fit a GPT disk."},
      {"a device over the primary header", {Gpt(0, kMiB, dev(kMiB))}, "Cannot aggregate overlapping disks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture_t log;
    EXPECT_EQ(first_msg_of([&] { BuildEmulatedGptDisk(Guid(93), c.partitions, nullptr, false, 512); }), c.error);
    EXPECT_THAT(log.text(), HasSubstr("block size: 512) Failed."));
  }
  // A device shorter than its partition is accepted; the rest reads as zeros.
  auto shorter = BuildEmulatedGptDisk(Guid(93), {Gpt(kMiB, kMiB, dev(512 * 1024))}, nullptr, false, 512);
  // Filled with another value first, so the zeros compared below must have been written by the
  // read.
  bytes_t tail(512 * 1024, 0xEE);
  shorter->Read(kMiB + 512 * 1024, tail.size(), tail.data());
  EXPECT_EQ(tail, bytes_t(tail.size(), 0));
  // 128 partitions fill the array.
  tooMany.pop_back();
  // With the last one gone 128 remain, the most that is allowed. Entry 127 sits at the end of the
  // array and starts at 128 MiB, which is 128 * 2048 sectors.
  const auto image = ReadAll(*BuildEmulatedGptDisk(Guid(93), tooMany, nullptr, false, 512));
  EXPECT_EQ(util::load_le<std::uint64_t>(image.data() + 1024 + 127 * 128 + 32), 128u * 2048);
}

// Each partition's device is checked as the LVM builder checks a volume's:
// sectors the disk's divide, something to hold (the extent collection
// refuses an empty one), no more than the partition.
TEST(EmulatedDisks, PartitionDevicesOfMbrAndGptAreCheckedAsLogicalVolumesAre) {
  auto dev = [](std::uint64_t size, std::uint32_t sector = 512) {
    auto disk = std::make_shared<mem_disk_t>(size);
    disk->sectorSize = sector;
    return disk;
  };
  // The rule on sectors goes one way: 4096 is a multiple of 512, so small device sectors fit a
  // disk with large ones, but not the reverse. A sector size of 0 has to be refused by the same
  // message, without a division by it.
  struct {
    const char* name;
    std::shared_ptr<io::disk::disk_t> device;
    std::uint32_t sectorSize;
    std::string error;  // empty: built
  } const cases[] = {
      {"a device of the partition's length", dev(kMiB), 512, ""},
      {"a shorter one", dev(512 * 1024), 512, ""},
      {"sectors of 512 bytes under 4096", dev(kMiB), 4096, ""},
      {"a longer one", dev(2 * kMiB), 512,
       "Length ('1048576') is less than the size of the underlying device ('2097152')."},
      {"an empty one", dev(0), 512, "Cannot aggregate an empty disk at offset 1048576"},
      {"sectors larger than the disk's", dev(kMiB, 4096), 512,
       "The device of the partition at offset [1048576] has sectors of [4096] bytes, which do not divide the disk's "
       "sectors of [512] bytes."},
      {"sectors of no size", dev(kMiB, 0), 512,
       "The device of the partition at offset [1048576] has sectors of [0] bytes, which do not divide the disk's "
       "sectors of [512] bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both builders get the same device, offset and length, so one expected text serves for both
    // and a check that exists in just one of them fails the test.
    const auto mbr = [&] { return MbrDisk({Mbr(kMiB, kMiB, 0x83, c.device), {}, {}, {}}, c.sectorSize); };
    const auto gpt = [&] {
      return BuildEmulatedGptDisk(Guid(94), {Gpt(kMiB, kMiB, c.device)}, nullptr, false, c.sectorSize);
    };
    if (c.error.empty()) {
      // The built disk reports the sector size asked for, not the device's: 4096 in the row where
      // the device has 512.
      EXPECT_EQ(mbr()->GetLogicalSectorSize(), c.sectorSize);
      EXPECT_EQ(gpt()->GetLogicalSectorSize(), c.sectorSize);
      continue;
    }
    EXPECT_EQ(first_msg_of(mbr), c.error);
    EXPECT_EQ(first_msg_of(gpt), c.error);
  }
}

std::shared_ptr<disklib::IDevice> Volume(std::uint64_t size) {
  auto device = std::make_shared<disks_test::mem_device_t>(size);
  device->sectorSize = 512;
  return device;
}

TEST(EmulatedLvmPhysicalVolume, NamesLvmWouldNotReadAreRefusedBeforeAnyMetadataIsWritten) {
  // 32 characters, which the log shows in groups of 6, 4, 4, 4, 4, 4 and 6.
  const std::string id = "0123456789abcdefghijklmnopqrstuv";
  // LVM keeps its metadata as text in which braces, quotes, equals signs and # have a meaning, so
  // a name with one of them could not be read back. A leading hyphen, the name of two dots, an
  // empty name and one of 128 characters are refused too. The bad identifier has the right length
  // and fails on its quote alone.
  struct {
    std::string group, volume, volumeId;
    const char* error;  // empty: built
  } const cases[] = {
      {"vg_emulated", "lv_1.a+b-c", id, ""},
      {"vg emulated", "lv", id, "Invalid LVM name [vg emulated]"},
      {"vg", "lv{", id, "Invalid LVM name [lv{]"},
      {"vg", "lv=1", id, "Invalid LVM name [lv=1]"},
      {"vg", "\"lv\"", id, "Invalid LVM name [\"lv\"]"},
      {"vg", "#lv", id, "Invalid LVM name [#lv]"},
      {"vg", "-lv", id, "Invalid LVM name [-lv]"},
      {"vg", "..", id, "Invalid LVM name [..]"},
      {"vg", "", id, "Invalid LVM name []"},
      {"vg", std::string(128, 'a'), id, "Invalid LVM name [aaaa"},
      {"vg", "lv", "0123456789abcdefghijklmnopqrst\"v", "Invalid LVM identifier [0123456789abcdefghijklmnopqrst\"v]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group + " " + c.volume);
    log_capture_t log;
    // The whole text of the exception is taken, because both the particular cause and the
    // builder's outer message are looked for in it.
    const std::string what = what_of([&] {
      BuildEmulatedLvmPhysicalVolume(c.group, id, 4 * kMiB, {SLogicalVolumeSpec{Volume(kMiB), c.volume, c.volumeId}});
    });
    const std::string scope = "Building emulated LVM physical volume for volume group [" + c.group +
                              "]. Volume group UUID: [012345-6789-abcd-efgh-ijkl-mnop-qrstuv]. ";
    EXPECT_THAT(log.text(), HasSubstr(scope));
    if (std::string(c.error).empty()) {
      EXPECT_EQ(what, testsupport::kNoException);
      // The scope text ends with a blank and the result starts with one, so the log line has two
      // blanks between them.
      EXPECT_THAT(log.text(), HasSubstr(scope + " ok."));
    } else {
      EXPECT_THAT(what, HasSubstr(c.error));
      EXPECT_THAT(what, HasSubstr("Failed to build emulated LVM physical volume."));
      EXPECT_THAT(log.text(), HasSubstr(scope + " Failed."));
    }
  }
}

}  // namespace
}  // namespace emulated_disks_test
