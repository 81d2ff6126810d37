// SPDX-License-Identifier: GPL-3.0-or-later
// Opening legacy storages written by the independent builder, and reading their directories and
// blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/kolvafs_exceptions.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/fs/path_factory_fixture.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::kolvafs {
namespace {

using kolvafstest::kMiB;
using kolvafstest::legacy_storage;
using kolvafstest::md5_hex;
using stgtest::to_hex;

// Reads a block through the caller's converter and copies the result into a string for comparison.
// The explicit size matters because the data may contain zero bytes, which a copy that stops at
// the first zero would cut short.
std::string plain_of(const stg_block_props_ptr_t& block, alglib::compress::buf_compress_transformator_t& converter) {
  const auto buffer = block->get_uncompressed(converter);
  return std::string(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetDataSize());
}

// Gives each test its own folder and a converter to share between its reads. Most tests build an
// image in memory, write it out with OpenImage and then query the storage object it returns.
class LegacyStorageReadTest : public testing::Test {
 protected:
  // Writes the storage image under the name and opens it read-only with any version.
  storage_ptr_t OpenImage(const std::string& name, const std::string& image) {
    // Open takes a path, so the image has to be on disk first. The name is more than a label: the
    // same kind of image opens as an RBK storage under "Job.KSR" and as a plain one under
    // "Job.ksf".
    testsupport::write_file(m_dir / name, image);
    auto storage = MakeStorage();
    storage->Open(m_dir / name, true, io::block::compression_spec_t(), storage_t::kAnyVersion);
    return storage;
  }
  // The "md5" given here does not bind the object to that digest: a storage whose directory says
  // sha256 still opens, and GetDigestSize() then returns 32.
  storage_ptr_t MakeStorage() { return std::make_shared<storage_t>(nullptr, stglog::stglog_policy_t(), "md5"); }
  std::string Path(const std::string& name) const { return m_dir / name; }

  testsupport::temp_dir_t m_dir;
  alglib::compress::buf_compress_transformator_t m_converter{kLegacyBlockSize};
};

// Two internal FIBs and an external one; the second FIB's first block shares the first FIB's.
std::string two_fibs_storage(std::uint32_t version, const std::string& digest, const std::string& first,
                             const std::string& second) {
  // Both sizes go into the image as hex text or decimal lengths taken from the arguments, so the
  // tests can derive expected sizes from first and second. The zero block's digest is spelled out
  // in hex and must fit the digest type: 64 characters make 32 bytes for version 0, 32 characters
  // make 16 bytes otherwise. Callers therefore have to pair version 0 with sha256 and version 1
  // with md5.
  return legacy_storage(
      R"({"version": )" + std::to_string(version) + R"(, "digest": ")" + digest +
      R"(",)"
      R"( "stored": [)"
      R"(  {"id": "a", "kind": "ksf_v2", "compression": 3, "plain": ")" +
      to_hex(first) +
      R"("},)"
      R"(  {"id": "b", "kind": "ksf_legacy", "plain": ")" +
      to_hex(second) +
      R"("},)"
      R"(  {"id": "z", "kind": "ksf_zero"},)"
      R"(  {"id": "f", "kind": "raw", "data": "0300000041424300"}],)"
      R"( "fibs": [)"
      R"(  {"name": "vm1\\disk.vmdk", "attributes": 17, "src_size": 5, "records": [)"
      R"(    {"stored": "a", "length": )" +
      std::to_string(first.size()) + R"(}, {"stored": "z", "length": 1048576, "plain": "", "digest": ")" +
      std::string(version == 0 ? 64 : 32, '7') +
      R"("}]},)"
      R"(  {"name": "vm1\\disk.vmdk.patch2", "records": [)"
      R"(    {"stored": "a", "length": )" +
      std::to_string(first.size()) + R"(}, {"stored": "b", "length": )" + std::to_string(second.size()) +
      "}]},"
      R"(  {"name": "vm1\\mirror.vmdk", "external": 1, "records": [)"
      R"(    {"offset": 0, "length": 1000, "plain": ""}]}],)"
      R"( "free": [{"stored": "f", "size": 3}]})");
}

TEST_F(LegacyStorageReadTest, VersionOneMd5StorageOpensWithItsItemsAndBlocks) {
  // A full 1 MiB block, so that together with the zero block behind it the first FIB is exactly 2
  // MiB long.
  const std::string first = stgtest::patterned(1048576, 1);
  const std::string second = stgtest::scrambled(5000, 2);
  const storage_ptr_t storage = OpenImage("Job.ksf", two_fibs_storage(1, "md5", first, second));
  EXPECT_EQ(storage->GetVersion(), 1u);
  EXPECT_EQ(storage->GetDigestSize(), 16u);
  EXPECT_TRUE(storage->IsReadOnly());
  std::vector<tstg::SStgItemInfo> items;
  storage->EnumItems(items);
  ASSERT_EQ(items.size(), 3u);
  // Three kinds are told apart here: 3 for the internal disk, 4 for the internal entry named
  // ".patch2" and 2 for the external one. Items come back in directory order, so the index can be
  // used to address them.
  EXPECT_EQ(items[0].kind, 3);
  EXPECT_EQ(items[0].name, "vm1\\disk.vmdk");
  EXPECT_EQ(items[0].size, 2 * kMiB);
  EXPECT_EQ(items[1].kind, 4);
  // The size is the sum of the record lengths, here 1048576 + 5000 = 1053576, although the first
  // of the two blocks is stored only once.
  EXPECT_EQ(items[1].size, first.size() + second.size());
  EXPECT_EQ(items[2].kind, 2);
  EXPECT_EQ(items[2].size, 1000u);

  // The two FIBs share the first block; the free block from the table is kept.
  EXPECT_EQ(storage->GetDedupIndexSize(), 3u);
  // Compares the pointers, not the contents: both FIBs must hold the very same block object. Four
  // internal records refer to only three stored blocks, a, z and b.
  EXPECT_EQ(storage->GetFib(0)->blocks[0], storage->GetFib(1)->blocks[0]);
  // The shared object counts one use for each FIB and keeps a separate back reference for each,
  // hence 2 in both checks.
  EXPECT_EQ(storage->GetFib(0)->blocks[0]->get_usage_count(), 2u);
  EXPECT_EQ(storage->GetFib(0)->blocks[0]->get_stgrefs().list().size(), 2u);
  EXPECT_EQ(storage->GetFreeBlocksCount(), 1u);
  EXPECT_EQ(storage->GetFib(0)->attributes, 17u);
  // The recorded source size wins over the length of the blocks: 5 is returned although the
  // records cover 2 MiB.
  EXPECT_EQ(storage->GetFibSrcFileSize(0), 5u);
  // This entry gives no source size in the image, and the result equals the sum of its record
  // lengths, 1053576.
  EXPECT_EQ(storage->GetFibSrcFileSize(1), first.size() + second.size());

  EXPECT_EQ(plain_of(storage->GetKsfBlock(0, 0), m_converter), first);
  EXPECT_EQ(plain_of(storage->GetKsfBlock(1, 1), m_converter), second);
  // A zero block reads back at its full length of 1 MiB, all of it zero bytes.
  EXPECT_EQ(plain_of(storage->GetKsfBlock(0, 1), m_converter), std::string(kMiB, '\0'));
  // The digest covers the plain data, not the packed bytes in the file, so it can be checked
  // against the MD5 of the original string.
  const digest_ptr_t digest = storage->GetKsfBlock(1, 1)->get_stored_digest();
  EXPECT_EQ(to_hex(std::string(digest->begin(), digest->end())), md5_hex(second));
}

TEST_F(LegacyStorageReadTest, VersionZeroStorageUsesSha256AndForgetsTheSourceSize) {
  const std::string first = stgtest::patterned(3000, 3);
  const std::string second = stgtest::patterned(70, 4);
  // Has to exist before the storage is opened, because the digest message checked below is logged
  // during the open.
  log_capture_t log;
  // A version-0 RBK file still has a free blocks table.
  const storage_ptr_t storage = OpenImage("Job.KSR", two_fibs_storage(0, "sha256", first, second));
  // Nothing in the image asks for RBK; the file name alone decides it, and upper case in the
  // extension is accepted.
  EXPECT_TRUE(storage->IsRbk());
  EXPECT_EQ(storage->GetVersion(), 0u);
  EXPECT_EQ(storage->GetDigestSize(), 32u);
  // The image is built with the same source size of 5 as in the version 1 test, yet a version 0
  // storage reports the marker value instead of a number.
  EXPECT_EQ(storage->GetFib(0)->src_file_size, kSrcSizeNotRecorded);
  EXPECT_EQ(storage->GetFreeBlocksCount(), 1u);
  std::vector<tstg::SStgItemInfo> items;
  storage->EnumItems(items);
  ASSERT_EQ(items.size(), 3u);
  // 3000 bytes of the first block plus 1048576 of the zero block give 1051576.
  EXPECT_EQ(items[0].size, first.size() + kMiB);
  EXPECT_EQ(items[2].kind, 2);
  EXPECT_NE(log.text().find("Backup digests were calculated with SHA256 digests engine."), std::string::npos);
  // FIBs of RBK files never share blocks.
  EXPECT_EQ(storage->GetDedupIndexSize(), 0u);
  // Both records point at the same stored bytes, but each FIB gets a block object of its own, the
  // opposite of the version 1 test.
  EXPECT_NE(storage->GetFib(0)->blocks[0], storage->GetFib(1)->blocks[0]);
  EXPECT_EQ(plain_of(storage->GetKsfBlock(1, 1), m_converter), second);
}

TEST_F(LegacyStorageReadTest, FibsChapterListsEveryEntryWhenThePolicyAllowsIt) {
  log_capture_t log;
  const storage_ptr_t storage =
      OpenImage("Job.ksf", two_fibs_storage(1, "md5", stgtest::patterned(10), stgtest::patterned(20)));
  const std::string text = log.text();
  EXPECT_NE(text.find("Backed up size"), std::string::npos) << text;
  // 5 is the recorded source size and 1,048,586 the backed up size, 10 bytes plus the 1 MiB zero
  // block. The column widths are part of the expected text, so a change in the table's layout
  // breaks this check.
  EXPECT_NE(text.find("    0              5        1,048,586 "), std::string::npos) << text;
  // The external entry is listed too, with its name closing the row.
  EXPECT_NE(text.find(" vm1\\mirror.vmdk \n"), std::string::npos) << text;
}

// The record's offset is placed one byte before the end of the directory, the nearest offset that
// must still be refused. The test then follows the error text from the innermost cause to the
// outermost context.
TEST_F(LegacyStorageReadTest, BlockInsideTheDirectoryAreaFailsTheOpen) {
  const std::string image =
      legacy_storage(R"({"fibs": [{"name": "disk", "records": [{"dir_end": -1, "length": 10, "plain": ""}]}]})");
  try {
    OpenImage("Job.ksf", image);
    FAIL() << "opened";
  } catch (const stg_corrupted_exc_t& e) {
    // Adds up the directory's parts: 19 bytes of header with the name "md5", 4 + 4 + 25 for the
    // FIB "disk", 28 for its single record and 4 more that even an empty directory has. That makes
    // 84, so the block offset in the message is 83.
    const std::string dirEnd = std::to_string(4 + 4 + 3 + 4 + 4 + 4 + 4 + 25 + 28 + 4);
    // The first message is the root cause; what() holds it together with the context added by the
    // calls around it.
    EXPECT_EQ(e.get_first_msg(),
              "Storage [Block offset refers to the storage directory area. Directory end "
              "position: [" +
                  dirEnd + "]. Block offset: [" + std::to_string(std::stoull(dirEnd) - 1) + "].] is corrupted.");
    const std::string text = e.what();
    EXPECT_NE(text.find("Cannot process FIB blocks. FIB: [disk]."), std::string::npos) << text;
    EXPECT_NE(text.find("Directory integrity validation has failed."), std::string::npos) << text;
    EXPECT_NE(text.find("Storage directory corrupted, has invalid structure or unsupported version. Storage name: "
                        "[Job.ksf]."),
              std::string::npos)
        << text;
    // Context is appended on the way out, one line after another, so the text after the last line
    // break comes from the outermost call. It names the full path, while the line checked before
    // it has only the file name.
    EXPECT_EQ(text.substr(text.rfind('\n') + 1),
              "KolvaFS storage cannot be opened. Storage: [" + Path("Job.ksf") + "]. Read-only mode: [true].");
  }
}

TEST_F(LegacyStorageReadTest, BarrierIsTheLowestBlockOrTheStorageSize) {
  const std::string empty = legacy_storage(R"({"spare": 300})");
  const storage_ptr_t none = OpenImage("empty.ksf", empty);
  // With no blocks at all the barrier falls back to the file size, which here includes the 300
  // spare bytes.
  EXPECT_EQ(none->GetBarrier(), empty.size());
  // 19 bytes of header plus 4, the smallest directory an md5 storage has in these tests.
  EXPECT_EQ(none->GetDirectoryEnd(), 23u);

  const std::string withFree = legacy_storage(R"({"stored": [{"id": "f", "kind": "raw", "data": "00000000"}],)"
                                              R"( "free": [{"stored": "f", "size": 0}]})");
  const storage_ptr_t free = OpenImage("free.ksf", withFree);
  // A free block lowers the barrier just as a used one would. The 35 is the 23 bytes of an empty
  // directory plus 12 for the one free entry, and the block starts 1200 bytes further on.
  EXPECT_EQ(free->GetBarrier(), 35u + 1200);
}

// The counterpart of the directory area test at the other end of the file. The small image ends
// far below offset 100000, and the error quotes both numbers.
TEST_F(LegacyStorageReadTest, BlockPastTheEndOfTheStorageFailsTheOpen) {
  const std::string image =
      legacy_storage(R"({"spare": 10, "fibs": [{"name": "disk", "records": [{"offset": 100000, "length": 1, "plain": )"
                     R"(""}]}]})");
  try {
    OpenImage("Job.ksf", image);
    FAIL() << "opened";
  } catch (const stg_corrupted_exc_t& e) {
    EXPECT_EQ(e.get_text(), "Block offset refers to area outside the storage. Storage size: [" +
                                std::to_string(image.size()) + "]. Block offset: [100000].");
  }
}

// One run of the terminator test: how the list of records is ended, how many records are written
// and how many blocks the opened FIB must report.
struct rbk_case_t {
  std::string terminator;
  int records;
  std::uint64_t expected;
};

TEST_F(LegacyStorageReadTest, LastRbkFibIsCountedUpToItsTerminator) {
  // After a "standard" terminator all 3 records count. After a "zero" one the last record is
  // dropped, so 3 become 2, and with no records the result stays 0 instead of going below it.
  const rbk_case_t cases[] = {{"standard", 3, 3}, {"zero", 3, 2}, {"zero", 0, 0}, {"standard", 0, 0}};
  for (const rbk_case_t& c : cases) {
    std::string stored;
    std::string records;
    for (int i = 0; i < c.records; ++i) {
      // Length and seed both change with i, so a block taken from the wrong index cannot match.
      // Block 1, for example, is 101 bytes with seed 1.
      const std::string plain = stgtest::patterned(100 + i, static_cast<std::uint8_t>(i));
      stored += std::string(i ? "," : "") + R"({"id": "r)" + std::to_string(i) +
                R"(", "kind": "rbk_v2", "compression": -1, "offset": )" + std::to_string(i * kMiB) +
                R"(, "block_length": )" + std::to_string(plain.size()) + R"(, "digest": "md5", "plain": ")" +
                to_hex(plain) + R"("})";
      records += std::string(i ? "," : "") + R"({"stored": "r)" + std::to_string(i) + R"(", "length": )" +
                 std::to_string(plain.size()) + "}";
    }
    // The image records a count of 0 for the second FIB, so the number of blocks has to come from
    // reading the records. The empty FIB in front makes the tested one the last, with index 1.
    const std::string image =
        legacy_storage(R"({"rbk": true, "terminator": ")" + c.terminator + R"(", "stored": [)" + stored +
                       R"(], "fibs": [{"name": "other"}, {"name": "disk.patch2", )"
                       R"("count": 0, "records": [)" +
                       records + "]}]}");
    // The file of the same name is rewritten in each pass. The storage from the previous pass has
    // gone out of scope by then and no longer holds it open.
    const storage_ptr_t storage = OpenImage("Job.rbk", image);
    SCOPED_TRACE(c.terminator + " after " + std::to_string(c.records));
    EXPECT_TRUE(storage->IsRbkV1());
    EXPECT_EQ(storage->GetFibBlocksCount(1), c.expected);
    EXPECT_EQ(storage->GetFreeBlocksCount(), 0u);
    // The cases that get past this check expect 2 or 3 blocks, so block index 1 exists in them.
    if (c.expected > 0) {
      const stg_block_props_ptr_t block = storage->GetRbkBlock(1, 1);
      EXPECT_EQ(block->get_offset(), kMiB);
      EXPECT_TRUE(testsupport::same_bytes(plain_of(block, m_converter), stgtest::patterned(101, 1)));
    }
    // The directory end counts the records read and the stop marker.
    const std::uint64_t header = 4 + 4 + 3 + 4 + 4;
    // The names "other" and "disk.patch2" take 5 and 11 bytes. With 3 blocks the end is 19 + 34 +
    // 40 + 84 + 16 = 193; with the "zero" terminator only 2 records count and it is 165.
    EXPECT_EQ(storage->GetDirectoryEnd(), header + (4 + 5 + 25) + (4 + 11 + 25) + c.expected * 28 + 16);
  }
}

TEST_F(LegacyStorageReadTest, RbkBlockBeyondTheFibIsMissing) {
  const std::string image = legacy_storage(R"({"rbk": true, "fibs": [{"name": "disk.patch2"}]})");
  const storage_ptr_t storage = OpenImage("Job.ksr", image);
  // The two lookups differ in how they report a missing block: the Try form returns null, the
  // other throws with the storage name, file id and index.
  EXPECT_EQ(storage->TryGetRbkBlock(0, 0), nullptr);
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->GetRbkBlock(0, 5); }),
            "RBK storage does not contain block with the specified id. Storage: [Job.ksr]. File id: [0]. Block index: "
            "[5].");
}

TEST_F(LegacyStorageReadTest, DigestTypeAndVersionChecks) {
  // The stored digest size is only compared: sha256 records are 32 bytes whatever it says.
  const std::string sha =
      legacy_storage(R"({"digest": "sha256", "digest_size": 16, "stored": [{"id": "a", "kind": "ksf_v2", )"
                     R"("compression": -1, "plain": "616263"}], "fibs": [{"name": "d", "records": [{"stored": "a", )"
                     R"("length": 3}]}]})");
  const storage_ptr_t storage = OpenImage("sha.ksf", sha);
  // The image declares a digest size of 16, but the type name sha256 decides, so the result is 32.
  // Reading records with the declared size would misplace what follows them.
  EXPECT_EQ(storage->GetDigestSize(), 32u);
  EXPECT_EQ(plain_of(storage->GetKsfBlock(0, 0), m_converter), "abc");

  testsupport::write_file(Path("sha1.ksf"), legacy_storage(R"({"digest": "sha1", "digest_size": 20})"));
  auto failing = MakeStorage();
  // The unsupported digest is the root cause on the first line, and the general message about a
  // corrupted directory follows as context.
  const std::string text = testsupport::what_of(
      [&] { failing->Open(Path("sha1.ksf"), true, io::block::compression_spec_t(), storage_t::kAnyVersion); });
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "The specified digests type is not supported: [sha1]. Size of the digest: [20].");
  EXPECT_NE(text.find("Storage directory corrupted"), std::string::npos);

  std::string v2 = legacy_storage("{}");
  // The version stands at the start of the image with its lowest byte first, so changing this one
  // byte turns it into version 2.
  v2[0] = 2;
  testsupport::write_file(Path("v2.ksf"), v2);
  EXPECT_EQ(testsupport::first_msg_of([&] {
              MakeStorage()->Open(Path("v2.ksf"), true, io::block::compression_spec_t(), storage_t::kAnyVersion);
            }),
            "unknown kolvafs version: 2");

  testsupport::write_file(Path("v0.ksf"), legacy_storage(R"({"version": 0})"));
  try {
    // Asking for version 1 and finding 0 has an exception type of its own and a message that shows
    // the old version as "1.X". The next check asks for 3 and gets the general mismatch message
    // with both numbers.
    MakeStorage()->Open(Path("v0.ksf"), true, io::block::compression_spec_t(), 1);
    // Records the failure without leaving the test, so the checks below still run.
    ADD_FAILURE() << "opened";
  } catch (const incompat_backupver_exc_t& e) {
    EXPECT_EQ(e.get_text(), "Backup [" + Path("v0.ksf") +
                                "] is incompatible with the current product version. Backup version: [1.X].");
  }
  EXPECT_EQ(
      testsupport::first_msg_of([&] { MakeStorage()->Open(Path("v0.ksf"), true, io::block::compression_spec_t(), 3); }),
      "Unexpected version of the backup storage. Storage path: [" + Path("v0.ksf") +
          "]. Expected version: [3]. Actual version: [0].");
  // Tools mode takes any version and is read-only.
  auto tools = MakeStorage();
  tools->OpenInToolsMode(Path("v0.ksf"));
  EXPECT_TRUE(tools->IsReadOnly());
}

TEST_F(LegacyStorageReadTest, ToolsModeLoadsTheFirstBlockOfEachFib) {
  std::string stored;
  std::string records;
  for (int i = 0; i < 4; ++i) {
    // Four one-byte blocks, "a" to "d". Both FIBs below use this same list of records.
    stored += std::string(i ? "," : "") + R"({"id": "s)" + std::to_string(i) +
              R"(", "kind": "ksf_v2", "compression": -1, "plain": ")" + to_hex(std::string(1, 'a' + i)) + R"("})";
    records += std::string(i ? "," : "") + R"({"stored": "s)" + std::to_string(i) + R"(", "length": 1})";
  }
  const std::string image = legacy_storage(R"({"stored": [)" + stored + R"(], "fibs": [{"name": "a", "records": [)" +
                                           records + R"(]}, {"name": "b", "records": [)" + records + "]}]}");
  testsupport::write_file(Path("tools.ksf"), image);
  auto storage = MakeStorage();
  storage->OpenInToolsMode(Path("tools.ksf"));
  EXPECT_EQ(storage->GetFibCount(), 2u);
  // The image has four records for each FIB; the open keeps just one of them, so block counts from
  // tools mode must not be taken for the real ones.
  EXPECT_EQ(storage->GetFibBlocksCount(0), 1u);
  EXPECT_EQ(storage->GetFibBlocksCount(1), 1u);
  // Opening an open object closes it first.
  storage->OpenInToolsMode(Path("tools.ksf"));
  // Still 2 and not 4: the entries of the first open are not left in place when the second one
  // loads them again.
  EXPECT_EQ(storage->GetFibCount(), 2u);
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->AddFile("x", false); }), "kolvafs is readonly!");
}

TEST_F(LegacyStorageReadTest, BlockLookupByFileOffset) {
  std::string stored;
  std::string records;
  for (int i = 0; i < 3; ++i) {
    // The seed differs for each block, so the contents show which one a lookup returned.
    stored += std::string(i ? "," : "") + R"({"id": "s)" + std::to_string(i) +
              R"(", "kind": "ksf_v2", "compression": 3, "plain": ")" + to_hex(stgtest::patterned(kMiB, i)) + R"("})";
    records += std::string(i ? "," : "") + R"({"stored": "s)" + std::to_string(i) + R"(", "length": 1048576})";
  }
  const storage_ptr_t storage = OpenImage(
      "Job.ksf",
      legacy_storage(R"({"stored": [)" + stored + R"(], "fibs": [{"name": "disk", "records": [)" + records + "]}]}"));
  // 3 MiB is exactly the end of the file. That yields null, while an offset in the middle of a
  // block, tried below, throws.
  EXPECT_EQ(storage->get_block_info(0, 3 * kMiB), nullptr);
  const stg_block_props_ptr_t block = storage->get_block_info(0, 2 * kMiB);
  ASSERT_TRUE(block);
  // The block returned by this lookup carries its offset within the file. The blocks held in a FIB
  // carry their offset in the storage instead, as the test of stored sizes relies on.
  EXPECT_EQ(block->get_offset(), 2 * kMiB);
  EXPECT_EQ(block->get_identity().GetBlockId(), 2u);
  EXPECT_TRUE(testsupport::same_bytes(plain_of(block, m_converter), stgtest::patterned(kMiB, 2)));
  // 0x180000 is 1572864, or 1.5 MiB, halfway into block 1. Lookups accept only offsets at which a
  // block starts.
  const std::string text = testsupport::what_of([&] { storage->get_block_info(0, 0x180000); });
  // The message ends with a source position, storage:242, which is fixed text here and has to stay
  // the same when the storage code moves.
  EXPECT_EQ(text.substr(0, text.find('\n')), "invalid stream pos: 1572864stglib/kolvafs/storage:242");
  EXPECT_NE(text.find("get_block_info() function call has failed. Storage: [Job.ksf]. File ID: [0]. File offset: "
                      "[1572864]."),
            std::string::npos);
  // Valid indexes are 0 to 2, so 3 is the first one out of range.
  const std::string range = testsupport::what_of([&] { storage->GetKsfBlock(0, 3); });
  EXPECT_EQ(range.substr(0, range.find('\n')),
            "Specified block is out of the blocks range. Specified block id: [3]. Blocks number: [3].");
  EXPECT_NE(range.find("KSF block cannot be retrieved from the storage. Storage: [Job.ksf]. File id: [0]. Block "
                       "index: [3]."),
            std::string::npos);
  EXPECT_TRUE(storage->IsBlockExist(0, kMiB));
  // The lookup is by file offset, so 1 MiB selects block 1, the one built with seed 1.
  const digest_ptr_t digest = storage->GetBlockDigest(0, kMiB);
  EXPECT_EQ(to_hex(std::string(digest->begin(), digest->end())), md5_hex(stgtest::patterned(kMiB, 1)));
}

TEST_F(LegacyStorageReadTest, StoredSizesAreBoundedByTheFileBeforeAnythingIsAllocated) {
  const std::string image = legacy_storage(
      R"({"stored": [{"id": "a", "kind": "raw", "data": "ffffff05000000000000"},)"
      R"( {"id": "b", "kind": "raw", "data": "00004006"}],)"
      R"( "fibs": [{"name": "disk", "records": [{"stored": "a", "length": 1048576, "digest": ")" +
      std::string(32, '1') + R"("}, {"stored": "b", "length": 5, "digest": ")" + std::string(32, '2') + R"("}]}]})");
  // The open succeeds: the sizes in front of the stored data are not looked at until a block is
  // read.
  const storage_ptr_t storage = OpenImage("Job.ksf", image);
  const std::uint64_t offset = storage->GetFib(0)->blocks[0]->get_offset();
  // The declared size is within the limit on block sizes but not within the file. After the 4
  // bytes of the size itself, 6 bytes of block a and 4 of block b remain, which gives the 10 in
  // the message.
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->GetKsfBlock(0, 0); }),
            "Stored block at storage offset [" + std::to_string(offset) +
                "] declares [100663295] bytes, but only [10] bytes of the storage follow its summary size.");
  // 104857600 is refused by the limit on block sizes, which is tested before the rest of the file
  // is considered; no bytes at all follow this size.
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->GetKsfBlock(0, 1); }), "Invalid block size: [104857600].");
}

TEST_F(LegacyStorageReadTest, ExternalFibReadsFromItsOwnFileBesideTheStorage) {
  // The 1000 bytes beyond 1 MiB form a short second block, so the test covers a read that starts
  // at an offset and ends with the file.
  const std::string data = stgtest::scrambled(kMiB + 1000, 9);
  const std::string image =
      legacy_storage(R"({"fibs": [{"name": "vm1\\mirror.vmdk", "external": 1, "records": [)"
                     R"({"offset": 0, "length": 1048576, "plain": ""}, {"offset": 1048576, "length": 1000, )"
                     R"("plain": ""}]}]})");
  // The backslash separates a folder on Windows; elsewhere it is part of the file's name.
  std::filesystem::create_directory(Path("vm1"));
  testsupport::write_file(Path("vm1\\mirror.vmdk"), data);
  storage_ptr_t storage = OpenImage("Job.ksf", image);
  // The id with its top bit set reaches the same FIB as the plain id 0 used further down.
  const stg_block_props_ptr_t last = storage->GetKsfBlock(0x80000000, 1);
  EXPECT_TRUE(testsupport::same_bytes(plain_of(last, m_converter), data.substr(kMiB)));
  // It holds the external file open, which a Windows open shares with no writer.
  storage.reset();

  // A cut-short external file is an error, not a short block.
  testsupport::write_file(Path("vm1\\mirror.vmdk"), data.substr(0, kMiB + 10));
  const storage_ptr_t again = OpenImage("Job.ksf", image);
  // The storage itself opened without complaint; only the read finds out. The record promises 1000
  // bytes from 1 MiB on, and the file has 10 there.
  const std::string text = testsupport::what_of([&] { again->GetKsfBlock(0, 1); });
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Failed to retrieve value from the binary stream: received less bytes (10) than expected (1000).");
}

TEST_F(LegacyStorageReadTest, ExternalFibNameMayNotLeaveTheStorageFolder) {
  const std::string image = legacy_storage(R"({"fibs": [{"name": "..\\..\\etc\\passwd", "external": 1, "records": [)"
                                           R"({"offset": 0, "length": 10, "plain": ""}]}]})");
  // The name does not stop the open. It is checked when a block is requested and the external
  // file's path is needed.
  const storage_ptr_t storage = OpenImage("Job.ksf", image);
  const std::string text = testsupport::what_of([&] { storage->GetKsfBlock(0, 0); });
  EXPECT_NE(text.find("leads out of the storage folder"), std::string::npos) << text;
}

TEST_F(LegacyStorageReadTest, ObjectFactsAndLookups) {
  // An object that was never opened still answers these questions, with default values.
  auto closed = MakeStorage();
  EXPECT_EQ(closed->GetStdBlockSize(), 1048576u);
  EXPECT_EQ(closed->GetClusterAlign(), 0u);
  EXPECT_EQ(closed->GetPath(), CStgPath());
  EXPECT_EQ(closed->GetBarrier(), 1200u);

  const storage_ptr_t storage = OpenImage(
      "Job.ksf", legacy_storage(R"({"fibs": [{"name": "vm1\\disk.vmdk"}, {"name": "vm1\\DISK.vmdk"},)"
                                R"( {"name": "vm1/sub\\disk.vmdk.patch2.indexes"}, {"name": "a\\\\b\\x"}]})"));
  EXPECT_EQ(storage->GetPath().GetPath(), Path("Job.ksf"));
  // The full stored name is needed; the file name without its folder finds nothing.
  EXPECT_EQ(storage->FindFile("Disk.VMDK"), storage_t::kNoFile);
  EXPECT_EQ(storage->FindFile("VM1\\Disk.VMDK"), 0u);
  // Names are compared without regard to case and the first match wins. Even the exact spelling of
  // entry 1 therefore returns entry 0.
  EXPECT_EQ(storage->FindFile("vm1\\DISK.vmdk"), 0u);
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->GetFileSize("nothing"); }), "file 'nothing' not found");
  EXPECT_EQ(storage->FindFibByPath("VM1", "disk.vmdk"), storage->GetFib(0));
  EXPECT_EQ(storage->FindFibByPath("vm1\\sub", "disk.vmdk.patch2.indexes"), nullptr);
  // The stored name has a doubled backslash between a and b. Either kind of slash, single or
  // repeated, counts as one separator in this comparison.
  EXPECT_EQ(storage->FindFibByPath("a/b", "x"), storage->GetFib(3));
  // An empty folder is not a wildcard: x exists, but only inside a folder.
  EXPECT_EQ(storage->FindFibByPath("", "x"), nullptr);
  // Close refuses and leaves the object loaded, as the unchanged count shows. CloseStorage is the
  // call that really drops the FIBs.
  const std::string closeText = testsupport::first_msg_of([&] { storage->Close(); });
  EXPECT_EQ(closeText, "Close operation is not supported for legacy backup 'Job.ksf'.");
  EXPECT_EQ(storage->GetFibCount(), 4u);
  storage->CloseStorage();
  EXPECT_EQ(storage->GetFibCount(), 0u);
}

TEST_F(LegacyStorageReadTest, StatisticsOfDeduplicatedBlocks) {
  // Two distinct blocks referenced three times; the file is padded to 2,098,352 bytes.
  const std::string image =
      legacy_storage(R"({"stored": [{"id": "a", "kind": "ksf_v2", "compression": -1, "plain": "61"},)"
                     R"( {"id": "b", "kind": "ksf_v2", "compression": -1, "plain": "62"}],)"
                     R"( "fibs": [{"name": "x", "records": [{"stored": "a", "length": 1}, {"stored": "b", )"
                     R"("length": 1}]}, {"name": "y", "records": [{"stored": "a", "length": 1}]}]})");
  // The image must be shorter than the target size, or the unsigned subtraction would wrap to a
  // huge count.
  std::string padded = image + std::string(2098352 - image.size(), '\0');
  const storage_ptr_t storage = OpenImage("Job.ksf", padded);
  const shared::SStgStat stat = storage->GetStat();
  EXPECT_EQ(stat.totalSize, 2098352u);
  EXPECT_EQ(stat.dataSize, 3u);
  // 2 stored blocks for 3 references make 66.67 percent, cut down to 66.
  EXPECT_EQ(stat.dedupPercent, 66);
  // The stored size is far larger than the 3 bytes of data, so the ratio is held at 100.
  EXPECT_EQ(stat.compressionPercent, 100);

  // Without shared blocks the stored size over the data size; above 100 % it stays 100.
  const storage_ptr_t rbk =
      OpenImage("Job.rbk", legacy_storage(R"({"rbk": true, "fibs": [{"name": "x", "size": 10}]})"));
  const shared::SStgStat big = rbk->GetStat();
  EXPECT_EQ(big.dedupPercent, 100);
  EXPECT_EQ(big.compressionPercent, 100);
}

// A back-end that reads disks as files answers no backup media: opening a
// storage there is refused with a clear error, for reading and for writing.
class mediumless_fs_t : public path_factory_test::tagged_fs_t {
 public:
  mediumless_fs_t() : tagged_fs_t("mediumless") {}
  // The null result is the point of this class: Open has to notice it and throw instead of using
  // the medium.
  fslib::backup_media_ptr_t GetBackupMedia() override { return nullptr; }
};

TEST_F(LegacyStorageReadTest, AStorageOnABackEndWithoutBackupMediaIsRefusedClearly) {
  // The table of makers is shared by the whole process, so the previous one is kept and put back
  // at the end. Until then ddboost paths lead to the fake back end.
  const auto saved = fslib::SetFsBackendMaker(
      fslib::fs_backend_t::ddboost,
      [](const fslib::fs_operations_params_t&) { return std::make_shared<mediumless_fs_t>(); });
  const std::string path = "ddboost://host/unit/backup.ksf";
  for (const bool readOnly : {true, false}) {
    auto storage = MakeStorage();
    // A check that lets the test go on after a failure is needed here, since leaving early would
    // skip the restoring call below.
    EXPECT_EQ(testsupport::first_msg_of(
                  [&] { storage->Open(path, readOnly, io::block::compression_spec_t(), storage_t::kAnyVersion); }),
              "The file system of path '" + path + "' cannot hold storages.")
        << readOnly;
  }
  fslib::SetFsBackendMaker(fslib::fs_backend_t::ddboost, saved);
}

}  // namespace
}  // namespace stglib::kolvafs
