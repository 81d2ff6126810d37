// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/backup_apartment_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "core/exc/exceptions.h"
#include "tests/StgLib/stg_registry_test_support.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace stglib {
namespace {

using testsupport::first_msg_of;

// An apartment of any kind that counts what the context asks of it.
class fake_apartment_t : public backup::IBackupApartmentBase {
 public:
  explicit fake_apartment_t(std::int32_t type) : m_type(type) {}
  std::int32_t GetType() override { return m_type; }
  void CloseAllStgs() override {
    // Counted before the throw, so a failing call is counted as well.
    ++closeAlls;
    if (failCloseAll) throw exc::runtime_exc_t("close all failed");
  }
  void ResetStgsCache() override { ++resets; }

  // Atomic because the stress test resets one apartment from four threads at once.
  std::atomic<int> closeAlls{0};
  std::atomic<int> resets{0};
  bool failCloseAll = false;

 private:
  std::int32_t m_type;
};

// Makes fake apartments of the kinds 0 to 2 and refuses others as the write path's maker does.
class BackupApartmentHolderTest : public stgtest::fresh_context_test_t {
 protected:
  // The base fixture is set up first, then the maker goes in. The lambda captures this fixture, so
  // TearDown has to remove it before the fixture is destroyed.
  void SetUp() override {
    stgtest::fresh_context_test_t::SetUp();
    CBackupApartmentHolder::InstallMaker([this](std::int32_t type) -> CBackupApartmentHolder::apartment_ptr_t {
      // Slots 0 to 2 count the kinds that can be made, and slot 3 collects the rest: type -1 or 7
      // raises made[3] and then throws.
      ++made[type < 0 || type > 2 ? 3 : type];
      if (type < 0 || type > 2)
        throw exc::runtime_exc_t("Unsupported type of the backup apartment '%1'.",
                                 backup::GetBackupApartmentTypeName(type));
      return std::make_shared<fake_apartment_t>(type);
    });
  }
  void TearDown() override {
    CBackupApartmentHolder::InstallMaker(nullptr);
    stgtest::fresh_context_test_t::TearDown();
  }

  // The cast is to a reference, so an apartment that is not a fake throws std::bad_cast instead of
  // yielding null.
  static fake_apartment_t& Fake(const CBackupApartmentHolder::apartment_ptr_t& apartment) {
    return dynamic_cast<fake_apartment_t&>(*apartment);
  }

  std::atomic<int> made[4] = {};
};

// A kind outside 0 to 2 comes back as its decimal text, negative numbers included, so error
// messages can name a kind that cannot be made.
TEST(BackupApartmentTypeName, KnownKindsByNameOthersByNumber) {
  const struct {
    std::int32_t type;
    const char* text;
  } cases[] = {{0, "MTA"}, {1, "STA"}, {2, "WANCache"}, {3, "3"}, {7, "7"}, {-1, "-1"}};
  for (const auto& c : cases) EXPECT_EQ(backup::GetBackupApartmentTypeName(c.type), c.text);
}

TEST_F(BackupApartmentHolderTest, WithoutAMakerNoApartmentIsMadeAndTheHolderStaysEmpty) {
  // Takes out the maker that SetUp installed.
  CBackupApartmentHolder::InstallMaker(nullptr);
  CBackupApartmentHolder holder;
  EXPECT_EQ(first_msg_of([&] { holder.GetMtaBackupApartment(); }), "No backup apartment maker is installed.");
  EXPECT_FALSE(holder.HasBackupApartment());
  // Resetting an empty holder must neither throw nor make an apartment.
  holder.ResetApartmentStgsCache();
  EXPECT_FALSE(holder.HasBackupApartment());
}

TEST_F(BackupApartmentHolderTest, TheDefaultIsMadeOnceOfKindZeroAndKeptUntilReplaced) {
  CBackupApartmentHolder holder;
  EXPECT_FALSE(holder.HasBackupApartment());
  const auto first = holder.GetMtaBackupApartment();
  // The same pointer, not merely an equal kind, shows that the second call made nothing.
  EXPECT_EQ(holder.GetMtaBackupApartment(), first);
  EXPECT_EQ(first->GetType(), 0);
  EXPECT_EQ(made[0].load(), 1);
  EXPECT_TRUE(holder.HasBackupApartment());

  const auto replacement = std::make_shared<fake_apartment_t>(1);
  holder.SetBackupApartment(replacement);
  // The getter hands out whatever is set, here an apartment of kind 1, and does not insist on kind
  // 0.
  EXPECT_EQ(holder.GetMtaBackupApartment(), replacement);
  EXPECT_EQ(first.use_count(), 1) << "the holder let the old one go";
  holder.ResetApartmentStgsCache();
  EXPECT_EQ(replacement->resets.load(), 1);
  EXPECT_EQ(Fake(first).resets.load(), 0);
}

// Four threads race for the first apartment of a fresh holder, and the race is repeated 200 times
// to give a double creation a chance to show.
TEST_F(BackupApartmentHolderTest, ConcurrentFirstCallsMakeOneApartmentStress) {
  for (int round = 0; round < 200; ++round) {
    CBackupApartmentHolder holder;
    std::vector<CBackupApartmentHolder::apartment_ptr_t> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
      threads.emplace_back([&, t] {
        // Each thread writes only its own element of a vector sized beforehand, so the results
        // need no lock.
        seen[t] = holder.GetMtaBackupApartment();
        holder.ResetApartmentStgsCache();
        EXPECT_TRUE(holder.HasBackupApartment());
      });
    for (auto& thread : threads) thread.join();
    for (const auto& apartment : seen) EXPECT_EQ(apartment, seen[0]);
    // One reset from each of the four threads, all on the one shared apartment. A reset that hit
    // another instance would leave fewer here.
    EXPECT_EQ(Fake(seen[0]).resets.load(), 4);
  }
  // One apartment per round; a second one made and thrown away in any round would push the count
  // above 200.
  EXPECT_EQ(made[0].load(), 200);
}

// The steps run in order on one context, each starting from the kind the one before left. That is
// why the change to 2 is logged as coming from 'STA': the refused kind 3 left kind 1 in place.
TEST_F(BackupApartmentHolderTest, ChangingTheKindReplacesTheApartmentOnlyForAnotherKindItCanMake) {
  const auto context = CStgLibContext::Get();
  const struct {
    std::int32_t kind;
    const char* line;   // nullptr: nothing logged
    const char* error;  // nullptr: the change succeeds
    std::int32_t after;
  } steps[] = {
      {0, nullptr, nullptr, 0},
      {1, "Changing backup apartment from 'MTA' to 'STA'.", nullptr, 1},
      {1, nullptr, nullptr, 1},
      {3, "Changing backup apartment from 'STA' to '3'.", "Unsupported type of the backup apartment '3'.", 1},
      {2, "Changing backup apartment from 'STA' to 'WANCache'.", nullptr, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.kind);
    // In the first step this call also makes the default apartment, so the request for kind 0
    // finds one of that kind already there.
    const auto before = context->GetBackupApartment();
    log_capture_t log;
    const std::string error = first_msg_of([&] { context->SetBackupApartmentKind(step.kind); });
    EXPECT_EQ(error, step.error ? step.error : testsupport::kNoException);
    // The refused step expects both a line and an error, so the change is logged before the maker
    // is asked.
    if (step.line) {
      EXPECT_NE(log.text().find(step.line), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.text().find("Changing backup apartment"), std::string::npos) << log.text();
    }
    const auto after = context->GetBackupApartment();
    EXPECT_EQ(after->GetType(), step.after);
    // When nothing was to change, or the maker threw, the very same apartment must still be held;
    // a fresh one of the same kind would fail here.
    if (step.line == nullptr || step.error != nullptr) {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(BackupApartmentHolderTest, AnotherKindIsChosenWithoutMakingTheDefaultFirst) {
  const auto context = CStgLibContext::Get();
  log_capture_t log;
  context->SetBackupApartmentKind(2);
  // The old kind is logged as 'MTA' although no apartment exists yet: an empty holder counts as
  // holding the default kind.
  EXPECT_NE(log.text().find("Changing backup apartment from 'MTA' to 'WANCache'."), std::string::npos) << log.text();
  // The default would be thrown away at once, so it must not be made just to be replaced.
  EXPECT_EQ(made[0].load(), 0);
  EXPECT_EQ(context->GetBackupApartment()->GetType(), 2);

  // The default kind asked of an empty holder is made, as a first use makes it.
  context->SetBackupApartment(nullptr);
  EXPECT_FALSE(context->HasBackupApartment());
  context->SetBackupApartmentKind(0);
  EXPECT_EQ(made[0].load(), 1);
  EXPECT_TRUE(context->HasBackupApartment());
}

TEST_F(BackupApartmentHolderTest, ClearingTheStoragesCacheResetsTheApartmentsOnlyWhenOneIsSet) {
  const auto context = CStgLibContext::Get();
  // Clearing with no apartment set must leave the holder empty, since a new apartment would have
  // nothing to reset.
  context->ClearStgsCache();
  EXPECT_FALSE(context->HasBackupApartment()) << "no apartment is made for the clear";
  EXPECT_EQ(made[0].load(), 0);

  const auto apartment = std::make_shared<fake_apartment_t>(2);
  context->SetBackupApartment(apartment);
  context->ClearStgsCache();
  EXPECT_EQ(apartment->resets.load(), 1);
}

TEST_F(BackupApartmentHolderTest, AChangeOfBufferingClosesTheApartmentsAndTheContextsStorages) {
  const auto context = CStgLibContext::Get();
  log_capture_t quiet;
  // The context starts out buffered, so this asks for the mode it already has: no log record, no
  // close and no apartment made.
  context->SetUnbufferedMode(false);
  EXPECT_EQ(quiet.records(), 0u) << quiet.text();
  EXPECT_FALSE(context->HasBackupApartment());

  const auto apartment = std::make_shared<fake_apartment_t>(1);
  context->SetBackupApartment(apartment);
  const auto stored = std::make_shared<stgregtest::recording_stg_t>("/a.ksf");
  // Puts a storage in the context's own cache, so the test can tell its closing apart from the
  // apartment's.
  context->GetStgsCache()->AddStorage(CStgPath("/a.ksf"), cache::SCachedStg{stored, nullptr});

  log_capture_t log;
  context->SetUnbufferedMode(true);
  EXPECT_TRUE(context->IsUnbufferedMode());
  // One change of mode reaches both sides: the apartment is told to close its storages, and the
  // context's cache is closed and emptied.
  EXPECT_EQ(apartment->closeAlls.load(), 1);
  EXPECT_EQ(stored->closes, 1);
  EXPECT_EQ(context->GetStgsCache()->GetSize(), 0u);
  EXPECT_NE(log.text().find("Closing all storages due to file buffering change. New mode: unbuffered."),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find(" ok."), std::string::npos) << "the scope ends quietly: " << log.text();

  // The same mode again: nothing is closed.
  context->SetUnbufferedMode(true);
  // Still 1, the count from the first change.
  EXPECT_EQ(apartment->closeAlls.load(), 1);
}

// The mode changes only once everything is closed. The apartment's failure reaches the caller
// unchanged, and the context goes on reporting the buffered mode, so a later call with true still
// counts as a change.
TEST_F(BackupApartmentHolderTest, AFailedCloseKeepsTheBufferingMode) {
  const auto context = CStgLibContext::Get();
  const auto apartment = std::make_shared<fake_apartment_t>(1);
  apartment->failCloseAll = true;
  context->SetBackupApartment(apartment);
  log_capture_t log;
  EXPECT_EQ(first_msg_of([&] { context->SetUnbufferedMode(true); }), "close all failed");
  EXPECT_FALSE(context->IsUnbufferedMode());
  // The scope that ends quietly on success does add "Failed." when an exception passes through it.
  EXPECT_NE(log.text().find("New mode: unbuffered. Failed."), std::string::npos) << log.text();
}

}  // namespace
}  // namespace stglib
