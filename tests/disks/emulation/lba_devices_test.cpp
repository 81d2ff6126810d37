// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "disks/emulation/boot/boot_program.h"
#include "disks/emulation/boot_records.h"
#include "disks/emulation/gpt_devices.h"
#include "disks/emulation/lba_device_to_disk.h"
#include "tests/disks/disk_fakes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace {

using disklib::emulation::adapters::CLbaDeviceToDisk;
using disklib::emulation::disk::LbaAddress;
using disklib::emulation::disk::gpt::CHeader;
using disklib::emulation::disk::gpt::CPartitionTable;
using disklib::emulation::disk::mbr::CBootRecord;
using disklib::emulation::disk::mbr::CLinuxBootRecord;
using disklib::emulation::disk::mbr::partition_table_t;

// Fills byte i with 0xC0 + i, so the 64 bytes that the tests look for at offset 446 run from 0xC0
// to 0xFF. No two are equal and none is zero, so a shifted, shortened or missing copy of the
// entries fails the comparison.
partition_table_t Entries() {
  partition_table_t t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(0xC0 + i);
  return t;
}

// Here n counts blocks of b bytes while bufferSize counts bytes, and nothing ties the two
// together: the caller must make the buffer large enough for what the device copies. The 0xEE
// prefill lets a test tell bytes the device wrote, zeros included, from bytes it left alone.
std::vector<std::uint8_t> ReadBlocks(disklib::emulation::disk::ILbaDevice& d, std::uint64_t b, std::uint64_t at,
                                     std::uint32_t n, std::size_t bufferSize) {
  std::vector<std::uint8_t> out(bufferSize, 0xEE);
  d.Read(LbaAddress(b, at), out.data(), n);
  return out;
}

#ifndef _WIN32
// nasm is a Linux program here: the Windows leg leaves this check to the Linux one.
TEST(BootProgram, TheConstantIsTheAssembledSource) {
  testsupport::temp_dir_t dir;
  // Starting from a value other than 0 means the assertion below passes only if run_tool stores a
  // success status.
  int status = -1;
  const std::string out = testsupport::run_tool("nasm -f bin -o '" + (dir / "boot.bin") + "' '" +
                                                    std::string(EXTRACT_SOURCE_DIR) +
                                                    "/disks/emulation/boot/boot_record.asm'",
                                                &status, 20);
  ASSERT_EQ(status, 0) << "nasm (scripts/setup installs it): " << out;
  const std::string bytes = testsupport::read_file(dir / "boot.bin");
  // This must stop the test on a mismatch: the memcmp below reads bytes.size() bytes from both
  // sides and would run past a shorter constant.
  ASSERT_EQ(bytes.size(), disklib::emulation::disk::mbr::kBootProgram.size());
  EXPECT_EQ(std::memcmp(bytes.data(), disklib::emulation::disk::mbr::kBootProgram.data(), bytes.size()), 0);
}
#endif

TEST(BootRecord, HoldsProgramZeroSignatureEntriesAndBootMarkInBothBlockSizes) {
  // The first 512 bytes have the same layout for both sizes: 440 bytes of program, 6 zero bytes,
  // 64 bytes of entries and the two mark bytes, and 440 + 6 + 64 + 2 = 512. The mark therefore
  // stays at 510 in a 4096-byte block as well, not at the block's end.
  for (std::uint64_t b : {512u, 4096u}) {
    SCOPED_TRACE(b);
    CBootRecord record(Entries(), b);
    EXPECT_EQ(record.GetSizeLba(), 1u);
    const auto block = ReadBlocks(record, b, 0, 1, b);
    EXPECT_EQ(std::memcmp(block.data(), disklib::emulation::disk::mbr::kBootProgram.data(), 440), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 440, block.begin() + 446), std::vector<std::uint8_t>(6, 0));
    EXPECT_EQ(std::memcmp(block.data() + 446, Entries().data(), 64), 0);
    EXPECT_EQ(block[510], 0x55);
    EXPECT_EQ(block[511], 0xAA);
    // With b = 512 both vectors are empty and compare equal; with b = 4096 this checks the 3584
    // bytes behind the mark.
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 512, block.end()), std::vector<std::uint8_t>(b - 512, 0));
  }
}

TEST(BootRecord, RefusesOtherBlockSizesAndBlocksPastItsOne) {
  CBootRecord record(Entries(), 512);
  std::vector<std::uint8_t> buffer(8192);
  // The failure texts quote the refused condition, so renaming a variable in such a condition
  // changes what these rows must expect. Reads and writes differ only in blocksToRead and
  // blocksToWrite. The last row pins an exception to the block size rule: a request for zero
  // blocks passes even with a block size of 4096 on a 512-byte record.
  struct case_t {
    std::uint64_t b, at;
    std::uint32_t n;
    bool write;
    const char* failure;
  } cases[] = {
      {4096, 0, 1, false, "addr.GetBlockSize() != m_blockSize"},
      {512, 1, 1, false, "addr.Value() + blocksToRead > GetSizeLba()"},
      {512, 0, 2, false, "addr.Value() + blocksToRead > GetSizeLba()"},
      {512, 1, 1, true, "addr.Value() + blocksToWrite > GetSizeLba()"},
      {4096, 0, 1, true, "addr.GetBlockSize() != m_blockSize"},
      {4096, 0, 0, false, testsupport::kNoException},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(testsupport::first_msg_of([&] {
                if (c.write)
                  record.Write(LbaAddress(c.b, c.at), buffer.data(), c.n);
                else
                  record.Read(LbaAddress(c.b, c.at), buffer.data(), c.n);
              }),
              c.failure);
  }
}

TEST(LinuxBootRecord, TakesTheBootAreaFromTheDeviceWithTheEmulatedEntries) {
  testsupport::temp_dir_t dir;
  const auto bytes = disks_test::pattern(0, 8192);
  testsupport::write_file(dir / "dev", std::string(bytes.begin(), bytes.end()));
  // The area starts at byte 1024 of the file and is 2048 bytes long, which gives 2048 / 512 = 4
  // blocks. A start other than 0 shows that the offset is applied.
  CLinuxBootRecord record(dir / "dev", Entries(), 1024, 2048, 512);
  EXPECT_EQ(record.GetSizeLba(), 4u);
  auto expected = std::vector<std::uint8_t>(bytes.begin() + 1024, bytes.begin() + 1024 + 2048);
  const auto entries = Entries();
  // Only the 64 entry bytes at 446 to 509 are replaced; the rest, the last two bytes of the first
  // sector included, must come from the device unchanged.
  std::copy(entries.begin(), entries.end(), expected.begin() + 446);
  EXPECT_EQ(ReadBlocks(record, 512, 0, 4, 2048), expected);
  // The address's block size counts: one 1024-byte block from block 1.
  EXPECT_EQ(ReadBlocks(record, 1024, 1, 1, 1024), std::vector<std::uint8_t>(expected.begin() + 1024, expected.end()));
  const std::vector<std::uint8_t> patch(512, 0x11);
  // Block 3 covers bytes 1536 to 2047 of the area, its last block, so this write ends exactly at
  // the limit.
  record.Write(LbaAddress(512, 3), patch.data(), 1);
  EXPECT_EQ(ReadBlocks(record, 512, 3, 1, 512), patch);
  // Two blocks from block 3 would end at byte 2560, past the 2048 held. Such a read must throw
  // instead of copying the part that exists, unlike the GPT devices tested further down.
  const std::string what = testsupport::what_of([&] { ReadBlocks(record, 512, 3, 2, 1024); });
  EXPECT_NE(what.find("LinuxBootRecord: Unable to read data."), std::string::npos) << what;
  EXPECT_NE(what.find("The boot area holds only 2048 bytes."), std::string::npos) << what;
}

// An area shorter than one block of the disk, an empty one included, would
// leave the disk's first sector unreadable: it is refused.
TEST(LinuxBootRecord, FailuresNameTheirCause) {
  testsupport::temp_dir_t dir;
  testsupport::write_file(dir / "dev", std::string(8192, 'x'));
  // The first text must match exactly, while outer only has to occur somewhere in the whole
  // message. The row at offset 7936 leaves 8192 - 7936 = 256 bytes to read. The row with a length
  // of 2^40 must end in a short read that counts the 8192 bytes present, so a huge length has to
  // be survived until the file runs out.
  struct case_t {
    std::string path;
    std::uint64_t offset, length, blockSize;
    const char* first;
    const char* outer;
  } cases[] = {
      {dir / "dev", 0, 100, 512, "Invalid boot record length [100].", "Unable to create LinuxBootRecord."},
      {dir / "dev", 0, 0, 512, "Invalid boot record length [0].", "Unable to create LinuxBootRecord."},
      {dir / "dev", 0, 2048, 4096, "Invalid boot record length [2048].", "Unable to create LinuxBootRecord."},
      {dir / "missing", 0, 512, 512, "Cannot open the file.", "Unable to read LinuxBootRecord from device ["},
      {dir / "dev", 7936, 512, 512, "Read 256 of 512 bytes.", "Unable to read LinuxBootRecord from device ["},
      {dir / "dev", 0, std::uint64_t{1} << 40, 512, "Read 8192 of 1099511627776 bytes.",
       "Unable to create LinuxBootRecord."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The record is a temporary, built anew on each call, so the lambda can run twice: once for
    // the exact cause and once for the full text.
    const auto make = [&] { CLinuxBootRecord(c.path, Entries(), c.offset, c.length, c.blockSize); };
    EXPECT_EQ(testsupport::first_msg_of(make), c.first);
    const std::string what = testsupport::what_of(make);
    EXPECT_NE(what.find(c.outer), std::string::npos) << what;
    EXPECT_NE(what.find("Unable to create LinuxBootRecord."), std::string::npos) << what;
  }
  // One block of 4096 bytes is enough.
  EXPECT_EQ(CLinuxBootRecord(dir / "dev", Entries(), 0, 4096, 4096).GetSizeLba(), 1u);
}

// The boot loader's device is only read: a file nobody may write, which an
// open for writing fails on, gives its boot area.
TEST(LinuxBootRecord, TheDeviceIsOpenedForReadingOnly) {
#ifdef _WIN32
  testsupport::temp_dir_t dir;
  const std::string device = dir / "dev";
  testsupport::write_file(device, std::string(1024, 'r'));
  // Clearing the write bits for owner, group and others makes the file read-only, so an open that
  // also asks for write access fails.
  std::filesystem::permissions(
      device,
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
  const std::vector<std::uint8_t> head(512, 'r');
#else
  // The running program: even root may not open it for writing while it runs.
  const std::string device = "/proc/self/exe";
  std::vector<std::uint8_t> head(512);
  {
    std::ifstream file(device, std::ios::binary);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A short read would leave zeros in head and make the comparison below meaningless, hence an
    // assertion that ends the test.
    ASSERT_EQ(file.gcount(), 512);
  }
#endif
  CLinuxBootRecord record(device, Entries(), 0, 512, 512);
  auto expected = head;
  const auto entries = Entries();
  std::copy(entries.begin(), entries.end(), expected.begin() + 446);
  EXPECT_EQ(ReadBlocks(record, 512, 0, 1, 512), expected);
#ifdef _WIN32
  // Windows refuses to delete a read-only file, so the write permission has to come back before
  // dir goes out of scope and its contents are removed.
  std::filesystem::permissions(device, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
#endif
}

TEST(GptDevices, ReadsPastTheirBlocksCopyOnlyWhatTheyHold) {
  CHeader header(512);
  header.Block()[0] = 'E';
  // The header holds block 0 only. A read of block 1 neither throws nor clears the buffer, so a
  // caller that needs defined bytes must check the range or fill the buffer itself.
  auto past = ReadBlocks(header, 512, 1, 1, 512);
  EXPECT_EQ(past, std::vector<std::uint8_t>(512, 0xEE));
  EXPECT_EQ(ReadBlocks(header, 512, 0, 3, 1536)[0], 'E');
  EXPECT_EQ(ReadBlocks(header, 512, 0, 3, 1536)[512], 0xEE);

  CPartitionTable table(4096);
  // The table takes 16384 bytes whatever the block size: 4 blocks of 4096 or 32 blocks of 512.
  EXPECT_EQ(table.GetSizeLba(), 4u);
  EXPECT_EQ(CPartitionTable(512).GetSizeLba(), 32u);
  for (std::size_t i = 0; i < table.Entries().size(); ++i) table.Entries()[i] = disks_test::pattern_byte(i);
  // Blocks 3..: only block 3 exists.
  const auto tail = ReadBlocks(table, 4096, 3, 5, 5 * 4096);
  EXPECT_EQ(std::vector<std::uint8_t>(tail.begin(), tail.begin() + 4096), disks_test::pattern(3 * 4096, 4096));
  EXPECT_EQ(tail[4096], 0xEE);
  const std::vector<std::uint8_t> ones(2 * 4096, 1);
  // Writes are cut in the same way: of blocks 3 and 4 only block 3 exists, so the first 4096 bytes
  // land in the table's last block and the others are dropped without an error.
  table.Write(LbaAddress(4096, 3), ones.data(), 2);
  EXPECT_EQ(std::vector<std::uint8_t>(table.Entries().end() - 4096, table.Entries().end()),
            std::vector<std::uint8_t>(4096, 1));
}

// Byte i holds pattern_byte(i), so a correct read of size bytes at offset equals
// disks_test::pattern(offset, size). The shared pointer lets a test keep the table and inspect it
// after writing through the adapter.
std::shared_ptr<CPartitionTable> PatternTable(std::uint32_t b) {
  auto table = std::make_shared<CPartitionTable>(b);
  for (std::size_t i = 0; i < table->Entries().size(); ++i) table->Entries()[i] = disks_test::pattern_byte(i);
  return table;
}

TEST(LbaDeviceToDisk, UnalignedRequestsCoverWholeBlocksAndKeepTheRest) {
  const auto table = PatternTable(512);
  CLbaDeviceToDisk disk(table, 512);
  EXPECT_EQ(disk.GetDiskSize(), 16384u);
  EXPECT_EQ(disk.GetLogicalSectorSize(), 512u);
  EXPECT_EQ(disk.GetPath4Log(), "LBA device to disk adapter");
  // The cases cover a piece inside one block, a crossing of the boundary at 512, one whole block,
  // three whole blocks and the disk's last byte. The request {511, 1026} ends after byte 1536, so
  // it takes the last byte of block 0, blocks 1 and 2 whole, and the first byte of block 3.
  struct case_t {
    std::uint64_t offset, size;
  } cases[] = {{10, 100}, {500, 30}, {0, 512}, {1024, 1536}, {511, 1026}, {16383, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<std::uint8_t> got(c.size);
    disk.Read(c.offset, c.size, got.data());
    EXPECT_EQ(got, disks_test::pattern(c.offset, c.size));
  }
  const std::vector<std::uint8_t> patch(100, 0xAB);
  disk.Write(10, patch.size(), patch.data());
  auto expected = disks_test::pattern(0, 16384);
  std::fill(expected.begin() + 10, expected.begin() + 110, 0xAB);
  // The device takes whole blocks only, so the adapter has to merge the patch into block 0.
  // Comparing the full table shows that bytes 0 to 9 and those from 110 on survived.
  EXPECT_EQ(table->Entries(), expected);
  // The devices copy nothing past their blocks; the disk must not hand back bytes it never filled.
  std::vector<std::uint8_t> beyond(1024);
  // The second row starts inside the disk but ends at 16512, 128 bytes too far. In the last row
  // offset + size is exactly 2^64 and wraps to 0, so a range check that just adds the two would
  // let it through.
  struct past_t {
    std::uint64_t offset, size;
  } pasts[] = {{16384, 512}, {16000, 512}, {std::uint64_t{1} << 50, 1}, {~std::uint64_t{0} - 1, 2}};
  for (const auto& p : pasts) {
    SCOPED_TRACE(p.offset);
    EXPECT_NE(testsupport::first_msg_of([&] { disk.Read(p.offset, p.size, beyond.data()); }), testsupport::kNoException);
    EXPECT_NE(testsupport::first_msg_of([&] { disk.Write(p.offset, p.size, beyond.data()); }), testsupport::kNoException);
  }
}

TEST(LbaDeviceToDisk, ResizeExpandAndUpdateNoticesAreNotImplemented) {
  CLbaDeviceToDisk disk(PatternTable(512), 512);
  // The expected text spells out one fixed signature, calling convention included, on every
  // platform, so it cannot be built from the compiler's own function name macro.
  EXPECT_EQ(testsupport::first_msg_of([&] { disk.Resize(0); }),
            "Method void __cdecl disklib::emulation::adapters::CLbaDeviceToDisk::Resize(unsigned __int64) is not "
            "implemented.");
  EXPECT_EQ(testsupport::first_msg_of([&] { disk.IsManualExpandRequired(); }),
            "Method bool __cdecl disklib::emulation::adapters::CLbaDeviceToDisk::IsManualExpandRequired(void) is not "
            "implemented.");
  EXPECT_NE(testsupport::first_msg_of([&] { disk.OnUpdateFailed(nullptr); }).find("CLbaDeviceToDisk::OnUpdateFailed"),
            std::string::npos);
  // Unlike the calls above, these two report the lack of support by returning null, not by
  // throwing.
  EXPECT_EQ(disk.TryCreateDefinedBlockMask(512), nullptr);
  EXPECT_EQ(disk.TryCreateTracker(0, 512, nullptr, nullptr), nullptr);
}

// Unaligned reads share the adapter's staging buffer; each thread must still get its own bytes.
TEST(LbaDeviceToDiskStress, ConcurrentUnalignedReadsGetTheirOwnBytes) {
  CLbaDeviceToDisk disk(PatternTable(512), 512);
  std::vector<std::thread> threads;
  // Each thread counts in its own element and the vector is not resized while they run, so the
  // counters need no lock.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Offsets run from 1 to 15000 and sizes from 300 to 1199, so a request ends at 16199 at
        // the latest, inside the 16384-byte disk. Thread 1 starts with offset 4100 and size 301.
        const std::uint64_t offset = (t * 4099 + i * 37) % 15000 + 1;
        const std::uint64_t size = 300 + (i + t) % 900;
        std::vector<std::uint8_t> got(size);
        disk.Read(offset, size, got.data());
        if (got != disks_test::pattern(offset, size)) ++wrong[t];
      }
    });
  }
  // The threads hold references to disk and wrong, so they must have ended before the counters are
  // read and before the locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
