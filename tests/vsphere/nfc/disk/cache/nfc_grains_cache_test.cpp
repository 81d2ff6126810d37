// SPDX-License-Identifier: GPL-3.0-or-later
// The grain cache: recency order, eviction, buffer ownership and refusals.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/disk/cache/nfc_grains_cache.h"

namespace nfc_grains_cache_test {

using nfc::disk::cache::grain_bytes_t;
using nfc::disk::cache::nfc_grain_size;
using nfc::disk::cache::nfc_grains_cache_t;
using nfc_test::lines_of;

std::shared_ptr<grain_bytes_t> grain(char fill) { return std::make_shared<grain_bytes_t>(nfc_grain_size, fill); }

// Grains 0..count-1 put in ascending order; offsets are grain numbers x 64 KiB.
std::vector<std::shared_ptr<grain_bytes_t>> fill(nfc_grains_cache_t& cache, int count) {
  std::vector<std::shared_ptr<grain_bytes_t>> buffers;
  for (int i = 0; i < count; ++i) {
    buffers.push_back(grain(static_cast<char>(i)));
    cache.put(i * nfc_grain_size, buffers.back());
  }
  return buffers;
}

TEST(NfcGrainsCacheTest, KeepsThe33MostRecentGrainsAndEvictsInRecencyOrder) {
  nfc_grains_cache_t cache;
  fill(cache, 34);
  EXPECT_EQ(cache.size(), 33u);
  EXPECT_FALSE(cache.contains(0));
  EXPECT_EQ(cache.offsets().front(), 33 * nfc_grain_size);
  EXPECT_EQ(cache.offsets().back(), 1 * nfc_grain_size);

  // Moving the least recently used grain to the front makes grain 2 the next to go.
  const auto one = cache.take(nfc_grain_size);
  cache.put(nfc_grain_size, one);
  EXPECT_EQ(cache.offsets().front(), nfc_grain_size);
  cache.put(40 * nfc_grain_size, grain('n'));
  EXPECT_TRUE(cache.contains(nfc_grain_size));
  EXPECT_FALSE(cache.contains(2 * nfc_grain_size));
  EXPECT_EQ(cache.offsets().back(), 3 * nfc_grain_size);

  // Taking out of the middle and the ends keeps the list and the index in step.
  for (const int n : {40, 3, 20}) EXPECT_NE(cache.take(n * nfc_grain_size), nullptr);
  EXPECT_EQ(cache.size(), 30u);
  EXPECT_EQ(cache.offsets().size(), 30u);
  EXPECT_EQ(cache.take(0), nullptr);
  EXPECT_EQ(cache.size(), 30u);
}

TEST(NfcGrainsCacheTest, TakenBuffersOutliveTheirRecordAndPutCopyReusesTheEvictedBuffer) {
  nfc_grains_cache_t cache;
  const auto buffers = fill(cache, 33);
  const auto taken = cache.take(5 * nfc_grain_size);
  EXPECT_EQ(taken, buffers[5]);
  cache.put(5 * nfc_grain_size, taken);
  // Full: grain 0 is the least recently used, and its buffer takes the copy.
  const std::string source(nfc_grain_size, 'c');
  cache.put_copy(50 * nfc_grain_size, source.data());
  EXPECT_FALSE(cache.contains(0));
  const auto copied = cache.take(50 * nfc_grain_size);
  EXPECT_EQ(copied, buffers[0]);
  EXPECT_EQ(std::string(copied->begin(), copied->end()), source);
}

TEST(NfcGrainsCacheTest, PuttingAHeldGrainAgainKeepsOneRecordForIt) {
  nfc_grains_cache_t cache;
  fill(cache, 3);
  const auto newer = grain('z');
  cache.put(nfc_grain_size, newer);
  EXPECT_EQ(cache.offsets(), (std::vector<std::uint64_t>{nfc_grain_size, 2 * nfc_grain_size, 0}));
  EXPECT_EQ(cache.take(nfc_grain_size), newer);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(NfcGrainsCacheTest, RefusesBuffersThatAreNotOneGrain) {
  struct case_t {
    int held;
    std::shared_ptr<grain_bytes_t> buffer;
    std::string first;
  };
  const std::vector<case_t> cases{
      {5, std::make_shared<grain_bytes_t>(65535),
       "Given grain buffer is insufficient to store grain data. Grain offset: [6553600]. Buffer length: [65535]. "
       "Grain size: [65536]."},
      {32, nullptr, "Given grain buffer is not initialized. Grain offset: [6553600]."},
  };
  for (const auto& c : cases) {
    nfc_grains_cache_t cache;
    fill(cache, c.held);
    const auto before = cache.offsets();
    try {
      cache.put(100 * nfc_grain_size, c.buffer);
      ADD_FAILURE() << c.first;
    } catch (const ::exc::runtime_exc_t& e) {
      EXPECT_EQ(lines_of(e), (std::vector<std::string>{c.first, "Unable to initialize grain record."}));
    }
    EXPECT_EQ(cache.offsets(), before);
  }
  // A full cache has already given up its least recently used grain.
  nfc_grains_cache_t full;
  fill(full, 33);
  EXPECT_THROW(full.put(100 * nfc_grain_size, std::make_shared<grain_bytes_t>(1)), ::exc::runtime_exc_t);
  EXPECT_EQ(full.size(), 32u);
  EXPECT_FALSE(full.contains(0));
  EXPECT_EQ(full.offsets().size(), 32u);
}

}  // namespace nfc_grains_cache_test
