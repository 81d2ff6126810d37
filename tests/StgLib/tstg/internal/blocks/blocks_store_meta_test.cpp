// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/banks/pages_allocator.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/runtime_store.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "core/crypto/keyset_id.h"
#include "io/block/data_block.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace blocksmetatest {

using namespace stglib::tstg;
using testing::HasSubstr;

// A compressed block of 700 stored bytes and 65536 source bytes.
io::block::data_block_ref_t data_block(std::uint8_t seed, const keyset_id_ptr_t& keySet) {
  // The digest handed over below depends on the seed and is not computed from these bytes. Two
  // blocks with the same seed are therefore duplicates for the dedup index.
  io::block::content_ref_t content = io::block::AllocContentBuf(700);
  std::memset(content->GetData(), seed, 700);
  return io::block::CDataBlock::Create(65536, 3, content, pool::pooled_buffer_t(metatest::digest(seed).data(), 16),
                                       keySet);
}

// Builds the storage format a table is created with. The version decides between long and short
// descriptor records, and a set external id turns automatic reuse of freed blocks off.
std::shared_ptr<CStgFormat> make_format(std::uint32_t version, bool external) {
  auto file = std::make_shared<storetest::fault_stg_file_t>();
  CAllocPos pos;
  util::guid_t id;
  if (external) id.from_bytes(metatest::digest(9).data(), 16);
  // Versions below 7 are formatted as 7 first, then the version byte in the page is patched and
  // the page parsed again. For 6 this gives a page written as 7 that reads as 6.
  const auto rw = CStgFormatRW::Format(file, pos, true, "md5", 1048576, 0, version < 7 ? 7 : version, id);
  if (version >= 7) return CStgFormat::Create(*rw);
  auto page = rw->GetPage();
  page[0] = static_cast<std::uint8_t>(version);  // a version this build no longer writes
  return CStgFormat::Parse(page.data(), page.size());
}

// A blocks table over an in-memory bank, with helpers that add descriptors in a chosen state and
// read them back. Tests change the table through meta and look at the header or raw records to see
// what was really stored.
struct meta_t {
  explicit meta_t(std::uint32_t version = 12, bool external = false)
      : factory(std::make_shared<pooltest::memory_bank_factory_t>(version)), format(make_format(version, external)) {
    // The runtime store starts from a default snapshot record, so CBlocksStoreMeta::Create finds
    // no table there and has to set up its own header and trees.
    auto snapshot = std::make_shared<CMetaSnapshot>();
    snapshot->record.InitDefault();
    runtime = CRuntimeStore::CreateFromSnapshot(snapshot, factory);
    meta = CBlocksStoreMeta::Create(runtime, format);
  }
  // Fetches the header record again on each call, so tests see block counts and root pages as they
  // are after the latest change.
  SBlocksStoreRef& hdr() { return *runtime->GetMetaRoots()->GetBlocksStoreHdrRec(); }
  std::string record_hex(std::uint64_t id) {
    const auto& r = meta->OpenDescriptor(id).Get();
    // Records are 60 bytes from version 7 on and 44 before. Using the exact length makes the
    // comparison with a built record cover every field and nothing beyond.
    return metatest::hex(&r, meta->IsV7() ? 60 : 44);
  }
  // A block in use: usage counter, deduplicated, entered in the index.
  std::uint64_t add_block(std::uint8_t seed, std::uint32_t usage, std::uint64_t offset, std::uint32_t alloc,
                          bool indexed = true) {
    const auto digest = metatest::digest(seed);
    auto block = data_block(seed, metatest::keyset(seed));
    // The leading true marks the block as deduplicated, which shows up as "dedup": 1 in the
    // record.
    const std::uint64_t id = meta->AppendDescriptor(true, offset, alloc, *block, usage);
    // The index entry is a separate step, so a test can leave it out and have a block that is
    // marked as deduplicated but cannot be found by its digest.
    if (indexed) meta->GetDedupIndex().Insert(digest, id);
    return id;
  }
  std::uint32_t usage(std::uint64_t id) { return meta->OpenDescriptor(id).Get().usageCounter; }
  // A descriptor holding the given record bytes, as a page read from a file holds them.
  std::uint64_t add_raw(const std::string& bytes) {
    // Appends a placeholder only to obtain an id and a record; its offset and size of 1 are
    // overwritten by the copy below.
    const std::uint64_t id = meta->AppendReusableDescriptor(1, 1);
    auto accessor = meta->OpenDescriptorRW(id);
    const std::size_t size = meta->IsV7() ? sizeof(SStgBlockDescriptorV7) : sizeof(SStgBlockDescriptor);
    // A failed EXPECT does not stop the function, so the copy below still limits itself to the
    // shorter of the two lengths and cannot read past the given bytes.
    EXPECT_EQ(bytes.size(), size);
    // Get() gives read access only, so the cast is what lets raw bytes bypass the setters. This is
    // how records with formats the table's own methods would not write get in.
    std::memcpy(const_cast<SStgBlockDescriptor*>(&accessor.Get()), bytes.data(), std::min(bytes.size(), size));
    return id;
  }
  // True only when the digest is found and leads to this very block; an entry naming another id
  // counts as not indexed.
  bool indexed(std::uint8_t seed, std::uint64_t id) {
    std::uint64_t found = 0;
    return meta->GetDedupIndex().Resolve(metatest::digest(seed), found) && found == id;
  }

  std::shared_ptr<pooltest::memory_bank_factory_t> factory;
  std::shared_ptr<CStgFormat> format;
  std::shared_ptr<CRuntimeStore> runtime;
  std::shared_ptr<CBlocksStoreMeta> meta;
};

// All three trees have a root page from the start although the table holds no blocks, so later
// calls can search them without a special case for an empty table.
TEST(BlocksStoreMetaTest, CreateFormatsTheHeaderRecordAndBothTrees) {
  meta_t m;
  EXPECT_EQ(std::uint64_t{m.hdr().blocksCount}, 0u);
  EXPECT_NE(std::uint64_t{m.hdr().blocksRootPage}, InvalidPageId);
  EXPECT_NE(std::uint64_t{m.hdr().freeTreeRootPage}, InvalidPageId);
  EXPECT_NE(std::uint64_t{m.hdr().dedupTreeRootPage}, InvalidPageId);
  EXPECT_TRUE(m.meta->IsV7());
  EXPECT_TRUE(m.meta->IsAutoReuseEnabled());
  std::uint64_t id = 0;
  // An empty free index answers false to the smallest request and does not throw.
  EXPECT_FALSE(m.meta->GetFreeBlocksIndex().PopAtLeast(1, id));
  // The same version with an external id, so the id alone is what switches automatic reuse off.
  EXPECT_FALSE(meta_t(12, true).meta->IsAutoReuseEnabled());
}

// Ids are handed out from 0 and the header count grows with them. The raw records show which
// fields each way of appending fills in.
TEST(BlocksStoreMetaTest, AppendedDescriptorsFollowTheLayoutAndAreNumberedInOrder) {
  meta_t m;
  EXPECT_EQ(m.add_block(1, 1, 8192, 4096, false), 0u);
  // A reusable descriptor carries only its place and size. The usage counter, digest and key set
  // stay zero, as the second record below shows.
  EXPECT_EQ(m.meta->AppendReusableDescriptor(12288, 512), 1u);
  EXPECT_EQ(std::uint64_t{m.hdr().blocksCount}, 2u);
  EXPECT_EQ(m.record_hex(0),
            metatest::hex(metatest::build(
                R"([{"stg": {"format": 4, "usage": 1, "offset": 8192, "alloc": 4096, "dedup": 1, "digest": ")" +
                metatest::digest_hex(1) + R"(", "compression": 3, "csize": 700, "ssize": 65536, "keyset": ")" +
                metatest::keyset_hex(1) + R"("}}])")));
  EXPECT_EQ(
      m.record_hex(1),
      metatest::hex(metatest::build(R"([{"stg": {"format": 4, "usage": 0, "offset": 12288, "alloc": 512, "keyset": ")" +
                                    std::string(32, '0') + R"("}}])")));
  // With two blocks, ids 0 and 1 are valid and 2 is the first one refused.
  EXPECT_THAT(testsupport::first_msg_of([&] { m.meta->OpenDescriptor(2); }), HasSubstr("Out of the vector bound"));
  // The allocated size is a 32-bit field and the value passed is 4294967296, one more than it can
  // hold. The cast throws, but the call does not undo what it did before.
  EXPECT_THAT(testsupport::first_msg_of([&] { m.meta->OpenDescriptorRW(0).SetLocation(1, 0x1'0000'0000ull); }),
              HasSubstr("Unable to cast value from ["));
  EXPECT_EQ(std::uint64_t{m.meta->OpenDescriptor(0).Get().offset}, 1u);  // the offset went in first
}

// Version 6 tables have no room for a key set and use 44-byte records. Two legacy formats exist,
// depending on whether the size of the block is known.
TEST(BlocksStoreMetaTest, LegacyTablesUseTheShortRecord) {
  meta_t m(6);
  EXPECT_FALSE(m.meta->IsV7());
  const auto digest = metatest::digest(4);
  // Without a size the descriptor gets format 1, a usage counter of 1, and 4294967295 as the
  // allocated size, which stands for unknown.
  m.meta->AppendLegacyDescriptor(4096, SDigestBytes(digest));
  // With a size it gets format 2 and takes the dedup flag, the counter of 3 and the size of 1024
  // from the arguments.
  m.meta->AppendLegacyDescriptor(true, 3, 8192, 1024, SDigestBytes(digest));
  EXPECT_EQ(m.record_hex(0),
            metatest::hex(metatest::build(
                R"([{"stg": {"format": 1, "usage": 1, "offset": 4096, "alloc": 4294967295, "digest": ")" +
                metatest::digest_hex(4) + R"("}}])")));
  EXPECT_EQ(m.record_hex(1),
            metatest::hex(metatest::build(
                R"([{"stg": {"format": 2, "usage": 3, "offset": 8192, "alloc": 1024, "dedup": 1, "digest": ")" +
                metatest::digest_hex(4) + R"("}}])")));
  // The long form of the record must not be reached through a short one, whose 44 bytes end before
  // the extra fields.
  EXPECT_EQ(testsupport::first_msg_of([&] { m.meta->OpenDescriptorRW(0).GetV7(); }),
            "Unable to access block descriptor (7): invalid format.");
}

// With automatic reuse off, the commit sets the counter to zero and removes the dedup entry but
// keeps offset and size. The space is not offered for new blocks, so it stays out of the free
// index.
TEST(BlocksStoreMetaTest, CommitWithoutAutomaticReuseReleasesTheBlockInPlace) {
  meta_t m(12, true);
  const std::uint64_t id = m.add_block(1, 1, 8192, 4096);
  m.meta->QueueForDeletion(id);
  m.meta->CommitDeletionQueue();
  EXPECT_EQ(m.usage(id), 0u);
  EXPECT_FALSE(m.indexed(1, id));
  EXPECT_EQ(std::uint64_t{m.meta->OpenDescriptor(id).Get().offset}, 8192u);
  EXPECT_EQ(std::uint32_t{m.meta->OpenDescriptor(id).Get().allocSize}, 4096u);
  EXPECT_FALSE(m.meta->GetFreeBlocksIndex().Resolve(4096, id));
  EXPECT_TRUE(m.meta->GetDeletionQueue().empty());
}

// The counterpart with automatic reuse on: the whole record is reset and only offset and allocated
// size survive, equal to what AppendReusableDescriptor writes. The block is then listed in the
// free index under its size.
TEST(BlocksStoreMetaTest, CommitWithAutomaticReuseMakesTheBlockReusable) {
  meta_t m;
  const std::uint64_t id = m.add_block(1, 1, 8192, 4096);
  m.meta->QueueForDeletion(id);
  m.meta->CommitDeletionQueue();
  EXPECT_EQ(
      m.record_hex(id),
      metatest::hex(metatest::build(R"([{"stg": {"format": 4, "usage": 0, "offset": 8192, "alloc": 4096, "keyset": ")" +
                                    std::string(32, '0') + R"("}}])")));
  EXPECT_FALSE(m.indexed(1, id));
  EXPECT_TRUE(m.meta->GetFreeBlocksIndex().Resolve(4096, id));
}

// One commit over four queued ids, each needing different treatment. None of them may stop the
// others from being handled.
TEST(BlocksStoreMetaTest, CommitSkipsReusedMissingAndUnsizedBlocksAndOtherIdsDedupEntries) {
  meta_t m;
  // Counter 2 means another reference exists, so the commit only lowers it to 1 and leaves the
  // index entry alone.
  const std::uint64_t reused = m.add_block(1, 2, 8192, 4096);
  const std::uint64_t shared = m.add_block(2, 1, 12288, 4096, false);
  // Removing the entry by digest alone would drop the one for block 77, so the commit must compare
  // the id before it erases.
  m.meta->GetDedupIndex().Insert(metatest::digest(2), 77);  // the digest names another block
  // Format 1 has no known size, so the block cannot be listed for reuse. It keeps its counter of 1
  // and is only reported in the log.
  const std::uint64_t legacy = m.meta->AppendLegacyDescriptor(16384, SDigestBytes(metatest::digest(3)));
  log_capture_t log;
  // Id 99 lies beyond the three blocks of the table. It is logged and skipped, and the commit does
  // not throw.
  for (const std::uint64_t id : {reused, shared, legacy, std::uint64_t{99}}) m.meta->QueueForDeletion(id);
  m.meta->CommitDeletionQueue();
  EXPECT_EQ(m.usage(reused), 1u);
  EXPECT_TRUE(m.indexed(1, reused));
  EXPECT_TRUE(m.indexed(2, 77));
  EXPECT_TRUE(m.meta->GetFreeBlocksIndex().Resolve(4096, shared));
  EXPECT_EQ(m.usage(legacy), 1u);
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("Block reference [99] cannot be deleted because it refers to the non-existing block. "
                              "Total blocks number: [3]."));
  EXPECT_THAT(text, HasSubstr("The allocation size of the legacy block [2] is unknown. Block offset: [16384]."));
}

// A commit that fails halfway must take the ids it has finished out of the queue. Otherwise a
// retry would lower their counters a second time and free blocks still in use.
TEST(BlocksStoreMetaTest, IdsHandledBeforeAFailedCommitAreNotHandledAgain) {
  meta_t m;
  const std::uint64_t reused = m.add_block(1, 2, 8192, 4096);
  const std::uint64_t released = m.add_block(2, 1, 12288, 4096);
  // The order matters: this block has counter 2 and needs no dedup lookup, so it passes before the
  // damaged tree is reached. The next one drops its last reference and needs the lookup.
  m.meta->QueueForDeletion(reused);
  m.meta->QueueForDeletion(released);
  // Damage the dedup tree's root so that the second id's lookup fails.
  const auto allocator = m.runtime->GetDedupPagesAllocator();
  const std::uint64_t root = m.hdr().dedupTreeRootPage;
  std::uint32_t good = 0;
  // Keeps the first four bytes of the root page so that the damage can be undone before the second
  // commit.
  std::memcpy(&good, allocator->OpenPageRO(root).get(), 4);
  const std::uint32_t bad = 1000;
  std::memcpy(allocator->OpenPageRW(root).get(), &bad, 4);
  EXPECT_THAT(testsupport::what_of([&] { m.meta->CommitDeletionQueue(); }),
              HasSubstr("Unable to commit blocks pending to be deleted."));
  EXPECT_EQ(m.usage(reused), 1u);
  // Only the id that failed is still queued, which is what makes the retry correct.
  EXPECT_EQ(m.meta->GetDeletionQueue(), std::vector<std::uint64_t>{released});
  std::memcpy(allocator->OpenPageRW(root).get(), &good, 4);
  // Had the first id stayed queued, its counter would now go from 1 to 0 and its index entry would
  // be gone.
  m.meta->CommitDeletionQueue();
  EXPECT_EQ(m.usage(reused), 1u);  // still in use: its counter went down once only
  EXPECT_TRUE(m.indexed(1, reused));
  EXPECT_EQ(m.usage(released), 0u);
  EXPECT_TRUE(m.meta->GetDeletionQueue().empty());
}

// Both indexes can be derived again from the descriptors. Only blocks in use enter the dedup index
// and only free ones the free index, whatever the indexes held before.
TEST(BlocksStoreMetaTest, RebuildsListFreeAndDeduplicatedBlocksLowestIdFirst) {
  meta_t m;
  // Blocks 0 and 1 share a digest and neither is indexed, so the rebuild has to pick one of them;
  // it keeps the lower id.
  m.add_block(1, 1, 8192, 4096, false);
  m.add_block(1, 1, 12288, 4096, false);
  // Counter 0 makes block 2 free although its record still has a digest and the dedup flag. It
  // must therefore stay out of the dedup index.
  m.meta->AppendDescriptor(true, 0, 0, *data_block(5, nullptr), 0);
  m.meta->RebuildDedupIndex();
  EXPECT_TRUE(m.indexed(1, 0));
  std::uint64_t unused = 0;
  EXPECT_FALSE(m.meta->GetDedupIndex().Resolve(metatest::digest(5), unused));
  m.meta->GetFreeBlocksIndex().Push(1, 4096);  // stale: block 1 is in use
  m.meta->RebuildFreeBlocksIndex();
  std::ostringstream out;
  m.meta->GetFreeBlocksIndex().Dump(out, CDumpIndent(0));
  // The pair is allocated size and block id: the size-0 block 2 is listed and the stale entry for
  // block 1 is gone.
  EXPECT_EQ(out.str(), "(0, 2)\n");
}

// Notes each visited block as its id, then "u" for in use or "r" for released, then "k" if it came
// with a key set id.
struct visitor_t : IBlocksVisitor {
  void VisitBlock(std::uint64_t blockId, const std::vector<std::uint8_t>&, const keyset_id_ptr_t& keySetId,
                  std::uint8_t, bool inUse, std::uint64_t, std::uint32_t) override {
    seen.push_back(std::to_string(blockId) + (inUse ? "u" : "r") + (keySetId ? "k" : ""));
  }
  // An arbitrary value that lets the tests check that VisitBlocks returns the result of Finish.
  std::uint64_t Finish() override { return 42; }
  std::vector<std::string> seen;
};

// A visit covers blocks whose space is still taken, including released ones that are not offered
// for reuse. Listed and unallocated blocks are passed over.
TEST(BlocksStoreMetaTest, VisitSeesEveryBlockHoldingSpace) {
  meta_t m(12, true);
  m.add_block(1, 1, 8192, 4096);
  m.meta->AppendReusableDescriptor(12288, 4096);  // released, not listed: visited
  m.meta->AppendReusableDescriptor(16384, 4096);  // listed for reuse: skipped
  // This entry alone separates block 2 from block 1, as both have the same kind of descriptor.
  m.meta->GetFreeBlocksIndex().Push(2, 4096);
  m.meta->AppendReusableDescriptor(0, 0);  // unallocated: skipped
  visitor_t visitor;
  EXPECT_EQ(m.meta->VisitBlocks(visitor), 42u);
  // Block 0 is in use with a key set, block 1 is released without one, and blocks 2 and 3 are
  // missing.
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"0uk", "1r"}));

  // In a version 6 table an unallocated block is skipped before the format matters, so the visit
  // still finishes.
  meta_t legacy(6);
  legacy.meta->AppendReusableDescriptor(0, 0);
  visitor_t none;
  EXPECT_EQ(legacy.meta->VisitBlocks(none), 42u);
  EXPECT_TRUE(none.seen.empty());
  // With 512 bytes allocated the block would have to be visited, and a short record cannot serve
  // that, so the whole visit is refused.
  legacy.meta->AppendReusableDescriptor(4096, 512);
  EXPECT_EQ(testsupport::first_msg_of([&] { legacy.meta->VisitBlocks(none); }), "Unsupported legacy block format");
}

// Key set 3 belongs to two blocks in use and is reported once. Key set 4 belongs only to a block
// with counter 0 and is left out.
TEST(BlocksStoreMetaTest, KeySetIdsOfBlocksInUseAreCollected) {
  meta_t m;
  m.add_block(3, 1, 8192, 4096);
  m.add_block(4, 0, 12288, 4096);
  m.add_block(3, 2, 16384, 4096, false);
  keyset_id_set_t ids;
  m.meta->CollectKeySetIds(ids);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ((*ids.begin())->ToString(), metatest::keyset_hex(3));
}

TEST(BlocksStoreMetaTest, DumpOfAnEmptyTableIsItsHeaderAndClosingRule) {
  meta_t m;
  std::ostringstream out;
  m.meta->Dump(CDumpIndent(0), out);
  std::istringstream lines(out.str());
  std::vector<std::string> all;
  // Split into lines so that the two rules around the column headings can be compared without
  // fixing their width.
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0], "Blocks table:");
  EXPECT_THAT(all[2], HasSubstr("Block ID"));
  EXPECT_EQ(all[4], all[1]);
  EXPECT_EQ(all[5], "De-duplication index ( digest, stg. block ID ):");
  EXPECT_EQ(all[6], "Free blocks index ( alloc. size, stg. block ID):");
}

// --- Block locations and restore descriptors ------------------------------------

// One descriptor record and the data block reference it stands for, with
// the reference's compression field as its 33-byte form writes it.
struct location_case_t {
  // Shown by SCOPED_TRACE, so a failure names the case it belongs to.
  const char* name;
  std::uint32_t version;  // 12: 60-byte records, 6: 44-byte ones
  std::string fields;     // of the builder's "stg" item, without digest and key set
  bool keySet;            // V7 records: key set 5, else all zero
  std::uint8_t format;
  std::uint64_t offset;
  std::uint32_t uncompressed;
  // Kept at the 32-bit width of the written form. A stored 255 is written as 0xFFFFFFFF, while the
  // field in memory is compared by its low byte only.
  std::uint32_t compression;
  std::uint64_t compressed;
  std::uint64_t allocated;
};

// Format 4 takes all its sizes from the record. Format 2 gives only the offset and its allocated
// size, which becomes the uncompressed size, and format 1 gives only the offset. The legacy cases
// carry csize 99 and ssize 77 to show that these fields are ignored. The first offset,
// 78187493530, does not fit in 32 bits and so catches a shortened value.
const location_case_t kLocationCases[] = {
    {"current format, compressed and encrypted", 12,
     R"("format": 4, "usage": 1, "offset": 78187493530, "alloc": 8192, "dedup": 1, "compression": 3, "csize": 700,
        "ssize": 65536)",
     true, 4, 78187493530, 65536, 3, 700, 8192},
    {"current format, not compressed, plain", 12,
     R"("format": 4, "usage": 7, "offset": 4096, "alloc": 1048576, "compression": 255, "csize": 1048576,
        "ssize": 1048576)",
     false, 4, 4096, 1048576, 0xFFFFFFFF, 1048576, 1048576},
    // Blocks kept in a digest block map: no offset, no allocation, yet a stored size.
    {"current format held by a digest block map", 12,
     R"("format": 4, "usage": 2, "offset": 18446744073709551615, "alloc": 0, "dedup": 1, "compression": 4,
        "csize": 900, "ssize": 4096)",
     true, 4, 0xFFFFFFFFFFFFFFFFull, 4096, 4, 900, 0},
    {"legacy block of known size: offset and size only", 12,
     R"("format": 2, "usage": 2, "offset": 4096, "alloc": 1024, "compression": 3, "csize": 99, "ssize": 77)", true, 2,
     4096, 1024, 0, 0, 0},
    {"legacy block sized in the file: offset only", 12,
     R"("format": 1, "usage": 1, "offset": 16384, "alloc": 4294967295, "csize": 99, "ssize": 77)", false, 1, 16384, 0,
     0, 0, 0},
    {"current format in a short record", 6,
     R"("format": 4, "usage": 1, "offset": 12288, "alloc": 4096, "compression": 1, "csize": 3000, "ssize": 65536)",
     false, 4, 12288, 65536, 1, 3000, 4096},
    {"legacy block of known size in a short record", 6, R"("format": 2, "usage": 3, "offset": 8192, "alloc": 2000)",
     false, 2, 8192, 2000, 0, 0, 0},
};

// Builds the text of a one-item record for metatest::build from the fields of a case. The key set
// is added from version 7 on, since the 44-byte record has no place for it; for version 6 the
// keySet argument has no effect.
std::string stg_item(std::uint32_t version, const std::string& fields, bool keySet, std::uint8_t digestSeed) {
  std::string item = "[{\"stg\": {" + fields + R"(, "digest": ")" + metatest::digest_hex(digestSeed) + "\"";
  if (version >= 7) item += R"(, "keyset": ")" + (keySet ? metatest::keyset_hex(5) : std::string(32, '0')) + "\"";
  return item + "}}]";
}

// Reads each record of the table above through GetBlockLocation, placed in the table as raw bytes
// so that legacy and current formats take the same path.
TEST(BlocksStoreMetaTest, DescriptorsGiveTheLocationDigestAndKeySetOfTheirFormat) {
  for (const location_case_t& c : kLocationCases) {
    SCOPED_TRACE(c.name);
    meta_t m(c.version);
    const std::uint64_t id = m.add_raw(metatest::build(stg_item(c.version, c.fields, c.keySet, 7)));
    stglib::shared::SDataBlockRef location;
    pool::pooled_buffer_t digest;
    keyset_id_ptr_t keySetId = metatest::keyset(9);  // replaced, also by an empty id
    m.meta->OpenDescriptor(id).GetBlockLocation(location, digest, keySetId);
    EXPECT_EQ(location.format, c.format);
    EXPECT_EQ(location.storageOffset, c.offset);
    EXPECT_EQ(location.uncompressedSize, c.uncompressed);
    // The cast reduces 0xFFFFFFFF to 255, the value held in the record; the other codes are
    // unchanged by it.
    EXPECT_EQ(location.compression, static_cast<std::uint8_t>(c.compression));
    EXPECT_EQ(location.compressedSize, c.compressed);
    EXPECT_EQ(location.allocatedSize, c.allocated);
    EXPECT_EQ(metatest::hex(digest.data(), digest.size()), metatest::digest_hex(7));
    // An all-zero key set in the record comes back as no id, which also shows that the id set
    // above was overwritten.
    EXPECT_EQ(keySetId ? keySetId->ToString() : std::string("none"), c.keySet ? metatest::keyset_hex(5) : "none");
  }
}

// Compares the serialized descriptor byte for byte with one assembled by hand, so a change to the
// written layout shows up here even if reading and writing still agree.
TEST(BlocksStoreMetaTest, ExportedRestoreDescriptorsAreTheStoredBlockKindWithTheTag) {
  for (const location_case_t& c : kLocationCases) {
    SCOPED_TRACE(c.name);
    meta_t m(c.version);
    const std::uint64_t id = m.add_raw(metatest::build(stg_item(c.version, c.fields, c.keySet, 7)));
    stglib::shared::SBlockRestoreDescriptor descriptor;
    m.meta->OpenDescriptor(id).ExportRestoreDescriptor(0xBEEF, descriptor);
    // flags: initialised, with digest; kind 0; the tag as layer index; the
    // 33-byte reference; digest; key-set id.
    stgtest::bytes_t expected = {0x03, 0x00, 0x00, 0x00, 0x00, 0xEF, 0xBE, c.format};
    stgtest::put_u64(expected, c.offset);
    stgtest::put_u32(expected, c.uncompressed);
    stgtest::put_u32(expected, c.compression);
    stgtest::put_u64(expected, c.compressed);
    stgtest::put_u64(expected, c.allocated);
    for (const std::uint8_t b : metatest::digest(7)) expected.push_back(b);
    const std::string keyHex = c.keySet ? metatest::keyset_hex(5) : std::string(32, '0');
    // Two hex digits make one byte, so 32 digits add the 16 bytes of the key set id, zeros
    // included when there is none. With 7 leading bytes, the reference and the digest the total is
    // 72.
    for (std::size_t i = 0; i < keyHex.size(); i += 2)
      expected.push_back(static_cast<std::uint8_t>(std::stoul(keyHex.substr(i, 2), nullptr, 16)));
    io::binary_stream_tt stream = stgtest::empty_stream();
    descriptor.Serialize(stream);
    const stgtest::bytes_t written = stgtest::bytes_in(stream);
    EXPECT_EQ(metatest::hex(written.data(), written.size()), metatest::hex(expected.data(), expected.size()));
  }
}

// Both ways of reading a location must refuse the same blocks with the same text, for long and
// short records alike.
TEST(BlocksStoreMetaTest, FreeBlocksAndUnknownFormatsAreRefusedAndExportNothing) {
  for (const std::uint32_t version : {12u, 6u}) {
    SCOPED_TRACE(version);
    meta_t m(version);
    // Pairs each block id with the message expected for it, so the loop below can treat released
    // blocks and unknown formats the same way.
    std::vector<std::pair<std::uint64_t, std::string>> refused;
    // Released in place, and made reusable: both hold usage counter 0.
    refused.emplace_back(
        m.add_raw(metatest::build(
            stg_item(version, R"("format": 4, "usage": 0, "offset": 8192, "alloc": 4096, "csize": 700)", true, 1))),
        "Released block cannot be restored.");
    refused.emplace_back(m.meta->AppendReusableDescriptor(12288, 4096), "Released block cannot be restored.");
    // The values around the known formats 1, 2 and 4, plus the largest one a byte can hold. The
    // counter is 1, so the refusal comes from the format and not from a released block.
    for (const int format : {0, 3, 5, 255})
      refused.emplace_back(m.add_raw(metatest::build(stg_item(
                               version,
                               R"("format": )" + std::to_string(format) +
                                   R"(, "usage": 1, "offset": 8192, "alloc": 4096, "csize": 700, "ssize": 4096)",
                               false, 1))),
                           "Unexpected block format: [" + std::to_string(format) + "]");
    for (const auto& [id, text] : refused) {
      SCOPED_TRACE(id);
      const auto accessor = m.meta->OpenDescriptor(id);
      stglib::shared::SDataBlockRef location;
      pool::pooled_buffer_t digest;
      keyset_id_ptr_t keySetId;
      EXPECT_EQ(testsupport::first_msg_of([&] { accessor.GetBlockLocation(location, digest, keySetId); }), text);
      stglib::shared::SBlockRestoreDescriptor descriptor;
      EXPECT_EQ(testsupport::first_msg_of([&] { accessor.ExportRestoreDescriptor(1, descriptor); }), text);
      // A refused export must leave the descriptor untouched, so that a caller who catches the
      // error does not hold one that looks filled in.
      EXPECT_FALSE(descriptor.IsInitialized());
    }
  }
}

}  // namespace blocksmetatest
