// SPDX-License-Identifier: GPL-3.0-or-later
// Export of legacy storages into current-format metadata: the records written, the blocks they
// point at read back through the current format's blocks store, and the consistency failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs/storage.h"
#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/shared/stgfile/stg_throttling_file.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/blocks/internal_data_block_store.h"
#include "StgLib/stglib/tstg/internal/meta/dir/dir.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/internal/meta/store/stg_eof.h"
#include "StgLib/stglib/tstg/legacy_export_target.h"
#include "compression/compressor.h"
#include "tests/StgLib/kolvafs/kolvafs_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

namespace stglib::kolvafs::exporttest {

using kolvafstest::kMiB;
using kolvafstest::legacy_storage;
using kolvafstest::md5_hex;
using stgtest::to_hex;
using testsupport::what_of;

// The caller passes a description whose JSON object is still open; this appends the content in hex
// and closes the object. For {"id": "a" and the bytes AB the result is {"id": "a", "plain":
// "4142"}. A description that already ended in a brace would give broken JSON.
std::string block_text(const std::string& description, const std::string& plain) {
  return description + R"(, "plain": ")" + to_hex(plain) + R"("})";
}

// Returns the 16 raw digest bytes rather than hex text, because de-duplication keys and patch
// index entries hold the digest in binary form. Messages that print a digest need to_hex on top of
// it.
std::string md5_bytes(const std::string& bytes) {
  const auto digest = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return std::string(digest.begin(), digest.end());
}

// The metadata of a new current-format storage in memory, with the legacy file beside it as
// the extent its blocks are read from.
struct target_t {
  // Metadata and block data live in two separate in-memory files: the new format is written into
  // file, while legacy holds an exact copy of the legacy image. An offset recorded by the export
  // can therefore be read back only if it is a correct position in the legacy image.
  explicit target_t(const std::string& legacyImage)
      : file(std::make_shared<storetest::fault_stg_file_t>()), legacy(std::make_shared<storetest::fault_stg_file_t>()) {
    // The format has to exist before the metadata, which is built from it, and pos is handed to
    // both calls in turn. The digest name md5 matches the one the legacy storages are opened with,
    // so digests can be compared between the two sides.
    format = tstg::CStgFormat::Create(
        *tstg::CStgFormatRW::Format(file, pos, true, "md5", static_cast<std::int32_t>(kMiB), 0, 12, util::guid_t()));
    meta = tstg::CMeta::Format(format, file, pos);
    writer = tstg::MakeLegacyExportTarget(meta);
    // The image is copied in before any block is read, so offsets found in the opened legacy
    // storage are also valid in this extent.
    legacy->bytes.assign(legacyImage.begin(), legacyImage.end());
    auto throttled = std::make_shared<shared::CStgThrottlingFile>(legacy, nullptr);
    // The store takes its descriptors from the new metadata but its bytes from the legacy extent.
    // This pairing is what lets the tests prove that exported descriptors point at the original
    // blocks.
    store =
        std::make_shared<tstg::CBlocksStore>(format, legacy, meta->GetBlocksStoreMeta(),
                                             std::make_shared<tstg::CInternalDataBlockStore>(
                                                 format, throttled, meta->CreateStgEof(), meta->GetBlocksStoreMeta()),
                                             nullptr);
  }

  // A sparse block has no descriptor to read through, so its content is made up as zeros of the
  // recorded length. Any other block is looked up by its storage block id and decompressed.
  std::string read_block(const tstg::CFibBlockInfo& info) {
    if (info.IsSparse()) return std::string(info.GetMetrics().GetLength(), '\0');
    alglib::compress::CCompressorImpl decompressor(0xFF, kMiB);
    // Clone decompresses into a separate copy. The bytes are moved on into a string before that
    // copy and the local decompressor go out of scope.
    const auto copy = store->ReadBlock(info.GetStorageBlockId(), false)->Clone(nullptr, &decompressor);
    const auto content = copy->GetContentRef();
    return std::string(reinterpret_cast<const char*>(content->GetData()), content->GetSize());
  }

  // The file's bytes, every block read through the blocks store from the legacy file.
  std::string read_fib(const std::string& path) {
    // The cast gives null both for a path that is not found and for an item of another type, such
    // as a patch or an external FIB. Throwing here ends the test with the path named instead of
    // dereferencing null.
    const auto fib = std::dynamic_pointer_cast<tstg::CIntFibMeta>(meta->FindItem(path));
    if (!fib) throw std::runtime_error("not an internal FIB: " + path);
    std::string out;
    // Blocks are joined in index order, so a wrong order, a missing block or a wrong length shows
    // up as a difference in the whole string.
    for (std::uint64_t i = 0; i < fib->GetFibContentMeta().GetBlocksCount(); ++i) {
      tstg::CFibBlockInfo info;
      fib->GetFibContentMeta().GetBlock(info, i);
      out += read_block(info);
    }
    return out;
  }

  // The returned reference points into the accessor kept in m_kept, and the next call replaces
  // that accessor. Finish with one descriptor before asking for another; two references held side
  // by side would leave the first one dangling.
  const tstg::SStgBlockDescriptor& descriptor(std::uint64_t id) {
    m_kept = std::make_shared<tstg::CAccessor4StgBlockDescriptor>(meta->GetBlocksStoreMeta()->OpenDescriptor(id));
    return m_kept->Get();
  }

  std::shared_ptr<storetest::fault_stg_file_t> file;
  // Holds the bytes that the exported descriptors refer to. It is filled once in the constructor,
  // and the export itself gets no access to it through writer.
  std::shared_ptr<storetest::fault_stg_file_t> legacy;
  tstg::CAllocPos pos;
  std::shared_ptr<tstg::CStgFormat> format;
  std::shared_ptr<tstg::CMeta> meta;
  // What the export writes through.
  std::shared_ptr<tstg::ILegacyExportTarget> writer;
  std::shared_ptr<tstg::CBlocksStore> store;

 private:
  // Keeps the last opened accessor alive so that the reference returned by descriptor() outlasts
  // the call.
  std::shared_ptr<tstg::CAccessor4StgBlockDescriptor> m_kept;
};

class LegacyExportTest : public testing::Test {
 protected:
  // The image goes through a real file because the storage is opened by path. It is opened
  // read-only, so an export has to manage without changing its source. A second call with the same
  // name overwrites the first file.
  storage_ptr_t OpenImage(const std::string& name, const std::string& image) {
    testsupport::write_file(m_dir / name, image);
    auto storage = std::make_shared<storage_t>(nullptr, stglog::stglog_policy_t(), "md5");
    storage->Open(m_dir / name, true, io::block::compression_spec_t(), storage_t::kAnyVersion);
    return storage;
  }

  // As a fixture member it outlives the storages, which are locals of the test bodies.
  testsupport::temp_dir_t m_dir;
};

// Two internal FIBs: vm1\disks\a.vmdk with a stored block, a zero block and a short last block;
// b.vmdk sharing the first block (usage count 2) and a block of its own; one free block.
struct two_fibs_t {
  // The three contents differ, so a mixed-up block is noticed. The sizes give a.vmdk a length of
  // 1048576 + 1048576 + 7000 = 2104152 bytes, and b.vmdk a length of 2097152.
  std::string first = stgtest::patterned(kMiB, 21);
  std::string own = stgtest::scrambled(kMiB, 22);
  std::string last = stgtest::scrambled(7000, 23);
  std::string image;

  two_fibs_t() {
    // The zero block stores no data, so its record spells out the length and the digest of 1 MiB
    // of zeros. The free block is 4 bytes holding 100 in little-endian order, followed by 200 hex
    // digits, which are 100 zero bytes: 104 bytes in all. It comes last among the stored blocks,
    // and the free block test relies on it ending the image.
    image = legacy_storage(R"({"stored": [)" + block_text(R"({"id": "a", "kind": "ksf_v2", "compression": 3)", first) +
                           ", " + block_text(R"({"id": "c", "kind": "ksf_legacy")", last) + ", " +
                           block_text(R"({"id": "o", "kind": "ksf_v2", "compression": 4)", own) +
                           R"(, {"id": "z", "kind": "ksf_zero"}, {"id": "f", "kind": "raw", "data": "64000000)" +
                           std::string(100 * 2, '0') +
                           R"("}], "fibs": [{"name": "vm1\\disks\\a.vmdk", "records": [)"
                           R"({"stored": "a", "length": 1048576}, {"stored": "z", "length": 1048576, "plain": "", )"
                           R"("digest": ")" +
                           md5_hex(std::string(kMiB, '\0')) + R"("}, {"stored": "c", "length": )" +
                           std::to_string(last.size()) +
                           R"(}]}, {"name": "b.vmdk", "records": [{"stored": "a", "length": 1048576}, )"
                           R"({"stored": "o", "length": 1048576}]}], "free": [{"stored": "f", "size": 100}]})");
  }
};

// Both FIBs go through one writer, because the sharing of a block between them can only show when
// they land in the same metadata.
TEST_F(LegacyExportTest, InternalFibsExportIntoFoldersAndRestoreTheirBytesFromTheLegacyFile) {
  const two_fibs_t fx;
  const storage_ptr_t storage = OpenImage("Job.ksf", fx.image);
  target_t target(fx.image);
  // a.vmdk is exported first, so it brings the shared block's descriptor into being and b.vmdk has
  // to find that descriptor again.
  storage->ExportIntFib(*storage->GetFib(0), *target.writer);
  storage->ExportIntFib(*storage->GetFib(1), *target.writer);

  // The backslashes in the legacy name separate folders, so vm1\disks\a.vmdk must appear as a file
  // inside two nested folders and not as one long name.
  ASSERT_TRUE(tstg::CDir::FindFolder(target.meta->GetDir()->GetRoot(), {"vm1"}));
  ASSERT_TRUE(tstg::CDir::FindFolder(target.meta->GetDir()->GetRoot(), {"vm1", "disks"}));
  EXPECT_EQ(target.read_fib("vm1/disks/a.vmdk"), fx.first + std::string(kMiB, '\0') + fx.last);
  EXPECT_EQ(target.read_fib("b.vmdk"), fx.first + fx.own);

  const auto a = std::dynamic_pointer_cast<tstg::CIntFibMeta>(target.meta->FindItem("vm1/disks/a.vmdk"));
  // An update still marked as running would mean that the export had not finished the FIB's
  // content record.
  EXPECT_FALSE(a->GetFibContentMeta().IsUpdateInProgress());
  EXPECT_EQ(a->GetFibContentMeta().GetFibSize(), 2 * kMiB + fx.last.size());
  tstg::CFibBlockInfo zero;
  a->GetFibContentMeta().GetBlock(zero, 1);
  EXPECT_TRUE(zero.IsSparse()) << "a zero block needs no descriptor";

  // The shared block has one descriptor, entered into the de-duplication index; the others none.
  tstg::CBlocksStoreMeta& blocks = *target.meta->GetBlocksStoreMeta();
  // The two FIBs have five blocks together. The zero block takes no descriptor and the shared one
  // is counted once, which leaves three: first, last and own.
  EXPECT_EQ(blocks.GetDescriptorsCount(), 3u);
  const std::string firstDigest = md5_bytes(fx.first);
  // With three descriptors 99 cannot be a real id, so a lookup that left the variable untouched
  // would be noticed below.
  std::uint64_t sharedId = 99;
  ASSERT_TRUE(
      blocks.GetDedupIndex().Resolve(std::vector<std::uint8_t>(firstDigest.begin(), firstDigest.end()), sharedId));
  const tstg::SStgBlockDescriptor& shared = target.descriptor(sharedId);
  EXPECT_EQ(shared.format, 2);
  // One use comes from a.vmdk and one from b.vmdk. If the second export did not count its use, the
  // value would stay at 1.
  EXPECT_EQ(std::uint32_t{shared.usageCounter}, 2u);
  EXPECT_TRUE(shared.IsDeduplicated());
  // The offset is the block's position in the legacy file itself: the export describes the data
  // where it lies and does not copy it.
  EXPECT_EQ(std::uint64_t{shared.offset}, storage->GetFib(0)->blocks[0]->get_offset());
  EXPECT_EQ(std::uint32_t{shared.allocSize}, kMiB);
  const std::string ownDigest = md5_bytes(fx.own);
  std::uint64_t unused = 0;
  EXPECT_FALSE(blocks.GetDedupIndex().Resolve(std::vector<std::uint8_t>(ownDigest.begin(), ownDigest.end()), unused))
      << "a block used once gets no de-duplication entry";
  tstg::CFibBlockInfo bFirst;
  std::dynamic_pointer_cast<tstg::CIntFibMeta>(target.meta->FindItem("b.vmdk"))
      ->GetFibContentMeta()
      .GetBlock(bFirst, 0);
  EXPECT_EQ(bFirst.GetStorageBlockId(), sharedId) << "the second FIB reuses the shared block's id";
}

// Each case prepares the de-duplication index with an entry that differs from the legacy record in
// exactly one respect, first the offset and then the digest, so each expected message can have
// just one cause. FIB 1 is used because its block 0 is the shared one, and shared blocks are
// looked up in that index.
TEST_F(LegacyExportTest, ADeDuplicationEntryThatDisagreesWithTheRecordFailsTheFib) {
  const two_fibs_t fx;
  const storage_ptr_t storage = OpenImage("Job.ksf", fx.image);
  const std::string digest = md5_bytes(fx.first);
  const std::vector<std::uint8_t> key(digest.begin(), digest.end());
  {
    // Every case has its own target, since an entry left from the first would already occupy the
    // same digest key in the second.
    target_t target(fx.image);
    tstg::CBlocksStoreMeta& blocks = *target.meta->GetBlocksStoreMeta();
    // The digest is the right one here and only the offset is wrong: 5000 instead of the block's
    // real position.
    const std::uint64_t id = blocks.AppendLegacyDescriptor(true, 2, 5000, kMiB, tstg::SDigestBytes(key));
    blocks.GetDedupIndex().Insert(key, id);
    EXPECT_EQ(what_of([&] { storage->ExportIntFib(*storage->GetFib(1), *target.writer); }),
              "FIB block [0] refers to the storage offset [" +
                  std::to_string(storage->GetFib(1)->blocks[0]->get_offset()) +
                  "] and was de-duplicated. However, de-duplication index refers to offset [5000].");
  }
  {
    target_t target(fx.image);
    tstg::CBlocksStoreMeta& blocks = *target.meta->GetBlocksStoreMeta();
    const std::string other = md5_bytes("other");
    // Now the offset is right, so the offset comparison cannot fail, but the descriptor carries
    // the digest of other content. The index still lists it under the real block's digest, which
    // is how the export comes to find it.
    const std::uint64_t id =
        blocks.AppendLegacyDescriptor(true, 2, storage->GetFib(1)->blocks[0]->get_offset(), kMiB,
                                      tstg::SDigestBytes(std::vector<std::uint8_t>(other.begin(), other.end())));
    blocks.GetDedupIndex().Insert(key, id);
    EXPECT_EQ(what_of([&] { storage->ExportIntFib(*storage->GetFib(1), *target.writer); }),
              "FIB block [0] has digest [" + to_hex(digest) +
                  "] and was de-duplicated. However, de-duplication index refers to block with another digest [" +
                  to_hex(other) + "].");
  }
}

// The legacy free list counts 100 bytes of payload, while the block also has a 4-byte size field
// in front. The new descriptor covers both, 100 + 4 = 104, so the whole area can be reused.
TEST_F(LegacyExportTest, FreeBlockBecomesAFreeDescriptorFourBytesLongerInTheFreeBlocksIndex) {
  const two_fibs_t fx;
  const storage_ptr_t storage = OpenImage("Job.ksf", fx.image);
  ASSERT_EQ(storage->GetFreeBlocksCount(), 1u);
  target_t target(fx.image);
  // Only the free blocks are exported, so the single descriptor must have id 0.
  storage->ExportFreeBlocks(*target.writer);
  tstg::CBlocksStoreMeta& blocks = *target.meta->GetBlocksStoreMeta();
  ASSERT_EQ(blocks.GetDescriptorsCount(), 1u);
  const tstg::SStgBlockDescriptor& free = target.descriptor(0);
  EXPECT_FALSE(free.IsUsed());
  EXPECT_EQ(std::uint32_t{free.allocSize}, 104u);
  // The free block is the last thing in the image, so it starts 104 bytes before the end. The
  // offset therefore names the size field and not the payload after it.
  EXPECT_EQ(std::uint64_t{free.offset}, fx.image.size() - 104);
  std::uint64_t id = 99;
  // Asking for exactly 104 tests the boundary: an entry indexed with the legacy size of 100 would
  // not satisfy the request.
  ASSERT_TRUE(blocks.GetFreeBlocksIndex().PopAtLeast(104, id));
  EXPECT_EQ(id, 0u);
}

// The external data file is not written to disk here, so the export has to get by with the records
// in the storage. The middle block is all zeros, which makes the FIB 2097152 + 300 = 2097452 bytes
// long, although data itself holds 1 MiB less.
TEST_F(LegacyExportTest, ExternalFibRecordsItsFileBesideTheStorageAndBlockIdsByIndex) {
  const std::string data = stgtest::scrambled(kMiB + 300, 24);
  const std::string image = legacy_storage(
      R"({"fibs": [{"name": "vm1\\mirror.vmdk", "external": 1, "records": [)"
      R"({"offset": 0, "length": 1048576, "plain": ")" +
      to_hex(data.substr(0, kMiB)) + R"("}, {"offset": 1048576, "length": 1048576, "plain": "", "digest": ")" +
      md5_hex(std::string(kMiB, '\0')) + R"("}, {"offset": 2097152, "length": 300, "plain": ")" +
      to_hex(data.substr(kMiB)) + R"("}]}]})");
  const storage_ptr_t storage = OpenImage("Rep.ksf", image);
  target_t target(image);
  storage->ExportExtFib(*storage->GetFib(0), *target.writer);

  const auto record = std::dynamic_pointer_cast<tstg::CExtFibMeta>(target.meta->FindItem("vm1/mirror.vmdk"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->GetState(), 2);
  const shared::SHtExtFilePath path = shared::SHtExtFilePath::FromIdentity(*record->GetExtFibPath());
  EXPECT_TRUE(path.IsRelative());
  // The path keeps the backslash of the legacy name, while the item in the new metadata is found
  // through folders.
  EXPECT_EQ(path.GetPath(), "vm1\\mirror.vmdk") << "the legacy storage's external file: folder + FIB name";
  tstg::CFibContentMeta& content = record->GetFibContentMeta();
  ASSERT_EQ(content.GetBlocksCount(), 3u);
  EXPECT_EQ(content.GetFibSize(), 2 * kMiB + 300);
  tstg::CFibBlockInfo info;
  content.GetBlock(info, 0);
  EXPECT_EQ(info.GetStorageBlockId(), 0u);
  content.GetBlock(info, 1);
  EXPECT_TRUE(info.IsSparse());
  content.GetBlock(info, 2);
  // The id is the block's index in the file, so the sparse block 1 still uses up a number.
  // Counting stored blocks alone would give 1 here.
  EXPECT_EQ(info.GetStorageBlockId(), 2u);
  EXPECT_EQ(info.GetMetrics().GetLength(), 300u);
  EXPECT_EQ(target.meta->GetBlocksStoreMeta()->GetDescriptorsCount(), 0u) << "external data need no descriptors";
}

// A rollback storage holding the patch of vm1\disk.vmdk (patched file of 2.5 MiB): old blocks 2
// (the partial last one), 0 (zeros) and 1, with or without a stored index.
std::string patch_storage(const std::string& index, std::string& old0, std::string& old1, std::string& old2) {
  // The contents are made by the same calls each time, so they are equal on every call. Tests use
  // this: a first call with an empty index fills old0 to old2, their digests go into an index, and
  // a second call builds the storage with that index.
  old0 = std::string(kMiB, '\0');
  old1 = stgtest::scrambled(kMiB, 31);
  old2 = stgtest::patterned(kMiB / 2, 32);
  // The order 2, 0, 1 is deliberately not ascending, so the position of a record in the patch and
  // the block number in the file cannot be confused unnoticed.
  const std::vector<std::pair<std::uint32_t, const std::string*>> blocks = {{2, &old2}, {0, &old0}, {1, &old1}};
  std::string stored;
  std::string records;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const std::string id = "p" + std::to_string(k);
    if (k) stored += ", ", records += ", ";
    // The block's own header carries its place in the patched file, for example 2 * 1048576 =
    // 2097152 for the first record. This is what allows an index to be generated when none is
    // stored.
    stored += block_text(R"({"id": ")" + id + R"(", "kind": "rbk_v2", "compression": 3, "offset": )" +
                             std::to_string(blocks[k].first * kMiB) + R"(, "block_length": )" +
                             std::to_string(blocks[k].second->size()) + R"(, "digest": "md5")",
                         *blocks[k].second);
    records += R"({"stored": ")" + id + R"(", "length": )" + std::to_string(blocks[k].second->size()) + "}";
  }
  std::string fibs = R"({"name": "vm1\\disk.vmdk.patch2", "src_size": )" + std::to_string(2 * kMiB + kMiB / 2) +
                     R"(, "records": [)" + records + "]}";
  // The index is a second FIB with one block, named after the patch plus .indexes. It is appended
  // after the patch, so the patch remains FIB 0 in either case.
  if (!index.empty()) {
    stored += ", " + block_text(R"({"id": "i", "kind": "ksf_v2", "compression": -1)", index);
    fibs += R"(, {"name": "vm1\\disk.vmdk.patch2.indexes", "records": [{"stored": "i", "length": )" +
            std::to_string(index.size()) + "}]}";
  }
  return legacy_storage(R"({"rbk": true, "stored": [)" + stored + R"(], "fibs": [)" + fibs + "]}");
}

// Shifting byte by byte gives little-endian output on any host: 16 becomes 10 00 00 00.
std::string le32_bytes(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

TEST_F(LegacyExportTest, PatchExportsSparseAndRbkBlocksWithThePartialLastLength) {
  std::string old0, old1, old2;
  // Stored index (u32 D, u32 n, n x (u32 block, D digest)) and one that does not fit (2 entries
  // for 3 blocks): the second is replaced by an index generated from the blocks.
  std::string probe = patch_storage("", old0, old1, old2);
  // Entries follow the order of the patch records: 8 header bytes and 3 entries of 4 + 16 bytes
  // make 68. The misfit index has 2 entries and 48 bytes, so the trace shows 68, 48 or 0 for the
  // failing round.
  const std::string fitting = le32_bytes(16) + le32_bytes(3) + le32_bytes(2) + md5_bytes(old2) + le32_bytes(0) +
                              md5_bytes(old0) + le32_bytes(1) + md5_bytes(old1);
  const std::string misfit =
      le32_bytes(16) + le32_bytes(2) + le32_bytes(2) + md5_bytes(old2) + le32_bytes(0) + md5_bytes(old0);
  for (const std::string& index : {fitting, misfit, std::string()}) {
    SCOPED_TRACE(index.size());
    const std::string image = patch_storage(index, old0, old1, old2);
    const storage_ptr_t storage = OpenImage("Job.rbk", image);
    target_t target(image);
    // The result must be the same in all three rounds, whether the index was read or generated.
    storage->ExportPatch(*storage->GetFib(0), *target.writer);

    const auto patch = std::dynamic_pointer_cast<tstg::CPatchMeta>(target.meta->FindItem("vm1/disk.vmdk"));
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->GetOriginalFibSize(), 2 * kMiB + kMiB / 2);
    ASSERT_EQ(patch->GetBlocksCount(), 3u);
    std::string restored;
    for (std::uint64_t u = 0; u < 3; ++u) {
      tstg::CFibBlockInfo info;
      // The lookup goes by block number in the file, so the three blocks come back in file order
      // although they were saved as 2, 0, 1.
      ASSERT_TRUE(patch->FindFibBlock(u, info)) << u;
      EXPECT_EQ(info.GetMetrics().GetLength(), u == 2 ? kMiB / 2 : kMiB) << u;
      EXPECT_EQ(info.IsSparse(), u == 0) << u;
      restored += target.read_block(info);
    }
    EXPECT_TRUE(testsupport::same_bytes(restored, old0 + old1 + old2));
    // Descriptors of the RBK blocks: format 1, size in the block header, used once, not shared.
    tstg::CBlocksStoreMeta& blocks = *target.meta->GetBlocksStoreMeta();
    // The old block 0 is all zeros and is recorded as sparse, so two of the three blocks need a
    // descriptor.
    ASSERT_EQ(blocks.GetDescriptorsCount(), 2u);
    for (std::uint64_t id = 0; id < 2; ++id) {
      const tstg::SStgBlockDescriptor& d = target.descriptor(id);
      EXPECT_EQ(d.format, 1);
      EXPECT_EQ(std::uint32_t{d.allocSize}, 0xFFFFFFFFu);
      EXPECT_EQ(std::uint32_t{d.usageCounter}, 1u);
      EXPECT_FALSE(d.IsDeduplicated());
    }
    // Descriptors are numbered in the order of the patch records, so id 0 belongs to the first
    // record, which is file block 2 and not file block 0.
    EXPECT_EQ(std::uint64_t{target.descriptor(0).offset}, storage->GetFib(0)->blocks[0]->get_offset());
  }
}

TEST_F(LegacyExportTest, IndexEntryBeyondThePatchedFileIsRefusedByThePatchBounds) {
  std::string old0, old1, old2;
  patch_storage("", old0, old1, old2);
  // Entry 0 names block 7 of a 2.5 MiB file.
  const std::string index = le32_bytes(16) + le32_bytes(3) + le32_bytes(7) + md5_bytes(old2) + le32_bytes(0) +
                            md5_bytes(old0) + le32_bytes(1) + md5_bytes(old1);
  const std::string image = patch_storage(index, old0, old1, old2);
  const storage_ptr_t storage = OpenImage("Job.rbk", image);
  target_t target(image);
  EXPECT_NE(what_of([&] {
              storage->ExportPatch(*storage->GetFib(0), *target.writer);
            }).find("FIB block points to block located outside the patched FIB."),
            std::string::npos);
}

TEST_F(LegacyExportTest, MetadataExportSkipsPatchIndexesSetsTheEndAndNamesAFailure) {
  std::string old0, old1, old2;
  patch_storage("", old0, old1, old2);
  const std::string index = le32_bytes(16) + le32_bytes(3) + le32_bytes(2) + md5_bytes(old2) + le32_bytes(0) +
                            md5_bytes(old0) + le32_bytes(1) + md5_bytes(old1);
  const std::string image = patch_storage(index, old0, old1, old2);
  const storage_ptr_t storage = OpenImage("Job.rbk", image);
  target_t target(image);
  // The capture has to exist before the export starts, because the log lines are part of what is
  // checked.
  log_capture_t log;
  storage->ExportMetadata(*target.writer);
  EXPECT_NE(log.text().find("Skipping patch index [vm1\\disk.vmdk.patch2.indexes]."), std::string::npos);
  EXPECT_NE(log.text().find("Metadata were committed. Reason: [Metadata export]"), std::string::npos);
  // The end of the storage is set to the size of the legacy file, so space allocated from there on
  // lies behind the legacy data.
  EXPECT_EQ(target.meta->CreateStgEof()->Get(), image.size());
  std::list<tstg::SFolderItemInfo> items;
  tstg::CDir::FindFolder(target.meta->GetDir()->GetRoot(), {"vm1"})->EnumItems(items);
  ASSERT_EQ(items.size(), 1u) << "only the patch";
  EXPECT_EQ(items.front().type, 4);

  // A failing item stops the export with the driver's line.
  const two_fibs_t fx;
  const storage_ptr_t ksf = OpenImage("Job.ksf", fx.image);
  target_t broken(fx.image);
  // A folder takes the name a.vmdk in the place where the first FIB has to go, so creating that
  // FIB fails in the middle of the export.
  tstg::CDir::CreateFolder(broken.meta->GetDir()->GetRoot(), {"vm1", "disks"})->CreateSubfolder("a.vmdk");
  const std::string text = what_of([&] { ksf->ExportMetadata(*broken.writer); });
  EXPECT_NE(text.find("Metadata export has failed."), std::string::npos) << text;
}

}  // namespace stglib::kolvafs::exporttest
