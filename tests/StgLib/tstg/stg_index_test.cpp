// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/data_block_stat_accessor.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/increment_object.h"
#include "StgLib/stglib/tstg/int_fib_object.h"
#include "StgLib/stglib/tstg/int_fib_open.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/folder_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/increment_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/patch_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_location.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/crypto_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/metastore.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/item_visitors.h"
#include "StgLib/stglib/tstg/items_visitor.h"
#include "StgLib/stglib/tstg/meta_only_stg_clone.h"
#include "StgLib/stglib/tstg/patch_object.h"
#include "StgLib/stglib/tstg/stg_arch_index.h"
#include "StgLib/stglib/tstg/stg_clone.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "StgLib/stglib/tstg/stg_object.h"
#include "compression/digest_engine.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "logging/context/common_lib_ctx.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/internal/meta/banks/bank_test_support.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"

namespace stgindextest {
namespace {

using namespace stglib::tstg;
using itemlayertest::data_fib_block;
using itemlayertest::kBlock;
using itemlayertest::plain_block;
using itemlayertest::sparse_fib_block;
using itemlayertest::text_of;
using stginttest::lines_of;
using testing::HasSubstr;

// The log check of the full clone searches for this exact text, so its braces and lower-case
// digits must match the form in which the library prints an id.
const char* const kExternalId = "{00112233-4455-6677-8899-aabbccddeeff}";

// Returns the digest as a byte vector, the form in which the deduplication index and the
// descriptors take it.
std::vector<std::uint8_t> md5_of(const std::string& bytes) {
  const alglib::calc::digest_t md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return std::vector<std::uint8_t>(md5.begin(), md5.end());
}

// The builder's storage of "folder/DISK.img" (a raw, an LZ4 and a short zlib block).
std::string builder_image(std::uint32_t version) {
  // The order of the blocks in this description fixes their ids: 0 is the raw one, 1 the LZ4 one
  // and 2 the zlib one of 40000 bytes. The block statistics test relies on that order.
  return testsupport::run_python_fixture(
      "stg_image_builder.py",
      R"({"mode":"image","version":)" + std::to_string(version) +
          R"(,"block_size":65536,"cluster_align":3,"folder":"folder","file":"DISK.img",)"
          R"("blocks":[{"codec":"raw","size":65536},{"codec":"lz4","size":65536},{"codec":"zlib","size":40000}]})");
}

// The same with an external storage id in its format page.
std::string builder_image_with_id(std::uint32_t version) {
  std::string image = builder_image(version);
  // Replaces the 4096-byte page at the front with one of the same version, block size and
  // alignment that also carries the id. The metadata and blocks behind it are kept as built.
  image.replace(0, 4096, stginttest::format_page(version, 65536, 3, kExternalId));
  return image;
}

// Wraps the image in a new in-memory file for each call, so storages opened from the same image do
// not share changes.
std::shared_ptr<IStg> open_write(const std::string& image) {
  return OpenStg4Write(stginttest::layer_of(stginttest::file_of(image)), nullptr, nullptr, nullptr);
}

std::string bytes_of(const stginttest::fault_stg_file_t& file) {
  return std::string(file.bytes.begin(), file.bytes.end());
}

// Opens a copy of the file's present bytes. The result shows what was really committed: changes
// still held in memory by the live storage are absent, and nothing done to the copy reaches the
// original file.
std::shared_ptr<CStgInternal> reopen(const stginttest::fault_stg_file_t& file) {
  return CStgInternal::Open(stginttest::layer_of(stginttest::file_of(bytes_of(file))), nullptr, false, nullptr, nullptr,
                            false);
}

// Fills the whole id with one byte, which makes its text easy to predict: id_of(0xab) prints as
// "ab" repeated.
std::shared_ptr<crypto::CKeySetId> id_of(std::uint8_t seed) {
  crypto::CKeySetId::raw_t raw;
  raw.fill(seed);
  return crypto::CKeySetId::MakeShared(crypto::CKeySetId(raw));
}

// Makes a key set with no keys and no repair records. The tests that use it look at ids and roles,
// so nothing has to be unlocked.
std::shared_ptr<crypto::CKeySet> keyset(std::uint8_t seed, std::uint32_t role) {
  return std::make_shared<crypto::CKeySet>(id_of(seed), crypto::enAes256Cbc, L"hint", role, crypto::key_list_t{},
                                           crypto::repair_rec_list_t{}, FILETIME{1, 2});
}

// Turns the key sets into id texts in list order, so a comparison checks both the members and
// their order and prints readable values on failure.
std::vector<std::string> ids_of(const stglib::key_sets_t& keySets) {
  std::vector<std::string> ids;
  for (const auto& keySet : keySets) ids.push_back(keySet->GetId()->ToString());
  return ids;
}

// Returns the location code of one block and drops the block id that the call also gives. The path
// must name an existing item that implements IDirElemArchSupport, because the result of the cast
// is used without a check.
std::uint8_t location_of(CMeta& meta, const std::string& path, std::uint64_t block) {
  std::uint64_t id = 0;
  return std::dynamic_pointer_cast<IDirElemArchSupport>(meta.FindItem(path))->GetBlockLocation(block, id);
}

// Records visits in the order they arrive, with the kind as a prefix. Comparing two recordings
// therefore compares the kinds, the paths and the order of the walk.
class recording_visitor_t : public IItemsVisitor {
 public:
  void VisitFolder(const std::string& path, const std::shared_ptr<CFolderMeta>&) override {
    visits.push_back("folder " + path);
  }
  void VisitItem(const std::string& path, const std::shared_ptr<IDirElemMeta>&) override {
    visits.push_back("item " + path);
  }
  std::vector<std::string> visits;
};

// Starts at the empty path, which covers the whole tree: the root itself is recorded first, as
// "folder /".
std::vector<std::string> items_of(const std::shared_ptr<CStgInternal>& internals) {
  const auto visitor = std::make_shared<recording_visitor_t>();
  CStgInternal::VisitStgItems(internals, "", visitor);
  return visitor->visits;
}

// A storage in memory with, in "folder", an internal FIB (two stored blocks and a sparse one), a
// patch and an increment of it, and an external FIB; committed.
struct data_storage_t {
  data_storage_t()
      : file(std::make_shared<stginttest::fault_stg_file_t>()),
        storage(CreateStg(stginttest::layer_of(file), nullptr, nullptr, kBlock, 3)),
        internals(std::dynamic_pointer_cast<CTStg>(storage)->GetInternals()) {
    storage->CreateFolder("folder");
    const auto folder = internals->GetMeta().GetDir()->GetFolder({"folder"});
    // Filled by the Create calls below; its value is not looked at, since the items are new in
    // this storage.
    bool opened = false;
    SFibRecordOptions options;
    const auto fib = OpenIntFibForUpdate("folder", folder->CreateIntFib("disk", nullptr, opened), internals, options);
    // The three blocks add up to 2 * kBlock + 1000 bytes: a full one, a sparse one and a short
    // one. The patch below is created with that same size.
    fib->AppendBlock(data_fib_block(0, text_of(1, kBlock)));
    fib->AppendBlock(sparse_fib_block(1, kBlock));
    fib->AppendBlock(data_fib_block(2, text_of(3, 1000)));
    fib->Complete();
    const auto patch =
        OpenPatchForUpdate("folder", folder->CreatePatch("disk.patch", 2 * kBlock + 1000, opened), internals, options);
    // Each stored block takes its text from a different seed (1, 3, 4, 5), so the patch and the
    // increment bring data of their own and do not repeat blocks of the FIB.
    patch->WriteBlock(data_fib_block(0, text_of(4, kBlock)));
    patch->Complete();
    const auto increment =
        OpenIncrementForUpdate("folder", folder->CreateIncrement("disk.inc", opened), internals, options);
    increment->WriteBlock(data_fib_block(2, text_of(5, kBlock)));
    // The size is 3 * kBlock and not the FIB's 2 * kBlock + 1000, because the increment writes
    // block 2 in full where the FIB has just 1000 bytes.
    increment->Complete(3 * kBlock);
    // The external FIB is described by a path alone and has no blocks here, so a conversion has
    // nothing to rewrite in it but must carry the path over.
    stglib::shared::CExtFibIdentity identity;
    identity.SetAbsPath("/replica/mirror.vmdk");
    folder->CreateExtFib("mirror", identity);
    commit();
  }

  // Writes the pending metadata to the file. Tests that change the storage after construction call
  // it again, since a clone or a reopened copy is then checked against committed state.
  void commit() { internals->GetMeta().Flush(false, std::string()); }

  // The order of these members matters: they are initialized as declared, the storage is created
  // on the file, and the internals are taken from the storage.
  std::shared_ptr<stginttest::fault_stg_file_t> file;
  std::shared_ptr<IStg> storage;
  std::shared_ptr<CStgInternal> internals;
};

class StgIndexTest : public stgtest::fresh_context_test_t {};

// --- index rebuilds ---

TEST_F(StgIndexTest, TheDeduplicationRebuildKeepsTheLowestIdOfADigestAndCommitsQuietly) {
  stginttest::created_t created(kBlock);
  const auto storage = std::make_shared<CTStg>(created.internals);
  CBlocksStore& blocks = *created.internals->GetBlocksStore();
  const auto meta = blocks.GetMeta();
  const std::string shared = text_of(1, kBlock);
  // The third argument marks the block as deduplicable, which enters its digest into the index.
  // The block written with false further down must stay out of it.
  const std::uint64_t first = blocks.WriteBlock(plain_block(shared), nullptr, true, 1);
  // A second deduplicable block of that digest, which the index then names.
  meta->GetDedupIndex().Delete(md5_of(shared));
  const std::uint64_t second = blocks.WriteBlock(plain_block(shared), nullptr, true, 1);
  const std::uint64_t plain = blocks.WriteBlock(plain_block(text_of(2, kBlock)), nullptr, false, 1);
  ASSERT_NE(first, second);
  std::uint64_t named = 0;
  ASSERT_TRUE(meta->GetDedupIndex().Resolve(md5_of(shared), named));
  // The starting point must be the higher id. If the index already named the first block, a
  // rebuild that did nothing would pass too.
  ASSERT_EQ(named, second);
  // Commits the three blocks first, so that the version read next can grow through the rebuild
  // alone.
  storage->GetMetaPtr()->Flush(false, std::string());
  const std::uint64_t version = storage->GetMetaVersion();

  log_capture_t log;
  storage->RebuildDeduplicationIndex();
  EXPECT_EQ(storage->GetMetaVersion(), version + 1) << "one commit";
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("Deduplication index cleaned up")));

  const auto reopened = reopen(*created.file);
  // Read from a reopened copy, so the check covers the index as the rebuild wrote it to the file.
  // The reference lives as long as the reopened storage does.
  CDedupIndex& index = reopened->GetMeta().GetBlocksStoreMeta()->GetDedupIndex();
  ASSERT_TRUE(index.Resolve(md5_of(shared), named));
  EXPECT_EQ(named, first);
  // This block was written as not deduplicable. A rebuild that took in each descriptor regardless
  // of that mark would list its digest here.
  EXPECT_FALSE(index.Resolve(md5_of(text_of(2, kBlock)), named)) << "block " << plain << " is not deduplicable";
}

TEST_F(StgIndexTest, TheFreeBlocksRebuildListsEveryUnusedBlockAndCommits) {
  stginttest::created_t created(kBlock);
  const auto storage = std::make_shared<CTStg>(created.internals);
  CBlocksStore& blocks = *created.internals->GetBlocksStore();
  // One block stays in use and one is released, so the rebuild has to tell them apart by their
  // descriptors.
  const std::uint64_t kept = blocks.WriteBlock(plain_block(text_of(1, kBlock)), nullptr, false, 1);
  const std::uint64_t freed = blocks.WriteBlock(plain_block(text_of(2, 3000)), nullptr, false, 1);
  blocks.ReleaseBlock(freed);
  storage->GetMetaPtr()->Flush(false, std::string());
  const auto meta = blocks.GetMeta();
  // Entries of the free-block index are looked up by allocated size and id together. The size is
  // taken from the descriptor, which outlives the release, because 3000 bytes of data need not be
  // the size allocated.
  const std::uint32_t size = meta->OpenDescriptor(freed).Get().allocSize;
  // Empties the index and commits it that way, so an entry found later can only come from the
  // rebuild. The ASSERT below confirms that the file has lost it.
  meta->GetFreeBlocksIndex().Clear();
  storage->GetMetaPtr()->Flush(false, std::string());
  ASSERT_FALSE(reopen(*created.file)->GetMeta().GetBlocksStoreMeta()->GetFreeBlocksIndex().Resolve(size, freed));

  storage->RebuildFreeBlockIndex();
  const auto reopened = reopen(*created.file);
  CFreeBlocksIndex& index = reopened->GetMeta().GetBlocksStoreMeta()->GetFreeBlocksIndex();
  EXPECT_TRUE(index.Resolve(size, freed));
  // Looked up under its own allocated size, so a miss means that the block is not listed and not
  // that the size was wrong.
  EXPECT_FALSE(index.Resolve(meta->OpenDescriptor(kept).Get().allocSize, kept));
}

TEST_F(StgIndexTest, RebuildsOfAStorageWithoutBlocksCommitAndOfAClosedOneNameIt) {
  stginttest::created_t created(kBlock);
  const auto storage = std::make_shared<CTStg>(created.internals);
  // With no blocks there is nothing to put into either index, yet both rebuilds must still raise
  // the version.
  const std::uint64_t before = storage->GetMetaVersion();
  storage->RebuildDeduplicationIndex();
  const std::uint64_t between = storage->GetMetaVersion();
  storage->RebuildFreeBlockIndex();
  EXPECT_GT(between, before) << "each rebuild commits";
  EXPECT_GT(storage->GetMetaVersion(), between);

  storage->Close();
  // This path can still be read after the storage is closed, which is what lets the error name the
  // storage.
  const std::string path = created.internals->GetKeptDisplayPath();
  ASSERT_FALSE(path.empty());
  for (const bool dedup : {true, false}) {
    const std::vector<std::string> lines = lines_of([&] {
      if (dedup)
        storage->RebuildDeduplicationIndex();
      else
        storage->RebuildFreeBlockIndex();
    });
    // The lines run from the innermost cause to the outermost context. The first names the closed
    // storage and the last the failed rebuild; what lies between is not pinned down.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(lines[0], testing::MatchesRegex("Storage '.*' is closed\\."));
    EXPECT_EQ(lines.back(), dedup ? "tr:Failed to rebuild deduplication index. Storage path: [" + path + "]."
                                  : "tr:Failed to rebuild free block index. Storage path: [" + path + "].");
  }
}

// --- data-block statistics ---

TEST_F(StgIndexTest, BlockStatsGiveTheStoredSizeAndCompressionOfEachBlockOfTheLayoutStorage) {
  const auto storage = open_write(builder_image(12));
  const auto internals = std::dynamic_pointer_cast<CTStg>(storage)->GetInternals();
  CDataBlockStatAccessor stats(internals);
  // Listed by block id: 255 is reported for the raw block, 7 for the LZ4 one and 3 for the zlib
  // one. The flag tells whether the stored size must be below the plain size.
  const struct {
    std::uint8_t compression;
    bool smaller;
  } expected[] = {{255, false}, {7, true}, {3, true}};
  for (std::uint64_t id = 0; id < 3; ++id) {
    SCOPED_TRACE(id);
    std::uint32_t size = 0;
    std::uint8_t compression = 0;
    stats.GetBlockStats(id, size, compression);
    EXPECT_EQ(compression, expected[id].compression);
    if (expected[id].smaller) {
      // The bound is the plain size of the block: 40000 bytes for the short last one, a full block
      // for the LZ4 one.
      EXPECT_LT(size, id == 2 ? 40000u : kBlock) << "compressed text is smaller";
    } else
      EXPECT_EQ(size, kBlock);
    // The second way to ask returns a struct instead of filling two variables; both must agree for
    // the same id.
    const SDataBlockStats viaSource = stats.GetDataBlockStats(id);
    EXPECT_EQ(viaSource.compressedSize, size);
    EXPECT_EQ(viaSource.compression, compression);
  }
}

TEST_F(StgIndexTest, BlockStatsRefuseLegacyDescriptorsAndIdsBeyondTheTable) {
  stginttest::created_t created(kBlock);
  const auto meta = created.internals->GetMeta().GetBlocksStoreMeta();
  // Adds a descriptor in the old format without storing data for it. It is the sole descriptor of
  // this storage, so the id after it is the first one beyond the table.
  const std::uint64_t legacy = meta->AppendLegacyDescriptor(8192, md5_of("legacy"));
  // The accessor can also be built from the block metadata alone, without the internals of an open
  // storage.
  CDataBlockStatAccessor stats(meta);
  std::uint32_t size = 0;
  std::uint8_t compression = 0;
  EXPECT_EQ(
      lines_of([&] { stats.GetBlockStats(legacy, size, compression); }),
      (std::vector<std::string>{"Data block stats: unsupported legacy data block format: [" +
                                    std::to_string(meta->OpenDescriptor(legacy).Get().format) + "]",
                                "tr:Failed to retrieve data block stats. Block ID: [" + std::to_string(legacy) + "]"}));
  // For an id beyond the table just the outer line with the id is fixed; the lines before it
  // belong to the table lookup.
  const std::vector<std::string> beyond = lines_of([&] { stats.GetBlockStats(legacy + 1, size, compression); });
  ASSERT_GE(beyond.size(), 2u);
  EXPECT_EQ(beyond.back(), "tr:Failed to retrieve data block stats. Block ID: [" + std::to_string(legacy + 1) + "]");
}

// --- metadata-only clone ---

TEST_F(StgIndexTest, TheMetadataCloneCopiesVersionBlockSizeAndAlignmentButNeverTheExternalId) {
  // Version 11 is included because a metadata clone keeps the version of its source, whereas the
  // full clone writes 12 and refuses such a source.
  for (const std::uint32_t version : {11u, 12u}) {
    SCOPED_TRACE(version);
    const auto source = open_write(builder_image_with_id(version));
    // Makes sure the source really has an id, since otherwise its absence from the clone would
    // prove nothing.
    ASSERT_FALSE(source->GetFormat()->GetExternalStorageId().is_null());
    for (const bool compact : {true, false}) {
      const auto target = std::make_shared<stginttest::fault_stg_file_t>();
      const auto clone = CloneStgMeta(source, stginttest::layer_of(target), nullptr, nullptr, compact);
      // Left at its defaults, format_page gives a page with no external id and marked as
      // initialized. A match therefore also shows that the clone was finished.
      EXPECT_TRUE(
          testsupport::same_bytes(stginttest::first_page(target->bytes), stginttest::format_page(version, 65536, 3)))
          << "md5, the source's version, block size and alignment, no external id, initialized";
      const auto copy = reopen(*target);
      EXPECT_EQ(items_of(copy), (std::vector<std::string>{"folder /", "folder /folder", "item /folder/DISK.img"}));
      CBlocksStore& blocks = *copy->GetBlocksStore();
      ASSERT_EQ(blocks.GetBlocksCount(), 3u);
      // Both kinds of clone keep the three descriptors, so block ids stay valid. The compact one
      // marks the blocks as not allocated, the other leaves them allocated.
      for (std::uint64_t id = 0; id < 3; ++id) EXPECT_EQ(blocks.IsBlockAllocated(id), !compact) << id;
    }
  }
}

TEST_F(StgIndexTest, ACloneCutShortLeavesAPageThatOpeningRefuses) {
  const auto source = open_write(builder_image(12));
  // Closing the source makes the clone fail once it needs the metadata, by which time the page of
  // the target has been written.
  source->Close();
  const auto target = std::make_shared<stginttest::fault_stg_file_t>();
  const std::vector<std::string> lines =
      lines_of([&] { CloneStgMeta(source, stginttest::layer_of(target), nullptr, nullptr, true); });
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), testing::MatchesRegex("Storage '.*' is closed\\."));
  // The last argument, 0, means not initialized. The page already has the right version, block
  // size and alignment, but the mark is still missing, and that is why an opening refuses it.
  EXPECT_TRUE(
      testsupport::same_bytes(stginttest::first_page(target->bytes), stginttest::format_page(12, 65536, 3, "", 0)));
}

TEST_F(StgIndexTest, TheFullCloneTakesTheLibrarysVersionAndLogsTheSourcesExternalId) {
  const auto source = open_write(builder_image_with_id(12));
  const auto target = std::make_shared<stginttest::fault_stg_file_t>();
  log_capture_t log;
  const auto copy = CloneStg(source, stginttest::layer_of(target), nullptr, nullptr);
  EXPECT_THAT(log.text(), HasSubstr(std::string("Cloning storage with external storage ID ") + kExternalId));
  ASSERT_NE(std::dynamic_pointer_cast<CTStg>(copy), nullptr);
  // The page of the copy has no external id, so the log line checked above is where the id of the
  // source can still be found.
  EXPECT_TRUE(testsupport::same_bytes(stginttest::first_page(target->bytes), stginttest::format_page(12, 65536, 3)));
  EXPECT_TRUE(copy->GetFormat()->GetExternalStorageId().is_null());
  EXPECT_EQ(items_of(std::dynamic_pointer_cast<CTStg>(copy)->GetInternals()),
            (std::vector<std::string>{"folder /", "folder /folder", "item /folder/DISK.img"}));
  // The reopened copy shows the same items as the live one, so CloneStg has committed them itself
  // and the caller need not flush.
  EXPECT_EQ(items_of(reopen(*target)), items_of(std::dynamic_pointer_cast<CTStg>(copy)->GetInternals()));
}

TEST_F(StgIndexTest, TheFullCloneRefusesASourceWhoseMetadataLayoutTheNewVersionCannotRead) {
  // Unlike CloneStgMeta, which accepts version 11 and keeps it, the full clone creates a storage
  // of version 12 and cannot take over metadata laid out for 11.
  const auto source = open_write(builder_image(11));
  const auto target = std::make_shared<stginttest::fault_stg_file_t>();
  EXPECT_EQ(lines_of([&] { CloneStg(source, stginttest::layer_of(target), nullptr, nullptr); }),
            std::vector<std::string>{
                "Storage of format version [11] cannot be cloned into a storage of format version [12]."});
  EXPECT_TRUE(target->bytes.empty()) << "refused before anything is written";
}

// --- conversion to an index storage ---

TEST_F(StgIndexTest, AnIndexKeepsTheItemsAsIndexEntriesWithoutBlocksAtTheRequestedVersion) {
  data_storage_t source;
  const std::uint64_t sourceVersion = source.storage->GetMetaVersion();
  // Tries the version of the source and 0. Zero must be stored as given and not be read as a
  // request to keep or compute a version.
  for (const std::uint64_t requested : {sourceVersion, std::uint64_t{0}}) {
    SCOPED_TRACE(requested);
    const auto target = std::make_shared<stginttest::fault_stg_file_t>();
    // The clone is made without compacting, so it still has block descriptors when the conversion
    // starts. The count of 0 below is thus the work of ConvertToIndex.
    const auto clone = CloneStgMeta(source.storage, stginttest::layer_of(target), nullptr, nullptr, false);
    log_capture_t log;
    clone->ConvertToIndex(requested);
    EXPECT_THAT(log.text(), HasSubstr("Reason: [Index is constructed]"));
    EXPECT_THAT(log.text(), testing::Not(HasSubstr("Converting data storage"))) << "reported only on failure";

    const auto index = reopen(*target);
    CMeta& meta = index->GetMeta();
    EXPECT_EQ(meta.GetMetaStore()->GetRuntimeStore()->GetVersion(), requested);
    // With no descriptors left, an item that still named a stored block would point at nothing.
    // The location checks that follow make sure none of the three items does.
    EXPECT_EQ(meta.GetBlocksStoreMeta()->GetDescriptorsCount(), 0u);
    EXPECT_EQ(items_of(index), items_of(source.internals));
    // A stored block becomes reserved, while the sparse block 1 stays sparse because it never had
    // a descriptor to lose.
    EXPECT_EQ(location_of(meta, "folder/disk", 0), SBlockLocation::kReserved);
    EXPECT_EQ(location_of(meta, "folder/disk", 1), SBlockLocation::kSparse);
    EXPECT_EQ(location_of(meta, "folder/disk", 2), SBlockLocation::kReserved);
    EXPECT_EQ(location_of(meta, "folder/disk.patch", 0), SBlockLocation::kReserved);
    // Block 2 is the one the increment wrote; for the patch above it is block 0.
    EXPECT_EQ(location_of(meta, "folder/disk.inc", 2), SBlockLocation::kReserved);
    const auto mirror = index->GetMeta().GetDir()->GetFolder({"folder"})->OpenExtFib("mirror");
    EXPECT_EQ(
        mirror->GetExtFibPath()->ToString(),
        source.internals->GetMeta().GetDir()->GetFolder({"folder"})->OpenExtFib("mirror")->GetExtFibPath()->ToString());
  }
  // The same block of the source is still stored, so the conversion changed the clone and not the
  // storage it was made from.
  EXPECT_EQ(location_of(source.internals->GetMeta(), "folder/disk", 0), SBlockLocation::kStored)
      << "the source is not touched";
}

// The conversion empties the blocks store: an item the access filter hides must become index
// entries too, or it would name blocks the index no longer has.
TEST_F(StgIndexTest, ItemsTheAccessFilterHidesBecomeIndexEntriesToo) {
  data_storage_t source;
  const auto context = stglib::CStgLibContext::Get();
  // The filter is set after the source has been filled, so it cannot hinder the setup. The one
  // path entered is folder/disk; the patch and the increment have no entry of their own.
  context->EnableInternalPathPermissions();
  context->AllowInternalPath("folder/disk", false);
  const auto target = std::make_shared<stginttest::fault_stg_file_t>();
  // The clone is a temporary and is gone after this statement. The target keeps the bytes, which
  // is enough for the checks on a reopened copy.
  CloneStgMeta(source.storage, stginttest::layer_of(target), nullptr, nullptr, false)->ConvertToIndex(0);
  const auto index = reopen(*target);
  CMeta& meta = index->GetMeta();
  EXPECT_EQ(location_of(meta, "folder/disk", 0), SBlockLocation::kReserved);
  // If the conversion walked the items through the filter, a hidden one would be skipped and keep
  // its stored location, and this check would see it.
  EXPECT_EQ(location_of(meta, "folder/disk.patch", 0), SBlockLocation::kReserved);
  EXPECT_EQ(location_of(meta, "folder/disk.inc", 2), SBlockLocation::kReserved);
}

TEST_F(StgIndexTest, TheConversionDeactivatesTheMetadataKeySet) {
  const banktest::test_keyset_t unlocked = banktest::load_test_keyset();
  data_storage_t source;
  // Cloned before the role is changed, so the key set held by the process-wide runtime store keeps
  // its own role for later tests.
  const auto metaKey = CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Get(unlocked.id)->Clone();
  metaKey->SetRole(crypto::enMetaRole);
  source.internals->GetMeta().GetCryptoStore()->SaveKeySet(metaKey, true);
  source.commit();
  // Confirms that the metadata key set is active in the committed source. Otherwise its absence
  // from the index could not be put down to the conversion.
  ASSERT_NE(reopen(*source.file)->GetMeta().GetCryptoStore()->FindMetaKeySet(false), nullptr);

  const auto target = std::make_shared<stginttest::fault_stg_file_t>();
  CloneStgMeta(source.storage, stginttest::layer_of(target), nullptr, nullptr, false)->ConvertToIndex(7);
  const auto index = reopen(*target);
  CCryptoStore& crypto = *index->GetMeta().GetCryptoStore();
  // The search with false finds no key set any more, while the one with true still does: the
  // conversion deactivates the key set and does not delete it.
  EXPECT_EQ(crypto.FindMetaKeySet(false), nullptr);
  const auto kept = crypto.FindMetaKeySet(true);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->GetId()->Equals(*unlocked.id));
}

TEST_F(StgIndexTest, AnItemThatCannotBeConvertedFailsTheConversionNamingIt) {
  stginttest::created_t created(kBlock);
  const auto meta = created.internals->GetMeta().GetBlocksStoreMeta();
  const std::uint64_t legacy = meta->AppendLegacyDescriptor(8192, md5_of("legacy"));
  bool opened = false;
  // Gives the root a FIB whose block 0 refers to the legacy descriptor. The digest and size passed
  // here are not what makes the conversion fail; the format of the descriptor is.
  created.internals->GetMeta()
      .GetDir()
      ->GetRoot()
      ->CreateIntFib("old", nullptr, opened)
      ->GetFibContentMeta()
      .AppendBlock(0, kBlock, md5_of(std::string(kBlock, 'x')), legacy, nullptr);
  log_capture_t log;
  // Works directly on the created storage without cloning it first, so the lines hold nothing but
  // the failure of the conversion itself.
  const std::vector<std::string> lines = lines_of([&] { CMetaOnlyStgClone(created.internals).ConvertToIndex(5); });
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(lines.front(), HasSubstr("unsupported legacy data block format"));
  // The line naming the item lies between the cause and the line naming the storage, so with
  // several items a reader can tell which one stopped the conversion.
  EXPECT_THAT(lines, testing::Contains("tr:Failed to convert item '/old' to index record"));
  EXPECT_EQ(lines.back(), "tr:Failed to convert storage to index, storage '" + created.internals->GetKeptDisplayPath() +
                              "', meta version '5'.");
  // This message is the one a successful conversion must not log.
  EXPECT_THAT(log.text(), HasSubstr("Converting data storage '" + created.internals->GetKeptDisplayPath() +
                                    "' into index storage, requested meta version '5'. Failed."));
}

// --- archiving index ---

// An index made from the data storage at its metadata version, opened again.
struct arch_index_t {
  arch_index_t() : target(std::make_shared<stginttest::fault_stg_file_t>()) {
    // The source is declared first and is therefore complete and committed here, so its version
    // can be read and passed on as the version of the index.
    version = source.storage->GetMetaVersion();
    // The clone used for the conversion ends with this statement, before the same file is opened
    // again below.
    CloneStgMeta(source.storage, stginttest::layer_of(target), nullptr, nullptr, false)->ConvertToIndex(version);
    // Opened on the target itself and not on a copy as reopen would do, so a later Commit lands in
    // that file and can be checked there.
    index = std::make_shared<CTStgArchIndex>(
        CStgInternal::Open(stginttest::layer_of(target), nullptr, false, nullptr, nullptr, false));
  }

  data_storage_t source;
  std::shared_ptr<stginttest::fault_stg_file_t> target;
  std::uint64_t version = 0;
  std::shared_ptr<CTStgArchIndex> index;
};

TEST_F(StgIndexTest, AnArchivingIndexReopensWithTheSourcesVersionNoBlocksAndKeepsThatVersionAcrossCommits) {
  arch_index_t made;
  CMeta& meta = made.index->GetInternals()->GetMeta();
  EXPECT_EQ(meta.GetMetaStore()->GetRuntimeStore()->GetVersion(), made.version);
  EXPECT_EQ(meta.GetBlocksStoreMeta()->GetDescriptorsCount(), 0u);
  EXPECT_EQ(meta.GetCryptoStore()->FindMetaKeySet(false), nullptr);

  const auto visitor = std::make_shared<recording_visitor_t>();
  made.index->VisitItems(visitor);
  // The index must list the items in the same order as the source, including the external FIB,
  // which has no blocks.
  EXPECT_EQ(visitor->visits, items_of(made.source.internals));

  log_capture_t log;
  made.index->Commit("index updated");
  // An ordinary storage raises its version with a commit, as the rebuild tests show. An index must
  // keep the version of the storage it describes, both in the log and in the file.
  EXPECT_THAT(log.text(), HasSubstr("Reason: [index updated]. Version: [" + std::to_string(made.version) + "]"));
  EXPECT_EQ(reopen(*made.target)->GetMeta().GetMetaStore()->GetRuntimeStore()->GetVersion(), made.version);
}

TEST_F(StgIndexTest, KeySetsAppendedToAnIndexReachTheFileWithTheNextCommit) {
  arch_index_t made;
  crypto::CKeySetCollection keySets;
  // The ids 6, 2, 7 are neither sorted nor grouped by role. Sorting them or moving the storage key
  // set would show up as a changed order.
  keySets.PushBack(keyset(6, crypto::enArchiveRole));
  keySets.PushBack(keyset(2, crypto::enStorageRole));
  keySets.PushBack(keyset(7, crypto::enArchiveRole));
  made.index->AppendKeySets(keySets);
  EXPECT_EQ(ids_of(made.index->EnumKeySets()), ids_of(keySets.GetList()));
  // The copy is taken from the file before the commit, so it must still be without key sets
  // although the open index already lists three.
  EXPECT_TRUE(CTStgArchIndex(reopen(*made.target)).EnumKeySets().empty()) << "no commit of its own";
  made.index->Commit("key sets");

  CTStgArchIndex reopened(reopen(*made.target));
  EXPECT_EQ(ids_of(reopened.EnumKeySets()), ids_of(keySets.GetList()));
  EXPECT_TRUE(reopened.GetStorageKeySetId()->Equals(*id_of(2)));
  const auto archive = reopened.GetArchiveKeySets();
  ASSERT_NE(archive, nullptr);
  // Key set 2 has the storage role and is left out; 6 and 7 keep the order in which they were
  // appended.
  EXPECT_EQ(ids_of(archive->GetList()), (std::vector<std::string>{id_of(6)->ToString(), id_of(7)->ToString()}));
  EXPECT_TRUE(reopened.GetKeySet(id_of(7))->GetId()->Equals(*id_of(7)));
  // An unknown id gives null from FindKeySet but an exception from GetKeySet, and a null id is
  // reported there as zeros.
  EXPECT_EQ(reopened.FindKeySet(id_of(9)), nullptr);
  EXPECT_EQ(lines_of([&] { reopened.GetKeySet(id_of(0xab)); }),
            std::vector<std::string>{"Keyset abababababababababababababababab was not found."});
  EXPECT_EQ(lines_of([&] { reopened.GetKeySet(nullptr); }),
            std::vector<std::string>{"Keyset 00000000000000000000000000000000 was not found."});
}

TEST_F(StgIndexTest, AnIndexWithoutStorageKeySetsHasNoStorageKeySetId) {
  arch_index_t made;
  // Two cases are kept apart: without key sets the result is null, but once there are key sets and
  // none has the storage role, the call throws.
  EXPECT_EQ(made.index->GetStorageKeySetId(), nullptr) << "no key sets at all";
  const auto none = made.index->GetArchiveKeySets();
  // No archive key sets means an empty collection and not a null pointer, so a caller may go
  // through the result without a check.
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->IsEmpty());

  crypto::CKeySetCollection archiveOnly;
  archiveOnly.PushBack(keyset(6, crypto::enArchiveRole));
  made.index->AppendKeySets(archiveOnly);
  EXPECT_EQ(lines_of([&] { made.index->GetStorageKeySetId(); }),
            std::vector<std::string>{"No storage keyset was found."});
  // A null id is the null key-set id.
  crypto::CKeySetCollection nullId;
  nullId.PushBack(std::make_shared<crypto::CKeySet>(crypto::CKeySetId::MakeSharedNull(), crypto::enAes256Cbc, L"",
                                                    crypto::enUserRole, crypto::key_list_t{},
                                                    crypto::repair_rec_list_t{}, FILETIME{1, 2}));
  made.index->AppendKeySets(nullId);
  ASSERT_NE(made.index->FindKeySet(nullptr), nullptr);
  // The user role tells this key set from the archive one appended before, so the lookup by null
  // really matched the null id.
  EXPECT_EQ(made.index->FindKeySet(nullptr)->GetRole(), crypto::enUserRole);
}

TEST_F(StgIndexTest, BlockStatsOfAnIndexComeFromItsEmptyBlocksStore) {
  arch_index_t made;
  const auto stats = made.index->GetDataBlockStatAccessor();
  ASSERT_NE(stats, nullptr);
  std::uint32_t size = 0;
  std::uint8_t compression = 0;
  // An index has no descriptors, so even id 0 is beyond the table and is refused in the same way
  // as in a data storage.
  const std::vector<std::string> lines = lines_of([&] { stats->GetBlockStats(0, size, compression); });
  EXPECT_EQ(lines.back(), "tr:Failed to retrieve data block stats. Block ID: [0]");
}

TEST_F(StgIndexTest, CreatingAnIndexWhereNoFactoryServesThePathFailsNamingTheIndex) {
  data_storage_t source;
  // No factory serves the scheme "nosuch", so the creation fails although the storage passed with
  // it is valid. The last line names the index path and not the source.
  const stglib::CStgPath path("nosuch://index.ksf");
  const std::vector<std::string> lines = lines_of([&] { CTStgArchIndex::Create(path, source.storage); });
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "tr:Failed to create index '" + path.Describe() + "' by storage.");
}

}  // namespace
}  // namespace stgindextest
