// SPDX-License-Identifier: GPL-3.0-or-later
// Where a seek on a storage or extent device lands, over the whole unsigned
// range of sizes a peer may report.
#include "vsphere/nfcfs/nfcfs_datastore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "io/file/file_io_dev.h"
#include "tests/support/exception_text.h"

namespace nfcfs_datastore_test {

using fslib::nfcfs::seek_target;
using fslib::nfcfs::seek_target_t;
using io::file::file_io_dev_t;

constexpr std::uint64_t kTwo63 = std::uint64_t{1} << 63;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

TEST(SeekTarget, LandsExactlyAboveTwoToTheSixtyThirdAndBeforeTheStart) {
  const struct {
    std::uint64_t position, size;
    std::int64_t distance;
    std::int32_t method;
    std::string result;  // the signed offset, or the failure
  } cases[] = {
      {0, kTwo63 + 2048, 0, file_io_dev_t::kFromEnd, std::to_string(kTwo63 + 2048)},
      {0, kTwo63 + 2048, -2048, file_io_dev_t::kFromEnd, std::to_string(kTwo63)},
      {0, kMax, 0, file_io_dev_t::kFromEnd, std::to_string(kMax)},
      {kTwo63 + 5, kMax, kMin64, file_io_dev_t::kFromCurrent, "5"},
      {kTwo63 + 5, kMax, 10, file_io_dev_t::kFromCurrent, std::to_string(kTwo63 + 15)},
      {0, 100, kMin64, file_io_dev_t::kFromBegin, "-9223372036854775808"},
      {10, 100, -11, file_io_dev_t::kFromCurrent, "-1"},
      {10, 100, -10, file_io_dev_t::kFromCurrent, "0"},
      {kMax, kMax, 1, file_io_dev_t::kFromCurrent, "Seek distance out of range: [1]."},
      {kMax - 1, kMax, 1, file_io_dev_t::kFromCurrent, std::to_string(kMax)},
  };
  for (const auto& c : cases) {
    seek_target_t target;
    bool known = false;
    const std::string failure =
        testsupport::first_msg_of([&] { known = seek_target(c.position, c.size, c.distance, c.method, target); });
    if (failure != testsupport::kNoException) {
      EXPECT_EQ(failure, c.result) << c.position << " " << c.distance;
      continue;
    }
    EXPECT_TRUE(known);
    EXPECT_EQ(target.text(), c.result) << c.position << " " << c.distance << " " << c.method;
    EXPECT_EQ(target.beforeStart, c.result[0] == '-');
  }
}

TEST(SeekTarget, UnknownOriginIsNotMovedToTheStart) {
  for (const std::int32_t method : {-1, 3, 5}) {
    seek_target_t target{77, false};
    EXPECT_FALSE(seek_target(10, 100, 3, method, target)) << method;
    EXPECT_EQ(target.position, 77u);
  }
}

}  // namespace nfcfs_datastore_test
