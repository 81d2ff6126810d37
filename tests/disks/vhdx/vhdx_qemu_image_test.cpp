// SPDX-License-Identifier: GPL-3.0-or-later
// Images made and repaired by qemu-img and read by pyvhdi, against what this code reads and replays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/util/text_conv.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_header.h"
#include "disks/vhdx/vhdx_log_entry.h"
#include "disks/vhdx/vhdx_metadata.h"
#include "disks/vhdx/vhdx_region_table.h"
#include "disks/vhdx/vhdx_replay_partition.h"
#include "io/filesys/host_file_object.h"
#include "tests/disks/vhdx/vhdx_test_support.h"
#include "tests/support/python_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_run.h"

namespace vhdx_qemu_image_test {

using namespace disklib::vhdx;
using testing::HasSubstr;
using testsupport::run;
using testsupport::temp_dir_t;
using testsupport::write_file;

// Checks the VHDX reader and the log replay against two outside implementations, qemu-img and
// pyvhdi. The first test has qemu-img create images, then compares the parsed header, region table
// and metadata with what the tools print. The second puts a log into a converted image and takes
// it down three paths: a read-only replay view, a commit by this code, and a repair by qemu-img.
// The view must equal the committed file byte for byte, while the committed and repaired files are
// compared as guest disks. All three paths must start from the same logged bytes, so the copies
// are made before any of them runs.
constexpr std::uint64_t kMiB = 1048576;

// The whole file in one read: images are tens of MiB.
std::string read_file(const std::string& path) {
  // Opened at the end so that tellg gives the size. If the open fails, tellg returns -1, which as
  // a size_t is too long for a string, so the constructor throws instead of yielding an empty
  // result.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A peer call, bounded in time; its exit status and output.
std::string tool(const std::string& command, int* status) { return testsupport::run_tool(command, status, 60); }

// Takes the first match in the text at whatever nesting depth, and expects one space after the
// colon. The key goes into the pattern unescaped. A missing key gives all ones, which equals no
// size compared here, so the caller's expectation fails.
std::uint64_t json_number(const std::string& json, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + key + "\": ([0-9]+)"))) return ~0ull;
  return std::stoull(match[1]);
}

// The access mode goes to the host file object, not to the partition. No other reference to the
// host file is kept here.
std::shared_ptr<base::CVhdxFilePartition> open_image(const std::string& path, bool readOnly) {
  return std::make_shared<base::CVhdxFilePartition>(
      std::make_shared<filesys::host_file_object_t>(util::utf8_to_wstr(path), readOnly));
}

TEST(VhdxQemuImage, StructuresAgreeWithQemuImgAndPyvhdi) {
  // blockSize is the text handed to qemu-img and blockBytes the same size as the metadata must
  // report it: 32M is 32 * 1048576 = 33554432.
  struct row_t {
    const char* subformat;
    const char* blockSize;
    std::uint32_t blockBytes;
  };
  const row_t rows[] = {{"dynamic", "1M", 1048576}, {"dynamic", "32M", 33554432}, {"fixed", "1M", 1048576},
                        {"fixed", "32M", 33554432}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.subformat) + " " + row.blockSize);
    temp_dir_t dir;
    const std::string path = dir / "image.vhdx";
    int status = -1;
    const std::string created = tool("qemu-img create -q -f vhdx -o subformat=" + std::string(row.subformat) +
                                         ",block_size=" + row.blockSize + ",log_size=1M '" + path + "' 40M",
                                     &status);
    ASSERT_EQ(status, 0) << created;
    const std::string info = tool("qemu-img info --output=json '" + path + "'", &status);
    ASSERT_EQ(status, 0) << info;
    // The && lets one status cover both scripts and fixes the output order that the stream below
    // relies on: size, sector size, identifier, page 83 value.
    const std::string pyvhdi = tool(
        "/usr/bin/python3 -c \"import pyvhdi; f = pyvhdi.file(); f.open('" + path +
            "'); print(f.get_media_size(), f.get_bytes_per_sector(), f.get_identifier())\"" +
            // The page 83 item's bytes, found in the image's own tables by the published layout.
            " && /usr/bin/python3 '" + std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/vhdx_page83.py' '" + path + "'",
        &status);
    ASSERT_EQ(status, 0) << pyvhdi;
    std::istringstream fields(pyvhdi);
    std::uint64_t mediaSize = 0;
    std::uint32_t bytesPerSector = 0;
    std::string identifier;
    std::string page83;
    fields >> mediaSize >> bytesPerSector >> identifier >> page83;

    // Kept for the last check of the row, that loading and parsing left the file untouched.
    const auto before = read_file(path);
    auto file = open_image(path, true);
    EXPECT_EQ(region::CVhdxIdentifier::Load(file)->GetImage()[0], 'v');
    const auto header = region::CVhdxHeader::Load(file, true);
    const std::string bytes = read_file(path);
    // 196608 bytes reach past both header copies, which start at 65536 and 131072. The sequence
    // number is 8 bytes into each.
    const std::vector<std::uint8_t> raw(bytes.begin(), bytes.begin() + 196608);
    const std::uint64_t first = vhdx_test::get64(raw, 65536 + 8);
    const std::uint64_t second = vhdx_test::get64(raw, 131072 + 8);
    // Of two valid headers the one with the higher sequence number is current, so Load must have
    // picked that one.
    EXPECT_EQ(header->GetSequenceNumber(), std::max(first, second));
    EXPECT_EQ(header->GetVersion(), 1);
    // A zero log GUID means there is nothing to replay, even though the log area itself exists
    // with the requested 1 MiB.
    EXPECT_TRUE(header->GetLogGuid().IsZero());
    EXPECT_EQ(header->GetLogLength(), 1048576u);
    EXPECT_EQ(header->GetLogOffset() % kMiB, 0u);

    // The table has to stay alive while its entries are used, because entry handles detach once it
    // is destroyed.
    auto table = std::make_shared<region::CVhdxRegionTable>(file);
    table->read();
    const auto bat = table->FindEntry(guids::kBatRegion);
    const auto meta = table->FindEntry(guids::kMetadataRegion);
    ASSERT_TRUE(bat && meta);
    EXPECT_EQ(bat->GetFileOffset() % kMiB, 0u);
    EXPECT_GT(bat->GetLength(), 0u);
    auto region = std::make_shared<region::CVhdxRegion>(file, meta, table);
    region::CVhdxMetadata metadata(region);
    metadata.read(region);
    EXPECT_EQ(metadata.Uint64Property("VirtualDiskSize.VirtualDiskSize"), json_number(info, "virtual-size"));
    EXPECT_EQ(metadata.Uint64Property("VirtualDiskSize.VirtualDiskSize"), mediaSize);
    EXPECT_EQ(metadata.Uint32Property("FileParameters.BlockSize"), row.blockBytes);
    EXPECT_EQ(metadata.Uint32Property("FileParameters.BlockSize"), json_number(info, "cluster-size"));
    EXPECT_EQ(metadata.BooleanProperty("FileParameters.LeaveBlocksAllocated"), std::string(row.subformat) == "fixed");
    EXPECT_FALSE(metadata.BooleanProperty("FileParameters.HasParent"));
    EXPECT_EQ(metadata.Uint32Property("LogicalSectorSize.LogicalSectorSize"), bytesPerSector);
    // Just a lower bound, since neither tool's output is read for a physical sector size; it may
    // exceed the logical one.
    EXPECT_GE(metadata.Uint32Property("PhysicalSectorSize.PhysicalSectorSize"), bytesPerSector);
    // pyvhdi prints the GUID without braces and ToString adds them, hence the braces here. The
    // page 83 text is compared as the script prints it.
    EXPECT_EQ("{" + identifier + "}", header->GetDataWriteGuid().ToString());
    EXPECT_EQ(page83, metadata.GuidProperty("Page83.DataGuid").ToString());
    EXPECT_EQ(read_file(path), before);
  }
}

// What a log in a qemu-made image does once committed by this code, and by qemu-img check -r all.
TEST(VhdxQemuImage, ACommittedLogGivesTheImageQemuRepairsAndTheReadOnlyViewShowsIt) {
  temp_dir_t dir;
  // Guest blocks 0-7 of 1 MiB, block 5 left empty so that the log allocates it.
  std::string raw(8 * kMiB, '\0');
  // Values run from 1 to 241, so a zero read back later cannot be original data outside block 5.
  // 241 does not divide 1 MiB, so neighbouring blocks differ: block 0 starts with 1 and block 1
  // with 227.
  for (std::uint64_t at = 0; at < raw.size(); ++at)
    if (at / kMiB != 5) raw[at] = static_cast<char>(1 + at % 241);
  write_file(dir / "guest.raw", raw);
  const std::string image = dir / "image.vhdx";
  int status = -1;
  const std::string converted = tool("qemu-img convert -f raw -O vhdx -o subformat=dynamic,block_size=1M,log_size=1M '" +
                                         (dir / "guest.raw") + "' '" + image + "'",
                                     &status);
  ASSERT_EQ(status, 0) << converted;

  std::uint64_t batOffset = 0;
  std::uint64_t block0 = 0;
  std::uint64_t block2 = 0;
  std::uint64_t fileSize = 0;
  std::string batSector;
  {
    // The scope releases this handle before the log builder changes the image.
    auto file = open_image(image, true);
    fileSize = file->GetSize();
    auto table = std::make_shared<region::CVhdxRegionTable>(file);
    table->read();
    batOffset = table->FindEntry(guids::kBatRegion)->GetFileOffset();
    // Entries are 8 bytes each, so those for all eight guest blocks lie in the first 4096 bytes.
    // The log replaces whole 4096-byte sectors, so the full sector is needed even to change one
    // entry.
    batSector.resize(4096);
    file->Read(batOffset, batSector.data(), 4096);
  }
  std::vector<std::uint8_t> bat(batSector.begin(), batSector.end());
  // The low three bits of an entry are the block state, and 6 means fully present. Block 5 must
  // not be in that state, or the log would not be allocating it.
  ASSERT_EQ(vhdx_test::get64(bat, 0) & 7, 6u);
  ASSERT_NE(vhdx_test::get64(bat, 5 * 8) & 7, 6u);
  // Clears the low 20 bits, state included, and leaves the block's file offset: 0x800006 becomes
  // 0x800000.
  block0 = vhdx_test::get64(bat, 0) >> 20 << 20;
  block2 = vhdx_test::get64(bat, 2 * 8) >> 20 << 20;
  // Rounds the file size up to a whole MiB, so the new block overlaps nothing in use. A size of
  // 9.5 MiB gives 10 MiB, and exactly 9 MiB stays 9 MiB.
  const std::uint64_t newBlock = (fileSize + kMiB - 1) / kMiB * kMiB;
  // The offset is a multiple of 1 MiB, so its low bits are free to take the state.
  vhdx_test::put64(bat, 5 * 8, newBlock | 6);
  std::string hex;
  for (std::uint8_t b : bat) hex += vhdx_guid_t::ByteToHex(b);
  const std::string last = std::to_string(newBlock + kMiB);
  // The first entry takes three 4096-byte sectors, one for descriptors and one for each of its two
  // data descriptors, so the second starts at 12288. Its sequence number follows directly, 7 then
  // 8, so that both belong to one active sequence.
  const std::string spec =
      "{\"log_guid\": \"{6b8e1f2a-3c4d-4e5f-8a9b-0c1d2e3f4a5b}\", \"set_header\": true, \"entries\": ["
      "{\"offset\": 0, \"sequence\": 7, \"flushed\": " + std::to_string(fileSize) + ", \"last\": " + last +
      ", \"descriptors\": [{\"data\": " + std::to_string(batOffset) + ", \"hex\": \"" + hex + "\"}, {\"data\": " +
      std::to_string(newBlock) + ", \"seed\": 3}]},"
      "{\"offset\": 12288, \"sequence\": 8, \"flushed\": " + std::to_string(fileSize) + ", \"last\": " + last +
      ", \"descriptors\": [{\"data\": " + std::to_string(newBlock + 8192) + ", \"seed\": 9}, {\"zero\": [" +
      std::to_string(block2) + ", 8192]}, {\"data\": " + std::to_string(block0 + 4096) + ", \"fill\": 165}, " +
      // qemu extends the file only as far as the log writes, so the block's last sector is logged too.
      "{\"data\": " + std::to_string(newBlock + kMiB - 4096) + ", \"seed\": 17}]}]}";
  testsupport::run_python_fixture("vhdx_log_builder.py", spec, "'" + image + "'");
  const std::string logged = read_file(image);
  write_file(dir / "ours.vhdx", logged);
  write_file(dir / "qemus.vhdx", logged);

  // Read-only: the view shows the replay and the file stays as it was.
  std::shared_ptr<log::CVhdxLogEntrySequence> sequence;
  // Outlives the block below because the committed file is compared with it later.
  std::vector<std::uint8_t> view;
  {
    auto file = open_image(image, true);
    const auto header = region::CVhdxHeader::Load(file, true);
    sequence = log::LoadActiveSequence(file, *header);
    ASSERT_EQ(sequence->GetEntries().size(), 2u);
    log::CVhdxReplayPartition replay(sequence->GetLastFileOffset(), file, sequence);
    // The view has the size the file will have after replay, with room for the whole new block.
    ASSERT_EQ(replay.GetSize(), newBlock + kMiB);
    // Filled with 0xEE so that a byte the replay fails to write shows up as a difference from the
    // committed file.
    view.resize(replay.GetSize(), 0xEE);
    for (std::uint64_t at = 0; at < view.size(); at += kMiB)
      replay.Read(at, view.data() + at, static_cast<std::uint32_t>(std::min<std::uint64_t>(kMiB, view.size() - at)));
  }
  EXPECT_EQ(read_file(image), logged) << "the read-only replay wrote into the file";

  // Committed by this code, the way a writable open does it.
  {
    auto file = open_image(dir / "ours.vhdx", false);
    const auto header = region::CVhdxHeader::Load(file, true);
    const auto ours = log::LoadActiveSequence(file, *header);
    ours->CommitIntoFile(file);
    // Only grows the file. The last logged sector ends exactly at the new size, so the commit may
    // already have reached it.
    if (file->GetSize() < ours->GetLastFileOffset()) {
      file->SetLogicalSize(ours->GetLastFileOffset());
      file->Flush();
    }
    // Read before the log GUID is cleared: the view still shows the header that names the log, and
    // storing a new header first would make the two differ.
    const std::string committed = read_file(dir / "ours.vhdx");
    ASSERT_EQ(committed.size(), view.size());
    for (std::uint64_t at = 0; at < view.size(); ++at)
      ASSERT_EQ(view[at], static_cast<std::uint8_t>(committed[at])) << "view and committed copy differ at " << at;
    // With a zero GUID the log no longer counts as pending, so qemu-img takes the file as it
    // stands. This must follow the commit, or the logged writes would be lost.
    header->SetLogGuid(vhdx_guid_t());
    header->Store();
  }
  const std::string repaired = tool("qemu-img check -r all '" + (dir / "qemus.vhdx") + "'", &status);
  ASSERT_EQ(status, 0) << repaired;
  const std::string compared = tool("qemu-img compare '" + (dir / "ours.vhdx") + "' '" + (dir / "qemus.vhdx") + "'", &status);
  EXPECT_EQ(status, 0) << compared;
  // The log changed what the guest sees.
  const std::string against = tool("qemu-img compare -f vhdx -F raw '" + (dir / "ours.vhdx") + "' '" +
                                       (dir / "guest.raw") + "'",
                                   &status);
  // qemu-img compare returns 1 for differing contents and higher values for errors, so exactly 1
  // is required.
  EXPECT_EQ(status, 1) << against;
  const std::string guest = dir / "guest-after.raw";
  tool("qemu-img convert -O raw '" + (dir / "ours.vhdx") + "' '" + guest + "'", &status);
  const std::string after = read_file(guest);
  ASSERT_EQ(after.size(), 8 * kMiB);
  // Seeded sectors hold (seed + position) % 251, so position 10 with seed 3 gives 13. Reading it
  // at guest block 5 proves that the logged table entry took effect too.
  EXPECT_EQ(static_cast<std::uint8_t>(after[5 * kMiB + 10]), (3 + 10) % 251);
  EXPECT_EQ(static_cast<std::uint8_t>(after[5 * kMiB + 8192 + 10]), (9 + 10) % 251);
  // The log writes nothing to the new block's second sector, so it must read as zeros.
  EXPECT_EQ(after[5 * kMiB + 4096], 0);
  // This byte was nonzero in the guest data, so the zero comes from the log's zero descriptor.
  EXPECT_EQ(after[2 * kMiB + 100], 0);
  EXPECT_EQ(static_cast<std::uint8_t>(after[4096 + 7]), 165);
  EXPECT_EQ(static_cast<std::uint8_t>(after[6 * kMiB - 4096 + 10]), (17 + 10) % 251);
}

}  // namespace vhdx_qemu_image_test
