// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/blocks/index_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "StgLib/stglib/tstg/internal/blocks/index_records.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_header.h"
#include "tests/StgLib/tstg/internal/blocks/index_test_support.h"
#include "tests/StgLib/tstg/internal/meta/meta_test_support.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using indextest::kNone;
using pooltest::pool_t;

// Tests the B-tree index over pages with two record types: digest records of 24 bytes and
// free-block records of 12. The small builders make records whose key order is easy to predict,
// and tree_fixture_t joins a page pool, a root field and a tree. Results are judged from the pages
// themselves, either byte for byte against a node built from JSON or through the independent
// reader and walker in indextest, so a fault in the tree's own reading cannot hide one in its
// writing. The last tests run long random sequences against a std::map.
SDedupIndexRec dedup_rec(std::uint64_t key, std::uint64_t blockId) {
  SDedupIndexRec rec;
  // The key's big-endian bytes lead the digest, so digest order is key order.
  for (int i = 0; i < 8; ++i) rec.digest[i] = static_cast<std::uint8_t>(key >> (56 - 8 * i));
  // The tail is the same in each record, so it never decides the order.
  for (int i = 8; i < 16; ++i) rec.digest[i] = static_cast<std::uint8_t>(0xA0 + i);
  // The block id is payload and no part of the key: a record made with id 0 finds or deletes the
  // one with the same key whatever id that holds.
  rec.blockId = blockId;
  return rec;
}

// Here size and block id together form the key, size first, so blocks of equal size are distinct
// records ordered by id.
SFreeBlocksIndexRec free_rec(std::uint32_t size, std::uint64_t blockId) {
  SFreeBlocksIndexRec rec;
  rec.Init(size, blockId);
  return rec;
}

// Gives the record's bytes for comparison with those read_node cuts from a page, which works
// because the struct is exactly as long as the stored record.
template <class TRec>
std::string raw(const TRec& rec) {
  return std::string(reinterpret_cast<const char*>(&rec), sizeof(rec));
}

template <class TRec>
struct tree_fixture_t {
  // The tree object is built before CreateNew runs, while the root field still holds kNone, so it
  // has to take the root from the shared header later. CreateNew sets the root once, which is why
  // changes is 1 before any split.
  explicit tree_fixture_t(std::uint8_t kind) : p(11, kind) { CIndexTree<TRec>::CreateNew(*hdr, *p.allocator); }
  CIndexTree<TRec>& tree() { return *t; }
  // The node bytes up to the last child, as the page holds them now.
  std::string node_bytes(std::uint64_t pageId) {
    const std::string page = p.page_bytes(pageId);
    std::uint32_t count = 0;
    std::memcpy(&count, page.data(), 4);
    // A node holds the 4-byte count, count + 1 children of 8 bytes and count records, which makes
    // 12 + count * (size + 8). Three free-block records give 12 + 3 * 20 = 72 bytes; what follows
    // on the page is not compared.
    return page.substr(0, 12 + count * (TRec::kSize + 8));
  }

  // Members are initialized in this order, and the tree needs both the pool's allocator and the
  // header, so it must stay last.
  pool_t p;
  std::shared_ptr<indextest::root_field_t> hdr = std::make_shared<indextest::root_field_t>();
  std::unique_ptr<CIndexTree<TRec>> t = std::make_unique<CIndexTree<TRec>>(hdr, p.allocator);
};

using dedup_tree_t = tree_fixture_t<SDedupIndexRec>;
using free_tree_t = tree_fixture_t<SFreeBlocksIndexRec>;

// Describes one node for metatest::build. With no children given the key is left out, which is how
// the tests describe a leaf; an inner node needs one child more than it has records.
std::string node_json(std::uint64_t size, const std::vector<std::string>& recordsHex,
                      const std::vector<std::uint64_t>& children = {}) {
  std::string json = R"([{"indexnode": {"size": )" + std::to_string(size) + R"(, "records": [)";
  for (std::size_t i = 0; i < recordsHex.size(); ++i) json += (i ? ",\"" : "\"") + recordsHex[i] + "\"";
  json += "]";
  if (!children.empty()) {
    json += R"(, "children": [)";
    for (std::size_t i = 0; i < children.size(); ++i) json += (i ? "," : "") + std::to_string(children[i]);
    json += "]";
  }
  return json + "}}]";
}

TEST(IndexTreeTest, NewTreeIsOneEmptyRootLeafAsTheLayoutWritesIt) {
  dedup_tree_t f(kBankKindDedup);
  EXPECT_EQ(f.hdr->root, MakeAbsPageIndex(0, 0));
  EXPECT_TRUE(pooltest::same_bytes(f.node_bytes(f.hdr->root), metatest::build(node_json(24, {}))));
  EXPECT_FALSE(f.tree().Find(dedup_rec(5, 0), true).found);
  EXPECT_FALSE(f.tree().Find(dedup_rec(5, 0), true).next);
  // Deleting from an empty tree must neither throw nor free the root page, as the page count at
  // the end shows.
  f.tree().Delete(dedup_rec(5, 0));
  int visits = 0;
  f.tree().ForEach([&](const SDedupIndexRec&) { ++visits; });
  EXPECT_EQ(visits, 0);
  EXPECT_EQ(f.p.used_pages(), 1u);
}

TEST(IndexTreeTest, LeafRecordsLieSortedInTheLayoutAndDuplicatesAreNotAdded) {
  free_tree_t f(kBankKindGeneral);
  // Four inserts, one of them a repeat of (4096, 7), leave three records: (4096, 7), (8192, 3),
  // (8192, 9).
  for (const auto& rec : {free_rec(8192, 9), free_rec(4096, 7), free_rec(8192, 3), free_rec(4096, 7)})
    f.tree().Insert(rec);
  const std::string expected =
      metatest::build(node_json(12, {metatest::hex_of(free_rec(4096, 7)), metatest::hex_of(free_rec(8192, 3)),
                                     metatest::hex_of(free_rec(8192, 9))}));
  EXPECT_TRUE(pooltest::same_bytes(f.node_bytes(f.hdr->root), expected));
  std::vector<std::uint64_t> visited;
  f.tree().ForEach([&](const SFreeBlocksIndexRec& rec) { visited.push_back(rec.GetBlockId()); });
  EXPECT_EQ(visited, (std::vector<std::uint64_t>{9, 3, 7}));  // a leaf is visited last record first
}

TEST(IndexTreeTest, DedupRootSplitsAtItsHundredTwentyEighthInsert) {
  dedup_tree_t f(kBankKindDedup);
  // 127 records are the limit of a 24-byte node, so the root is full but still alone.
  for (std::uint64_t k = 1; k <= 127; ++k) f.tree().Insert(dedup_rec(k, 1000 + k));
  EXPECT_EQ(f.hdr->changes, 1);
  EXPECT_EQ(f.p.used_pages(), 1u);
  f.tree().Insert(dedup_rec(128, 1128));
  ASSERT_EQ(f.hdr->changes, 2);
  // The new root was allocated before the right half of the split.
  const std::uint64_t oldRoot = MakeAbsPageIndex(0, 0), newRoot = MakeAbsPageIndex(0, 1),
                      right = MakeAbsPageIndex(0, 2);
  EXPECT_EQ(f.hdr->root, newRoot);
  // The full root splits around its median, key 64, which moves up into the new root. Keys 1 to 63
  // stay in the old page, 65 to 127 move to the right page, and the new key 128 joins them there,
  // making 64.
  std::vector<std::string> left, rightRecs;
  for (std::uint64_t k = 1; k <= 63; ++k) left.push_back(metatest::hex_of(dedup_rec(k, 1000 + k)));
  for (std::uint64_t k = 65; k <= 128; ++k) rightRecs.push_back(metatest::hex_of(dedup_rec(k, 1000 + k)));
  EXPECT_TRUE(
      pooltest::same_bytes(f.node_bytes(newRoot),
                           metatest::build(node_json(24, {metatest::hex_of(dedup_rec(64, 1064))}, {oldRoot, right}))));
  EXPECT_TRUE(pooltest::same_bytes(f.node_bytes(oldRoot), metatest::build(node_json(24, left))));
  EXPECT_TRUE(pooltest::same_bytes(f.node_bytes(right), metatest::build(node_json(24, rightRecs))));
}

TEST(IndexTreeTest, FreeBlocksRootSplitsAtItsTwoHundredFourthInsertIntoHalvesOfHundredOne) {
  free_tree_t f(kBankKindGeneral);
  // Even ids 0 to 404 fill the root to its limit of 203 and leave gaps for an odd id to land in.
  for (std::uint32_t k = 0; k < 203; ++k) f.tree().Insert(free_rec(4096, 2 * k));
  EXPECT_EQ(f.hdr->changes, 1);
  f.tree().Insert(free_rec(4096, 1));  // lands left of the median
  ASSERT_EQ(f.hdr->changes, 2);
  const auto root = indextest::read_node(*f.p.allocator, f.hdr->root, 12);
  ASSERT_EQ(root.count, 1u);
  // The median is record 101 of 0 to 202, with id 202. The 101 records below it plus the new id 1
  // make 102 on the left; 101 remain on the right.
  EXPECT_EQ(root.records[0], raw(free_rec(4096, 2 * 101)));
  EXPECT_EQ(indextest::read_node(*f.p.allocator, root.children[0], 12).count, 102u);
  EXPECT_EQ(indextest::read_node(*f.p.allocator, root.children[1], 12).count, 101u);
}

TEST(IndexTreeTest, InsertingThePresentMedianOfAFullChildChangesNoRecord) {
  dedup_tree_t f(kBankKindDedup);
  // After 128 inserts the root holds key 128, the left leaf 63 records and the right leaf 64.
  for (std::uint64_t k = 1; k <= 128; ++k) f.tree().Insert(dedup_rec(2 * k, k));
  // Fill the right leaf (64 records) to 127 so that the next insert splits it.
  for (std::uint64_t k = 129; k <= 191; ++k) f.tree().Insert(dedup_rec(2 * k, k));
  const auto root = indextest::read_node(*f.p.allocator, f.hdr->root, 24);
  ASSERT_EQ(root.count, 1u);
  const auto right = indextest::read_node(*f.p.allocator, root.children[1], 24);
  ASSERT_EQ(right.count, 127u);
  SDedupIndexRec median;
  // Index 63 is the middle of 127 records. The right leaf starts at k = 65, so this is k = 128,
  // with key 256 and block id 128.
  std::memcpy(&median, right.records[63].data(), sizeof(median));
  SDedupIndexRec again = median;
  // Same key, different payload: if the insert replaced the record or added it again, the id or
  // the record count below would give it away.
  again.blockId = 999999;
  // Splitting the full leaf lifts the median into the parent, so the equal key has to be noticed
  // there and not only in the leaf the descent would go on to.
  f.tree().Insert(again);
  const auto found = f.tree().Find(median, false);
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.value, std::uint64_t{median.blockId});
  const auto shape = indextest::walk(*f.p.allocator, f.hdr->root, 24, 127, 63, indextest::dedup_key,
                                     [](const indextest::key_t&, const std::uint8_t*) {});
  EXPECT_EQ(shape.error, "");
  EXPECT_EQ(shape.records, 191u);
}

TEST(IndexTreeTest, DeletingTheOnlyRootRecordOverTwoMinimalChildrenMergesThemIntoANewRoot) {
  dedup_tree_t f(kBankKindDedup);
  for (std::uint64_t k = 1; k <= 128; ++k) f.tree().Insert(dedup_rec(k, k));
  // The right leaf drops from 64 to 63 records, the minimum the left leaf already has.
  f.tree().Delete(dedup_rec(128, 0));  // the right leaf is minimal now
  ASSERT_EQ(f.p.used_pages(), 3u);
  const std::uint64_t before = f.hdr->root;
  // Neither child can give up a record to replace the separator 64, so the two are joined: 63 + 63
  // = 126 records fit in one node, and the root is left without a separator.
  f.tree().Delete(dedup_rec(64, 0));
  EXPECT_NE(f.hdr->root, before);
  EXPECT_EQ(f.p.used_pages(), 1u);  // three freed, one allocated
  const auto root = indextest::read_node(*f.p.allocator, f.hdr->root, 24);
  EXPECT_EQ(root.count, 126u);
  EXPECT_EQ(root.children[0], kNone);
  EXPECT_FALSE(f.tree().Find(dedup_rec(64, 0), false).found);
}

TEST(IndexTreeTest, FindWithNextGivesTheLeastGreaterRecordAcrossLevels) {
  free_tree_t f(kBankKindGeneral);
  // Sizes run from 10 to 10000 in tens, and 1000 records exceed one node's 203, so the next record
  // may lie in a leaf or in a separator above it.
  for (std::uint32_t k = 0; k < 1000; ++k) f.tree().Insert(free_rec(10 * (k + 1), k));
  for (std::uint32_t probe : {0u, 5u, 15u, 2015u, 9995u, 10000u, 10005u}) {
    const auto result = f.tree().Find(free_rec(probe, 0), true);
    EXPECT_FALSE(result.found) << probe;
    // (probe, 0) is absent unless probe is 10: the next record has the least size not below it.
    const std::uint32_t expected = std::max(10u, (probe + 9) / 10 * 10);
    // Probe 2015 rounds up to 2020, while 10005 gives 10010, past the last size, so there is no
    // next. Probe 10000 still has one, as (10000, 999) is greater than (10000, 0).
    if (expected > 10000) {
      EXPECT_FALSE(result.next) << probe;
    } else {
      ASSERT_TRUE(result.next) << probe;
      EXPECT_EQ(result.next->GetSize(), expected) << probe;
    }
  }
  const auto exact = f.tree().Find(free_rec(20, 1), true);
  EXPECT_TRUE(exact.found);
  EXPECT_EQ(exact.value, 1u);
}

TEST(IndexTreeTest, ForEachOfTwoLevelsVisitsTheLastSubtreeFirstAndTheSeparatorAfterItsLeftSubtree) {
  dedup_tree_t f(kBankKindDedup);
  for (std::uint64_t k = 1; k <= 128; ++k) f.tree().Insert(dedup_rec(k, k));
  std::vector<std::uint64_t> order;
  f.tree().ForEach([&](const SDedupIndexRec& rec) { order.push_back(rec.GetBlockId()); });
  std::vector<std::uint64_t> expected;
  // The right leaf comes first, from 128 down to 65, then the left one from 63 down to 1, and the
  // separator 64 last. Callers of ForEach therefore cannot count on sorted order.
  for (std::uint64_t k = 128; k >= 65; --k) expected.push_back(k);
  for (std::uint64_t k = 63; k >= 1; --k) expected.push_back(k);
  expected.push_back(64);
  EXPECT_EQ(order, expected);
}

TEST(IndexTreeTest, ClearFreesEveryPageAndLeavesANewEmptyRoot) {
  free_tree_t f(kBankKindGeneral);
  for (std::uint32_t k = 0; k < 5000; ++k) f.tree().Insert(free_rec(k % 7, k));
  // At most 203 records fit in a node, so 5000 distinct ones need at least 25 pages.
  EXPECT_GT(f.p.used_pages(), 20u);
  f.tree().Clear();
  EXPECT_EQ(f.p.used_pages(), 1u);
  EXPECT_EQ(indextest::read_node(*f.p.allocator, f.hdr->root, 12).count, 0u);
  // This drops the root from the header without freeing its page. Clear then has nothing to
  // release and allocates a new root, so two pages are in use.
  f.hdr->root = kNone;
  f.tree().Clear();  // no tree yet: only a new root
  EXPECT_NE(f.hdr->root, kNone);
  EXPECT_EQ(f.p.used_pages(), 2u);
}

TEST(IndexTreeTest, DamagedNodesAreRefusedCleanly) {
  dedup_tree_t f(kBankKindDedup);
  for (std::uint64_t k = 1; k <= 128; ++k) f.tree().Insert(dedup_rec(k, k));
  const std::uint64_t root = f.hdr->root;
  {
    // A child that points back at the root: a walk reaches it twice, a
    // descent never ends at a leaf.
    const auto page = f.p.allocator->OpenPageRW(root);
    // Offset 4 is the first child, right after the count.
    std::memcpy(page.get() + 4, &root, 8);
  }
  EXPECT_EQ(testsupport::first_msg_of([&] { f.tree().ForEach([](const SDedupIndexRec&) {}); }),
            "Index tree is corrupted: node [(0, 1)] is reached twice.");
  // Key 0 lies below the separator, so the descent takes the first child each time and returns to
  // the root until the path limit stops it.
  EXPECT_EQ(testsupport::first_msg_of([&] { f.tree().Find(dedup_rec(0, 0), false); }),
            "Index tree is corrupted: a path from the root is longer than [64] nodes.");
  {
    // One more than a node can hold; the count has to be checked before it is used to find records
    // on the page.
    const std::uint32_t count = 128;
    const auto page = f.p.allocator->OpenPageRW(root);
    std::memcpy(page.get(), &count, 4);
  }
  EXPECT_EQ(testsupport::first_msg_of([&] { f.tree().Find(dedup_rec(0, 0), false); }),
            "Index node [(0, 1)] is corrupted: it holds [128] items, the limit is [127].");
}

// The model: std::map with the same keys. After every step the tree read
// straight from its pages must be a B-tree (fill limits, equal leaf depth,
// sorted keys), hold exactly the model's records, and own every used page.
template <class TRec, class MakeRec, class KeyOf>
void run_model(std::uint8_t kind, std::uint64_t steps, std::uint64_t keySpace, std::uint32_t seed, MakeRec make,
               KeyOf key_of, std::uint64_t maxItems, std::uint64_t minItems, std::uint64_t checkEvery,
               std::uint64_t minDepth = 1) {
  tree_fixture_t<TRec> f(kind);
  std::map<indextest::key_t, std::uint64_t> model;
  // A fixed seed makes each run repeat the same steps, so a failing step number can be reproduced.
  std::mt19937 rng(seed);
  std::uint64_t maxDepth = 0;
  // The run is cut into eight phases, growing and shrinking in turn: with 100000 steps each lasts
  // 12500. Fewer than 8 steps would divide by zero.
  for (std::uint64_t step = 0; step < steps; ++step) {
    // Phases of growth and of shrinking so that splits and merges both run at every level.
    const bool growing = (step / (steps / 8)) % 2 == 0;
    const std::uint64_t key = rng() % keySpace;
    const TRec rec = make(key, step);
    const indextest::key_t k = key_of(reinterpret_cast<const std::uint8_t*>(&rec));
    // Inserts make up about 75 in 100 steps while growing and 25 while shrinking. Keys repeat, so
    // inserts of present keys and deletes of absent ones are exercised too.
    if (rng() % 100 < (growing ? 75u : 25u)) {
      f.tree().Insert(rec);
      // emplace keeps an entry that exists, matching Insert, which leaves the stored record alone.
      // In the dedup runs the block id is the step number, so a wrongly overwritten record shows
      // as a different value.
      model.emplace(k, rec.GetValue());
    } else {
      f.tree().Delete(rec);
      model.erase(k);
    }
    // The last step is checked whatever checkEvery is.
    if (step % checkEvery != 0 && step + 1 != steps) continue;
    // The walk reports records in ascending order, as the map does, so one iterator can move along
    // with it; at the first mismatch it stops and the message is kept.
    auto it = model.begin();
    std::string mismatch;
    const auto shape =
        indextest::walk(*f.p.allocator, f.hdr->root, TRec::kSize, maxItems, minItems, key_of,
                        [&](const indextest::key_t& stored, const std::uint8_t* bytes) {
                          TRec r;
                          std::memcpy(&r, bytes, sizeof(r));
                          if (!mismatch.empty()) return;
                          if (it == model.end() || it->first != stored || it->second != r.GetValue())
                            mismatch = "record " + std::to_string(stored.first) + "/" + std::to_string(stored.second);
                          else
                            ++it;
                        });
    ASSERT_EQ(shape.error, "") << "step " << step;
    ASSERT_EQ(mismatch, "") << "step " << step;
    // Catches model records missing from the end of the tree, which the walk alone would not
    // report.
    ASSERT_EQ(shape.records, model.size()) << "step " << step;
    // A page that a merge failed to free, or one allocated and never linked, makes these counts
    // differ.
    ASSERT_EQ(f.p.used_pages(), shape.nodes) << "step " << step;
    maxDepth = std::max(maxDepth, shape.depth);
    const auto probe = f.tree().Find(rec, false);
    ASSERT_EQ(probe.found, model.count(k) != 0) << "step " << step;
  }
  // Guards against a run that passes without reaching the depth it is meant to test; a lone root
  // has depth 0.
  EXPECT_GE(maxDepth, minDepth);
}

TEST(IndexTreeTest, DedupTreeMatchesAMapModelOverAHundredThousandRandomSteps) {
  run_model<SDedupIndexRec>(
      kBankKindDedup, 100000, 1200, 7, [](std::uint64_t key, std::uint64_t step) { return dedup_rec(key, step); },
      indextest::dedup_key, 127, 63, 1);
}

TEST(IndexTreeTest, FreeBlocksTreeMatchesAMapModelOverAHundredThousandRandomSteps) {
  // The key fixes both parts of the record: key 14 gives size 14 % 13 * 4096 = 4096 and id 14.
  // Just 13 sizes occur, so the order often depends on the id.
  run_model<SFreeBlocksIndexRec>(
      kBankKindGeneral, 100000, 1600, 11,
      [](std::uint64_t key, std::uint64_t) { return free_rec(static_cast<std::uint32_t>(key % 13) * 4096, key); },
      indextest::free_key, 203, 101, 1);
}

TEST(IndexTreeSlowTest, DeepDedupTreeMatchesAMapModel) {
  // Two levels hold at most 127 + 128 * 127 = 16383 records; 40000 keys leave room for a third
  // level, which the last argument demands. The full walk runs at each 101st step to limit the
  // cost.
  run_model<SDedupIndexRec>(
      kBankKindDedup, 200000, 40000, 5, [](std::uint64_t key, std::uint64_t step) { return dedup_rec(key, step); },
      indextest::dedup_key, 127, 63, 101, 2);
}

}  // namespace
}  // namespace stglib::tstg
