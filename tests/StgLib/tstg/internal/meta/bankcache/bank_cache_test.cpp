// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/bank_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_serialization_buf.h"
#include "core/perf/event_ids.h"
#include "tests/StgLib/tstg/internal/meta/bankcache/bankcache_test_support.h"
#include "tests/StgLib/tstg/internal/meta/perf_capture.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg::bankcache {
namespace {

using cachetest::limits;
using testing::HasSubstr;
using testing::Not;

std::shared_ptr<CBankSerializationBuf> empty_bank() { return CBankSerializationBuf::CreateEmpty(11); }

// Reads a bank as the cache's accessor does: a miss reloads it from the file and puts it in.
// True when it had to be reloaded.
bool read_bank(CBankCache& cache, std::uint64_t id) {
  if (cache.Lookup(id)) return false;
  cache.PutBank(id, empty_bank(), false);
  return true;
}

// A clock the test moves by hand.
struct stepped_clock_t {
  std::shared_ptr<std::uint32_t> now = std::make_shared<std::uint32_t>(1000000);
  CBankCache::clock_t get() const {
    auto value = now;
    return [value] { return *value; };
  }
  void advance(std::uint32_t ms) const { *now += ms; }
};

TEST(BankCacheTest, EvictsTheLeastRecentlyUsedCleanBanksOnceBothLimitsAreExceeded) {
  CBankCache cache(limits(2, 1, 3));
  for (int i = 0; i < 5; ++i) cache.AllocRecord();
  for (std::uint64_t id = 0; id < 4; ++id) {
    EXPECT_EQ(cache.Lookup(id), nullptr);
    cache.PutBank(id, empty_bank(), false);
  }
  EXPECT_EQ(cache.GetCleanCount(), 4u) << "3 clean banks are not above the overall limit before the fourth";
  for (std::uint64_t id = 0; id < 4; ++id) EXPECT_TRUE(cache.IsRecordLoaded(id));

  EXPECT_EQ(cache.Lookup(4), nullptr);
  cache.PutBank(4, empty_bank(), false);
  EXPECT_EQ(cache.GetCleanCount(), 3u);
  EXPECT_FALSE(cache.IsRecordLoaded(0));
  EXPECT_FALSE(cache.IsRecordLoaded(1));
  EXPECT_TRUE(cache.IsRecordLoaded(2));
  EXPECT_TRUE(cache.IsRecordLoaded(3));
  EXPECT_TRUE(cache.IsRecordLoaded(4));
  EXPECT_EQ(cache.GetMissCounter(), 5u);
  EXPECT_EQ(cache.GetAccessCounter(), 5u);
}

TEST(BankCacheTest, RecentLookupsProtectABankFromEviction) {
  CBankCache cache(limits(1, 1, 1));
  for (int i = 0; i < 3; ++i) cache.AllocRecord();
  cache.PutBank(0, empty_bank(), false);
  cache.PutBank(1, empty_bank(), false);
  cache.Lookup(1);
  cache.Lookup(0);  // 0 is now the most recent
  cache.PutBank(2, empty_bank(), false);
  EXPECT_TRUE(cache.IsRecordLoaded(0));
  EXPECT_FALSE(cache.IsRecordLoaded(1));
}

TEST(BankCacheTest, DirtyBanksAreNeverEvicted) {
  CBankCache cache(limits(1, 1, 1));
  for (int i = 0; i < 4; ++i) cache.AllocRecord();
  cache.PutBank(0, empty_bank(), true);
  cache.PutBank(1, empty_bank(), false);
  cache.PutBank(2, empty_bank(), false);
  cache.PutBank(3, empty_bank(), false);
  EXPECT_TRUE(cache.IsRecordLoaded(0));
  EXPECT_EQ(cache.GetDirtyCount(), 1u);
  EXPECT_EQ(cache.GetCleanCount(), 2u);
}

TEST(BankCacheTest, OfferedBanksAreKeptOnlyWhileThereIsRoomForAnotherCleanBank) {
  CBankCache cache(limits(2, 1, 3));
  for (int i = 0; i < 3; ++i) cache.AllocRecord();
  cache.OfferLoadedBank(0, empty_bank());
  cache.OfferLoadedBank(1, empty_bank());
  EXPECT_EQ(cache.GetFreeCleanSlots(), 0u);
  cache.OfferLoadedBank(2, empty_bank());
  EXPECT_FALSE(cache.IsRecordLoaded(2));
  EXPECT_EQ(cache.Lookup(2), nullptr);
  EXPECT_EQ(cache.GetMissCounter(), 1u);
  EXPECT_NE(cache.Lookup(0), nullptr);
}

// Storages of one process share the limits object: a chain restore that holds thirty storages open
// must not hold thirty times the clean limit.
TEST(BankCacheTest, CachesSharingTheirLimitsKeepTheirCleanBanksTogetherNearTheCleanLimit) {
  constexpr std::uint64_t kClean = 4;
  const auto shared = limits(kClean, 1, kClean);
  std::vector<std::unique_ptr<CBankCache>> caches;
  for (int i = 0; i < 3; ++i) {
    caches.push_back(std::make_unique<CBankCache>(shared));
    for (int r = 0; r < 12; ++r) caches.back()->AllocRecord();
  }
  auto total = [&] {
    std::uint64_t sum = 0;
    for (const auto& cache : caches) sum += cache->GetCleanCount();
    return sum;
  };
  // Each storage in turn reads its banks one after the other, as a chain walk does.
  for (std::uint64_t step = 0; step < 36; ++step) {
    CBankCache& cache = *caches[step % caches.size()];
    const std::uint64_t id = step / caches.size();
    ASSERT_EQ(cache.Lookup(id), nullptr);
    cache.PutBank(id, empty_bank(), false);
    ASSERT_EQ(shared->GetHeldCleanBanks(), total()) << "step " << step;
    // Each cache gives back only its own banks and keeps its floor (2 banks here: the limit is
    // smaller than two per storage), so once every one has loaded the process holds the floors
    // and the bank each is loading.
    if (step >= caches.size()) {
      ASSERT_LE(total(), 3 * 2 + caches.size()) << "step " << step;
    }
  }
  for (const auto& cache : caches) EXPECT_GE(cache->GetCleanCount(), 1u) << "every storage keeps its newest bank";

  // A storage opened late still gets its floor, even while the process is over its limit;
  // offered banks beyond it are not kept.
  CBankCache late(shared);
  for (int r = 0; r < 3; ++r) late.AllocRecord();
  EXPECT_EQ(late.GetFreeCleanSlots(), 2u);
  late.OfferLoadedBank(0, empty_bank());
  late.OfferLoadedBank(1, empty_bank());
  late.OfferLoadedBank(2, empty_bank());
  EXPECT_TRUE(late.IsRecordLoaded(1));
  EXPECT_FALSE(late.IsRecordLoaded(2));

  caches.clear();
  EXPECT_EQ(shared->GetHeldCleanBanks(), 2u) << "a closed storage gives its banks back to the count";
  EXPECT_EQ(late.GetFreeCleanSlots(), kClean - 2);
}

TEST(BankCacheTest, ACacheEvictsOnlyItsOwnBanksAndTheOthersGiveBackTheirsAtTheirNextLoad) {
  // Two storages: each keeps a floor of 2 banks whatever the other holds.
  const auto shared = limits(4, 1, 4);
  CBankCache first(shared);
  CBankCache second(shared);
  for (int r = 0; r < 6; ++r) {
    first.AllocRecord();
    second.AllocRecord();
  }
  for (std::uint64_t id = 0; id < 4; ++id) read_bank(first, id);
  for (std::uint64_t id = 0; id < 3; ++id) read_bank(second, id);
  EXPECT_EQ(second.GetCleanCount(), 3u) << "below its floor a cache loads whatever the process holds";
  read_bank(second, 3);
  for (std::uint64_t id = 0; id < 4; ++id)
    EXPECT_TRUE(first.IsRecordLoaded(id)) << "one storage never drops another's banks";
  EXPECT_FALSE(second.IsRecordLoaded(0)) << "above its floor it gives back its own oldest bank";
  EXPECT_TRUE(second.IsRecordLoaded(1));
  EXPECT_EQ(shared->GetHeldCleanBanks(), 7u);

  // As within one cache, room is made before the new bank comes in.
  read_bank(first, 4);
  EXPECT_FALSE(first.IsRecordLoaded(0)) << "its oldest banks go, down to its floor";
  EXPECT_FALSE(first.IsRecordLoaded(1));
  EXPECT_TRUE(first.IsRecordLoaded(2));
  EXPECT_TRUE(first.IsRecordLoaded(4));
  EXPECT_EQ(shared->GetHeldCleanBanks(), 6u);

  // A dirty bank is never evicted; once written it is clean again and over the process's limit.
  second.OnBankChanged(1, 0);
  EXPECT_EQ(shared->GetHeldDirtyBanks(), 1u);
  EXPECT_EQ(shared->GetHeldCleanBanks(), 5u);
  read_bank(second, 4);
  EXPECT_TRUE(second.IsRecordLoaded(1));
  second.OnBankCleared(1);
  EXPECT_EQ(shared->GetHeldDirtyBanks(), 0u);
  EXPECT_FALSE(second.IsRecordLoaded(1));
  EXPECT_FALSE(second.IsRecordLoaded(2));
  EXPECT_TRUE(second.IsRecordLoaded(3));
  EXPECT_TRUE(first.IsRecordLoaded(2)) << "the other storage's banks wait for its own next call";
  EXPECT_EQ(shared->GetHeldCleanBanks(), first.GetCleanCount() + second.GetCleanCount());
}

// A restore of a long chain reads mostly from one storage while the others, opened earlier,
// hold what they loaded. The one being read keeps its share of the limit instead of being cut
// to the bank it is loading and reading every bank again at each access.
TEST(BankCacheTest, AStorageReadWhileIdleStoragesHoldTheBudgetKeepsItsFloorAndStopsReloading) {
  constexpr std::uint64_t kClean = 12;
  constexpr std::uint64_t kRecords = 16;
  for (const std::uint64_t storages : {2u, 3u, 6u}) {
    SCOPED_TRACE(testing::Message() << storages << " storages");
    const auto shared = limits(kClean, 1, kClean);
    std::vector<std::unique_ptr<CBankCache>> caches;
    for (std::uint64_t s = 0; s < storages; ++s) {
      caches.push_back(std::make_unique<CBankCache>(shared));
      for (std::uint64_t r = 0; r < kRecords; ++r) caches.back()->AllocRecord();
    }
    const std::uint64_t floor = kClean / storages;
    ASSERT_EQ(shared->GetCleanBanksFloor(), floor);
    // Each storage in turn loads as many banks as the whole budget.
    for (const auto& cache : caches)
      for (std::uint64_t id = 0; id < kClean; ++id) read_bank(*cache, id);
    EXPECT_EQ(caches.front()->GetCleanCount(), kClean) << "the first loaded while the process had room";

    // The newest storage reads as many banks as its floor, round and round.
    CBankCache& active = *caches.back();
    std::uint64_t firstPass = 0;
    for (std::uint64_t id = 0; id < floor; ++id) firstPass += read_bank(active, id) ? 1 : 0;
    EXPECT_GT(firstPass, 0u) << "they were given back while the storage loaded the others";
    std::uint64_t reloads = 0;
    for (int pass = 0; pass < 5; ++pass)
      for (std::uint64_t id = 0; id < floor; ++id) reloads += read_bank(active, id) ? 1 : 0;
    EXPECT_EQ(reloads, 0u);
    EXPECT_LE(active.GetCleanCount(), floor + 1);

    // The idle first storage gives back down to its floor at its next load.
    read_bank(*caches.front(), kClean);
    EXPECT_EQ(caches.front()->GetCleanCount(), floor + 1);
    std::uint64_t total = 0;
    for (const auto& cache : caches) total += cache->GetCleanCount();
    EXPECT_EQ(shared->GetHeldCleanBanks(), total);
    EXPECT_LE(total, std::max(kClean, storages * floor) + storages);
  }
}

// A cache raised for too frequent flushes compares its own banks with its raised limits; the
// process's totals still answer to the shared limits, or one raised storage would keep the
// budget of all the others.
TEST(BankCacheTest, ARaisedCacheKeepsItsRaiseAloneAndGivesTheSharedBudgetBackWhenOthersOpen) {
  stepped_clock_t clock;
  const auto shared = limits(4, 1, 4);
  CBankCache raised(shared, clock.get());
  for (int r = 0; r < 12; ++r) raised.AllocRecord();
  raised.PutBank(0, empty_bank(), true);
  raised.PutBank(1, empty_bank(), true);
  clock.advance(10000);
  ASSERT_TRUE(raised.IsFlushNeeded());
  ASSERT_EQ(raised.GetCleanLimit(), 8u);
  raised.OnBankCleared(0);
  raised.OnBankCleared(1);
  // Alone, its clean banks may go to its raised limit: the process is this one storage.
  for (std::uint64_t id = 2; id < 8; ++id) read_bank(raised, id);
  EXPECT_EQ(raised.GetCleanCount(), 8u);
  for (std::uint64_t id = 0; id < 8; ++id) EXPECT_TRUE(raised.IsRecordLoaded(id));

  // Another storage opens: the process (8 banks) is over the shared limit (4) though not over
  // the raised cache's own (8). The raised cache keeps its share (2) and its raise (4).
  CBankCache other(shared);
  for (int r = 0; r < 4; ++r) other.AllocRecord();
  EXPECT_EQ(other.GetFreeCleanSlots(), 2u) << "the other storage has room for its floor";
  read_bank(raised, 8);
  EXPECT_EQ(raised.GetCleanCount(), 7u);
  EXPECT_FALSE(raised.IsRecordLoaded(0));
  EXPECT_FALSE(raised.IsRecordLoaded(1));
  EXPECT_TRUE(raised.IsRecordLoaded(2));
  EXPECT_EQ(raised.GetFreeCleanSlots(), 0u);

  for (std::uint64_t id = 0; id < 3; ++id) read_bank(other, id);
  EXPECT_EQ(other.GetCleanCount(), 3u);
  EXPECT_EQ(shared->GetHeldCleanBanks(), 10u);
  read_bank(raised, 9);
  EXPECT_EQ(raised.GetCleanCount(), 7u) << "still at its floor and the bank it loads";
}

TEST(BankCacheTest, ChangesMoveBanksBetweenTheCleanAndDirtySets) {
  CBankCache cache(limits(1, 1, 1));
  for (int i = 0; i < 3; ++i) cache.AllocRecord();
  cache.PutBank(0, empty_bank(), false);
  cache.OnBankChanged(0, 5);
  cache.OnBankChanged(0, 6);
  EXPECT_EQ(cache.GetDirtyCount(), 1u);
  EXPECT_EQ(cache.GetCleanCount(), 0u);
  cache.PutBank(1, empty_bank(), false);
  cache.PutBank(2, empty_bank(), false);
  EXPECT_EQ(cache.GetCleanCount(), 2u);
  // Cleared: three clean banks, above both limits: the two oldest go.
  cache.OnBankCleared(0);
  EXPECT_EQ(cache.GetDirtyCount(), 0u);
  EXPECT_EQ(cache.GetCleanCount(), 1u);
  EXPECT_FALSE(cache.IsRecordLoaded(0));
  EXPECT_FALSE(cache.IsRecordLoaded(1));
  EXPECT_TRUE(cache.IsRecordLoaded(2));
  // A clear of a clean record changes no count.
  cache.OnBankCleared(2);
  EXPECT_EQ(cache.GetCleanCount(), 1u);
}

TEST(BankCacheTest, RecordIdsAreCheckedBeforeAnythingChanges) {
  CBankCache cache(limits(2, 1, 3));
  cache.AllocRecord();
  cache.AllocRecord();
  const char* text = "Requested cache record id [2] is out of cache bounds. Current cache size: [2] records.";
  EXPECT_EQ(testsupport::first_msg_of([&] { cache.Lookup(2); }), text);
  EXPECT_EQ(cache.GetAccessCounter(), 0u);
  EXPECT_EQ(testsupport::first_msg_of([&] { cache.PutBank(2, empty_bank(), false); }), text);
  EXPECT_EQ(testsupport::first_msg_of([&] { cache.OnBankChanged(2, 0); }), text);
  EXPECT_EQ(testsupport::first_msg_of([&] { cache.OnBankCleared(2); }), text);
  EXPECT_EQ(testsupport::first_msg_of([&] { cache.IsRecordLoaded(2); }), text);
  EXPECT_EQ(cache.GetCleanCount(), 0u);
}

TEST(BankCacheTest, AnEvictedEntryRefusesItsPages) {
  CBankCache cache(limits(1, 1, 1));
  for (int i = 0; i < 3; ++i) cache.AllocRecord();
  const auto entry = cache.PutBank(0, empty_bank(), false);
  const auto buffer = entry->GetSerializationBuf();
  cache.PutBank(1, empty_bank(), false);
  cache.PutBank(2, empty_bank(), false);
  ASSERT_FALSE(cache.IsRecordLoaded(0));
  EXPECT_EQ(testsupport::first_msg_of([&] { entry->GetPages(); }), "Cached bank buffer is already destroyed");
  EXPECT_EQ(buffer->GetRawBuf()->GetSize(), 4202496u) << "a holder keeps the buffer alive";
}

TEST(BankCacheTest, ReleasingDropsEveryCleanBankButTheDirtyAndTheViewedOnesWhateverTheLimits) {
  // Limits far above what is loaded: only the release drops anything.
  CBankCache cache(limits(100, 100, 100));
  for (int i = 0; i < 5; ++i) cache.AllocRecord();
  cache.PutBank(0, empty_bank(), false);
  cache.PutBank(1, empty_bank(), true);
  const auto viewed = cache.PutBank(2, empty_bank(), false);
  const auto pages = viewed->GetPages();
  cache.PutBank(3, empty_bank(), false);
  // Made once and let go again: an unheld view does not keep the bank.
  cache.PutBank(4, empty_bank(), false)->GetPages();

  EXPECT_EQ(cache.ReleaseCleanBanks(), 3u);
  EXPECT_FALSE(cache.IsRecordLoaded(0));
  EXPECT_TRUE(cache.IsRecordLoaded(1)) << "a dirty bank holds changes the file does not have yet";
  EXPECT_TRUE(cache.IsRecordLoaded(2)) << "a viewed bank must stay the one copy its holder reads";
  EXPECT_FALSE(cache.IsRecordLoaded(3));
  EXPECT_FALSE(cache.IsRecordLoaded(4));
  EXPECT_EQ(cache.GetCleanCount(), 1u);
  EXPECT_EQ(cache.GetDirtyCount(), 1u);

  // A released record loads again as a miss, and the counts stay right.
  EXPECT_EQ(cache.Lookup(0), nullptr);
  cache.PutBank(0, empty_bank(), false);
  EXPECT_EQ(cache.GetCleanCount(), 2u);
  EXPECT_EQ(cache.ReleaseCleanBanks(), 1u);
  EXPECT_EQ(cache.ReleaseCleanBanks(), 0u);
}

TEST(BankCacheTest, ConstructionLogsItsLimitsAndEnablesDeduplication) {
  log_capture_t capture;
  const auto settings = limits(20, 10, 30);
  settings->SetDedupeDisabled(true);
  CBankCache cache(settings);
  EXPECT_FALSE(settings->IsDedupeDisabled());
  const std::string text = capture.text();
  EXPECT_THAT(text, HasSubstr("Initialized bank cache."));
  EXPECT_THAT(text, HasSubstr("Bank cache limits: "));
  const auto dirty = text.find("Dirty: [10]");
  const auto clean = text.find("Clean: [20]");
  const auto overall = text.find("Overall: [30]");
  ASSERT_NE(dirty, std::string::npos);
  EXPECT_LT(dirty, clean);
  EXPECT_LT(clean, overall);
  EXPECT_THAT(text, HasSubstr("Dedupe disabled: [false]."));
}

TEST(BankCacheTest, FlushIsNeededOnlyAboveTheDirtyLimit) {
  stepped_clock_t clock;
  CBankCache cache(limits(2, 1, 3), clock.get());
  for (int i = 0; i < 3; ++i) cache.AllocRecord();
  cache.PutBank(0, empty_bank(), true);
  log_capture_t capture;
  EXPECT_FALSE(cache.IsFlushNeeded());
  EXPECT_EQ(capture.text(), "");
  cache.PutBank(1, empty_bank(), true);
  clock.advance(60000);
  EXPECT_TRUE(cache.IsFlushNeeded());
  EXPECT_THAT(capture.text(), HasSubstr("Banks cache flush is needed and should be performed soon."));
  EXPECT_THAT(capture.text(), Not(HasSubstr("too frequently"))) << "60000 ms after construction is not too soon";
  EXPECT_EQ(cache.GetDirtyLimit(), 1u);
}

TEST(BankCacheTest, FrequentFlushesRaiseTheLimitsUntilTheGrowthLimitThenDisableDeduplication) {
  stepped_clock_t clock;
  // Overall 327672: the growth limit is 8 banks, two raises of 4.
  const auto settings = limits(2, 1, 327672);
  ASSERT_EQ(settings->GetBanksGrowthLimit(), 8u);
  CBankCache cache(settings, clock.get());
  for (int i = 0; i < 12; ++i) cache.AllocRecord();
  for (std::uint64_t id = 0; id < 12; ++id) cache.PutBank(id, empty_bank(), true);

  clock.advance(10000);
  {
    log_capture_t capture;
    EXPECT_TRUE(cache.IsFlushNeeded());
    EXPECT_THAT(capture.text(), HasSubstr("Bank cache is flushing too frequently. Memory limit will be increased."));
    EXPECT_THAT(capture.text(), HasSubstr("Dirty: [5]"));
  }
  EXPECT_EQ(cache.GetCleanLimit(), 6u);
  EXPECT_EQ(cache.GetDirtyLimit(), 5u);
  EXPECT_EQ(cache.GetOverallLimit(), 327676u);

  clock.advance(59999);
  EXPECT_TRUE(cache.IsFlushNeeded());
  EXPECT_EQ(cache.GetDirtyLimit(), 9u);
  EXPECT_FALSE(settings->IsDedupeDisabled());

  clock.advance(1);
  {
    log_capture_t capture;
    EXPECT_TRUE(cache.IsFlushNeeded());
    EXPECT_THAT(capture.text(), HasSubstr("Bank cache is stalling."));
    EXPECT_THAT(capture.text(), HasSubstr("Dedupe disabled: [true]."));
  }
  EXPECT_EQ(cache.GetDirtyLimit(), 9u) << "no raise beyond the growth limit";
  EXPECT_TRUE(settings->IsDedupeDisabled());

  // A signal a minute or more after the previous one raises nothing.
  clock.advance(60000);
  {
    log_capture_t capture;
    EXPECT_TRUE(cache.IsFlushNeeded());
    EXPECT_THAT(capture.text(), Not(HasSubstr("too frequently")));
  }
}

TEST(BankCacheTest, AWrappedClockStillMeasuresTheInterval) {
  stepped_clock_t clock;
  *clock.now = 0xFFFFFF00u;
  CBankCache cache(limits(2, 1, 3), clock.get());
  for (int i = 0; i < 2; ++i) cache.AllocRecord();
  cache.PutBank(0, empty_bank(), true);
  cache.PutBank(1, empty_bank(), true);
  clock.advance(0x200);  // wraps to 0x100
  EXPECT_TRUE(cache.IsFlushNeeded());
  EXPECT_EQ(cache.GetDirtyLimit(), 5u);
}

TEST(BankCacheTest, StatisticsAreSampledOncePer32768Lookups) {
  CBankCache cache(limits(2, 1, 3));
  cache.AllocRecord();
  cache.PutBank(0, empty_bank(), true);
  const auto capture = metatest::perf_capture_t::install();
  for (int i = 0; i < 32767; ++i) cache.Lookup(0);
  EXPECT_TRUE(capture->events().empty());
  cache.Lookup(0);
  capture->uninstall();
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, perf::kEvtBankCacheLimits);
  EXPECT_EQ(events[0].payload, metatest::u64_args({1, 2, 3}));
  EXPECT_EQ(events[1].id, perf::kEvtBankCacheStats);
  EXPECT_EQ(events[1].payload, metatest::u64_args({32768, 0, 0, 1}));
}

}  // namespace
}  // namespace stglib::tstg::bankcache
