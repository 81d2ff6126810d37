// SPDX-License-Identifier: GPL-3.0-or-later
// A backed-up disk item of type "consolidatedVhd" restored through the
// pipeline into a VHD image, with the item restore's VHD branch switched on.
#include "restore/vhd_item_restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/util/text_conv.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "disks/vhd/vhd_disk.h"
#include "disks/vhd/vhd_spec.h"
#include "io/area/area_write_dev.h"
#include "io/block/compression_spec.h"
#include "io/cnt/props_dictionary.h"
#include "logging/context/common_lib_ctx.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "tests/logging/log_capture.h"
#include "tests/restore/mem_restore_point.h"
#include "tests/support/exception_text.h"
#include "tests/support/fixture_oracle.h"
#include "tests/support/temp_dir.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace restore {
namespace vhd_item_restore_test {

using restoretest::mem_block_reader_t;
using restoretest::mem_restore_point_t;
using testing::HasSubstr;

// Restores a synthetic 16 MiB disk item into a file and checks the result with independent
// readers. Source builds the expected bytes and an in-memory restore point holding the same bytes
// plus the item's properties; Restore sends that point through the real stream, writer and
// transmission. The writer is chosen from the item type and a process-wide switch, which
// switch_on_t sets and puts back. The image is then compared with the raw bytes by qemu-img, or by
// a later step in the Windows build, and some tests also look at its allocation, footer or stored
// properties.
constexpr std::uint64_t kMiB = 1 << 20;
// The stream's blocks: 1 MiB; the image's: 2 MiB.
constexpr std::uint64_t kStreamBlock = kMiB;
// Makes 16 stream blocks or 8 image blocks, so image block n covers stream blocks 2n and 2n + 1.
constexpr std::uint64_t kSize = 16 * kMiB;

// Sets the switch for one test and gives the build's default back.
class switch_on_t {
 public:
  // The old value is read in the initializer list, before the body changes the switch.
  explicit switch_on_t(bool on = true) : m_was(IsVhdItemRestoreEnabled()) { SetVhdItemRestoreEnabled(on); }
  // Runs on an early return from a failed ASSERT too, so the next test starts from the default.
  ~switch_on_t() { SetVhdItemRestoreEnabled(m_was); }

 private:
  bool m_was;
};

// Every field is a constant, so a second call gives an equal spec to compare a restored one with.
disklib::vhd::SVhdSpec Spec(bool fixed) {
  disklib::vhd::SVhdSpec spec;
  spec.isFixed = fixed;
  spec.capacity = kSize;
  spec.blockSize = fixed ? disklib::vhd::kVhdFixedBlockSize : 2 * kMiB;
  spec.id = util::guid_t("{0a1b2c3d-0000-1111-2222-333344445555}");
  spec.timeStamp = 777;
  return spec;
}

// Stream blocks 4 and 5 (image block 2) and 11 (half of image block 5) are
// sparse; block 8 holds zeros but is stored.
struct source_t {
  std::string image;
  std::shared_ptr<mem_restore_point_t> point;
};

source_t Source(bool fixed) {
  source_t source;
  source.image.resize(kSize);
  // Gives bytes from 1 to 251 and never 0, so a zero in the image can only come from the blocks
  // cleared below. The sequence repeats every 251 bytes, and i / 4093 shifts it by one step every
  // 4093 bytes, so misplaced data is likely to show. Byte 0 is 1 and byte 1 is 132.
  for (std::uint64_t i = 0; i < kSize; ++i) source.image[i] = static_cast<char>((i * 131 + i / 4093) % 251 + 1);
  for (const std::uint64_t sparse : {4, 5, 11}) source.image.replace(sparse * kMiB, kMiB, std::string(kMiB, '\0'));
  // Zeroed but not marked sparse below. It shares image block 4 with stream block 9, which holds
  // data.
  source.image.replace(8 * kMiB, kMiB, std::string(kMiB, '\0'));
  source.point = mem_restore_point_t::FromImage(source.image, kStreamBlock);
  // The marked blocks are zero in the image as well, so the image is still the exact content
  // expected after a restore.
  for (const std::uint64_t sparse : {4, 5, 11}) source.point->SetSparse(sparse);
  source.point->props = std::make_shared<cnt::CPropsDictionary>();
  source.point->props->SetMbs("itemType", "consolidatedVhd");
  source.point->props->SetMbs("vhdSpec", disklib::vhd::SaveVhdSpec(Spec(fixed)));
  return source;
}

// The writer is made from the stream because the item's properties, which decide the target
// format, come with it. The held-run check is connected before the transmission starts. The stream
// and writer references held here are gone on return, so callers read the file only after that.
void Restore(const std::shared_ptr<mem_restore_point_t>& point, const std::string& path) {
  auto stream = std::make_shared<CFileRestoreStream>(point, std::make_shared<mem_block_reader_t>(point));
  const auto writer = CreateItemTargetWriter(path, *stream);
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(stream->GetBlockSize(), 0);
  cfg->SetCompression(io::block::kCompressionNone);
  // The key sets come from the process-wide runtime store, not from the restore point.
  crypto::CRuntimeKeyStore::keyset_list_t keySets;
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets);
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(std::move(keySets)));
  cfg->EnableOrdering();
  ConnectHeldRunCheck(*stream, *writer, *cfg);
  alglib::transmission::RunFileTransmission(stream, writer, cfg);
}

#ifndef _WIN32
std::string Tool(const std::string& command, int* status) {
  return testsupport::run_tool(command, status, 120);
}

// Compares content, not allocation: without strict mode qemu-img takes an unallocated range as
// equal to zeros. Exit status 0 means identical, and status starts at -1 so that a run which never
// sets it cannot pass.
void ExpectSameAsRaw(const std::string& image, const std::string& raw) {
  int status = -1;
  const std::string out = Tool("qemu-img compare -f vpc -F raw '" + image + "' '" + raw + "'", &status);
  EXPECT_EQ(status, 0) << out;
}
#else
// A test under wine starts no qemu-img: a Linux step after the tests reads
// the image as the compare would.
void ExpectSameAsRaw(const std::string& image, const std::string& raw) {
  // The raw file gives both the expected bytes and the size in the argument, here "vpc 16777216".
  const std::string expected = testsupport::read_file(raw);
  testsupport::expect_fixture_writes("restore", "disk_image_oracle.py", "vpc " + std::to_string(expected.size()),
                                     testsupport::read_file(image), expected);
}
#endif

// An image of 0xFF bytes to restore over.
void OlderImage(const std::string& dir) {
#ifndef _WIN32
  testsupport::write_file(dir + "/old.raw", std::string(kSize, '\xFF'));
  int status = -1;
  // The option force_size=on keeps the size at exactly 16 MiB, where qemu-img would otherwise
  // round it to a disk geometry.
  const std::string out = Tool("qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on '" + dir +
                                   "/old.raw' '" + dir + "/disk.vhd'",
                               &status);
  // A failed ASSERT leaves only this helper, so the caller has to test HasFatalFailure before it
  // goes on.
  ASSERT_EQ(status, 0) << out;
#else
  testsupport::write_file(dir + "/disk.vhd",
                          testsupport::read_file(testsupport::reference_dir("restore", "disk_image_references.py") +
                                                 "/old.vhd"));
#endif
}

// A VHD ends with a 512-byte footer that begins with the 8-byte cookie "conectix". The size test
// comes first because a shorter string would make the offset wrap around.
bool EndsWithFooter(const std::string& bytes) {
  return bytes.size() >= 512 && bytes.compare(bytes.size() - 512, 8, "conectix") == 0;
}

TEST(VhdItemRestore, ADynamicItemGoesIntoANewImageWithItsSparseRunsUnallocated) {
  testsupport::temp_dir_t dir;
  switch_on_t on;
  const source_t source = Source(false);
  testsupport::write_file(dir / "source.raw", source.image);
  Restore(source.point, dir / "disk.vhd");
  ExpectSameAsRaw(dir / "disk.vhd", dir / "source.raw");
  // Image block 2 held only sparse runs: no block is allocated for it; every
  // other block, block 5 with its sparse half included, holds data.
#ifndef _WIN32
  int status = -1;
  const std::string map = Tool("qemu-img map --output=json -f vpc '" + (dir / "disk.vhd") + "'", &status);
  ASSERT_EQ(status, 0) << map;
  // Image block 2 starts at 2 * 2097152 = 4194304. The text is matched literally, so it depends on
  // the field order and spacing of qemu-img's JSON.
  EXPECT_THAT(map, HasSubstr("{ \"start\": 4194304, \"length\": 2097152, \"depth\": 0, \"present\": true, "
                             "\"zero\": true, \"data\": false}"));
  std::size_t allocated = 0;
  for (std::size_t at = map.find("\"data\": true"); at != std::string::npos; at = map.find("\"data\": true", at + 1))
    ++allocated;
  // Each allocated image block is its own entry in the map: 8 blocks less the unallocated one
  // leave 7.
  EXPECT_EQ(allocated, 7u) << map;
#else
  // Here neighbouring blocks of one kind are joined into a run. The three lengths add up to
  // 16777216, the whole disk.
  testsupport::expect_fixture_writes("restore", "disk_image_oracle.py", "vpc map",
                                     testsupport::read_file(dir / "disk.vhd"),
                                     "0 4194304 data\n4194304 2097152 nodata\n6291456 10485760 data\n");
#endif
  // Opens the restored image through the program's own reader, so the type and spec checked below
  // come from the image and not from the source's properties.
  const auto disk = disklib::vhd::OpenVhdForRestore(dir / "disk.vhd");
  const auto meta = disk->GetBackupMeta();
  EXPECT_EQ(meta->GetMbs("itemType"), "consolidatedVhd");
  const disklib::vhd::SVhdSpec back = disklib::vhd::LoadVhdSpec(meta->GetMbs("vhdSpec"));
  EXPECT_FALSE(back.isFixed);
  EXPECT_EQ(back.capacity, kSize);
  EXPECT_EQ(back.blockSize, 2 * kMiB);
  EXPECT_TRUE(back.id == Spec(false).id);
  EXPECT_EQ(back.timeStamp, 777u);
}

TEST(VhdItemRestore, AFixedItemGoesIntoAFixedImage) {
  testsupport::temp_dir_t dir;
  switch_on_t on;
  const source_t source = Source(true);
  testsupport::write_file(dir / "source.raw", source.image);
  Restore(source.point, dir / "disk.vhd");
  ExpectSameAsRaw(dir / "disk.vhd", dir / "source.raw");
  const std::string bytes = testsupport::read_file(dir / "disk.vhd");
  // A fixed VHD is the raw data followed by the footer: 16777216 + 512 = 16777728 bytes. This is
  // an ASSERT because the next checks index up to that size.
  ASSERT_EQ(bytes.size(), kSize + 512);
  EXPECT_EQ(bytes.compare(kSize, 8, "conectix"), 0);
  // The disk type is a big-endian 32-bit field at byte 60 of the footer, and 2 means fixed. The
  // explicit length 4 keeps the leading zero bytes in the string.
  EXPECT_EQ(bytes.substr(kSize + 60, 4), std::string("\0\0\0\x02", 4)) << "disk type fixed";
}

// The branch used to skip sparse runs also over an image that existed, whose
// older bytes stayed where the backup holds zeros.
TEST(VhdItemRestore, ARestoreOverAnOlderImageLeavesNoneOfItsBytes) {
  testsupport::temp_dir_t dir;
  switch_on_t on;
  // Writes disk.vhd, the same path the restore below targets.
  OlderImage(dir.path());
  if (HasFatalFailure()) return;
  const source_t source = Source(false);
  testsupport::write_file(dir / "source.raw", source.image);
  Restore(source.point, dir / "disk.vhd");
  ExpectSameAsRaw(dir / "disk.vhd", dir / "source.raw");
}

TEST(VhdItemRestore, AnUnchangedRunTheStreamDoesNotVouchForFailsTheRestore) {
  testsupport::temp_dir_t dir;
  switch_on_t on;
  const source_t source = Source(false);
  source.point->completed = false;
  // Blocks 14 and 15 are neighbours and are reported as one run: offset 14 * 1048576 = 14680064,
  // length 2 * 1048576 = 2097152. Unlike a sparse block, a missing one is not known to be zeros,
  // so it cannot simply be left out.
  source.point->SetMissing(14);
  source.point->SetMissing(15);
  EXPECT_THAT(testsupport::what_of([&] { Restore(source.point, dir / "disk.vhd"); }),
              HasSubstr("The run of [2097152] bytes at offset [14680064] is not restored and the target file does not "
                        "hold it."));
}

TEST(VhdItemRestore, WithTheSwitchOffTheItemIsCopiedAsAPlainFile) {
  testsupport::temp_dir_t dir;
  switch_on_t off(false);
  const source_t source = Source(false);
  log_capture_t log;
  Restore(source.point, dir / "disk.vhd");
  // The plain copy holds the disk's raw bytes, with the sparse blocks as zeros. Comparing inside
  // EXPECT_TRUE keeps a mismatch from printing two 16 MiB strings.
  EXPECT_TRUE(testsupport::read_file(dir / "disk.vhd") == source.image);
  EXPECT_THAT(log.text(), HasSubstr("Unsupported format of the backed up item: 'consolidatedVhd'."));
}

// The type is compared in any case; the switch is off until a program turns
// it on (the Windows program does at start-up), so a library caller of
// either build gets the plain copy.
TEST(VhdItemRestore, AnyCaseOfTheTypeGivesAnImageAndTheDefaultIsThePlainCopy) {
  for (const char* type : {"CONSOLIDATEDVHD", "consolidatedvhd"}) {
    testsupport::temp_dir_t dir;
    // Lives for one pass of the loop, so the switch is back at its default for the restore after
    // it.
    switch_on_t on;
    const source_t source = Source(false);
    // Replaces the type that Source has set. The copy of source is const, but the restore point
    // behind its pointer is not.
    source.point->props->SetMbs("itemType", type);
    Restore(source.point, dir / "disk.vhd");
    EXPECT_TRUE(EndsWithFooter(testsupport::read_file(dir / "disk.vhd"))) << type;
  }
  testsupport::temp_dir_t dir;
  // No switch_on_t here: this restore sees the default, which holds as long as every test that
  // changes the switch puts it back.
  const source_t source = Source(false);
  Restore(source.point, dir / "disk.vhd");
  EXPECT_TRUE(testsupport::read_file(dir / "disk.vhd") == source.image);
}

}  // namespace vhd_item_restore_test
}  // namespace restore
