// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/le_coding.h"
#include "disks/emulation/lvm/lvm_checksum.h"
#include "disks/emulation/lvm/physical_volume.h"
#include "tests/disks/disk_fakes.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace {

using namespace disklib::lin::lvm;
using disks_test::mem_device_t;
using detail::CMetaRegion;
using detail::CPvLabel;
using testing::HasSubstr;
using testsupport::first_msg_of;
using testsupport::what_of;

// Formats in-memory devices as LVM physical volumes and checks the resulting bytes at fixed
// offsets. The label fills sector 1, the metadata area starts at 4096 with a 512-byte header
// followed by the group text, and data starts at 1 MiB. UpdateMetadata stores a text and its
// record and rereads it; ReadBest chooses among the records of one area and ReadMetadata among
// areas, both by the greatest sequence number. Checksums are compared with a separate bitwise
// calculation, and finally the image is handed to pvck where that tool can run.
constexpr std::uint64_t kMiB = 1 << 20;

// Reads a little-endian number through a raw pointer, so the eight bytes from `at` must lie inside
// the vector.
std::uint64_t u64(const std::vector<std::uint8_t>& b, std::size_t at) { return util::load_le<std::uint64_t>(b.data() + at); }
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) { return util::load_le<std::uint32_t>(b.data() + at); }
std::string str(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  return std::string(b.begin() + at, b.begin() + at + n);
}
// Checks the half-open range [from, to): the byte at `to` is not looked at, and an empty range
// counts as zero.
bool zero(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Bit by bit, from the polynomial: apart from the table the code uses.
std::uint32_t reference_crc(const std::uint8_t* p, std::size_t n) {
  // The register starts at this value, so an input of no bytes returns it unchanged.
  std::uint32_t r = 0xF597A6CF;
  for (std::size_t i = 0; i < n; ++i) {
    r ^= p[i];
    // Takes the low bit first: each step shifts right by one and mixes in the polynomial if the
    // bit shifted out was 1.
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
  }
  // Returned without the inversion that ends the common CRC-32.
  return r;
}

// The number of Serialize calls sets the sequence number: a new group stands at 1 and every call
// adds one, so 3 calls give 4. With 0 calls the result is an empty vector.
std::vector<std::uint8_t> group_text(const std::string& name, int serialisations) {
  auto group = CVolumeGroupMeta::CreateNew(name, "abcdefghijklmnopqrstuvwxyz012345", 4 * kMiB);
  std::vector<std::uint8_t> text;
  // Each round overwrites the text, so only the one with the highest number is kept.
  for (int i = 0; i < serialisations; ++i) text = group.Serialize();
  return text;
}

TEST(LvmChecksum, StartsAtTheLvmSeedWithoutFinalInversion) {
  // With length zero the pointer is not read, so null is accepted.
  EXPECT_EQ(LvmCrc32(nullptr, 0), 0xF597A6CFu);
  EXPECT_EQ(LvmCrc32("123456789", 9), 0x4991CF02u);
}

TEST(LvmPhysicalVolume, FormatWritesTheLabelAndAnEmptyMetadataAreaHeader) {
  // Filled with 0xAB, so that zeros written by Format can be told from bytes it left untouched.
  auto device = std::make_shared<mem_device_t>(10 * kMiB, 0xAB, "flat.img");
  auto pv = CPhysicalVolume::Format(device);
  const auto& b = device->bytes;
  // Label, sector 1.
  EXPECT_EQ(str(b, 512, 8), "LABELONE");
  // The label records the number of the sector it stands in, which is 1.
  EXPECT_EQ(u64(b, 520), 1u);
  // The checksum at 528 covers everything behind it in the sector: 532 + 492 = 1024.
  EXPECT_EQ(u32(b, 528), reference_crc(b.data() + 532, 492));
  // An offset from the start of the label: 512 + 32 = 544, where the identifier begins.
  EXPECT_EQ(u32(b, 532), 32u);
  EXPECT_EQ(str(b, 536, 8), "LVM2 001");
  EXPECT_EQ(str(b, 544, 32), pv->GetUuid());
  EXPECT_EQ(pv->GetUuid().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  EXPECT_EQ(u64(b, 576), 10 * kMiB);
  EXPECT_EQ(u64(b, 584), kMiB);
  // The data area takes what is left after the first MiB: 10 - 1 = 9 MiB.
  EXPECT_EQ(u64(b, 592), 9 * kMiB);
  // One 16-byte entry of zeros closes the list of data areas; the metadata areas follow it.
  EXPECT_TRUE(zero(b, 600, 616));
  EXPECT_EQ(u64(b, 616), 4096u);
  // 1044480 is 1048576 - 4096, so the metadata area ends exactly where the data area begins.
  EXPECT_EQ(u64(b, 624), 1044480u);
  EXPECT_TRUE(zero(b, 632, 1024));
  // Metadata area header, no record.
  static const std::uint8_t kMagic[16] = {0x20, 0x4C, 0x56, 0x4D, 0x32, 0x20, 0x78, 0x5B,
                                          0x35, 0x41, 0x25, 0x72, 0x30, 0x4E, 0x2A, 0x3E};
  // The header takes 512 bytes; its checksum fills the first four and covers the remaining 508.
  EXPECT_EQ(u32(b, 4096), reference_crc(b.data() + 4100, 508));
  EXPECT_EQ(std::memcmp(b.data() + 4100, kMagic, 16), 0);
  EXPECT_EQ(u32(b, 4116), 1u);
  // The header repeats the start and size of its own area, and both must agree with the label's
  // entry.
  EXPECT_EQ(u64(b, 4120), 4096u);
  EXPECT_EQ(u64(b, 4128), 1044480u);
  // Zeros in the place of the first record mean that no text is stored, which is why GetMetadata
  // gives null below.
  EXPECT_TRUE(zero(b, 4136, 4608));
  // Sector 0, the gap to the area and the rest of the first MiB stay as they were.
  EXPECT_EQ(b[0], 0xAB);
  EXPECT_EQ(b[1024], 0xAB);
  EXPECT_EQ(b[4608], 0xAB);
  EXPECT_EQ(b[kMiB - 1], 0xAB);
  EXPECT_EQ(pv->GetMetadata(), nullptr);
  EXPECT_EQ(pv->GetSize(), 9 * kMiB);
  EXPECT_EQ(pv->GetSectorSize(), 512u);
  // The name shows the identifier with hyphens, while GetUuid returns the plain 32 characters that
  // are stored on disk.
  EXPECT_EQ(pv->GetName(), "LVM PV [" + FormatLvmUuid(pv->GetUuid()) + "] on flat.img");
}

TEST(LvmPhysicalVolume, LabelChecksumCoversBytes20To511Only) {
  CPvLabel label(std::string(32, 'u'), 10 * kMiB, {{kMiB, 9 * kMiB}}, {{4096, 1044480}});
  auto sector = label.Build();
  const auto crc = util::load_le<std::uint32_t>(sector.data() + 16);
  // Overwrites the checksum field itself at bytes 16 to 19. The result stays the same because the
  // covered range begins at 20.
  std::fill(sector.begin() + 16, sector.begin() + 20, 0x5A);
  EXPECT_EQ(LvmCrc32(sector.data() + 20, 492), crc);
  // Byte 511 is the last one covered, 20 + 492 = 512, so changing a single bit there must change
  // the result.
  sector[511] ^= 1;
  EXPECT_NE(LvmCrc32(sector.data() + 20, 492), crc);
}

TEST(LvmPhysicalVolume, LabelRefusesAreasPastItsEntryLimit) {
  // 27 entries (data, zero, metadata) fit, the last at 72 + 16 * 26 = 488; a 28th would start at 504.
  std::vector<detail::SDiskArea> data(20, {kMiB, kMiB});
  // 20 data entries, one zero entry and 6 metadata entries make 27. Seven metadata entries make
  // 28, and the last would run from 504 to 520, past the 512-byte sector.
  EXPECT_NO_THROW(CPvLabel(std::string(32, 'u'), 10 * kMiB, data, std::vector<detail::SDiskArea>(6, {4096, 512})).Build());
  EXPECT_EQ(first_msg_of([&] {
              CPvLabel(std::string(32, 'u'), 10 * kMiB, data, std::vector<detail::SDiskArea>(7, {4096, 512})).Build();
            }),
            "Unable to store disk data location metadata: exceeds header limits.");
}

TEST(LvmPhysicalVolume, DeviceSizesAroundOneMiB) {
  // A device of exactly 1 MiB is accepted although it leaves a data area of zero bytes.
  auto exact = CPhysicalVolume::Format(std::make_shared<mem_device_t>(kMiB));
  EXPECT_EQ(exact->GetSize(), 0u);
  auto small = std::make_shared<mem_device_t>(kMiB - 1);
  const auto what = what_of([&] { CPhysicalVolume::Format(small); });
  EXPECT_THAT(what, HasSubstr("Device size is too small. Size: [1048575]."));
  EXPECT_THAT(what, HasSubstr("Failed to create new LVM physical volume label. Volume UUID: ["));
  EXPECT_THAT(what, HasSubstr("Failed to parse LVM physical volume candidate."));
  // The size is checked before any access, so a device that is refused sees neither a read nor a
  // write.
  EXPECT_TRUE(small->Calls().empty());
}

TEST(LvmPhysicalVolume, ReadsAndWritesStartAtTheDataAreaAndStayInIt) {
  auto device = std::make_shared<mem_device_t>(2 * kMiB);
  auto pv = CPhysicalVolume::Format(device);
  // The fill runs over the label and the metadata header too. Reads and writes go on working,
  // because the volume object keeps the data area's position in memory.
  for (std::size_t i = 0; i < device->bytes.size(); ++i) device->bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<std::uint8_t> got(512);
  pv->Read(got.data(), 0, 512);
  EXPECT_EQ(got, std::vector<std::uint8_t>(device->bytes.begin() + kMiB, device->bytes.begin() + kMiB + 512));
  const std::vector<std::uint8_t> put(100, 0xC3);
  // The data area is 1 MiB long, so a write of 100 bytes at 1 MiB - 100 ends on the last byte of
  // the device.
  pv->Write(put.data(), kMiB - 100, 100);
  EXPECT_EQ(std::vector<std::uint8_t>(device->bytes.end() - 100, device->bytes.end()), put);
  // An offset that wraps round 2^64 would land on the label.
  const std::uint64_t wrap = ~std::uint64_t{0} - kMiB + 513;
  EXPECT_THAT(what_of([&] { pv->Read(got.data(), wrap, 512); }),
              HasSubstr("Failed to read from physical volume. Requested offset [" + std::to_string(wrap) +
                        "]. Data size [512]"));
  EXPECT_THAT(what_of([&] { pv->Write(put.data(), wrap, 100); }), HasSubstr("Failed to write into physical volume."));
  // 1 MiB - 511 + 512 passes the end of the data area by a single byte.
  EXPECT_THAT(what_of([&] { pv->Read(got.data(), kMiB - 511, 512); }), HasSubstr("beyond"));
}

TEST(LvmPhysicalVolume, UpdateMetadataStoresOneRecordAndRereadsIt) {
  auto device = std::make_shared<mem_device_t>(10 * kMiB);
  auto pv = CPhysicalVolume::Format(device);
  const auto text = group_text("vg_emulated", 1);
  pv->UpdateMetadata(text);
  const auto& b = device->bytes;
  // The record's offset counts from the start of the area: 4096 + 512 = 4608, right behind the
  // header.
  EXPECT_EQ(u64(b, 4136), 512u);
  // The stored size includes the zero byte that ends the text.
  EXPECT_EQ(u64(b, 4144), text.size());
  EXPECT_EQ(u32(b, 4152), reference_crc(text.data(), text.size()));
  EXPECT_EQ(u32(b, 4156), 0u);
  // Nothing follows the one record, so the zeros after it end the list.
  EXPECT_TRUE(zero(b, 4160, 4608));
  // The record lies inside the range covered by the header's checksum, so that checksum has to be
  // renewed with every update.
  EXPECT_EQ(u32(b, 4096), reference_crc(b.data() + 4100, 508));
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 4608, b.begin() + 4608 + text.size()), text);
  ASSERT_NE(pv->GetMetadata(), nullptr);
  EXPECT_EQ(pv->GetMetadata()->GetGroupSection().GetKey(), "vg_emulated");
  EXPECT_EQ(pv->GetMetadata()->GetSeqNo(), 2);
}

TEST(LvmPhysicalVolume, MetadataTextMustEndBeforeTheAreaEnds) {
  auto device = std::make_shared<mem_device_t>(2 * kMiB);
  auto pv = CPhysicalVolume::Format(device);
  log_capture_t log;
  // Not a group: stored, then read back as no metadata.
  std::vector<std::uint8_t> text(1043967, ' ');
  EXPECT_NO_THROW(pv->UpdateMetadata(text));
  EXPECT_EQ(u64(device->bytes, 4144), 1043967u);
  EXPECT_EQ(pv->GetMetadata(), nullptr);
  text.push_back(' ');
  const auto what = what_of([&] { pv->UpdateMetadata(text); });
  EXPECT_THAT(what, HasSubstr("Attempted to write beyond metadata region."));
  EXPECT_THAT(what, HasSubstr("Failed to update volume group metadata on physical volume [" +
                              FormatLvmUuid(pv->GetUuid()) + "]."));
}

// Two texts side by side in one area, listed in either order.
TEST(LvmPhysicalVolume, ReadBestTakesTheGreatestSeqnoAndSkipsBadChecksums) {
  auto device = std::make_shared<mem_device_t>(2 * kMiB);
  CMetaRegion area(device, 4096, 1044480);
  const auto older = group_text("older", 3);  // seqno 4
  const auto newer = group_text("newer", 6);  // seqno 7
  // The texts are copied straight into the device, and the records are set by hand below, so one
  // area can list two texts at once, which UpdateMetadata does not produce.
  std::memcpy(device->bytes.data() + 4096 + 512, older.data(), older.size());
  std::memcpy(device->bytes.data() + 4096 + 512 + older.size(), newer.data(), newer.size());
  const detail::SRawLocation a{512, older.size(), LvmCrc32(older.data(), older.size()), 0};
  const detail::SRawLocation b{512 + older.size(), newer.size(), LvmCrc32(newer.data(), newer.size()), 0};
  // Trying both orders shows that the sequence number decides and not the place in the list.
  for (const auto& records : {std::vector{a, b}, std::vector{b, a}}) {
    // Records() hands out the list held in memory, and ReadBest works from it without reading the
    // header from the device again.
    area.Records() = records;
    ASSERT_NE(area.ReadBest(), nullptr);
    EXPECT_EQ(area.ReadBest()->GetGroupSection().GetKey(), "newer");
  }
  auto bad = b;
  // One flipped bit in the record makes the checksum disagree, while the text on the device stays
  // intact.
  bad.checksum ^= 1;
  log_capture_t log;
  area.Records() = {a, bad};
  // The damaged record has the higher number, 7, yet the intact one with 4 wins: a bad checksum
  // rules a record out before numbers are compared, and leaves a log entry.
  EXPECT_EQ(area.ReadBest()->GetGroupSection().GetKey(), "older");
  EXPECT_THAT(log.text(), HasSubstr("Metadata CRC is invalid"));
  EXPECT_THAT(log.text(), HasSubstr("Invalid MDA header checksum."));
  // If records exist but none is valid, ReadBest throws; null is kept for an area that lists no
  // record, as at the end of the test.
  area.Records() = {bad};
  const auto what = what_of([&] { area.ReadBest(); });
  EXPECT_THAT(what, HasSubstr("Unable to read LVM metadata region: all metadata records are not valid."));
  EXPECT_THAT(what, HasSubstr("Failed to parse volume group metadata."));
  // 1044000 + 480 = 1044480 is the size of the area, so reading refuses a text that touches the
  // boundary, just as writing does.
  area.Records() = {{1044000, 480, 0, 0}};
  EXPECT_THAT(what_of([&] { area.ReadBest(); }), HasSubstr("Attempted to read beyond metadata region."));
  area.Records() = {};
  EXPECT_EQ(area.ReadBest(), nullptr);
}

TEST(LvmPhysicalVolume, ReadMetadataTakesTheAreaWithTheGreatestSeqnoEarlierOnATie) {
  auto device = std::make_shared<mem_device_t>(4 * kMiB);
  auto first = std::make_shared<CMetaRegion>(device, 4096, 512 * 1024);
  auto second = std::make_shared<CMetaRegion>(device, 4096 + 512 * 1024, 512 * 1024);
  // Puts one text behind the area's header and replaces its record list, so each row starts from
  // exactly one record per area.
  auto put = [&](CMetaRegion& area, const std::vector<std::uint8_t>& text) {
    std::memcpy(device->bytes.data() + area.GetStart() + 512, text.data(), text.size());
    area.Records() = {{512, text.size(), LvmCrc32(text.data(), text.size()), 0}};
  };
  // The label lists no metadata areas; the volume searches the two regions passed as the last
  // argument.
  CPhysicalVolume pv(device, std::make_shared<CPvLabel>(std::string(32, 'p'), 4 * kMiB,
                                                        std::vector<detail::SDiskArea>{{kMiB, 3 * kMiB}},
                                                        std::vector<detail::SDiskArea>{}),
                     {first, second});
  struct row_t {
    int firstWrites, secondWrites;
    // The counts 2 and 5 give sequence numbers 3 and 6, so "b" wins, and reversed "a" wins. With 3
    // and 3 both stand at 4 and the earlier area keeps its place.
    const char* expected;
  } rows[] = {{2, 5, "b"}, {5, 2, "a"}, {3, 3, "a"}};
  for (const auto& row : rows) {
    put(*first, group_text("a", row.firstWrites));
    put(*second, group_text("b", row.secondWrites));
    log_capture_t log;
    auto meta = pv.ReadMetadata();
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->GetGroupSection().GetKey(), row.expected) << row.firstWrites << " " << row.secondWrites;
    EXPECT_THAT(log.text(), HasSubstr("Volume group metadata found: [1]."));
  }
}

// A device whose writes at one offset fail.
class failing_device_t : public mem_device_t {
 public:
  failing_device_t(std::uint64_t size, std::uint64_t failAt) : mem_device_t(size), m_failAt(failAt) {}
  void Write(const void* buffer, std::uint64_t offset, std::uint64_t size) override {
    // Compares the start offset only, so a write that begins earlier and runs across m_failAt
    // still goes through.
    if (offset == m_failAt) throw exc::runtime_exc_t("Injected write failure.");
    mem_device_t::Write(buffer, offset, size);
  }

 private:
  std::uint64_t m_failAt;
};

TEST(LvmPhysicalVolume, FormatLeavesOutAnAreaWhoseHeaderCannotBeWrittenButNotALabel) {
  log_capture_t log;
  // 4096 is the metadata header. Its failure is logged and the volume comes back without that
  // area, so callers must expect GetAreas() to be empty.
  auto pv = CPhysicalVolume::Format(std::make_shared<failing_device_t>(2 * kMiB, 4096));
  EXPECT_TRUE(pv->GetAreas().empty());
  EXPECT_THAT(log.text(), HasSubstr("Failed to parse metadata area on physical volume."));
  EXPECT_THAT(log.text(), HasSubstr("Failed to format new LVM metadata region. Region offset: [4096]."));
  // 512 is the label, without which there is no physical volume, so here the failure ends Format
  // with an exception.
  const auto what = what_of([] { CPhysicalVolume::Format(std::make_shared<failing_device_t>(2 * kMiB, 512)); });
  EXPECT_THAT(what, HasSubstr("Injected write failure."));
  EXPECT_THAT(what, HasSubstr("Failed to store LVM physical volume label to device. Volume UUID: ["));
  EXPECT_THAT(what, HasSubstr("Failed to parse LVM physical volume candidate."));
}

// pvck reads a physical volume from a regular file; it wants root.
#ifndef _WIN32
// pvck is a Linux program: the Windows leg leaves this check to the Linux one.
std::string pvck(const std::string& what, const std::string& file, int* status) {
  // The variable stops lvm2 from warning about file descriptors inherited from the test process.
  // The file name stands in single quotes for the shell and so must not contain one.
  return testsupport::run_tool("LVM_SUPPRESS_FD_WARNINGS=1 pvck --dump " + what + " '" + file + "'", status, 60);
}

TEST(LvmPhysicalVolumePeer, PvckAcceptsTheLabelAreaAndChecksumsAndSeesADamagedText) {
  if (geteuid() != 0) GTEST_SKIP() << "pvck needs root; run as root to check physical volumes against it";
  if (testsupport::run("command -v pvck").empty()) GTEST_SKIP() << "pvck is missing (scripts/setup installs lvm2)";
  auto device = std::make_shared<mem_device_t>(10 * kMiB);
  auto pv = CPhysicalVolume::Format(device);
  auto group = CVolumeGroupMeta::CreateNew("vg_emulated", GenerateLvmId(), 4 * kMiB);
  // The group must name the same identifier as the label; it is how LVM matches a device with its
  // entry in the text.
  group.AddPhysicalVolume(CreatePhysicalVolumeMeta(pv->GetUuid(), "pv_emulated", "", 10 * kMiB, kMiB, 2));
  const auto text = group.Serialize();
  pv->UpdateMetadata(text);
  testsupport::temp_dir_t dir;
  const auto file = dir / "pv.img";
  testsupport::write_file(file, std::string(device->bytes.begin(), device->bytes.end()));
  int status = -1;
  auto out = pvck("headers", file, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, testing::Not(HasSubstr("CHECK:")));
  EXPECT_THAT(out, HasSubstr("pv_header.pv_uuid " + pv->GetUuid() + "\n"));
  EXPECT_THAT(out, HasSubstr("metadata text at 4608 crc "));
  EXPECT_THAT(out, HasSubstr("# vgname vg_emulated seqno 2\n"));
  out = pvck("metadata", file, &status);
  EXPECT_EQ(status, 0) << out;
  // The closing zero byte is left off, because the tool prints the text without it.
  EXPECT_THAT(out, HasSubstr(std::string(text.begin(), text.end() - 1)));

  auto damaged = device->bytes;
  // Flips one bit inside the text, which starts at 4608. The label and the header remain correct,
  // so only the checksum of the text can give the damage away.
  damaged[4608 + 20] ^= 0x01;
  testsupport::write_file(file, std::string(damaged.begin(), damaged.end()));
  out = pvck("headers", file, &status);
  // lvm2 commands return 5 when they fail.
  EXPECT_EQ(status, 5) << out;
  EXPECT_THAT(out, HasSubstr("CHECK:"));
}
#endif

}  // namespace
