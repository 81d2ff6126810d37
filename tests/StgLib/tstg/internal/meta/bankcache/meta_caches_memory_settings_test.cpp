// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/bankcache/meta_caches_memory_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/StgLib/tstg/internal/meta/bankcache/bankcache_test_support.h"
#include "tests/logging/log_capture.h"

namespace stglib::tstg {
namespace {

using testing::HasSubstr;

// Builds the settings from a plain option map, so a test names only the options it overrides; an
// empty map yields the defaults. Construction itself writes log lines, so a test that checks them
// has to open its capture before calling this.
std::shared_ptr<CStgMetaCachesMemorySettings> settings(const std::map<std::string, std::uint32_t>& values) {
  CAgentOptions options;
  cachetest::load_options(options, values);
  return std::make_shared<CStgMetaCachesMemorySettings>(options);
}

TEST(MetaCachesMemorySettingsTest, DefaultsFollowTheDedupIndexBudget) {
  log_capture_t capture;
  const auto s = settings({});
  EXPECT_EQ(s->GetCleanBanksLimit(), 162u);
  EXPECT_EQ(s->GetDirtyBanksLimit(), 138u);
  EXPECT_EQ(s->GetOverallBanksLimit(), 194u);
  EXPECT_EQ(s->GetDedupIndexLimit(), 4194304u);
  // The growth limit is what the overall limit leaves of 327680: 327680 - 194 = 327486.
  EXPECT_EQ(s->GetBanksGrowthLimit(), 327486u);
  EXPECT_FALSE(s->IsDedupeDisabled());
  EXPECT_THAT(capture.text(), HasSubstr("Storage current dedupe limit: [4194304]."));
}

// One row of the option table: the options to set, every limit expected from them, and a piece of
// text the constructor must log. Options left out of the map are expected to keep their defaults.
struct option_case_t {
  std::map<std::string, std::uint32_t> options;
  std::uint64_t clean, dirty, overall, dedup, growth;
  const char* logged;
};

class MetaCachesMemorySettingsOptionTest : public testing::TestWithParam<option_case_t> {};

TEST_P(MetaCachesMemorySettingsOptionTest, OptionsOverrideTheDefaults) {
  const option_case_t& c = GetParam();
  log_capture_t capture;
  const auto s = settings(c.options);
  EXPECT_EQ(s->GetCleanBanksLimit(), c.clean);
  EXPECT_EQ(s->GetDirtyBanksLimit(), c.dirty);
  EXPECT_EQ(s->GetOverallBanksLimit(), c.overall);
  EXPECT_EQ(s->GetDedupIndexLimit(), c.dedup);
  EXPECT_EQ(s->GetBanksGrowthLimit(), c.growth);
  EXPECT_THAT(capture.text(), HasSubstr(c.logged));
}

// The rows also pin how limits depend on each other. Raising the overall limit to 500 cuts growth
// to 327680 - 500 = 327180, and 400000 leaves 0 rather than wrapping below zero. A lower dirty
// limit shrinks the dedup index: 100 gives 28 * 65600 = 1836800 and 50 gives 65600, unless
// DedupeIndexLimit sets it outright. An option of 0 counts as not set.
INSTANTIATE_TEST_SUITE_P(
    Options, MetaCachesMemorySettingsOptionTest,
    testing::Values(
        option_case_t{
            {{"OverallBanksLimit", 500}}, 162, 138, 500, 4194304, 327180, "Setting custom storage banks limit: [500]."},
        option_case_t{
            {{"CleanBanksLimit", 7}}, 7, 138, 194, 4194304, 327486, "Setting custom storage clean banks limit: [7]."},
        option_case_t{{{"DirtyBanksLimit", 100}},
                      162,
                      100,
                      194,
                      28u * 2099200 / 32,
                      327486,
                      "Setting custom storage dirty banks limit: [100]."},
        option_case_t{{{"DirtyBanksLimit", 50}}, 162, 50, 194, 2099200 / 32, 327486, "Storage current dedupe limit"},
        option_case_t{{{"DirtyBanksLimit", 50}, {"DedupeIndexLimit", 1000}},
                      162,
                      50,
                      194,
                      1000,
                      327486,
                      "Setting custom dedup index limit: [1000]."},
        option_case_t{{{"OverallBanksLimit", 400000}}, 162, 138, 400000, 4194304, 0, "[400000]"},
        option_case_t{{{"OverallBanksLimit", 0}, {"CleanBanksLimit", 0}},
                      162,
                      138,
                      194,
                      4194304,
                      327486,
                      "Storage current dedupe limit"}));

// Each open storage's bank cache may keep its share of the limits, never fewer than two banks;
// the share grows back as storages close.
TEST(MetaCachesMemorySettingsTest, TheFloorIsEachLiveCachesShareOfTheLimitsAndAtLeastTwoBanks) {
  const auto s = settings({{"CleanBanksLimit", 12}, {"DirtyBanksLimit", 1}, {"OverallBanksLimit", 20}});
  struct floor_case_t {
    std::int64_t opened;
    std::uint64_t live, clean, overall;
  };
  // The first number is a change to the live count, not the count itself, so the rows build on
  // each other and their order matters. With 3 live the floors are 12 / 3 = 4 and 20 / 3 = 6,
  // rounded down; with 10 live, 12 / 10 would give 1 and is lifted to 2. No live cache gives the
  // full limits, as one does.
  const floor_case_t cases[] = {{0, 0, 12, 20}, {1, 1, 12, 20}, {2, 3, 4, 6},   {2, 5, 2, 4},
                                {5, 10, 2, 2},  {-8, 2, 6, 10}, {-1, 1, 12, 20}};
  for (const auto& c : cases) {
    s->CountLiveCache(c.opened);
    EXPECT_EQ(s->GetLiveCaches(), c.live);
    EXPECT_EQ(s->GetCleanBanksFloor(), c.clean) << c.live << " live";
    EXPECT_EQ(s->GetOverallBanksFloor(), c.overall) << c.live << " live";
  }
}

TEST(MetaCachesMemorySettingsTest, TheDedupeSwitchIsLogged) {
  const auto s = settings({});
  // Opened after construction, so only the two switch calls below can supply the expected lines.
  log_capture_t capture;
  s->SetDedupeDisabled(true);
  EXPECT_TRUE(s->IsDedupeDisabled());
  s->SetDedupeDisabled(false);
  EXPECT_FALSE(s->IsDedupeDisabled());
  EXPECT_THAT(capture.text(), HasSubstr("Dedupe disabled: [true]."));
  EXPECT_THAT(capture.text(), HasSubstr("Dedupe disabled: [false]."));
}

// Bank caches of many storages write the switch while the data block stores
// of others read it.
TEST(MetaCachesMemorySettingsStressTest, TheDedupeSwitchIsSharedAcrossThreads) {
  const auto s = settings({});
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      // The writers start on opposite parities, so at the same step one sets true and the other
      // false.
      for (int i = 0; i < 2000; ++i) s->SetDedupeDisabled((i + w) % 2 == 0);
    });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      // Reads at least once, however late the thread is scheduled.
      do {
        (void)s->IsDedupeDisabled();
        reads.fetch_add(1);
      } while (!stop.load());
    });
  // The writers are joined first so that the readers keep running against them throughout. The
  // flag must be set before the readers are joined, since they loop until they see it.
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  threads[3].join();
  // Which writer stored last depends on scheduling, so a known value is set before the check.
  s->SetDedupeDisabled(true);
  EXPECT_TRUE(s->IsDedupeDisabled());
  EXPECT_GT(reads.load(), 0u);
}

}  // namespace
}  // namespace stglib::tstg
