// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmdk/monolithic_flat_vmdk.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "disks/disk_path_dispatcher.h"
#include "tests/disks/disk_fakes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace {

using disklib::vmdk::CVmdkMonolithicFlatDisk;
using disklib::vmdk::ParseFlatDescriptor;

// Runs a command and returns its output. Without a status pointer a non-zero exit is recorded as a
// test failure with the command and its output, but the test goes on; with one, the caller gets
// the exit code and must judge it.
std::string Tool(const std::string& command, int* status = nullptr) {
  // Starts at -1, so a status that is never filled in does not pass for success.
  int local = -1;
  const std::string out = testsupport::run_tool(command, status ? status : &local, 20);
  if (!status) {
    EXPECT_EQ(local, 0) << command << "\n" << out;
  }
  return out;
}

// The test pattern from offset 0 as a string, for write_file and for comparing with read_file.
// Tests that cut or lengthen a file rely on a longer pattern beginning with the shorter one.
std::string PatternText(std::uint64_t size) {
  const auto bytes = disks_test::pattern(0, size);
  return std::string(bytes.begin(), bytes.end());
}

// A monolithicFlat image made by qemu-img, its flat file filled with the test pattern.
struct qemu_image_t {
  // The path members below already have their values when this body runs, because default member
  // initialisers come first. The size should be whole 512-byte sectors: the descriptor counts in
  // sectors, and a flat file shorter than its capacity is refused at open.
  explicit qemu_image_t(std::uint64_t size) {
    Tool("qemu-img create -q -f vmdk -o subformat=monolithicFlat '" + descriptor + "' " + std::to_string(size));
    // Overwrites the flat file that qemu-img made with the same number of bytes, so the
    // descriptor's capacity still fits it.
    testsupport::write_file(flat, PatternText(size));
  }
  // Must stay declared before the two paths, which are built from it in declaration order.
  testsupport::temp_dir_t dir;
  std::string descriptor = dir / "disk.vmdk";
  // qemu-img picks this name itself: it puts "-flat" before the extension of the descriptor's
  // name.
  std::string flat = dir / "disk-flat.vmdk";
};

// Opens the image by its path prefix, read-only, and compares the whole disk with the pattern.
// Reads at the end and a resize then show the limits of a read-only disk.
TEST(MonolithicFlatVmdk, QemuMadeImageReadsEqualToItsFlatFile) {
  qemu_image_t image(3 << 20);
  const auto disk = disklib::CreateDiskByPath("MonolithicVmdk://" + image.descriptor, true, nullptr);
  EXPECT_EQ(disk->GetDiskSize(), 3u << 20);
  EXPECT_EQ(disk->GetPath4Log(), image.descriptor);
  std::vector<std::uint8_t> all(3 << 20);
  disk->Read(0, all.size(), all.data());
  EXPECT_EQ(all, disks_test::pattern(0, all.size()));
  // Offset 3145727 is the last byte of 3145728: a length of 1 ends exactly at the capacity and
  // passes, a length of 2 ends one byte past it and must be refused. The buffer holds one byte, so
  // the bounds check has to come before the copy.
  std::vector<std::uint8_t> one(1);
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Read((3 << 20) - 1, 1, one.data()); }), testsupport::kNoException);
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Read((3 << 20) - 1, 2, one.data()); }),
            "Failed to read from Monolithic Flat VMDK disk: Requested data is out of bounds");
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Resize(1 << 20); }),
            "Failed to resize Monolithic Flat VMDK file opened in read only mode");
}

// Takes one open disk through a growth, a shrink and a second growth, and asks qemu-img after each
// step whether it sees the same capacity and bytes. The steps build on each other, so their order
// matters to the final checks.
TEST(MonolithicFlatVmdk, QemuImgReadsTheDescriptorAfterResizeUpAndDown) {
  qemu_image_t image(1 << 20);
  auto disk = std::make_shared<CVmdkMonolithicFlatDisk>(util::utf8_to_wstr(image.descriptor), false);
  // The capacity is the asked size rounded up to whole sectors: 1000 becomes 2 * 512 = 1024, and 2
  // MiB + 1000 becomes 2 MiB + 1024, which is 4098 sectors. A size that is already whole stays as
  // it is.
  struct step_t {
    std::uint64_t asked, capacity;
  } steps[] = {{(2 << 20) + 1000, (2 << 20) + 1024}, {1000, 1024}, {1 << 20, 1 << 20}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.asked);
    disk->Resize(step.asked);
    EXPECT_EQ(disk->GetDiskSize(), step.capacity);
    // The disk stays open while qemu-img reads its files, so its changes are flushed first.
    disk->Flush();
    const std::string info = Tool("qemu-img info --output=json '" + image.descriptor + "'");
    EXPECT_NE(info.find("\"virtual-size\": " + std::to_string(step.capacity)), std::string::npos) << info;
    // What the disk reads, written out raw, must be what qemu-img reads through the descriptor.
    std::vector<std::uint8_t> all(step.capacity);
    disk->Read(0, all.size(), all.data());
    testsupport::write_file(image.dir / "raw", std::string(all.begin(), all.end()));
    // qemu-img compare exits with non-zero on a difference, which Tool turns into a failure.
    // Without its strict mode it accepts images of different sizes when the surplus is zeroes, so
    // the capacity needs its own check above.
    Tool("qemu-img compare -f vmdk -F raw '" + image.descriptor + "' '" + (image.dir / "raw") + "'");
    std::vector<std::uint8_t> past(1);
    // The first byte past the new capacity. After the shrink this is offset 1024, which held data
    // a step earlier.
    EXPECT_NE(testsupport::first_msg_of([&] { disk->Read(step.capacity, 1, past.data()); }), testsupport::kNoException);
  }
  // The resize must not leave its new descriptor lying beside the real one.
  EXPECT_FALSE(testsupport::exists(image.descriptor + ".new"));
  const std::string text = testsupport::read_file(image.descriptor);
  // The whole text is compared, so nothing else from qemu-img's descriptor may remain after a
  // resize. The last step's 1 MiB gives 1048576 / 512 = 2048 sectors.
  EXPECT_EQ(text,
            "# Disk DescriptorFile\nversion=1\nencoding=\"UTF-8\"\nCID=fffffffe\nparentCID=ffffffff\n"
            "createType=\"monolithicFlat\"\n\n# Extent description\nRW 2048 FLAT \"disk-flat.vmdk\" 0\n");
  // Grown bytes read as zeroes: the first kilobyte survives the shrink to 1024, the rest was cut and regrown.
  std::vector<std::uint8_t> all(1 << 20);
  disk->Read(0, all.size(), all.data());
  auto expected = std::vector<std::uint8_t>(1 << 20, 0);
  const auto head = disks_test::pattern(0, 1024);
  std::copy(head.begin(), head.end(), expected.begin());
  EXPECT_EQ(all, expected);
}

// The top size would round up to a capacity of zero and cut the whole flat
// file; one sector more than the largest count writes a descriptor the
// disk's own open refuses.
TEST(MonolithicFlatVmdk, AResizeBeyondTheLargestCapacityIsRefusedAndChangesNothing) {
  qemu_image_t image(1 << 20);
  const std::string descriptor = testsupport::read_file(image.descriptor);
  const auto disk = std::make_shared<CVmdkMonolithicFlatDisk>(util::utf8_to_wstr(image.descriptor), false);
  // The limit is 2^63 bytes, or 2^54 sectors. Adding 511 to UINT64_MAX to round it up wraps to
  // 510, which is zero sectors; 2^63 + 1 rounds up to 2^63 + 512, one sector over the limit.
  for (const std::uint64_t asked : {UINT64_MAX, (std::uint64_t{1} << 63) + 1}) {
    SCOPED_TRACE(asked);
    // The message quotes the size as asked, not the rounded one.
    EXPECT_EQ(testsupport::first_msg_of([&] { disk->Resize(asked); }),
              "Failed to resize Monolithic Flat VMDK file: Size [" + std::to_string(asked) +
                  "] is beyond the largest capacity [9223372036854775808]");
    EXPECT_EQ(disk->GetDiskSize(), 1u << 20);
  }
  // Both files must be as they were, so the refusal has to come before either is touched.
  EXPECT_EQ(testsupport::read_file(image.descriptor), descriptor);
  // Compared inside EXPECT_TRUE, so a mismatch does not print a MiB of bytes.
  EXPECT_TRUE(testsupport::read_file(image.flat) == PatternText(1 << 20));
}

// A longer flat file is what a resize cut between its two files leaves: a
// disk of the descriptor's capacity, as qemu-img reads it too. A shorter
// one lacks bytes of the disk.
TEST(MonolithicFlatVmdk, OpenTakesALongerFlatFileAtTheCapacityAndRefusesAShorterOne) {
  struct case_t {
    // Size in bytes given to the flat file, while the descriptor keeps telling 1 MiB. One byte
    // more and one byte less mark the exact border between taken and refused.
    std::uint64_t flatSize;
    // The expected message; empty where the disk must open.
    std::string failure;
  } cases[] = {
      {(1 << 20) + 1, ""},
      {2 << 20, ""},
      {(1 << 20) - 1,
       "Failed to open Monolithic Flat VMDK file: Incorrect capacity [descriptor capacity: 1048576, flat file size: "
       "1048575]"},
      {0, "Failed to open Monolithic Flat VMDK file: Incorrect capacity [descriptor capacity: 1048576, flat file size: 0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flatSize);
    qemu_image_t image(1 << 20);
    testsupport::write_file(image.flat, PatternText(c.flatSize));
    for (const bool readOnly : {true, false}) {
      std::shared_ptr<CVmdkMonolithicFlatDisk> disk;
      EXPECT_EQ(testsupport::first_msg_of([&] {
                  disk = std::make_shared<CVmdkMonolithicFlatDisk>(util::utf8_to_wstr(image.descriptor), readOnly);
                }),
                c.failure.empty() ? testsupport::kNoException : c.failure);
      // The pointer stays null when the constructor threw, and then there is no disk to check.
      if (!disk) continue;
      EXPECT_EQ(disk->GetDiskSize(), 1u << 20);
      std::vector<std::uint8_t> all(1 << 20);
      disk->Read(0, all.size(), all.data());
      EXPECT_EQ(all, disks_test::pattern(0, all.size()));
      std::vector<std::uint8_t> past(1);
      // With the 2 MiB flat file this byte exists in the file but not on the disk, so the bounds
      // must come from the descriptor's capacity and not from the file's size.
      EXPECT_EQ(testsupport::first_msg_of([&] { disk->Read(1 << 20, 1, past.data()); }),
                "Failed to read from Monolithic Flat VMDK disk: Requested data is out of bounds");
      // The same message is expected from the read-only disk too, so the bounds are checked before
      // the open mode.
      EXPECT_EQ(testsupport::first_msg_of([&] { disk->Write(1 << 20, 1, past.data()); }),
                "Failed to write into Monolithic Flat VMDK disk: Buffer is out of capacity bounds");
    }
    if (!c.failure.empty()) continue;
    const std::string info = Tool("qemu-img info --output=json '" + image.descriptor + "'");
    EXPECT_NE(info.find("\"virtual-size\": 1048576"), std::string::npos) << info;
  }
}

// Rows with an empty failure must parse to the capacity in bytes and the file name; the others
// must fail with exactly that message. Key names match in either case, but the values of
// createType and the extent type do not: "MonolithicFlat" and "flat" are refused. Blank lines
// count in the line numbers. 36028797018963968 sectors are 2^55, and times 512 that is 2^64, which
// no longer fits in 64 bits.
TEST(MonolithicFlatVmdk, DescriptorParseTable) {
  const std::string head = "version=1\ncreateType=\"monolithicFlat\"\n";
  struct case_t {
    std::string text;
    std::string failure;
    // In bytes: 4 sectors give 2048. Not looked at in rows that must fail, and neither is the
    // name.
    std::uint64_t capacity;
    std::string name;
  } cases[] = {
      {head + "RW 2048 FLAT \"disk-flat.vmdk\" 0\n", "", 1048576, "disk-flat.vmdk"},
      {"# c\r\n  VERSION = \"1\"\t\r\n createType = monolithicFlat \nddb.x = \"y\"\nRW\t4\tFLAT\t\"a b.vmdk\"\t0", "",
       2048, "a b.vmdk"},
      {"version=2\n", "Failed to parse VMDK descriptor: Only [version] = 1 is supported", 0, ""},
      {"version=1\nRW 4 FLAT \"a\" 0\n",
       "Failed to parse VMDK descriptor: Mandatory key 'createType' has not been found", 0, ""},
      {"version=1\ncreateType=\"monolithicSparse\"\n",
       "Failed to parse VMDK descriptor: Only [createType] = \"monolithicFlat\" is supported", 0, ""},
      {"version=1\ncreateType=\"MonolithicFlat\"\n",
       "Failed to parse VMDK descriptor: Only [createType] = \"monolithicFlat\" is supported", 0, ""},
      {head + "RW 4 FLAT \"a\" 0\nRW 4 FLAT \"b\" 0\n",
       "Failed to parse VMDK descriptor: Only disks with one extent is supported", 0, ""},
      {head + "RDONLY 4 FLAT \"a\" 0\n", "Failed to parse VMDK descriptor: Mandatory key 'RW' has not been found", 0,
       ""},
      {head + "RW 4 FLAT a 0\n",
       "Failed to parse VMDK descriptor: Disk layout doesn't contain \"quoted\" flat-data file name", 0, ""},
      {head + "RW\"a\"\n", "Failed to parse VMDK descriptor: Disk layout doesn't contain capacity", 0, ""},
      {head + "RW -4 FLAT \"a\" 0\n", "Failed to parse VMDK descriptor: Invalid capacity [-4] sectors", 0, ""},
      {head + "RW 36028797018963968 FLAT \"a\" 0\n",
       "Failed to parse VMDK descriptor: Invalid capacity [36028797018963968] sectors", 0, ""},
      {"createType=\"monolithicFlat\"\n", "Failed to parse VMDK descriptor: Mandatory key 'version' has not been found",
       0, ""},
      {"version 1\n", "Failed to parse VMDK descriptor: Line 1: Character '=' is missing", 0, ""},
      {"\n\nversion=1\ncreateType\n", "Failed to parse VMDK descriptor: Line 4: Character '=' is missing", 0, ""},
      // Only what this reader serves: one FLAT extent from the start of its file.
      {head + "RW 4 FLAT \"a\"\n", "", 2048, "a"},
      {head + "RW 4 FLAT \"a\" 00\n", "", 2048, "a"},
      {head + "RW 4 SPARSE \"a\"\n", "Failed to parse VMDK descriptor: Extent type [SPARSE] is not supported", 0, ""},
      {head + "RW 4 ZERO\n", "Failed to parse VMDK descriptor: Extent type [ZERO] is not supported", 0, ""},
      {head + "RW 4 VMFS \"a\"\n", "Failed to parse VMDK descriptor: Extent type [VMFS] is not supported", 0, ""},
      {head + "RW 4 flat \"a\" 0\n", "Failed to parse VMDK descriptor: Extent type [flat] is not supported", 0, ""},
      {head + "RW 4 \"a\" 0\n", "Failed to parse VMDK descriptor: Extent type [] is not supported", 0, ""},
      {head + "RW 4 FLAT \"a\" 2048\n",
       "Failed to parse VMDK descriptor: Extent offset [2048] is not supported, the extent must start its file", 0, ""},
      {head + "RW 4 FLAT \"a\" 0 x\n",
       "Failed to parse VMDK descriptor: Extent offset [0 x] is not supported, the extent must start its file", 0, ""},
      {head + "RW 4 FLAT \"a\" -1\n",
       "Failed to parse VMDK descriptor: Extent offset [-1] is not supported, the extent must start its file", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.failure.empty()) {
      EXPECT_EQ(testsupport::first_msg_of([&] { ParseFlatDescriptor(c.text); }), c.failure);
      continue;
    }
    const auto parsed = ParseFlatDescriptor(c.text);
    EXPECT_EQ(parsed.capacity, c.capacity);
    EXPECT_EQ(util::wstr_to_utf8(parsed.extentFileName), c.name);
  }
}

// A descriptor made elsewhere must not make the disk another file of the host.
TEST(MonolithicFlatVmdk, AnExtentOutsideTheDescriptorsFolderIsNeitherReadNorWritten) {
  testsupport::temp_dir_t dir;
  Tool("mkdir -p '" + (dir / "vms/web") + "' '" + (dir / "outside") + "'");
  // Exactly the 2048 sectors that the descriptors below claim, so the target exists and has the
  // right size, and only its name can be the reason for the refusal.
  const std::string secret = PatternText(1 << 20);
  testsupport::write_file(dir / "outside/secret.bin", secret);
  const std::string descriptor = dir / "vms/web/disk.vmdk";
  // One name climbs from vms/web to the file by a relative path, the other is its absolute path.
  for (const std::string& name : std::vector<std::string>{"../../outside/secret.bin", dir / "outside/secret.bin"}) {
    SCOPED_TRACE(name);
    testsupport::write_file(descriptor, "version=1\ncreateType=\"monolithicFlat\"\nRW 2048 FLAT \"" + name + "\" 0\n");
    for (const bool readOnly : {true, false}) {
      EXPECT_EQ(testsupport::first_msg_of([&] { CVmdkMonolithicFlatDisk(util::utf8_to_wstr(descriptor), readOnly); }),
                "Failed to open Monolithic Flat VMDK file '" + descriptor + "': the extent file name \"" + name +
                    "\" does not name a file in the descriptor's folder");
      // Opening by path must give the same refusal as the constructor does.
      EXPECT_EQ(testsupport::first_msg_of(
                    [&] { disklib::CreateDiskByPath("MonolithicVmdk://" + descriptor, readOnly, nullptr); }),
                "Failed to open Monolithic Flat VMDK file '" + descriptor + "': the extent file name \"" + name +
                    "\" does not name a file in the descriptor's folder");
    }
  }
  EXPECT_TRUE(testsupport::read_file(dir / "outside/secret.bin") == secret);
}

// The folder comes back without a trailing separator, and a path lacking an extension or a folder
// is refused with its own message.
TEST(MonolithicFlatVmdk, DescriptorPathsMustBeAbsoluteWithAnExtension) {
  EXPECT_EQ(disklib::vmdk::DescriptorFolder(L"/data/vm/disk.vmdk"), L"/data/vm");
  EXPECT_EQ(testsupport::first_msg_of([] { disklib::vmdk::DescriptorFolder(L"/data/vm/disk"); }),
            "Failed to parse VMDK disk path '/data/vm/disk': No extension has been found");
  EXPECT_EQ(testsupport::first_msg_of([] { disklib::vmdk::DescriptorFolder(L"disk.vmdk"); }),
            "Failed to parse VMDK disk path 'disk.vmdk': No folder separator has been found, path should be absolute");
  // The only dot stands in the folder's name, before the last separator, so it must not count as
  // the file's extension.
  EXPECT_EQ(testsupport::first_msg_of([] { disklib::vmdk::DescriptorFolder(L"/data/vm.d/disk"); }),
            "Failed to parse VMDK disk path '/data/vm.d/disk': No extension has been found in VMDK file name");
}

}  // namespace
