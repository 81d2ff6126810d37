// SPDX-License-Identifier: GPL-3.0-or-later
// Legacy FIBs and patches as file layers of a restore: their descriptors, the restored bytes, and
// the patch block indexes they are exported with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/kfs_layers.h"
#include "StgLib/stglib/kolvafs/storage.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/shared/restorepoint/test_restore_point.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::kolvafs {
namespace {

using kolvafstest::kMiB;
using kolvafstest::legacy_storage;
using kolvafstest::md5_hex;
using stgtest::test_restore_point_t;
using stgtest::to_hex;
using testsupport::what_of;

// The bytes are copied as the host keeps them, so on a little-endian machine 16 becomes 10 00 00
// 00, the order the index layout uses.
std::string u32_bytes(std::uint32_t value) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &value, 4);
  return out;
}

// Index entries hold the digest as 16 raw bytes, so this does not return hex text as md5_hex does.
std::string md5_bytes(const std::string& bytes) {
  const auto digest = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return std::string(digest.begin(), digest.end());
}

// An index block written from the layout: u32 D, u32 n, then u32 block index and D digest bytes.
std::string index_content(std::uint32_t digestSize, const std::vector<std::pair<std::uint32_t, std::string>>& entries,
                          std::uint32_t count) {
  // The entry count in the header comes from the caller and not from the list, so a test can write
  // a header that disagrees with the entries after it.
  std::string out = u32_bytes(digestSize) + u32_bytes(count);
  for (const auto& [block, digest] : entries) out += u32_bytes(block) + digest;
  return out;
}

// The description must be a JSON object left open, since the closing brace is added here after the
// content in hex.
std::string block_text(const std::string& description, const std::string& plain) {
  return description + R"(, "plain": ")" + to_hex(plain) + R"("})";
}

class LegacyLayersTest : public testing::Test {
 protected:
  // The file is written first and then opened by path, read-only unless a test asks otherwise.
  // Reusing a name replaces the earlier image, so the storage opened on it should be gone by then.
  storage_ptr_t OpenImage(const std::string& name, const std::string& image, bool readOnly = true) {
    testsupport::write_file(m_dir / name, image);
    auto storage = std::make_shared<storage_t>(nullptr, stglog::stglog_policy_t(), "md5");
    storage->Open(m_dir / name, readOnly, io::block::compression_spec_t(), storage_t::kAnyVersion);
    return storage;
  }

  testsupport::temp_dir_t m_dir;
};

// Three blocks of an internal FIB: data, a 1 MiB zero block, a short last block.
std::string three_block_ksf(std::uint32_t version, const std::string& first, const std::string& last) {
  // The first block must be exactly 1 MiB long: src_size is computed as 2 MiB plus the last block,
  // whatever the length of first.
  const std::string zeros(kMiB, '\0');
  // Version 0 uses 32-byte digests, written as 64 hex digits, and the value given for it is not
  // the digest of zeros. Other versions get the real MD5 of the zero block, which the export can
  // recognise.
  const std::string zeroDigest = version == 0 ? std::string(64, 'a') : md5_hex(zeros);
  return legacy_storage(
      R"({"version": )" + std::to_string(version) + R"(, "stored": [)" +
      block_text(R"({"id": "a", "kind": "ksf_v2", "compression": 3)", first) + ", " +
      R"({"id": "z", "kind": "ksf_zero"}, )" + block_text(R"({"id": "c", "kind": "ksf_legacy")", last) +
      R"(], "fibs": [{"name": "vm1\\disk.vmdk", "src_size": )" + std::to_string(2 * kMiB + last.size()) +
      R"(, "records": [{"stored": "a", "length": )" + std::to_string(first.size()) +
      R"(}, {"stored": "z", "length": 1048576, "plain": "", "digest": ")" + zeroDigest +
      R"("}, {"stored": "c", "length": )" + std::to_string(last.size()) + "}]}]}");
}

// Follows one FIB through the whole path: lookup by folder and name, export of its descriptors
// into a restore point, and a restore that reads the blocks through them.
TEST_F(LegacyLayersTest, InternalFibExportsStoredSparseStoredAndRestoresItsBytes) {
  const std::string first = stgtest::patterned(kMiB, 1);
  const std::string last = stgtest::scrambled(5000, 2);
  const storage_ptr_t storage = OpenImage("Job.ksf", three_block_ksf(1, first, last));
  // The name is asked for in another letter case than the stored one, so the lookup has to ignore
  // case.
  const auto layer = storage->TryGetFileLayer("vm1", "DISK.vmdk");
  ASSERT_TRUE(layer);
  EXPECT_NE(dynamic_cast<CKfsIntFib*>(layer.get()), nullptr);
  EXPECT_EQ(layer->GetSrcFileSize(), 2 * kMiB + 5000);

  // The restore point starts with size 0. The layer must set the size itself, 2097152 + 5000 =
  // 2102152 bytes, which gives three blocks.
  auto point = std::make_shared<test_restore_point_t>("disk.vmdk", 0);
  layer->ExportFileBase(point, false);
  EXPECT_TRUE(point->IsFinal());
  // A full file layer ends the chain, so it completes the restore point, and it must do so just
  // once.
  EXPECT_EQ(point->completions, 1);
  ASSERT_EQ(point->GetTotalBlocksNum(), 3u);
  ASSERT_EQ(point->GetRestoreLayersNum(), 1u);

  const auto& d0 = point->Descriptor(0);
  EXPECT_EQ(d0.GetKind(), shared::SBlockRestoreDescriptor::EDataBlock);
  EXPECT_EQ(d0.GetLocation().format, shared::SDataBlockRef::kFormatKsf);
  // The descriptor names the block's position in the legacy file, so the restore reads the data in
  // place.
  EXPECT_EQ(d0.GetLocation().storageOffset, storage->GetFib(0)->blocks[0]->get_offset());
  EXPECT_EQ(d0.GetLocation().uncompressedSize, kMiB);
  EXPECT_TRUE(d0.HasDigest());
  std::vector<char> digest;
  d0.GetDigest(digest);
  // The descriptor returns raw bytes, so they are turned into hex before the comparison.
  EXPECT_EQ(to_hex(std::string(digest.begin(), digest.end())), md5_hex(first));
  EXPECT_FALSE(d0.GetKeySetId());
  // The zero block is recognised by its digest and needs no read from the storage. Its size is
  // still set, as the restore has to produce 1 MiB of zeros for it.
  EXPECT_TRUE(point->Descriptor(1).IsSparse());
  EXPECT_EQ(point->Descriptor(1).GetBlockSize(), kMiB);
  EXPECT_EQ(point->Descriptor(2).GetLocation().uncompressedSize, 5000u);

  // Comparing the whole content also covers the order of the blocks and the short end, which the
  // single descriptor checks do not.
  EXPECT_EQ(point->Restore(), first + std::string(kMiB, '\0') + last);
}

// With version 0 the descriptors carry no digest, and the zero block is not turned into a sparse
// one. It is exported as a data block like the others, and its zeros come from reading the stored
// block.
TEST_F(LegacyLayersTest, Sha256StorageExportsStoredBlocksWithoutDigests) {
  const std::string first = stgtest::patterned(kMiB, 3);
  const std::string last = stgtest::patterned(70, 4);
  const storage_ptr_t storage = OpenImage("Old.ksf", three_block_ksf(0, first, last));
  auto point = std::make_shared<test_restore_point_t>("disk.vmdk", 0);
  storage->TryGetFileLayer("vm1", "disk.vmdk")->ExportFileBase(point, false);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(point->Descriptor(i).GetKind(), shared::SBlockRestoreDescriptor::EDataBlock) << i;
    EXPECT_FALSE(point->Descriptor(i).HasDigest()) << i;
  }
  EXPECT_EQ(point->Restore(), first + std::string(kMiB, '\0') + last);
}

// Layers are exported from the newest to the oldest, and a block already set belongs to a newer
// layer. The export must therefore respect both an earlier final size and earlier descriptors.
TEST_F(LegacyLayersTest, ExportFillsOnlyTheRestorePointsBlocksThatAreStillUnset) {
  const std::string first = stgtest::patterned(kMiB, 5);
  const std::string last = stgtest::patterned(100, 6);
  const storage_ptr_t storage = OpenImage("Job.ksf", three_block_ksf(1, first, last));
  const auto layer = storage->TryGetFileLayer("vm1", "disk.vmdk");

  // A final size set earlier keeps the restore point at 2 blocks: block 2 is not exported.
  auto small = std::make_shared<test_restore_point_t>("disk.vmdk", 2 * kMiB);
  // Once the size is final, the layer's own larger size no longer extends the restore point, so
  // the FIB's third block has no place in it.
  small->UpdateFileSize(2 * kMiB, true);
  layer->ExportFileBase(small, false);
  EXPECT_EQ(small->GetTotalBlocksNum(), 2u);
  EXPECT_TRUE(small->IsBlockInitialized(0));
  EXPECT_TRUE(small->IsBlockInitialized(1));

  // A block set by a layer exported earlier keeps that layer's descriptor.
  auto large = std::make_shared<test_restore_point_t>("disk.vmdk", 5 * kMiB);
  shared::SBlockRestoreDescriptor earlier;
  // Block 0 of the FIB holds data, so a sparse descriptor that survives the export proves that it
  // was not overwritten.
  earlier.InitSparse(kMiB, std::vector<char>(16, '\x11'));
  large->SetBlockDescriptor(0, earlier);
  layer->ExportFileBase(large, false);
  EXPECT_EQ(large->GetTotalBlocksNum(), 5u);
  EXPECT_TRUE(large->Descriptor(0).IsSparse());
  EXPECT_TRUE(large->IsBlockInitialized(2));
  // The FIB has three blocks and the restore point five. Blocks 3 and 4 stay unset and are not
  // filled with zeros.
  EXPECT_FALSE(large->IsBlockInitialized(3));
  EXPECT_FALSE(large->IsBlockInitialized(4));
}

TEST_F(LegacyLayersTest, ExternalFibRestoresRawBlocksFromItsOwnFile) {
  const std::string data = stgtest::scrambled(kMiB + 300, 7);
  // The data file lies next to the storage under the FIB's name, and the restore at the end reads
  // from it. The storage image holds just the records.
  testsupport::write_file(m_dir / "mirror.vmdk", data);
  const std::string image =
      legacy_storage(R"({"fibs": [{"name": "mirror.vmdk", "external": 1, "records": [)"
                     R"({"offset": 0, "length": 1048576, "plain": ")" +
                     to_hex(data.substr(0, kMiB)) + R"("}, {"offset": 1048576, "length": 300, "plain": ")" +
                     to_hex(data.substr(kMiB)) + R"("}]}]})");
  const storage_ptr_t storage = OpenImage("Rep.ksf", image);
  const auto layer = storage->TryGetFileLayer("", "mirror.vmdk");
  ASSERT_TRUE(layer);
  EXPECT_NE(dynamic_cast<CKfsExtFib*>(layer.get()), nullptr);
  auto point = std::make_shared<test_restore_point_t>("mirror.vmdk", 0);
  layer->ExportFileBase(point, false);
  const shared::SDataBlockRef& ref = point->Descriptor(1).GetLocation();
  EXPECT_EQ(ref.format, shared::SDataBlockRef::kFormatCurrent);
  // Offsets of an external FIB count from the start of its own file, so block 1 is at 1048576.
  EXPECT_EQ(ref.storageOffset, kMiB);
  // The data is raw, so the stored, allocated and original lengths are all 300.
  EXPECT_EQ(ref.compressedSize, 300u);
  EXPECT_EQ(ref.allocatedSize, 300u);
  EXPECT_EQ(ref.compression, 0xFF);
  EXPECT_TRUE(testsupport::same_bytes(point->Restore(), data));
}

// Some operations throw and others return a fixed answer or write a log line. The distinction
// matters to callers: a replacement request on a legacy layer must not stop the job, while a
// request for fingerprints must not look successful.
TEST_F(LegacyLayersTest, LayerOperationsTheLegacyFormatDoesNotHave) {
  const storage_ptr_t storage =
      OpenImage("Job.ksf", three_block_ksf(1, stgtest::patterned(kMiB, 1), stgtest::patterned(10, 2)));
  const auto layer = storage->TryGetFileLayer("vm1", "disk.vmdk");
  EXPECT_EQ(what_of([&] { layer->GetFingerprintsFL(); }), "Method is not implemented.");
  EXPECT_EQ(layer->GetStdBlockSize(), kMiB);
  EXPECT_EQ(layer->GetClusterAlign(), 0);
  EXPECT_TRUE(layer->GetProps());
  log_capture_t log;
  // No exception is expected here. The refusal shows up as a log message, so the capture is set up
  // just before.
  layer->ReplaceArchBlocksByGroundBlocks(nullptr);
  EXPECT_NE(log.text().find("Replacement of archive blocks with ground blocks is not supported for legacy backups."),
            std::string::npos);

  // The device holds 10 bytes, which makes the numbers in the message below easy to check.
  CKfsStgExtent extent("Job.ksf", std::make_shared<testsupport::mem_file_dev_t>(std::string(10, 'x')), nullptr);
  EXPECT_EQ(what_of([&] { extent.ReadAsync(0, nullptr, 1, nullptr); }),
            "Method CKfsStgExtent::ReadAsync is not implemented.");
  EXPECT_EQ(what_of([&] { extent.GetStgExtentPath(); }), "Not supported.");
  EXPECT_EQ(extent.GetFileSize(), 10u);
  char buffer[20];
  // A read past the end of a cut-short file is an error, not a short block.
  EXPECT_EQ(what_of([&] { extent.Read(4, buffer, 8); }),
            "Retrieved less bytes from the storage [6] than required [8]. Offset: [4]. File: [Job.ksf].\n"
            "--tr:Failed to read [8] bytes from [Job.ksf]. Specified File pointer: [4].");
}

// A storage without the requested file is a normal answer while layers are being collected, so it
// gives null and no log noise. One lookup has the wrong folder and the other the wrong name.
TEST_F(LegacyLayersTest, PathThatMatchesNoFibGivesNoLayerAndLogsNothing) {
  const storage_ptr_t storage =
      OpenImage("Job.ksf", three_block_ksf(1, stgtest::patterned(kMiB, 1), stgtest::patterned(10, 2)));
  log_capture_t log;
  EXPECT_FALSE(storage->TryGetFileLayer("vm2", "disk.vmdk"));
  EXPECT_FALSE(storage->TryGetFileLayer("vm1", "other.vmdk"));
  EXPECT_EQ(log.records(), 0u);
}

// A rollback storage: the patch of "disk.vmdk" with old blocks of file blocks `blocks` (in that
// order), and optionally its index FIB.
struct patch_spec_t {
  // blocks and olds run in parallel: olds[k] is the old content of file block blocks[k]. Both need
  // the same length, because rbk_storage counts by blocks and reads olds at the same position.
  std::vector<std::uint32_t> blocks;
  std::vector<std::string> olds;
  std::string index;  // stored index content; empty: none
  // Size of the patched file at the time of the patch. It is given on its own and not derived from
  // the blocks, since a patch holds just some of them.
  std::uint64_t srcSize = 0;
};

std::string rbk_storage(const patch_spec_t& spec) {
  std::string stored;
  std::string records;
  for (std::size_t k = 0; k < spec.blocks.size(); ++k) {
    const std::string id = "p" + std::to_string(k);
    if (!stored.empty()) stored += ", ";
    // The block number is widened before the multiplication, so offsets from 4 GiB on stay exact:
    // block 4096 gives 4294967296. An index is generated from this offset when none is stored.
    stored += block_text(R"({"id": ")" + id + R"(", "kind": "rbk_v2", "compression": 3, "offset": )" +
                             std::to_string(std::uint64_t{spec.blocks[k]} * kMiB) + R"(, "block_length": )" +
                             std::to_string(spec.olds[k].size()) + R"(, "digest": "md5")",
                         spec.olds[k]);
    if (!records.empty()) records += ", ";
    records += R"({"stored": ")" + id + R"(", "length": )" + std::to_string(spec.olds[k].size()) + "}";
  }
  std::string fibs = R"({"name": "vm1\\disk.vmdk.patch2", "src_size": )" + std::to_string(spec.srcSize) +
                     R"(, "records": [)" + records + "]}";
  // The index FIB is added after the patch, which therefore stays FIB 0, the number the tests use.
  if (!spec.index.empty()) {
    stored += ", " + block_text(R"({"id": "i", "kind": "ksf_v2", "compression": -1)", spec.index);
    fibs += R"(, {"name": "vm1\\disk.vmdk.patch2.indexes", "records": [{"stored": "i", "length": )" +
            std::to_string(spec.index.size()) + "}]}";
  }
  return legacy_storage(R"({"rbk": true, "stored": [)" + stored + R"(], "fibs": [)" + fibs + "]}");
}

// Drops the digests and keeps the order, since the order of the entries is what the tests compare.
std::vector<std::uint32_t> index_blocks(const patch_index_t& entries) {
  std::vector<std::uint32_t> blocks;
  for (const patch_index_entry_t& entry : entries) blocks.push_back(entry.block_index);
  return blocks;
}

// Going back to an older image takes two layers: the patch supplies the blocks changed since then,
// and the full backup supplies the rest. Both are exported into the same restore point.
TEST_F(LegacyLayersTest, PatchOverItsFibRestoresTheOlderImage) {
  // The newer image in the full backup, the old versions of blocks 3, 0 and 2 in the rollback file.
  const std::string newer = stgtest::scrambled(4 * kMiB + 100, 11);
  const std::string old3 = stgtest::scrambled(kMiB, 12);
  const std::string old0 = stgtest::patterned(kMiB, 13);
  const std::string old2(kMiB, '\0');
  std::string records;
  std::string stored;
  for (int i = 0; i < 5; ++i) {
    // The file is 4 MiB + 100 bytes long, so there are five parts and substr cuts the last one to
    // 100 bytes.
    const std::string part = newer.substr(i * kMiB, kMiB);
    if (i) stored += ", ", records += ", ";
    stored += block_text(R"({"id": "n)" + std::to_string(i) + R"(", "kind": "ksf_v2", "compression": 4)", part);
    records += R"({"stored": "n)" + std::to_string(i) + R"(", "length": )" + std::to_string(part.size()) + "}";
  }
  const storage_ptr_t full = OpenImage("Job.ksf", legacy_storage(R"({"stored": [)" + stored +
                                                                 R"(], "fibs": [{"name": "vm1\\disk.vmdk", )"
                                                                 R"("records": [)" +
                                                                 records + "]}]}"));
  patch_spec_t spec{{3, 0, 2}, {old3, old0, old2}, "", 4 * kMiB + 100};
  // The index lists the blocks in the order of the patch records, 3, 0, 2, because an entry
  // belongs to the record at the same position.
  spec.index = index_content(16, {{3, md5_bytes(old3)}, {0, md5_bytes(old0)}, {2, md5_bytes(old2)}}, 3);
  const storage_ptr_t rollback = OpenImage("Job_1.rbk", rbk_storage(spec));

  // The rollback file is asked for the file by its own name and answers with its patch.
  const auto patch = rollback->TryGetFileLayer("vm1", "disk.vmdk");
  ASSERT_TRUE(patch);
  ASSERT_NE(dynamic_cast<CKfsPatch*>(patch.get()), nullptr);
  EXPECT_EQ(patch->GetSrcFileSize(), 4 * kMiB + 100);

  auto point = std::make_shared<test_restore_point_t>("disk.vmdk", 0);
  // The patch has to go first. An export fills just the unset blocks, so the full backup exported
  // first would claim blocks 0, 2 and 3 with the newer data.
  patch->ExportFileBase(point, false);
  // A patch does not cover the whole file, so the restore point must still be waiting for another
  // layer.
  EXPECT_EQ(point->completions, 0);
  EXPECT_EQ(point->Descriptor(3).GetLocation().format, shared::SDataBlockRef::kFormatRbk);
  // File block 3 is the first record of the patch, so its location is that of blocks[0].
  EXPECT_EQ(point->Descriptor(3).GetLocation().storageOffset, rollback->GetFib(0)->blocks[0]->get_offset());
  // The old block 2 was all zeros: sparse, with the zero-block digest.
  EXPECT_TRUE(point->Descriptor(2).IsSparse());
  // Block 1 did not change and is not in the patch. It stays unset until the full backup fills it.
  EXPECT_FALSE(point->IsBlockInitialized(1));
  full->TryGetFileLayer("vm1", "disk.vmdk")->ExportFileBase(point, false);

  // The expected image is the newer one with the three old blocks put back, so blocks 1 and 4 must
  // come from the full backup.
  std::string older = newer;
  older.replace(3 * kMiB, kMiB, old3);
  older.replace(0, kMiB, old0);
  older.replace(2 * kMiB, kMiB, old2);
  EXPECT_EQ(point->Restore(), older);
}

// Whichever way the index is obtained, entry k must describe record k of the patch. Sorting the
// entries by block number would attach the wrong data to the blocks.
TEST_F(LegacyLayersTest, PatchIndexIsLoadedOrRegeneratedInTheOrderTheBlocksWereSaved) {
  const std::string a = stgtest::scrambled(2000, 21);
  const std::string b = stgtest::scrambled(3000, 22);
  const std::string c = stgtest::scrambled(1000, 23);
  const std::vector<std::pair<std::uint32_t, std::string>> good = {
      {7, md5_bytes(a)}, {2, md5_bytes(b)}, {9, md5_bytes(c)}};
  struct case_t {
    const char* what;
    std::string index;
    bool generated;
  };
  // Each unfit index fails in one way. The one with 32-byte digests is complete, with 3 entries of
  // 4 + 32 bytes after the header, and differs just in the digest size. The one cut at 30 bytes
  // has its 8 header bytes, one entry of 20 and 2 bytes of the next.
  const std::vector<case_t> cases = {
      {"stored and fitting", index_content(16, good, 3), false},
      {"missing", "", true},
      {"another digest size", index_content(32, {}, 3) + std::string(3 * 36, '\0'), true},
      {"another entry count", index_content(16, {good[0], good[1]}, 2), true},
      {"shorter than its header", "\x10\0\0\0\x03\0", true},
      {"cut short", index_content(16, good, 3).substr(0, 30), true},
  };
  for (const case_t& test : cases) {
    SCOPED_TRACE(test.what);
    // The same file is written again in every round, and the storage of the round before is
    // already released. The size of 10 MiB makes block 9 the last valid one.
    const storage_ptr_t storage = OpenImage("Job_2.rbk", rbk_storage({{7, 2, 9}, {a, b, c}, test.index, 10 * kMiB}));
    patch_index_t entries;
    // Starts with the opposite of the expected value, so a call that does not set the flag is
    // caught.
    bool generated = !test.generated;
    log_capture_t log;
    storage->GetPatchIndexes("vm1\\disk.vmdk", 3, entries, generated);
    EXPECT_EQ(generated, test.generated);
    EXPECT_EQ(index_blocks(entries), (std::vector<std::uint32_t>{7, 2, 9}));
    ASSERT_EQ(entries.size(), 3u);
    // Entry 1 is file block 2 with content b. Checking its digest shows that numbers and digests
    // stay paired in a generated index too.
    EXPECT_EQ(std::string(entries[1].digest.begin(), entries[1].digest.end()), md5_bytes(b));
    // The message must appear exactly when an index was generated, so finding it is compared with
    // the flag.
    EXPECT_EQ(log.text().find("There is no stored index for the patch [vm1\\disk.vmdk].") != std::string::npos,
              test.generated);
    // A generated index is not written back.
    EXPECT_EQ(storage->OpenPatchIndexFile("vm1\\disk.vmdk") != storage_t::kNoFile, !test.index.empty());
  }
}

TEST_F(LegacyLayersTest, PatchIndexFailures) {
  const std::string a = stgtest::scrambled(2000, 31);
  const storage_ptr_t storage = OpenImage("Job_3.rbk", rbk_storage({{1}, {a}, "", kMiB}));
  patch_index_t entries;
  // The outer message is appended on a line of its own, so the text shows both the cause and the
  // operation that failed.
  EXPECT_EQ(what_of([&] { storage->GeneratePatchIndexes("vm1\\other", 1, entries); }),
            "There is no patch [vm1\\other].\nCannot recalculate indexes for the patch [vm1\\other].");
  // The patch has one block, number 0, but two are asked for, so the reading stops at block 1.
  // first_msg_of looks at the cause without the lines added around it.
  EXPECT_EQ(testsupport::first_msg_of([&] { storage->GeneratePatchIndexes("vm1\\disk.vmdk", 2, entries); }),
            "Cannot read patch block [1].");

  // An index that does not match the patch's blocks fails the export before any descriptor.
  const auto fib = storage->GetFib(0);
  // The patch keeps this shared pointer, so an entry added to the list later is seen by the same
  // patch object.
  auto index = std::make_shared<patch_index_t>();
  // The device is empty, so an export that tried to read block data would fail. Descriptors are
  // built from the records and the index alone.
  CKfsPatch patch(fib, index, "Job_3.rbk", std::make_shared<testsupport::mem_file_dev_t>(std::string()),
                  storage->GetBlockGeometry(), nullptr);
  auto point = std::make_shared<test_restore_point_t>("disk.vmdk", 0);
  // The index is empty while the patch has one block. The counts are compared first, so the
  // restore point is left without a half-written set of descriptors.
  EXPECT_EQ(testsupport::first_msg_of([&] { patch.ExportFileBase(point, false); }),
            "Number of indexed patch blocks [0] differs from the total number of patch blocks  [1].");
  EXPECT_FALSE(point->IsBlockInitialized(0));

  // An entry naming a block beyond the restore point is skipped.
  index->push_back({5, digest_t(16, '\x01')});
  auto shortPoint = std::make_shared<test_restore_point_t>("disk.vmdk", 0);
  patch.ExportFileBase(shortPoint, false);
  EXPECT_EQ(shortPoint->GetTotalBlocksNum(), 1u);
  EXPECT_FALSE(shortPoint->IsBlockInitialized(0));
}

TEST_F(LegacyLayersTest, StoredPatchIndexHasTheLayoutsBytes) {
  testsupport::write_file(m_dir / "Roll.ksf", legacy_storage(R"({"fibs": []})"));
  auto storage = std::make_shared<storage_t>(nullptr, stglog::stglog_policy_t(), "md5");
  // Opened for writing, since storing an index adds a FIB to the storage.
  storage->Open(m_dir / "Roll.ksf", false, io::block::compression_spec_t(), storage_t::kAnyVersion);
  const patch_index_t entries = {{7, digest_t(16, '\x07')}, {2, digest_t(16, '\x02')}};
  storage->StorePatchIndexes("disk", entries);
  const std::uint32_t id = storage->OpenPatchIndexFile("disk");
  ASSERT_NE(id, storage_t::kNoFile);
  EXPECT_EQ(storage->GetFib(id)->name, "disk.patch2.indexes");
  // The block may have been compressed when it was stored, so the comparison is made on the
  // uncompressed content: 8 header bytes and two entries of 20, 48 in all.
  alglib::compress::buf_compress_transformator_t converter(kMiB);
  const auto content = storage->GetKsfBlock(id, 0)->get_uncompressed(converter);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->GetData()), content->GetDataSize()),
            index_content(16, {{7, std::string(16, '\x07')}, {2, std::string(16, '\x02')}}, 2));

  // Replacing keeps one index FIB; an empty list leaves none.
  storage->StorePatchIndexes("disk", {{1, digest_t(16, '\x01')}});
  patch_index_t loaded;
  ASSERT_TRUE(storage->LoadPatchIndexes("disk", 1, loaded));
  EXPECT_EQ(index_blocks(loaded), (std::vector<std::uint32_t>{1}));
  // An empty list removes the index FIB instead of storing a header with zero entries.
  storage->StorePatchIndexes("disk", {});
  EXPECT_EQ(storage->OpenPatchIndexFile("disk"), storage_t::kNoFile);
  EXPECT_EQ(storage->GetFibCount(), 0u);

  // A digest of another size than the storage's is refused before anything is added.
  EXPECT_NE(what_of([&] {
              // The storage uses MD5 with 16 bytes, so a digest of 32 bytes does not fit the
              // layout. The count below proves that the refusal leaves no FIB behind.
              storage->StorePatchIndexes("disk", {{1, digest_t(32, '\x01')}});
            }).find("Cannot store index map of the file. Storage: [Roll.ksf]. File: [disk]."),
            std::string::npos);
  EXPECT_EQ(storage->GetFibCount(), 0u);
}

// The call returns without an exception, and the count of 1 is the patch itself, so no index FIB
// was added.
TEST_F(LegacyLayersTest, StoringOnAReadOnlyStorageChangesNothing) {
  const std::string a = stgtest::scrambled(100, 41);
  const storage_ptr_t storage = OpenImage("Job_4.rbk", rbk_storage({{1}, {a}, "", kMiB}));
  storage->StorePatchIndexes("vm1\\disk.vmdk", {{1, digest_t(16, '\x01')}});
  EXPECT_EQ(storage->GetFibCount(), 1u);
}

}  // namespace
}  // namespace stglib::kolvafs
