// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/stg_stat.h"

#include <gtest/gtest.h>

#include "tests/StgLib/stg_test_support.h"
#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

using stgtest::bytes_t;

// Checks the binary record of SStgStat in both directions and when it is cut short. The expected
// bytes are put together here field by field, without WriteStgStat, so an error shared by writer
// and reader would still show. A full record is 8 + 8 + 4 + 4 = 24 bytes.
bytes_t layout(std::uint64_t total, std::uint64_t data, std::uint32_t dedup, std::uint32_t compression) {
  bytes_t bytes;
  stgtest::put_u64(bytes, total);
  stgtest::put_u64(bytes, data);
  stgtest::put_u32(bytes, dedup);
  stgtest::put_u32(bytes, compression);
  return bytes;
}

TEST(StgStatTest, TwentyFourBytesInFieldOrder) {
  // All eight bytes of the first field differ, and so do the two percentages, so swapped bytes or
  // fields cannot go unnoticed.
  const SStgStat stat{0x0102030405060708ull, 2098352, 66, 100};
  io::binary_stream_tt stream = stgtest::empty_stream();
  WriteStgStat(stat, stream);
  EXPECT_EQ(stgtest::bytes_in(stream), layout(0x0102030405060708ull, 2098352, 66, 100));

  io::binary_stream_tt input = stgtest::stream_over(stgtest::bytes_in(stream));
  const SStgStat back = ReadStgStat(input);
  EXPECT_EQ(back.totalSize, stat.totalSize);
  EXPECT_EQ(back.dataSize, stat.dataSize);
  EXPECT_EQ(back.dedupPercent, 66);
  EXPECT_EQ(back.compressionPercent, 100);
}

TEST(StgStatTest, ACutRecordKeepsWhatWasReadAndZeroesTheRest) {
  bytes_t bytes = layout(7, 8, 9, 10);
  // Twenty bytes end right after the third field, so the fourth finds 0 of its 4 bytes.
  bytes.resize(20);
  io::binary_stream_tt input = stgtest::stream_over(bytes);
  // Starts with ones, so a zero afterwards was written by the reader.
  SStgStat stat{1, 1, 1, 1};
  EXPECT_EQ(testsupport::first_msg_of([&] { ReadStgStat(input, stat); }),
            "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4).");
  EXPECT_EQ(stat.totalSize, 7u);
  EXPECT_EQ(stat.dataSize, 8u);
  EXPECT_EQ(stat.dedupPercent, 9);
  EXPECT_EQ(stat.compressionPercent, 0);

  // Twelve bytes leave 4 of the 8 that the second field needs.
  bytes.resize(12);
  io::binary_stream_tt shorter = stgtest::stream_over(bytes);
  EXPECT_EQ(testsupport::first_msg_of([&] { ReadStgStat(shorter, stat); }),
            "Failed to retrieve value from the binary stream: received less bytes (4) than expected (8).");
  EXPECT_EQ(stat.totalSize, 7u);
  EXPECT_EQ(stat.dataSize, 0u);
}

}  // namespace
}  // namespace stglib::shared
