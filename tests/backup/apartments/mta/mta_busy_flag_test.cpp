// SPDX-License-Identifier: GPL-3.0-or-later
// The busy flag of a multi-threaded apartment: which threads wait for an update beyond their
// time-out, marked through scopes.
#include "backup/apartments/mta/mta_busy_flag.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace backup::mta_busy_flag_test {
namespace {

TEST(MtaBusyFlag, ScopeMarksTheThreadUntilItEnds) {
  const auto flag = std::make_shared<CBackupApartmentBusyFlag>();
  EXPECT_FALSE(flag->IsBusy());
  {
    CBackupApartmentBusyScope scope(flag);
    EXPECT_TRUE(flag->IsBusy());
  }
  EXPECT_FALSE(flag->IsBusy());
}

TEST(MtaBusyFlag, MarksDoNotNestOnOneThread) {
  const auto flag = std::make_shared<CBackupApartmentBusyFlag>();
  auto outer = std::make_unique<CBackupApartmentBusyScope>(flag);
  { CBackupApartmentBusyScope inner(flag); }
  // The inner scope ended first and took the one mark with it.
  EXPECT_FALSE(flag->IsBusy());
  outer.reset();
  EXPECT_FALSE(flag->IsBusy());
}

TEST(MtaBusyFlag, TwoThreadsKeepItBusyUntilBothEnd) {
  const auto flag = std::make_shared<CBackupApartmentBusyFlag>();
  std::promise<void> marked;
  std::promise<void> release;
  std::thread other([&] {
    CBackupApartmentBusyScope scope(flag);
    marked.set_value();
    release.get_future().wait();
  });
  marked.get_future().wait();
  {
    CBackupApartmentBusyScope scope(flag);
    EXPECT_TRUE(flag->IsBusy());
  }
  EXPECT_TRUE(flag->IsBusy()) << "the other thread still waits";
  release.set_value();
  other.join();
  EXPECT_FALSE(flag->IsBusy());
}

TEST(MtaBusyFlag, ResetScopeDoesNothingMoreAtItsEnd) {
  const auto flag = std::make_shared<CBackupApartmentBusyFlag>();
  {
    CBackupApartmentBusyScope scope(flag);
    scope.Reset();
    EXPECT_FALSE(flag->IsBusy());
    // A mark set after the reset belongs to someone else: the ending scope leaves it.
    flag->SetBusy();
  }
  EXPECT_TRUE(flag->IsBusy());
  flag->ClearBusy();
  EXPECT_FALSE(flag->IsBusy());
}

TEST(MtaBusyFlag, ClearOfAnUnmarkedThreadChangesNothing) {
  const auto flag = std::make_shared<CBackupApartmentBusyFlag>();
  flag->SetBusy();
  std::thread([&] { flag->ClearBusy(); }).join();
  EXPECT_TRUE(flag->IsBusy());
}

}  // namespace
}  // namespace backup::mta_busy_flag_test
