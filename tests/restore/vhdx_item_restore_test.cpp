// SPDX-License-Identifier: GPL-3.0-or-later
// A backed-up disk item of type "vhdx" restored through the pipeline into a
// VHDX image, with the item restore's image branches switched on.
#include "restore/vhdx_item_restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/util/text_conv.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "disks/disk_blocks_writer.h"
#include "disks/vhdx/vhdx_disk.h"
#include "disks/vhdx/vhdx_scheme.h"
#include "io/area/area_write_dev.h"
#include "io/block/compression_spec.h"
#include "io/cnt/props_dictionary.h"
#include "io/filesys/host_file_browser.h"
#include "io/filesys/host_file_object.h"
#include "logging/context/common_lib_ctx.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "restore/vhd_item_restore.h"
#include "tests/logging/log_capture.h"
#include "tests/restore/mem_restore_point.h"
#include "tests/support/exception_text.h"
#include "tests/support/fixture_oracle.h"
#include "tests/support/temp_dir.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace restore {
namespace vhdx_item_restore_test {

using disklib::vhdx::CVhdxDisk;
using disklib::vhdx::vhdx_guid_t;
using disklib::vhdx::detail::CVhdxScheme;
using disklib::vhdx::detail::EVhdxDiskType;
using restoretest::mem_block_reader_t;
using restoretest::mem_restore_point_t;
using testing::HasSubstr;

// Restores a synthetic 16 MiB item into a VHDX image and checks content, allocation and error
// handling. Source builds the expected bytes, a matching restore point and the disk scheme stored
// in its properties; Restore runs them through the real transmission into a writer made by a
// replaceable factory. The default factory obeys the item type and the process-wide switch, while
// the flush test supplies its own to reach the file under the disk. Results are compared with the
// raw bytes by qemu-img, or by a later step in the Windows build.
constexpr std::uint64_t kMiB = 1 << 20;
// The stream's blocks: 1 MiB; the image's: 2 MiB.
constexpr std::uint64_t kStreamBlock = kMiB;
// Twice the stream's block, so image block n is filled from stream blocks 2n and 2n + 1.
constexpr std::uint64_t kImageBlock = 2 * kMiB;
constexpr std::uint64_t kSize = 16 * kMiB;

// Sets the switch for one test and gives the build's default back.
class switch_on_t {
 public:
  // Reads the old value before the body overwrites it; the destructor puts it back even when a
  // failed ASSERT leaves the test early.
  explicit switch_on_t(bool on = true) : m_was(IsVhdItemRestoreEnabled()) { SetVhdItemRestoreEnabled(on); }
  ~switch_on_t() { SetVhdItemRestoreEnabled(m_was); }

 private:
  bool m_was;
};

// Stream blocks 4 and 5 (image block 2) and 11 (half of image block 5) are
// sparse; block 8 holds zeros but is stored. The scheme leaves image block 2
// unallocated.
struct source_t {
  std::string image;
  std::shared_ptr<CVhdxScheme> scheme;
  std::shared_ptr<mem_restore_point_t> point;
};

source_t Source(const std::string& itemType = "vhdx") {
  source_t source;
  source.image.resize(kSize);
  // Yields 1 to 251 and never 0, so zeros in the image come only from the blocks cleared below.
  // The i / 4093 term shifts the 251-byte cycle so that data put at a wrong offset is likely to
  // differ.
  for (std::uint64_t i = 0; i < kSize; ++i) source.image[i] = static_cast<char>((i * 131 + i / 4093) % 251 + 1);
  for (const std::uint64_t sparse : {4, 5, 11}) source.image.replace(sparse * kMiB, kMiB, std::string(kMiB, '\0'));
  source.image.replace(8 * kMiB, kMiB, std::string(kMiB, '\0'));
  // One entry per image block, 16 MiB / 2 MiB = 8, all set to 1 for allocated.
  std::vector<std::uint8_t> map(kSize / kImageBlock, 1);
  // Image block 2 is stream blocks 4 and 5, both sparse. Block 5 keeps its 1 because only stream
  // block 11 of its two is sparse. The map and the sparse list have to agree, or data would fall
  // into a block the scheme leaves out.
  map[2] = 0;
  // The identifier is new on each call, so a test compares runs and sizes with this very scheme
  // object and keeps it in source_t.
  source.scheme = std::make_shared<CVhdxScheme>(map, kImageBlock, kSize, 512, 4096, vhdx_guid_t::Generate(),
                                                EVhdxDiskType::dynamic);
  source.point = mem_restore_point_t::FromImage(source.image, kStreamBlock);
  for (const std::uint64_t sparse : {4, 5, 11}) source.point->SetSparse(sparse);
  source.point->props = std::make_shared<cnt::CPropsDictionary>();
  source.point->props->SetMbs("itemType", itemType);
  // The scheme travels as text in the item's properties, next to the type.
  source.point->props->SetMbs("DiskScheme", source.scheme->ToString());
  return source;
}

using writer_factory_t =
    std::function<std::shared_ptr<io::area::area_write_dev_t>(const std::string& path, IFileRestoreStream& stream)>;

// The factory is a parameter so that a test can put its own disk under the writer; everything
// after that call is the same for each test.
void Restore(const std::shared_ptr<mem_restore_point_t>& point, const std::string& path,
             const writer_factory_t& make = CreateItemTargetWriter) {
  auto stream = std::make_shared<CFileRestoreStream>(point, std::make_shared<mem_block_reader_t>(point));
  const auto writer = make(path, *stream);
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(stream->GetBlockSize(), 0);
  cfg->SetCompression(io::block::kCompressionNone);
  crypto::CRuntimeKeyStore::keyset_list_t keySets;
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets);
  cfg->SetKeySets(std::make_shared<crypto::CKeySetCollection>(std::move(keySets)));
  cfg->EnableOrdering();
  // Connected after the writer exists and before the transmission starts, since it ties the
  // stream, the writer and the configuration together.
  ConnectHeldRunCheck(*stream, *writer, *cfg);
  alglib::transmission::RunFileTransmission(stream, writer, cfg);
}

#ifndef _WIN32
std::string Tool(const std::string& command, int* status) {
  return testsupport::run_tool(command, status, 120);
}

// Checks content only: an unallocated range equals zeros for qemu-img when strict mode is not
// asked for.
void ExpectSameAsRaw(const std::string& image, const std::string& raw) {
  int status = -1;
  const std::string out = Tool("qemu-img compare -f vhdx -F raw '" + image + "' '" + raw + "'", &status);
  EXPECT_EQ(status, 0) << out;
}

// Adds a check of the image's own structure, which a content compare does not report on. Status 0
// from qemu-img check means that no errors were found.
void ExpectCleanAndSameAsRaw(const std::string& image, const std::string& raw) {
  ExpectSameAsRaw(image, raw);
  int status = -1;
  const std::string check = Tool("qemu-img check -f vhdx '" + image + "'", &status);
  EXPECT_EQ(status, 0) << check;
}
#else
// A test under wine starts no qemu-img: a Linux step after the tests checks
// the image and reads it as the compare would.
void ExpectImage(const std::string& image, const std::string& raw, const char* check) {
  const std::string expected = testsupport::read_file(raw);
  // The check text is appended to the argument, giving "vhdx 16777216" or "vhdx 16777216 check".
  testsupport::expect_fixture_writes("restore", "disk_image_oracle.py",
                                     "vhdx " + std::to_string(expected.size()) + check,
                                     testsupport::read_file(image), expected);
}

void ExpectSameAsRaw(const std::string& image, const std::string& raw) { ExpectImage(image, raw, ""); }

void ExpectCleanAndSameAsRaw(const std::string& image, const std::string& raw) { ExpectImage(image, raw, " check"); }
#endif

// An image of 0xFF bytes to restore over.
void OlderImage(const std::string& dir) {
#ifndef _WIN32
  testsupport::write_file(dir + "/old.raw", std::string(kSize, '\xFF'));
  int status = -1;
  // The older image gets 2 MiB blocks, the same as the scheme in the backup, and each block is
  // allocated because none of its bytes is zero.
  const std::string out = Tool("qemu-img convert -f raw -O vhdx -o subformat=dynamic,block_size=2M '" + dir +
                                   "/old.raw' '" + dir + "/disk.vhdx'",
                               &status);
  // Ends only this helper when it fails; the calling test looks at HasFatalFailure.
  ASSERT_EQ(status, 0) << out;
#else
  testsupport::write_file(dir + "/disk.vhdx",
                          testsupport::read_file(testsupport::reference_dir("restore", "disk_image_references.py") +
                                                 "/old.vhdx"));
#endif
}

TEST(VhdxItemRestore, AnItemGoesIntoANewImageWithTheSchemesBlocksOnlyAllocated) {
  testsupport::temp_dir_t dir;
  switch_on_t on;
  const source_t source = Source();
  testsupport::write_file(dir / "source.raw", source.image);
  Restore(source.point, dir / "disk.vhdx");
  // Restore has returned and given up its stream and writer, so the tool reads the file after the
  // writing is over.
  ExpectCleanAndSameAsRaw(dir / "disk.vhdx", dir / "source.raw");
  CVhdxDisk disk;
  disk.DiskOpen(std::make_shared<filesys::host_file_browser_t>(util::utf8_to_wstr(dir.path()), true, false),
                util::utf8_to_wstr(dir / "disk.vhdx"));
  // Read back from the image on disk, so the checks compare what was written with the scheme that
  // went into the backup.
  const auto back = disk.DiskScheme();
  // Image block 2 held only sparse runs and stays unallocated; block 5, with
  // its sparse half, holds data.
  EXPECT_EQ(back->GetRuns(), source.scheme->GetRuns());
  EXPECT_EQ(back->GetStoredCapacity(), kSize);
  EXPECT_EQ(back->GetStoredPayloadBlockSize(), kImageBlock);
}

// The branch skipped sparse runs also over an image that existed, whose
// older bytes stayed where the backup holds zeros.
TEST(VhdxItemRestore, ARestoreOverAnOlderImageLeavesNoneOfItsBytes) {
  testsupport::temp_dir_t dir;
  switch_on_t on;
  OlderImage(dir.path());
  // Without the older image in place the restore would go into a new file and the test would prove
  // nothing.
  if (HasFatalFailure()) return;
  const source_t source = Source();
  testsupport::write_file(dir / "source.raw", source.image);
  Restore(source.point, dir / "disk.vhdx");
  ExpectSameAsRaw(dir / "disk.vhdx", dir / "source.raw");
}

// A host file whose flushes fail once armed.
class failing_flush_file_t : public filesys::host_file_object_t {
 public:
  using host_file_object_t::host_file_object_t;
  // Refuses before calling the base class, so an armed flush does not reach the host file at all.
  void Flush() override {
    if (armed) throw exc::runtime_exc_t("flush refused");
    host_file_object_t::Flush();
  }
  // Starts off, so flushes made while the image is being opened go through.
  bool armed = false;
};

// Gives out the same file object whatever path is asked for. That keeps the disk on the object
// whose flush the test can make fail, where a normal browser would open a file of its own.
class one_file_browser_t : public filesys::filesys_browser_t {
 public:
  explicit one_file_browser_t(std::shared_ptr<failing_flush_file_t> file) : m_file(std::move(file)) {}
  std::int32_t GetItemKind(const std::wstring&) override { return 2; }
  filesys::filesys_object_ptr_t OpenFile(const std::wstring&) override { return m_file; }
  filesys::filesys_object_ptr_t OpenFileByFullPath(const std::wstring&) override { return m_file; }
  std::wstring GetName() override { return L"One file"; }
  bool IsReadOnly() override { return false; }
  std::shared_ptr<filesys::filesys_browser_i> CloneReadOnly() override { return nullptr; }

 private:
  std::shared_ptr<failing_flush_file_t> m_file;
};

// Needs no switch_on_t: the factory below calls CreateVhdxItemTargetWriter directly and passes by
// the choice made from type and switch.
TEST(VhdxItemRestore, AFailingFinalFlushFailsTheRestore) {
  testsupport::temp_dir_t dir;
  const source_t source = Source();
  std::shared_ptr<failing_flush_file_t> file;
  // Captures file by reference, which lets the test keep a hold on the object the disk writes to.
  const vhdx_target_opener_t open = [&](const std::wstring& path) {
    file = std::make_shared<failing_flush_file_t>(path, false);
    auto disk = std::make_shared<CVhdxDisk>();
    disk->DiskOpen(std::make_shared<one_file_browser_t>(file), path);
    // Armed only after DiskOpen has succeeded; earlier, a flush during opening could fail the test
    // in the wrong place.
    file->armed = true;
    return disk;
  };
  const std::string what = testsupport::what_of([&] {
    Restore(source.point, dir / "disk.vhdx",
            [&](const std::string& path, IFileRestoreStream& stream) -> std::shared_ptr<io::area::area_write_dev_t> {
              return CreateVhdxItemTargetWriter(path, stream, open);
            });
  });
  // Both texts are required: the outer one names the step that failed, the inner one shows that
  // the cause was kept.
  EXPECT_THAT(what, HasSubstr("Cannot flush the restored data to the disk."));
  EXPECT_THAT(what, HasSubstr("flush refused"));
  // Shows that the opener was really called, and guards the access on the next line.
  ASSERT_TRUE(file);
  // Later flushes reach the host file again, so letting go of the object cannot fail on the armed
  // error.
  file->armed = false;
}

TEST(VhdxItemRestore, AnUpperCaseTypeAndTheSwitchOffKeepThePlainCopy) {
  struct row_t {
    const char* type;
    bool on;
  };
  // Each row has one reason for the plain copy: the first has the switch on but the type in upper
  // case, the second the exact type with the switch off. Unlike the VHD type, "vhdx" is matched
  // with its case.
  for (const row_t row : {row_t{"VHDX", true}, row_t{"vhdx", false}}) {
    testsupport::temp_dir_t dir;
    switch_on_t on(row.on);
    const source_t source = Source(row.type);
    log_capture_t log;
    Restore(source.point, dir / "disk.vhdx");
    EXPECT_TRUE(testsupport::read_file(dir / "disk.vhdx") == source.image) << row.type;
    // The message repeats the type as the item spells it, so the first row expects 'VHDX'.
    EXPECT_THAT(log.text(), HasSubstr(std::string("Unsupported format of the backed up item: '") + row.type + "'."));
  }
}

}  // namespace vhdx_item_restore_test
}  // namespace restore
