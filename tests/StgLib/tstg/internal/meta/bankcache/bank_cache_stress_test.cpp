// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank_snapshot.h"
#include "tests/StgLib/tstg/internal/meta/bankcache/bankcache_test_support.h"

namespace stglib::tstg::bankcache {
namespace {

// The metastore serialises every call into a storage's metadata; a page
// view taken under that serialisation may be read and released on its
// thread after the lock is gone, while other threads load, change, clear
// and evict banks of the same cache. Every view must keep reading its own
// page.
TEST(BankCacheStressTest, PageViewsStayValidWhileOtherThreadsEvictAndReload) {
  constexpr int kBanks = 4;
  cachetest::stored_banks_t stored;
  for (int i = 0; i < kBanks; ++i) stored.add(cachetest::bank_bytes(static_cast<std::uint8_t>(0x20 * (i + 1))));
  CBankFactory factory(11, stored.file, cachetest::limits(1, 1, 2));
  std::vector<std::shared_ptr<CBank>> banks;
  for (const auto& entry : stored.entries)
    banks.push_back(CBank::CreateFromSnapshot(*factory.CreateStoredBank(0, entry, 11)));

  std::mutex metaLock;
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  auto reader = [&](unsigned seed) {
    std::mt19937 random(seed);
    page_ro_ptr_t kept;
    std::uint8_t keptFill = 0;
    for (int i = 0; i < 60; ++i) {
      const int bank = static_cast<int>(random() % kBanks);
      const int page = static_cast<int>(random() % 2);
      const auto fill = static_cast<std::uint8_t>(0x20 * (bank + 1) + page);
      page_ro_ptr_t view;
      try {
        std::lock_guard<std::mutex> lock(metaLock);
        view = banks[bank]->OpenPageRO(page);
      } catch (...) {
        failures.fetch_add(1);
        continue;
      }
      for (std::uint64_t b = 0; b < kMetaPageSize; b += 64)
        if (view[b] != fill) mismatches.fetch_add(1);
      if (kept)
        for (std::uint64_t b = 0; b < kMetaPageSize; b += 512)
          if (kept[b] != keptFill) mismatches.fetch_add(1);
      // Some views are kept across the next access, then dropped outside the lock.
      if (random() % 3 == 0) {
        kept = view;
        keptFill = fill;
      } else {
        kept.reset();
      }
    }
  };
  auto writer = [&] {
    for (int i = 0; i < 40; ++i) {
      std::lock_guard<std::mutex> lock(metaLock);
      try {
        const auto& bank = banks[i % kBanks];
        bank->OpenPageRW(5)[i] = static_cast<std::uint8_t>(i);
        // A commit that was written: the change sets are cleared and the
        // banks go back to the clean set, where they may be evicted.
        if (i % 4 == 3)
          for (const auto& b : banks) b->OnResume(true);
      } catch (...) {
        failures.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 3; ++t) threads.emplace_back(reader, 17 + t);
  threads.emplace_back(writer);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  std::uint64_t changed = 0;
  for (const auto& bank : banks) changed += bank->GetChanges()->GetChangedPages().empty() ? 0 : 1;
  EXPECT_EQ(factory.GetCache()->GetDirtyCount(), changed) << "the counts followed every change and clear";
}

// Storages opened together each serialise their own cache, but all of them count their banks in
// the one limits object of the process at the same time: no change may be lost, and each cache
// must keep the process near the clean limit.
TEST(BankCacheStressTest, StoragesLoadingAndChangingBanksTogetherKeepTheProcessCountsExact) {
  constexpr std::uint64_t kClean = 6;
  constexpr int kStorages = 6;
  constexpr int kRecords = 16;
  const auto shared = cachetest::limits(kClean, 2, kClean);
  const auto bank = CBankSerializationBuf::CreateEmpty(11);
  std::vector<std::unique_ptr<CBankCache>> caches;
  for (int s = 0; s < kStorages; ++s) {
    caches.push_back(std::make_unique<CBankCache>(shared));
    for (int r = 0; r < kRecords; ++r) caches.back()->AllocRecord();
  }
  std::atomic<std::uint64_t> mostSeen{0};
  auto storage = [&](int index) {
    CBankCache& cache = *caches[static_cast<std::size_t>(index)];
    std::mt19937 random(static_cast<unsigned>(31 + index));
    for (int i = 0; i < 3000; ++i) {
      const auto id = static_cast<std::uint64_t>(random() % kRecords);
      switch (random() % 6) {
        case 0:
          if (cache.IsRecordLoaded(id)) cache.OnBankChanged(id, 0);
          break;
        case 1:
          cache.OnBankCleared(id);
          break;
        case 2:
          if (i % 100 == 0) cache.ReleaseCleanBanks();
          break;
        default:
          if (!cache.Lookup(id)) cache.PutBank(id, bank, false);
          // Caches that have not been called since another went over the limit still hold
          // their banks; each other one keeps its floor and the bank it loads: never more.
          std::uint64_t seen = shared->GetHeldCleanBanks();
          std::uint64_t most = mostSeen.load();
          while (seen > most && !mostSeen.compare_exchange_weak(most, seen)) {
          }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int s = 0; s < kStorages; ++s) threads.emplace_back(storage, s);
  for (auto& thread : threads) thread.join();

  std::uint64_t clean = 0;
  std::uint64_t dirty = 0;
  for (const auto& cache : caches) {
    clean += cache->GetCleanCount();
    dirty += cache->GetDirtyCount();
  }
  EXPECT_EQ(shared->GetHeldCleanBanks(), clean);
  EXPECT_EQ(shared->GetHeldDirtyBanks(), dirty);
  const std::uint64_t floor = shared->GetCleanBanksFloor();
  ASSERT_EQ(floor, CStgMetaCachesMemorySettings::kMinBanksFloor) << "more storages than the limit has banks for two";
  EXPECT_LE(mostSeen.load(), kClean + kStorages * (floor + 1))
      << "per storage limits would let it reach " << kClean * kStorages;
  caches.clear();
  EXPECT_EQ(shared->GetHeldCleanBanks(), 0u);
  EXPECT_EQ(shared->GetHeldDirtyBanks(), 0u);
}

}  // namespace
}  // namespace stglib::tstg::bankcache
