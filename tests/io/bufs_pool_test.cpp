// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "io/block/bufs_pool.h"

namespace bufs_pool_test {

using io::block::bufs_pool_t;
using io::block::storage_ptr_t;

// Checks a pool of reusable byte vectors: Return stores one, Take hands out the smallest that is
// large enough or makes a new one, and TakeExact accepts only an equal size. The cases use local
// pools, so their counts do not affect each other; only the thread case touches the shared
// instance.
constexpr std::uint64_t kMiB = 1024 * 1024;

// The fill value makes a vector recognisable when it comes back uncleared.
storage_ptr_t vector_of(std::uint64_t size, std::uint8_t fill = 0) {
  return std::make_shared<io::block::storage_t>(size, fill);
}

TEST(BufsPool, TakeOnAnEmptyPoolMakesAZeroFilledVectorOfExactlyTheSize) {
  bufs_pool_t pool;
  const storage_ptr_t v = pool.Take(1000);
  ASSERT_EQ(v->size(), 1000u);
  EXPECT_TRUE(std::all_of(v->begin(), v->end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(pool.Take(0)->empty());
}

TEST(BufsPool, TakeHandsOutTheSmallestSufficientVectorUnchanged) {
  bufs_pool_t pool;
  pool.Return(vector_of(4 * kMiB, 0xAB));
  pool.Return(vector_of(2 * kMiB));
  // The 2 MiB vector is too small, so the 4 MiB one is handed out. Callers must not rely on the
  // size they asked for or on zeroed bytes.
  const storage_ptr_t v = pool.Take(3 * kMiB);
  EXPECT_EQ(v->size(), 4 * kMiB) << "neither resized";
  EXPECT_EQ((*v)[0], 0xAB) << "nor cleared";
  EXPECT_EQ(pool.GetPooledCount(), 1u);
  EXPECT_EQ(pool.Take(0)->size(), 2 * kMiB) << "a Take of 0 takes the smallest pooled vector";
}

TEST(BufsPool, EqualSizesComeBackInTheOrderTheyWereReturned) {
  bufs_pool_t pool;
  const storage_ptr_t first = vector_of(100);
  const storage_ptr_t second = vector_of(100);
  pool.Return(first);
  pool.Return(second);
  EXPECT_EQ(pool.Take(100), first);
  EXPECT_EQ(pool.Take(100), second);
}

TEST(BufsPool, TakeExactLeavesLargerVectorsPooled) {
  bufs_pool_t pool;
  pool.Return(vector_of(4 * kMiB));
  // Take would have accepted the 4 MiB vector; here a new one is made and the pooled one stays.
  const storage_ptr_t v = pool.TakeExact(3 * kMiB);
  EXPECT_EQ(v->size(), 3 * kMiB);
  EXPECT_EQ(pool.GetPooledCount(), 1u);
  EXPECT_EQ(pool.TakeExact(4 * kMiB)->size(), 4 * kMiB);
  EXPECT_EQ(pool.GetPooledCount(), 0u);
}

TEST(BufsPool, KeepsSeventeenVectorsAndDropsTheEighteenth) {
  bufs_pool_t pool;
  for (int i = 0; i < 16; ++i) pool.Return(vector_of(10));
  pool.Return(vector_of(10));
  EXPECT_EQ(pool.GetPooledCount(), 17u);
  const storage_ptr_t dropped = vector_of(10);
  pool.Return(dropped);
  EXPECT_EQ(pool.GetPooledCount(), 17u);
  // The local variable holds the one remaining reference.
  EXPECT_EQ(dropped.use_count(), 1) << "the pool keeps no reference to a dropped vector";
}

TEST(BufsPool, AnEmptyVectorIsPooledUnderZero) {
  bufs_pool_t pool;
  const storage_ptr_t empty = vector_of(0);
  pool.Return(empty);
  EXPECT_EQ(pool.Take(0), empty);
}

TEST(BufsPool, TakeWithSourceCopiesTheBytes) {
  bufs_pool_t pool;
  const std::uint8_t bytes[] = {1, 2, 3};
  const storage_ptr_t v = pool.Take(3, bytes);
  EXPECT_EQ(std::vector<std::uint8_t>(v->begin(), v->end()), std::vector<std::uint8_t>({1, 2, 3}));
}

TEST(BufsPool, InstanceFromManyThreadsYieldsOnePool) {
  std::vector<std::thread> threads;
  std::vector<bufs_pool_t*> seen(8);
  // Each thread writes only its own preallocated slot, so no lock is needed, and i is captured by
  // value because the loop changes it.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = bufs_pool_t::Instance().get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<bufs_pool_t*>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace bufs_pool_test
