// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "area_stage_fakes.h"
#include "io/area/area_sequensor.h"

namespace {

using io::area::baseimpl::basic_area_sequensor_t;
using test::id_area;

// Feeds area ids in the given order (request id = 100 + area id) and notes,
// after each call, which request ids were passed on during it.
std::vector<std::vector<std::int32_t>> feed(basic_area_sequensor_t& sequensor, const std::vector<std::uint64_t>& ids) {
  auto callback = std::make_shared<test::recorder_cb_t>();
  std::vector<std::vector<std::int32_t>> perCall;
  std::size_t seen = 0;
  for (const std::uint64_t id : ids) {
    sequensor.ProcessArea(static_cast<std::int32_t>(100 + id), id_area(id), callback);
    const std::vector<std::int32_t> all = callback->ids();
    perCall.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
  }
  return perCall;
}

TEST(AreaSequensor, PassesAreasOnInIdOrderWhateverTheOrderOfArrival) {
  struct case_t {
    std::vector<std::uint64_t> arrival;
    std::vector<std::vector<std::int32_t>> passedPerCall;
  };
  const case_t cases[] = {
      {{2, 1, 0}, {{}, {}, {100, 101, 102}}},
      {{0, 1, 2}, {{100}, {101}, {102}}},
      {{1, 0, 3, 2}, {{}, {100, 101}, {}, {102, 103}}},
      {{0, 4, 2, 1, 3}, {{100}, {}, {}, {101, 102}, {103, 104}}},
  };
  for (const case_t& c : cases) {
    basic_area_sequensor_t sequensor(32);
    EXPECT_EQ(feed(sequensor, c.arrival), c.passedPerCall);
    EXPECT_EQ(sequensor.GetWaitingCount(), 0u);
    EXPECT_EQ(sequensor.GetNextId(), c.arrival.size());
  }
}

TEST(AreaSequensor, ThrowsOnceThresholdAreasWait) {
  basic_area_sequensor_t sequensor(2);
  auto callback = std::make_shared<test::recorder_cb_t>();
  sequensor.ProcessArea(1, id_area(1), callback);
  try {
    sequensor.ProcessArea(2, id_area(2), callback);
    ADD_FAILURE() << "no error";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "The length of a sequensor's queue exceeds the specified threshold: [2].");
  }
  // The area stays kept: the run still completes once 0 comes.
  sequensor.ProcessArea(0, id_area(0), callback);
  EXPECT_EQ(callback->ids(), (std::vector<std::int32_t>{0, 1, 2}));
}

// Mended: an id already passed on, or one already waiting, used to be kept
// for ever (or silently replace the waiting area), losing an area and
// stalling the job. Both are refused and nothing is kept.
TEST(AreaSequensor, RefusesAStaleOrDuplicateIdAndKeepsNothingOfIt) {
  basic_area_sequensor_t sequensor(32);
  auto callback = std::make_shared<test::recorder_cb_t>();
  sequensor.ProcessArea(0, id_area(0), callback);
  sequensor.ProcessArea(3, id_area(3), callback);
  try {
    sequensor.ProcessArea(9, id_area(0), callback);
    ADD_FAILURE() << "stale id taken";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Area [0] reached the sequensor after its id had been passed on. Next area id: [1].");
  }
  try {
    sequensor.ProcessArea(8, id_area(3), callback);
    ADD_FAILURE() << "duplicate id taken";
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_STREQ(e.what(), "Area [3] reached the sequensor twice.");
  }
  EXPECT_EQ(sequensor.GetWaitingCount(), 1u);
  sequensor.ProcessArea(1, id_area(1), callback);
  sequensor.ProcessArea(2, id_area(2), callback);
  // The first area with id 3 is the one passed on.
  EXPECT_EQ(callback->ids(), (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(sequensor.GetWaitingCount(), 0u);
}

TEST(AreaSequensor, RefusesARequestWithoutAreaOrCallback) {
  basic_area_sequensor_t sequensor(4);
  EXPECT_THROW(sequensor.ProcessArea(0, nullptr, std::make_shared<test::recorder_cb_t>()), exc::runtime_exc_t);
  EXPECT_THROW(sequensor.ProcessArea(0, id_area(0), nullptr), exc::runtime_exc_t);
  EXPECT_EQ(sequensor.GetNextId(), 0u);
}

}  // namespace
