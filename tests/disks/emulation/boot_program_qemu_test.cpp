// SPDX-License-Identifier: GPL-3.0-or-later
// The boot program of the emulated boot records boots a PC: an image whose
// sector 0 is the boot record's block and whose active partition starts
// with a test sector is started in qemu (TCG, no network, 16 MiB) with the
// BIOS's console on the serial port, and what the sectors print arrives on
// qemu's standard output.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disks/emulation/boot_records.h"
#include "disks/emulation/disk_emulator.h"
#include "disks/emulation/emulated_disks.h"
#include "disks/hosted/hosted_flat_disk.h"
#include "tests/disks/disk_fakes.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace boot_program_qemu_test {
namespace {

using disklib::emulation::disk::CDiskCollection;
using disklib::emulation::disk::CDiskEmulatorImpl;
using disklib::emulation::disk::mbr::CBootRecord;
using disklib::emulation::disk::mbr::partition_table_t;

constexpr std::uint32_t kPartitionLba = 2048;
constexpr std::uint32_t kPartitionSectors = 2048;
constexpr const char* kMarker = "EMULATED PARTITION BOOTED";

// A partition boot sector that prints the marker through the video BIOS and halts.
const char* const kTestSector = R"(bits 16
org 0x7C00
        xor     ax, ax
        mov     ds, ax
        mov     si, text
print:  lodsb
        test    al, al
        jz      halt
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     print
halt:   hlt
        jmp     halt
text:   db "EMULATED PARTITION BOOTED", 13, 10, 0
        times 510 - ($ - $$) db 0
)";

std::vector<std::uint8_t> TestSector(testsupport::temp_dir_t& dir, bool bootMark) {
  {
    std::ofstream source(dir / "sector.asm");
    source << kTestSector << (bootMark ? "        dw 0xAA55\n" : "        dw 0\n");
  }
  int status = -1;
  const std::string out = testsupport::run_tool(
      "nasm -f bin -o '" + (dir / "sector.bin") + "' '" + (dir / "sector.asm") + "'", &status, 20);
  EXPECT_EQ(status, 0) << "nasm (scripts/setup installs it): " << out;
  const std::string bytes = testsupport::read_file(dir / "sector.bin");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

partition_table_t Table(std::uint8_t status) {
  partition_table_t t{};
  t[0] = status;
  t[1] = 0xFE, t[2] = 0xFF, t[3] = 0xFF;  // CHS beyond 8 GiB: the program reads by LBA
  t[4] = 0x83;
  t[5] = 0xFE, t[6] = 0xFF, t[7] = 0xFF;
  std::memcpy(&t[8], &kPartitionLba, 4);
  std::memcpy(&t[12], &kPartitionSectors, 4);
  return t;
}

// The image through the emulator: the boot record at 0, a gap, the partition.
std::string WriteImage(testsupport::temp_dir_t& dir, std::uint8_t status, bool bootMark) {
  auto partition = std::make_shared<disks_test::mem_disk_t>(std::uint64_t{kPartitionSectors} * 512);
  const auto sector = TestSector(dir, bootMark);
  std::memcpy(partition->bytes.data(), sector.data(), std::min<std::size_t>(sector.size(), 512));
  auto collection = std::make_shared<CDiskCollection>();
  collection->AddLbaDevice(0, std::make_shared<CBootRecord>(Table(status), 512), 512);
  collection->AddDisk(std::uint64_t{kPartitionLba} * 512, partition);
  const std::uint64_t size = std::uint64_t{kPartitionLba + kPartitionSectors} * 512;
  CDiskEmulatorImpl emulator(collection, nullptr, size, false, 512);
  std::vector<char> image(size);
  emulator.Read(0, size, image.data());
  const std::string path = dir / "disk.img";
  std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  return path;
}

// Boots the image and waits (bounded) for the text; the machine is stopped by process id.
std::string Boot(testsupport::temp_dir_t& dir, const std::string& image, const std::string& expected) {
  const std::string port = dir / "sercon-port";
  std::ofstream(port, std::ios::binary).write("\xF8\x03", 2);  // COM1, 0x3F8
  testsupport::peer_process_t vm({"qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "16", "-nodefaults",
                                  "-display", "none", "-monitor", "none", "-serial", "stdio", "-net", "none",
                                  "-no-reboot", "-fw_cfg", "name=etc/sercon-port,file=" + port, "-drive",
                                  "file=" + image + ",format=raw,if=ide"},
                                 testsupport::no_wait);
  vm.wait_for(expected, 20);
  const std::string output = vm.output();
  vm.stop();
  return output;
}

TEST(BootProgramQemu, BootsTheActivePartitionAndReportsDamage) {
  if (testsupport::run("command -v qemu-system-x86_64").empty())
    GTEST_SKIP() << "qemu-system-x86_64 is missing (scripts/setup installs qemu-system-x86 and seabios)";
  struct {
    const char* name;
    std::uint8_t status;
    bool bootMark;
    const char* expected;
  } const cases[] = {
      {"an active partition with a boot sector", 0x80, true, kMarker},
      {"a partition sector without 0x55 0xAA", 0x80, false, "Missing operating system"},
      {"a bad status byte", 0x12, true, "Invalid partition table"},
      {"no active entry", 0x00, true, "Invalid partition table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::temp_dir_t dir;
    const std::string output = Boot(dir, WriteImage(dir, c.status, c.bootMark), c.expected);
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    if (std::string(c.expected) != kMarker) {
      EXPECT_EQ(output.find(kMarker), std::string::npos) << output;
    }
  }
}

// The whole path: the MBR built from partition records, the active partition
// a flat file that starts with the test sector.
TEST(BootProgramQemu, BootsAnEmulatedMbrDiskWhoseActivePartitionIsAFlatFile) {
  if (testsupport::run("command -v qemu-system-x86_64").empty())
    GTEST_SKIP() << "qemu-system-x86_64 is missing (scripts/setup installs qemu-system-x86 and seabios)";
  testsupport::temp_dir_t dir;
  std::string partition(std::uint64_t{kPartitionSectors} * 512, '\0');
  const auto sector = TestSector(dir, true);
  partition.replace(0, sector.size(), std::string(sector.begin(), sector.end()));
  testsupport::write_file(dir / "partition.img", partition);
  const std::uint64_t offset = std::uint64_t{kPartitionLba} * 512;
  std::vector<disklib::emulation::SMbrPartitionSpec> records(4);
  records[0] = {std::make_shared<disklib::hosted::CHostedFlatDisk>(dir / "partition.img", true), offset,
                partition.size(), 0x83, true};
  auto disk = disklib::emulation::BuildEmulatedMbrDisk(1, records, nullptr, false, "", 0, 0, 512);
  std::vector<char> image(disk->GetDiskSize());
  disk->Read(0, image.size(), image.data());
  testsupport::write_file(dir / "disk.img", std::string(image.begin(), image.end()));
  const std::string output = Boot(dir, dir / "disk.img", kMarker);
  EXPECT_NE(output.find(kMarker), std::string::npos) << output;
}

}  // namespace
}  // namespace boot_program_qemu_test
