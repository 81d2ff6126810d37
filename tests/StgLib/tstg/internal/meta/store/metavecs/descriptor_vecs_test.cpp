// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/descriptor_vecs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "StgLib/stglib/shared/util/meta_dump.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/vec_hdrs.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using metatest::digest;
using pooltest::pool_t;
using testing::ElementsAre;
using testing::HasSubstr;

std::string patch_bytes(const CAccessor4PatchBlockDescriptor& d) {
  return metatest::hex(d.GetRecord(), d.GetRecordSize());
}

// Member order matters: p's allocator creates the root that header names, and vec is built from
// both. header starts with a count of 0.
struct patches_t {
  explicit patches_t(std::int32_t version)
      : p(version),
        header(std::make_shared<CTableVecHdr>(CPatchDescriptorsVec::CreateRoot(*p.allocator, version), 0)),
        vec(header, p.allocator, version) {}

  // Blocks with the given FIB block ids and location types; stored blocks
  // name storage block 100 + their FIB block id.
  void add(const std::vector<std::pair<std::uint64_t, std::uint8_t>>& blocks) {
    for (const auto& [fib, type] : blocks) {
      // The descriptor has to match the vector's form, since a legacy one is refused by a V7
      // vector.
      const auto d = CAccessor4PatchBlockDescriptorRW::MakeOwned(vec.IsV7());
      // Each block is first filled as stored. Archived and reserved blocks then change only their
      // location, so they keep the size of 4096 and the digest made from their id, which the
      // rehydration and metadata tests rely on.
      d->FillStored(fib, 4096, digest(static_cast<std::uint8_t>(fib)), 100 + fib);
      if (type == SBlockLocation::kSparse) d->FillSparse(fib, 4096, digest(0));
      // The archive number is 500 plus the FIB block id, so block 3 names 503.
      if (type == SBlockLocation::kArchived) d->GetRecord()->SetArchived(static_cast<std::uint32_t>(500 + fib));
      if (type == SBlockLocation::kReserved) d->GetRecord()->SetReserved(7);
      vec.Append(*d);
    }
  }
  std::vector<std::uint64_t> fib_ids() {
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 0; i < vec.GetCount(); ++i) ids.push_back(std::uint64_t{vec.Get(i).GetRecord()->fibBlockId});
    return ids;
  }

  pool_t p;
  std::shared_ptr<CTableVecHdr> header;
  CPatchDescriptorsVec vec;
};

TEST(DescriptorVecsTest, TheFormatVersionPicksTheRecordFormAndThePageLayoutApart) {
  struct case_t {
    std::int32_t version;
    bool v7;
    bool pageStack;
  };
  // The record form does not follow the order of the numbers: 7 has V7 records while 8 has legacy
  // ones. 7 and 11 combine V7 records with the chained layout, so one property cannot be derived
  // from the other.
  for (const case_t& c : {case_t{8, false, false}, case_t{5, false, false}, case_t{11, true, false},
                          case_t{12, true, true}, case_t{0x10008, true, true}, case_t{7, true, false}}) {
    pool_t p(c.version);
    const std::uint64_t root = CFibDescriptorsVec::CreateRoot(*p.allocator, c.version);
    CFibDescriptorsVec fib(std::make_shared<CTableVecHdr>(root, 0), p.allocator, c.version);
    EXPECT_EQ(fib.IsV7(), c.v7) << c.version;
    const std::string page = p.page_bytes(root);
    // A page-stack root holds its own id in slot 0; a chained root starts with an all-ones link.
    EXPECT_EQ(metatest::hex(page.substr(0, 8)), "ffffffffffffffff");
    // The first eight bytes are the same in both layouts, so bytes 16 to 23 are what tells the two
    // roots apart.
    EXPECT_EQ(metatest::hex(page.substr(16, 8)), c.pageStack ? "ffffffffffffffff" : "0000000000000000") << c.version;
    patches_t patches(c.version);
    EXPECT_EQ(patches.vec.IsV7(), c.v7) << c.version;
  }
}

TEST(DescriptorVecsTest, AppendsFollowTheVectorsForm) {
  patches_t v7(11);
  // A legacy record has no key set field, so a V7 vector refuses it rather than store an
  // incomplete one.
  const auto legacy = CAccessor4PatchBlockDescriptorRW::MakeOwned(false);
  legacy->FillStored(1, 100, digest(1), 5);
  EXPECT_EQ(testsupport::first_msg_of([&] { v7.vec.Append(*legacy); }),
            "Unable to access block descriptor V7: invalid format.");
  patches_t old(5);
  const auto record = CAccessor4PatchBlockDescriptorRW::MakeOwned(true);
  record->FillStored(1, 100, digest(1), 5, metatest::keyset(2));
  old.vec.Append(*record);
  // Two hex digits per byte make 74 characters for the 37 bytes of the legacy form. A V7 record is
  // cut to that length, and its key set is lost.
  EXPECT_EQ(patch_bytes(old.vec.Get(0)), patch_bytes(*record).substr(0, 74)) << "the first 37 bytes";
  v7.vec.Append(*record);
  EXPECT_EQ(patch_bytes(v7.vec.Get(0)), patch_bytes(*record));
  EXPECT_EQ(v7.vec.Get(0).GetKeySet()->ToString(), metatest::keyset_hex(2));
  EXPECT_EQ(old.vec.Get(0).GetKeySet(), nullptr);
}

TEST(DescriptorVecsTest, PatchFillsWriteTheLayout) {
  const auto stored = CAccessor4PatchBlockDescriptorRW::MakeOwned(true);
  stored->FillStored(12, 4096, digest(3), 99, metatest::keyset(5));
  const auto reserved = CAccessor4PatchBlockDescriptorRW::MakeOwned(false);
  reserved->FillReserved(13);
  const auto sparse = CAccessor4PatchBlockDescriptorRW::MakeOwned(false);
  sparse->FillSparse(14, 512, digest(4));
  // A legacy record is size (4 bytes), type (1), digest (16), location data (8) and FIB block id
  // (8), 37 bytes in all; the V7 form adds the key set. Reserved and sparse blocks have no storage
  // block and hold -1 as location data.
  const std::string expected = metatest::hex(metatest::build(R"([{"patch": {"size": 4096, "type": 0, "digest": ")" +
                                                             metatest::digest_hex(3) + R"(", "data": 99, "fib": 12,
          "keyset": ")" + metatest::keyset_hex(5) + R"("}},
          {"patch": {"size": 0, "type": 2, "digest": "00000000000000000000000000000000", "data": -1, "fib": 13}},
          {"patch": {"size": 512, "type": 1, "digest": ")" + metatest::digest_hex(4) +
                                                             R"(", "data": -1, "fib": 14}}])"));
  EXPECT_EQ(patch_bytes(*stored) + patch_bytes(*reserved) + patch_bytes(*sparse), expected);
  // Copying follows the same rule as appending: legacy into V7 is refused, while V7 into legacy
  // keeps the first 37 bytes.
  const auto target = CAccessor4PatchBlockDescriptorRW::MakeOwned(true);
  EXPECT_EQ(testsupport::first_msg_of([&] { target->CopyFrom(*reserved); }),
            "Unable to access block descriptor V7: invalid format.");
  reserved->CopyFrom(*stored);
  EXPECT_TRUE(testsupport::same_bytes(patch_bytes(*reserved), patch_bytes(*stored).substr(0, 74)));
}

TEST(DescriptorVecsTest, LowerBoundFindsTheFirstBlockAtOrAfterAnId) {
  patches_t empty(11);
  // An empty vector answers with all ones, whereas a search past the last block of a filled one
  // gives the count, as 13 does below. Callers have to handle both.
  EXPECT_EQ(empty.vec.LowerBound(0), ~std::uint64_t{0});
  patches_t v(11);
  v.add({{5, 0}, {9, 0}, {12, 0}});
  EXPECT_EQ(v.vec.LowerBound(3), 0u);
  EXPECT_EQ(v.vec.LowerBound(5), 0u);
  EXPECT_EQ(v.vec.LowerBound(9), 1u);
  EXPECT_EQ(v.vec.LowerBound(10), 2u);
  EXPECT_EQ(v.vec.LowerBound(13), 3u);
  patches_t many(12);
  std::vector<std::pair<std::uint64_t, std::uint8_t>> blocks;
  // Ids 0, 3, 6 up to 897 put the answer for x at x / 3 rounded up, capped at 300: x = 4 gives
  // index 2, which holds id 6, and x = 898 gives 300, past the end. At 37 bytes or more each, the
  // 300 records also span several pages.
  for (std::uint64_t i = 0; i < 300; ++i) blocks.push_back({3 * i, 0});
  many.add(blocks);
  for (std::uint64_t x = 0; x < 905; ++x)
    ASSERT_EQ(many.vec.LowerBound(x), std::min<std::uint64_t>((x + 2) / 3, 300)) << x;
}

TEST(DescriptorVecsTest, ArchivedAndStoredBlocksAreListedByFlags) {
  patches_t v(11);
  v.add({{1, SBlockLocation::kStored},
         {2, SBlockLocation::kSparse},
         {3, SBlockLocation::kArchived},
         {4, SBlockLocation::kReserved},
         {5, SBlockLocation::kArchived}});
  // Flag 1 selects archived blocks and flag 2 stored ones, among which reserved blocks count.
  // Sparse blocks are not listed under either. limit caps the number of ids returned.
  const auto list = [&](std::uint32_t flags, std::uint64_t from, std::uint64_t limit) {
    std::list<std::uint64_t> ids;
    v.vec.EnumArchBlocks(flags, from, limit, ids);
    return std::vector<std::uint64_t>(ids.begin(), ids.end());
  };
  const std::uint64_t all = ~std::uint64_t{0};
  EXPECT_THAT(list(3, 0, all), ElementsAre(1u, 3u, 4u, 5u));
  EXPECT_THAT(list(1, 0, all), ElementsAre(3u, 5u));
  EXPECT_THAT(list(2, 0, all), ElementsAre(1u, 4u));
  EXPECT_TRUE(list(0, 0, all).empty());
  EXPECT_THAT(list(3, 0, 2), ElementsAre(1u, 3u));
  // from is a FIB block id, not an index: as an index, 4 would give block 5 alone.
  EXPECT_THAT(list(3, 4, all), ElementsAre(4u, 5u));
  EXPECT_TRUE(list(3, 6, all).empty());
}

TEST(DescriptorVecsTest, StoredBlocksBecomeReservedWithTheirCompressedSize) {
  // Records which storage blocks it is asked about and answers with ten times the id, so a size
  // can be traced to its block.
  struct stats_t : IDataBlockStatsSource {
    SDataBlockStats GetDataBlockStats(std::uint64_t id) override {
      asked.push_back(id);
      return SDataBlockStats{static_cast<std::uint32_t>(id * 10), 7};
    }
    std::vector<std::uint64_t> asked;
  } stats;
  patches_t v(12);
  v.add({{1, SBlockLocation::kStored}, {2, SBlockLocation::kArchived}, {3, SBlockLocation::kStored}});
  v.vec.ReserveStoredBlocks(stats);
  // Storage block 102 is missing because block 2 is archived and is left as it is.
  EXPECT_THAT(stats.asked, ElementsAre(101u, 103u));
  // A named accessor is kept because first refers to the record it gives access to.
  const CAccessor4PatchBlockDescriptor block = v.vec.Get(0);
  const SPatchBlockDescriptor& first = *block.GetRecord();
  EXPECT_EQ(first.location.type, SBlockLocation::kReserved);
  // Storage block 101 reports 1010. That compressed size replaces the block number in the location
  // data, while the size field keeps the 4096 of the source.
  EXPECT_EQ(std::uint64_t{first.locationData}, 1010u);
  EXPECT_EQ(std::uint32_t{first.size}, 4096u);
  EXPECT_EQ(v.vec.Get(1).GetRecord()->location.type, SBlockLocation::kArchived);
}

TEST(DescriptorVecsTest, ArchivingLeavesSparseBlocks) {
  patches_t v(11);
  v.add({{1, SBlockLocation::kStored}, {2, SBlockLocation::kSparse}});
  v.vec.SetArchived(0, 77);
  // Index 1 is the sparse block. The call is ignored without an error, so callers need not filter
  // sparse blocks out first.
  v.vec.SetArchived(1, 78);
  EXPECT_EQ(v.vec.Get(0).GetRecord()->GetArchId(), 77u);
  EXPECT_EQ(v.vec.Get(1).GetRecord()->location.type, SBlockLocation::kSparse);
}

TEST(DescriptorVecsTest, RehydrationChecksDigestAndFormBeforeChangingTheBlock) {
  patches_t legacy(5);
  legacy.add({{4, SBlockLocation::kArchived}});
  const std::string before = patch_bytes(legacy.vec.Get(0));
  // The braces give the FIB block id and then the index. The digest matches, so it is the key set
  // that fails: a legacy record has no room for it.
  const std::string failed = testsupport::what_of([&] {
    legacy.vec.RehydrateBlock({4, 0}, digest(4), metatest::keyset(1), 900);
  });
  EXPECT_THAT(failed, HasSubstr("Unable to access block descriptor V7: invalid format."));
  EXPECT_THAT(failed, HasSubstr("Failed to update references of increment/patch block '0' to storage block '900'"));
  EXPECT_THAT(testsupport::what_of([&] {
                legacy.vec.RehydrateBlock({4, 0}, digest(5), nullptr, 900);
              }),
              HasSubstr("Digests of patch block and rehydrated block are different"));
  // Neither failed call changed a byte, so the checks come before the first write, and the block
  // can still be rehydrated below.
  EXPECT_EQ(patch_bytes(legacy.vec.Get(0)), before);
  legacy.vec.RehydrateBlock({4, 0}, digest(4), nullptr, 900);
  std::uint64_t block = 0;
  EXPECT_EQ(legacy.vec.GetBlockLocation({4, 0}, block), SBlockLocation::kStored);
  EXPECT_EQ(block, 900u);

  patches_t v7(12);
  v7.add({{4, SBlockLocation::kArchived}});
  // In the V7 form the key set is stored with the block, along with its new storage block number.
  v7.vec.RehydrateBlock({4, 0}, digest(4), metatest::keyset(6), 901);
  EXPECT_EQ(v7.vec.Get(0).GetKeySet()->ToString(), metatest::keyset_hex(6));
  EXPECT_EQ(v7.vec.GetBlockLocation({4, 0}, block), SBlockLocation::kStored);
  EXPECT_EQ(block, 901u);
}

TEST(DescriptorVecsTest, LocationsOfMissingBlocksNameTheBlock) {
  patches_t v(11);
  v.add({{4, SBlockLocation::kArchived}});
  std::uint64_t block = 0;
  EXPECT_EQ(v.vec.GetBlockLocation({4, 0}, block), SBlockLocation::kArchived);
  // An archived block has no storage block, so the output is overwritten with all ones instead of
  // keeping the 0 from before.
  EXPECT_EQ(block, ~std::uint64_t{0});
  // Index 3 is past the single record. The error carries both numbers so that the missing block
  // can be identified.
  const std::string text = testsupport::what_of([&] { v.vec.GetBlockLocation({8, 3}, block); });
  EXPECT_THAT(text, HasSubstr("Out of the vector bound. Record index: [3]"));
  EXPECT_THAT(text,
              HasSubstr("Failed to get storage block number for increment/patch block ( ordinal number '3', fib block "
                        "id '8')"));
}

// Storage block descriptors by id.
struct descriptors_t : IStgBlockDescriptorSource {
  SStgBlockDescriptor GetStgBlockDescriptor(std::uint64_t id) override {
    SStgBlockDescriptor d = metatest::zeroed<SStgBlockDescriptor>();
    // Id 666 reports a format other than the current one. The fixture reaches it with FIB block id
    // 566, since stored blocks name 100 plus their id.
    d.format = id == 666 ? 2 : SStgBlockDescriptor::kCurrentFormat;
    // The factors 2 and 3 keep the two sizes distinct: storage block 101 gives 202 compressed and
    // 303 source bytes.
    d.compressedSize = static_cast<std::uint32_t>(id * 2);
    d.sourceSize = static_cast<std::uint32_t>(id * 3);
    return d;
  }
};

TEST(DescriptorVecsTest, BlockMetadataIsReadInSlicesSkippingSparseBlocks) {
  patches_t v(12);
  v.add({{1, SBlockLocation::kStored}, {2, SBlockLocation::kSparse}, {3, SBlockLocation::kArchived}});
  descriptors_t descriptors;
  std::vector<SItemBlockMeta> entries;
  // position is both input and output: each call starts at this index and moves it behind the last
  // block it looked at, so the caller just passes it on.
  std::uint64_t position = 0;
  ASSERT_TRUE(v.vec.ReadBlocksMeta(descriptors, 1, position, entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].fibBlockId, 1u);
  EXPECT_EQ(entries[0].ordinal, 0u);
  EXPECT_EQ(entries[0].dataSize, 303u);
  EXPECT_EQ(entries[0].secondSize, 202u);
  EXPECT_EQ(entries[0].archived, 0);
  EXPECT_EQ(metatest::hex(entries[0].digest, 16), metatest::digest_hex(1));
  EXPECT_EQ(position, 1u);
  ASSERT_TRUE(v.vec.ReadBlocksMeta(descriptors, 1, position, entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].fibBlockId, 3u);
  EXPECT_EQ(entries[0].ordinal, 2u) << "the sparse block was stepped over";
  EXPECT_EQ(entries[0].archived, 1);
  // An archived block has no storage descriptor to ask. Its size comes from the patch record, and
  // the second field carries the archive number, 500 + 3.
  EXPECT_EQ(entries[0].dataSize, 4096u);
  EXPECT_EQ(entries[0].secondSize, 503u);
  EXPECT_EQ(position, 3u);
  // At the end of the vector the call returns false and empties the list, so no entry of the
  // previous slice remains.
  EXPECT_FALSE(v.vec.ReadBlocksMeta(descriptors, 1, position, entries));
  EXPECT_TRUE(entries.empty());
}

TEST(DescriptorVecsTest, BlockMetadataRefusesLegacyAndUnexpectedBlocks) {
  descriptors_t descriptors;
  std::vector<SItemBlockMeta> entries;
  patches_t v(11);
  // Reserved blocks cannot be described here and stop the call, unlike sparse ones, which are
  // skipped.
  v.add({{1, SBlockLocation::kReserved}});
  std::uint64_t position = 0;
  EXPECT_EQ(testsupport::first_msg_of([&] { v.vec.ReadBlocksMeta(descriptors, 5, position, entries); }),
            "PATCH: unexpected block location type: [2]");
  patches_t legacy(11);
  legacy.add({{566, SBlockLocation::kStored}});
  // Reading the second vector has to start from its first block again.
  position = 0;
  EXPECT_EQ(testsupport::first_msg_of([&] { legacy.vec.ReadBlocksMeta(descriptors, 5, position, entries); }),
            "PATCH: unsupported legacy data block format: [2]");
}

TEST(DescriptorVecsTest, VectorsAreFreedWhole) {
  // The three versions cover legacy records in a chain, V7 records in a chain and V7 records in a
  // page stack.
  for (std::int32_t version : {5, 11, 12}) {
    patches_t v(version);
    std::vector<std::pair<std::uint64_t, std::uint8_t>> blocks;
    // 250 records of at least 37 bytes need more than two 4096-byte pages, so freeing must reach
    // beyond the root.
    for (std::uint64_t i = 0; i < 250; ++i) blocks.push_back({i, 0});
    v.add(blocks);
    CPatchDescriptorsVec::FreeAll(v.header->GetRootPage(), *v.p.allocator, version);
    EXPECT_EQ(v.p.used_pages(), 0u) << version;
    pool_t p(version);
    // The vector freed here has no records, which checks that a bare root is released as well.
    CFibDescriptorsVec::FreeAll(CFibDescriptorsVec::CreateRoot(*p.allocator, version), *p.allocator, version);
    EXPECT_EQ(p.used_pages(), 0u);
  }
}

}  // namespace
}  // namespace stglib::tstg
