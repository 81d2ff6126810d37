// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/banks_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_snapshot.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "tests/StgLib/tstg/internal/meta/perf_capture.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::tstg {
namespace {

using pooltest::pool_t;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(PagesAllocatorTest, FirstAllocationMakesABankOfTheAllocatorsKind) {
  pool_t p(11, kBankKindDedup);
  EXPECT_EQ(p.allocator->AllocPage(), 0u);
  EXPECT_EQ(p.pool->GetBanksCount(), 1u);
  EXPECT_EQ(p.pool->GetBank(0)->GetKind(), kBankKindDedup);
  EXPECT_EQ(p.allocator->AllocPage(), 1u);
  EXPECT_EQ(p.factory->created, 1);
  EXPECT_FALSE(p.is_free(0));
  EXPECT_FALSE(p.is_free(1));
}

TEST(PagesAllocatorTest, KindsNeverShareABank) {
  pool_t p;
  CPagesAllocator dedup(p.pool, p.factory, kBankKindDedup);
  for (int i = 0; i < 1024; ++i) p.allocator->AllocPage();  // bank 0 full
  EXPECT_EQ(dedup.AllocPage(), std::uint64_t{1} << 32);
  EXPECT_EQ(p.allocator->AllocPage(), std::uint64_t{2} << 32) << "bank 1 has room but is of another kind";
  EXPECT_EQ(p.pool->GetBank(2)->GetKind(), kBankKindGeneral);
}

TEST(PagesAllocatorTest, FreedPagesAreReusedLowestFirst) {
  pool_t p;
  for (int i = 0; i < 8; ++i) p.allocator->AllocPage();
  p.allocator->FreePage(5);
  p.allocator->FreePage(3);
  EXPECT_TRUE(p.is_free(3));
  EXPECT_EQ(p.allocator->AllocPage(), 3u);
  EXPECT_EQ(p.allocator->AllocPage(), 5u);
  EXPECT_EQ(p.allocator->AllocPage(), 8u);
}

TEST(PagesAllocatorTest, AScanStopsOnceItHoldsEnoughCandidates) {
  pool_t p;
  CPagesAllocator filler(p.pool, p.factory, kBankKindGeneral);
  // Three banks with 300 free pages each.
  for (int i = 0; i < 3 * 1024; ++i) filler.AllocPage();
  for (std::uint64_t bank = 0; bank < 3; ++bank)
    for (std::uint64_t page = 0; page < 300; ++page) p.pool->GetBank(bank)->FreePage(static_cast<std::int32_t>(page));
  // A fresh allocator scans: banks 0 and 1 give 600 candidates, bank 2 is left.
  CPagesAllocator fresh(p.pool, p.factory, kBankKindGeneral);
  for (int i = 0; i < 600; ++i) fresh.AllocPage();
  // Freed behind the allocator's back: only a new scan can find it, and a
  // new scan happens only when no candidate is left, so bank 2 was not
  // among the candidates.
  p.pool->GetBank(0)->FreePage(5);
  EXPECT_EQ(fresh.AllocPage(), 5u);
  EXPECT_EQ(fresh.AllocPage(), std::uint64_t{2} << 32);
  EXPECT_EQ(p.factory->created, 3);
}

TEST(PagesAllocatorTest, PagesAreOpenedAndChangesRecorded) {
  pool_t p;
  const std::uint64_t id = p.allocator->AllocPage();
  p.allocator->OpenPageRW(id)[17] = 0x5A;
  EXPECT_EQ(p.allocator->OpenPageRO(id)[17], 0x5A);
  EXPECT_THAT(p.pool->GetBank(0)->GetChanges()->GetChangedPages(), ElementsAre(0));
}

TEST(PagesAllocatorTest, FailuresNameThePage) {
  pool_t p;
  p.allocator->AllocPage();
  const std::uint64_t beyond = std::uint64_t{2} << 32;
  EXPECT_EQ(testsupport::what_of([&] { p.allocator->OpenPageRO(beyond | 4); }),
            "Invalid bank's identifier: [2]. Total number of banks: [1].\n"
            "--tr:Cannot open page in read-only mode. Page absolute index: [8589934596]");
  EXPECT_THAT(testsupport::what_of([&] { p.allocator->OpenPageRW(1024); }),
              HasSubstr("Page index (1024) exceeds the bank pages count (1024)"));
  EXPECT_THAT(testsupport::what_of([&] { p.allocator->OpenPageRW(0x80000000u); }),
              HasSubstr("Page index (2147483648) exceeds"))
      << "the low half is refused with its own value";
  EXPECT_EQ(testsupport::what_of([&] { p.allocator->FreePage(1024); }),
            "Page index (1024) exceeds the bank pages count (1024)\n--tr:Failed to free page [1024].");
  EXPECT_EQ(p.allocator->AllocPage(), 1u) << "a failed free leaves no candidate behind";
}

TEST(BanksPoolTest, SuspensionRefusesEveryAccess) {
  pool_t p;
  p.allocator->AllocPage();
  p.allocator->OpenPageRW(0)[0] = 1;
  std::list<std::shared_ptr<CBankSnapshot>> snapshots;
  p.pool->Suspend(snapshots);
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_TRUE(snapshots.front()->IsChanged());
  EXPECT_EQ(testsupport::first_msg_of([&] { p.pool->Suspend(snapshots); }), "Banks pool is already suspended.");
  for (auto access : std::vector<std::function<void()>>{
           [&] { p.allocator->OpenPageRO(0); }, [&] { p.allocator->AllocPage(); }, [&] { p.allocator->FreePage(0); },
           [&] { p.pool->AddBank(CBank::CreateNew(11)); }, [&] { p.pool->GetBanks(); }})
    EXPECT_EQ(testsupport::first_msg_of(access), "Banks pool is suspended.");
  EXPECT_EQ(p.pool->Resume(true), 1u);
  EXPECT_TRUE(p.pool->GetBank(0)->GetChanges()->IsEmpty()) << "resume(true) empties the change sets";
  EXPECT_EQ(testsupport::first_msg_of([&] { p.pool->Resume(true); }), "Banks pool is not frozen.");
}

TEST(BanksPoolTest, ResumeWithoutClearKeepsTheChanges) {
  pool_t p;
  p.allocator->AllocPage();
  p.allocator->OpenPageRW(0);
  std::list<std::shared_ptr<CBankSnapshot>> snapshots;
  p.pool->Suspend(snapshots);
  p.pool->Resume(false);
  EXPECT_FALSE(p.pool->GetBank(0)->GetChanges()->IsEmpty());
}

TEST(BanksPoolTest, BankIdentifiersAreCheckedAgainstTheCount) {
  CBanksPool pool;
  pool.AddBank(CBank::CreateNew(11));
  pool.AddBank(CBank::CreateNew(11));
  EXPECT_EQ(testsupport::first_msg_of([&] { pool.GetBank(2); }),
            "Invalid bank's identifier: [2]. Total number of banks: [2].");
}

TEST(BanksPoolTest, HoldsAtMost32512Banks) {
  CBanksPool pool;
  // One bank object shared: only the count matters here.
  const auto bank = CBank::CreateNew(5);
  for (std::uint64_t i = 0; i < 32511; ++i) pool.AddBank(bank);
  EXPECT_EQ(pool.AddBank(bank), 32511u);
  EXPECT_EQ(testsupport::first_msg_of([&] { pool.AddBank(bank); }),
            "Banks pool is full. Number of banks in pool: [32512]");
  EXPECT_EQ(pool.GetBanksCount(), 32512u);
}

TEST(BanksPoolTest, AFullPoolFailsAnAllocationWithoutItsTraceLine) {
  pool_t p;
  const auto bank = CBank::CreateNew(11);
  for (int i = 0; i < 1024; ++i) bank->TryAllocPage(i);
  for (std::uint64_t i = 0; i < 32512; ++i) p.pool->AddBank(bank);
  EXPECT_EQ(testsupport::what_of([&] { p.allocator->AllocPage(); }),
            "Banks pool is full. Number of banks in pool: [32512]");
}

TEST(BanksPoolTest, PerformanceEventCountsBanksPerKind) {
  const auto capture = metatest::perf_capture_t::install();
  {
    pool_t p;
    CPagesAllocator dedup(p.pool, p.factory, kBankKindDedup);
    p.allocator->AllocPage();
    dedup.AllocPage();
  }
  capture->uninstall();
  std::vector<metatest::perf_capture_t::event_t> pool;
  for (const auto& e : capture->events())
    if (e.id == perf::kEvtBanksPoolStats) pool.push_back(e);
  // One event per kind after each AddBank: {0: 1}, then {0: 1}, {1: 1}.
  ASSERT_EQ(pool.size(), 3u);
  const std::vector<std::uint8_t> kind0 = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> kind1 = {0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(pool[0].payload, kind0);
  EXPECT_EQ(pool[1].payload, kind0);
  EXPECT_EQ(pool[2].payload, kind1);
}

}  // namespace
}  // namespace stglib::tstg
