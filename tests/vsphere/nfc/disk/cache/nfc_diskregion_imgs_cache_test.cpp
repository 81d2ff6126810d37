// SPDX-License-Identifier: GPL-3.0-or-later
// The region store: merging, ready steps, resets, overlays, picking, and
// failures at every allocation leaving the store as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_img.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_imgs_cache.h"

namespace nfc_diskregion_imgs_cache_test {

using nfc::disk::cache::nfc_diskregion_img_prealloc_t;
using nfc::disk::cache::nfc_diskregion_img_t;
using nfc::disk::cache::nfc_diskregion_imgs_cache_t;
using nfc::disk::cache::nfc_diskregion_imgs_memheap_t;
using nfc::disk::cache::region_bytes_t;

// Fails its N-th allocation (blocks and images counted together) when asked to.
class failing_heap_t : public nfc_diskregion_imgs_memheap_t {
 public:
  std::shared_ptr<region_bytes_t> take(std::uint64_t length) override {
    count();
    return nfc_diskregion_imgs_memheap_t::take(length);
  }
  std::shared_ptr<nfc_diskregion_img_t> make_image(
      std::uint64_t start, std::uint64_t end, const std::shared_ptr<nfc_diskregion_img_prealloc_t>& area) override {
    count();
    return nfc_diskregion_imgs_memheap_t::make_image(start, end, area);
  }

  int failAt = 0;
  int calls = 0;

 private:
  void count() {
    if (++calls == failAt) throw ::exc::runtime_exc_t("The test heap refused memory.");
  }
};

// A record as the tests see it: its range, flag and held bytes.
using rec_t = std::tuple<std::uint64_t, std::uint64_t, bool>;

std::vector<rec_t> records_of(const nfc_diskregion_imgs_cache_t& store) {
  std::vector<rec_t> out;
  for (const auto& r : store.records()) out.emplace_back(r->image->start(), r->image->end(), r->ready);
  return out;
}

// The held bytes of [0, size) over a buffer of '.'.
std::string overlay(const nfc_diskregion_imgs_cache_t& store, std::uint64_t size) {
  std::string buffer(size, '.');
  store.apply(0, size, buffer.data());
  return buffer;
}

std::string bytes(std::uint64_t size, char c) { return std::string(size, c); }

TEST(NfcRegionStoreTest, ConnectedWritesMergeAndOthersBecomeReady) {
  nfc_diskregion_imgs_cache_t store;
  store.store(0, 100, bytes(100, 'a').data());
  store.store(100, 200, bytes(100, 'b').data());
  EXPECT_EQ(records_of(store), (std::vector<rec_t>{{0, 200, false}}));
  store.store(1000, 1100, bytes(100, 'c').data());
  EXPECT_EQ(records_of(store), (std::vector<rec_t>{{0, 200, true}, {1000, 1100, false}}));
  EXPECT_EQ(store.pick(true)->start(), 0u);
  store.remove_picked(true);
  EXPECT_EQ(store.pick(true), nullptr);
  store.remove_picked(true);
  EXPECT_EQ(records_of(store), (std::vector<rec_t>{{1000, 1100, false}}));
  EXPECT_EQ(store.pick(false)->start(), 1000u);
}

TEST(NfcRegionStoreTest, NewestBytesWinAcrossMergedRegions) {
  nfc_diskregion_imgs_cache_t store;
  store.store(10, 20, bytes(10, 'a').data());
  store.store(30, 40, bytes(10, 'b').data());
  store.store(15, 35, bytes(20, 'c').data());
  EXPECT_EQ(records_of(store), (std::vector<rec_t>{{10, 40, false}}));
  EXPECT_EQ(overlay(store, 50), bytes(10, '.') + bytes(5, 'a') + bytes(20, 'c') + bytes(5, 'b') + bytes(10, '.'));
}

struct classify_case_t {
  std::uint64_t start;
  std::uint64_t end;
  std::vector<rec_t> records;
};

class NfcRegionClassifyTest : public testing::TestWithParam<classify_case_t> {};

TEST_P(NfcRegionClassifyTest, WholeStepsFromTheFirstSectorBecomeReady) {
  const auto& c = GetParam();
  nfc_diskregion_imgs_cache_t store;
  const std::string data(c.end - c.start, 'd');
  store.store(c.start, c.end, data.data());
  EXPECT_EQ(records_of(store), c.records);
  std::string back(data.size(), '.');
  store.apply(c.start, c.end, back.data());
  EXPECT_TRUE(testsupport::same_bytes(back, data));
}

INSTANTIATE_TEST_SUITE_P(Cases, NfcRegionClassifyTest,
                         testing::Values(classify_case_t{100, 131172, {{100, 131072, true}, {131072, 131172, false}}},
                                         classify_case_t{0, 262144, {{0, 262144, true}}},
                                         classify_case_t{0, 131071, {{0, 131071, false}}},
                                         classify_case_t{700, 262900, {{700, 262656, true}, {262656, 262900, false}}}));

struct reset_case_t {
  std::uint64_t start;
  std::uint64_t end;
  std::vector<rec_t> records;
};

class NfcRegionResetTest : public testing::TestWithParam<reset_case_t> {};

// A record [0, 2048) of 'r' after a ready one [4096, 4196).
TEST_P(NfcRegionResetTest, KeepsWhatLiesOutsideAtTheEnd) {
  const auto& c = GetParam();
  nfc_diskregion_imgs_cache_t store;
  store.store(4096, 4196, bytes(100, 'q').data());
  store.store(0, 2048, bytes(2048, 'r').data());
  store.reset(c.start, c.end);
  EXPECT_EQ(records_of(store), c.records);
  std::string expected = bytes(4196, '.');
  for (const auto& [s, e, ready] : c.records) expected.replace(s, e - s, bytes(e - s, s == 4096 ? 'q' : 'r'));
  EXPECT_EQ(overlay(store, 4196), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NfcRegionResetTest,
    testing::Values(reset_case_t{512, 1024, {{4096, 4196, true}, {1024, 2048, false}, {0, 512, false}}},
                    reset_case_t{0, 1024, {{4096, 4196, true}, {1024, 2048, false}}},
                    reset_case_t{1024, 3000, {{4096, 4196, true}, {0, 1024, false}}},
                    reset_case_t{0, 2048, {{4096, 4196, true}}},
                    reset_case_t{2048, 4096, {{4096, 4196, true}, {0, 2048, false}}}));

TEST(NfcRegionStoreTest, ApplyOverlaysOnlyTheIntersection) {
  nfc_diskregion_imgs_cache_t store;
  store.store(100, 200, bytes(100, 'h').data());
  std::string buffer(100, '.');
  store.apply(50, 150, buffer.data());
  EXPECT_EQ(buffer, bytes(50, '.') + bytes(50, 'h'));
}

TEST(NfcRegionStoreTest, MergeBeyondTheAreaMovesTheBytesToANewImage) {
  nfc_diskregion_imgs_cache_t store;
  store.store(1000, 1100, bytes(100, 'o').data());
  const auto oldArea = store.records().front()->image->get_area();
  // Starts before the old area's first sector.
  store.store(100, 1000, bytes(900, 'n').data());
  ASSERT_EQ(store.records().size(), 1u);
  EXPECT_NE(store.records().front()->image->get_area(), oldArea);
  EXPECT_EQ(overlay(store, 1200), bytes(100, '.') + bytes(900, 'n') + bytes(100, 'o') + bytes(100, '.'));
  // Growing inside the area keeps it.
  const auto area = store.records().front()->image->get_area();
  store.store(1100, 5000, bytes(3900, 'g').data());
  EXPECT_EQ(store.records().front()->image->get_area(), area);
}

// --- failures ------------------------------------------------------------------

struct fault_case_t {
  const char* name;
  // Run with a working heap; the operation then runs with the N-th allocation failing.
  void (*setup)(nfc_diskregion_imgs_cache_t&);
  void (*operation)(nfc_diskregion_imgs_cache_t&);
};

void two_apart(nfc_diskregion_imgs_cache_t& s) {
  s.store(600000, 600100, bytes(100, 'c').data());
  s.store(262000, 262600, bytes(600, 'a').data());
}
// Joins [262000, 262600) from before its area: a new image, split at a ready step.
void join_from_before(nfc_diskregion_imgs_cache_t& s) { s.store(100, 262000, bytes(261900, 'n').data()); }
void one_long(nfc_diskregion_imgs_cache_t& s) {
  s.store(700000, 700100, bytes(100, 'c').data());
  s.store(0, 524288, bytes(524288, 'l').data());
  s.store(524288, 524388, bytes(100, 'm').data());
}
// Cuts the long record into two pieces that both need splitting.
void cut_long(nfc_diskregion_imgs_cache_t& s) { s.reset(300000, 300512); }
// Cuts the long record and then the short one after it.
void cut_two(nfc_diskregion_imgs_cache_t& s) { s.reset(400000, 524300); }

class NfcRegionStoreFaultTest : public testing::TestWithParam<fault_case_t> {};

TEST_P(NfcRegionStoreFaultTest, FailedCallLeavesTheStoreAsItWas) {
  const auto& c = GetParam();
  constexpr std::uint64_t span = 800000;
  // The outcome without failures.
  auto clean = std::make_shared<failing_heap_t>();
  nfc_diskregion_imgs_cache_t reference(clean);
  c.setup(reference);
  const int before = clean->calls;
  c.operation(reference);
  const int needed = clean->calls - before;
  ASSERT_GT(needed, 0) << "the operation allocates nothing";

  for (int n = 1; n <= needed + 1; ++n) {
    auto heap = std::make_shared<failing_heap_t>();
    nfc_diskregion_imgs_cache_t store(heap);
    c.setup(store);
    const auto records = records_of(store);
    const std::string held = overlay(store, span);
    heap->failAt = heap->calls + n;
    bool failed = false;
    try {
      c.operation(store);
    } catch (const ::exc::runtime_exc_t& e) {
      failed = true;
      EXPECT_EQ(nfc_test::lines_of(e).front(), "The test heap refused memory.");
    }
    EXPECT_EQ(failed, n <= needed) << n;
    EXPECT_EQ(records_of(store), failed ? records : records_of(reference)) << n;
    EXPECT_TRUE(testsupport::same_bytes(overlay(store, span), (failed ? held : overlay(reference, span)))) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NfcRegionStoreFaultTest,
                         testing::Values(fault_case_t{"StoreJoiningFromBefore", two_apart, join_from_before},
                                         fault_case_t{"ResetCuttingOneRecord", one_long, cut_long},
                                         fault_case_t{"ResetCuttingTwoRecords", one_long, cut_two}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace nfc_diskregion_imgs_cache_test
