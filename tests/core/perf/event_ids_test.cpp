// SPDX-License-Identifier: GPL-3.0-or-later
// The registry of performance-log event ids: its collision checks, and ids
// that readers of existing logs depend on.
#include "core/perf/event_ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The checks the registry's static_asserts run, on lists of our own.
static_assert(perf::EventIdsAreDistinct(std::vector<std::int32_t>{0x101, 0x102, 0x201}));
static_assert(!perf::EventIdsAreDistinct(std::vector<std::int32_t>{0x101, 0x600, 0x101}));
static_assert(perf::EventIdsAvoidRange(std::vector<std::int32_t>{0x2086, 0x2087, 0x20A0}, 0x2088, 0x209D));
static_assert(!perf::EventIdsAvoidRange(std::vector<std::int32_t>{0x2086, 0x209D}, 0x2088, 0x209D));

TEST(PerfEventIds, IdsWrittenInExistingLogsKeepTheirValues) {
  struct row_t {
    const char* name;
    std::int32_t id;
    std::int32_t expected;
  };
  const row_t rows[] = {
      {"file seek enter", perf::kEvtFileSeekEnter, 257},
      {"file set-size exit", perf::kEvtFileSetSizeExit, 266},
      {"file create-or-open exit", perf::kEvtFileCreateOrOpenExit, 516},
      {"file close enter", perf::kEvtFileCloseEnter, 517},
      {"agent command arguments", perf::kEvtAgentCommandArgs, 1029},
      {"area reader enter", perf::kEvtAreaReaderEnter, 1281},
      {"zlib compress enter", perf::kEvtZlibCompressEnter, 1536},
      {"lz4 checksum exit", perf::kEvtLz4CrcExit, 1549},
      {"digest enter", perf::kEvtDigestEnter, 2049},
      {"perf log version", perf::kEvtPerfLogVersion, 4611},
      {"pipeline processor 0 exit", perf::kPipelineProcessorItemExit0, 8327},
  };
  for (const row_t& row : rows) EXPECT_EQ(row.id, row.expected) << row.name;
}

}  // namespace
