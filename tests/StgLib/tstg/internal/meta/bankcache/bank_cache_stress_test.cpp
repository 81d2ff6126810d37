#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache.h"
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_factory.h"
#include "StgLib/stglib/tstg/internal/meta/banks/bank.h"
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

}  // namespace
}  // namespace stglib::tstg::bankcache
