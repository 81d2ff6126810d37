// SPDX-License-Identifier: GPL-3.0-or-later
// The NFS options against the memory registry of the Linux build: defaults,
// the values present and how each is logged, and the per-port XID store.
#include "nfs/nfs_options.h"

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/registry.h"
#include "logging/options/options.h"
#include "tests/logging/log_capture.h"
#include "tests/nfs/nfs_test_support.h"

namespace {

using testing::HasSubstr;
using testing::Not;

TEST(NfsOptions, WithoutValuesTheRecordHoldsTheDefaultsAndLogsNoneAsNonDefault) {
  nfstest::options_scope_t scope({});
  const nfs::SNfsOptions& options = nfs::GetNfsOptions();
  // hardware_concurrency may return 0 when the count is unknown, so at least one processor is
  // assumed. The default number of receive threads is this count, capped at 8.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(options.NfsConnectRetryCount, 2u);
  EXPECT_EQ(options.NfsConnectRetryMaxTimeoutSec, 30u);
  EXPECT_EQ(options.NfsClientMinPort, 300u);
  EXPECT_EQ(options.NfsClientMaxPort, 999u);
  EXPECT_EQ(options.NfsDefaultMountTcpPort, 2049u);
  EXPECT_EQ(options.NfsRecvTimeoutSec, 30u);
  EXPECT_EQ(options.NfsFileCommandRetryCount, 30u);
  EXPECT_EQ(options.NfsDirCacheSize, 256u);
  EXPECT_EQ(options.NfsDirListingMaxEntries, 1000000u);
  EXPECT_FALSE(options.NfsMultipleWriteEnabled);
  EXPECT_TRUE(options.NfsAsyncSessionEnabled);
  EXPECT_EQ(options.NfsAsyncRpcRecvThreadsNum, std::min(processors, 8u));
  // Values that are missing are neither reported as options nor treated as a failed load.
  EXPECT_THAT(scope.LoadLog(), Not(HasSubstr("Non-default option")));
  EXPECT_THAT(scope.LoadLog(), Not(HasSubstr("Failed to load NFS registry options.")));
}

TEST(NfsOptions, EachPresentValueIsStoredAsReadAndLogged) {
  struct row_t {
    const wchar_t* name;
    std::uint32_t value;
    // Widened to 64 bits so that bool and 32-bit options can share one table and one comparison.
    std::function<std::uint64_t(const nfs::SNfsOptions&)> field;
    std::uint64_t stored;
    std::string line;
  };
  // Presence decides what is logged, not difference: 30 is the default retry count and is still
  // reported. A switch stores any non-zero value as 1, so 2 is logged as 1. NfsClientMaxPort is
  // printed signed, 0xFFFFFFFF as -1, though stored unsigned, while NfsConnectRetryCount prints
  // 4294967295. Some options are logged under a descriptive label instead of their value name.
  const std::vector<row_t> rows = {
      {L"NfsFileCommandRetryCount", 30, [](const auto& o) { return o.NfsFileCommandRetryCount; }, 30,
       "Non-default option [NfsFileCommandRetryCount] : [30]"},
      {L"NfsAsyncSessionEnabled", 2, [](const auto& o) { return o.NfsAsyncSessionEnabled; }, 1,
       "Non-default option [NfsAsyncSessionEnabled] : [1]"},
      {L"NfsAsyncRpcRecvThreadsNum", 12, [](const auto& o) { return o.NfsAsyncRpcRecvThreadsNum; }, 12,
       "Non-default option [NfsAsyncRpcRecvThreadsNum] : [12]"},
      {L"NfsClientMaxPort", 0xFFFFFFFF, [](const auto& o) { return o.NfsClientMaxPort; }, 0xFFFFFFFF,
       "Non-default option [NfsClientMaxPort] : [-1]"},
      {L"NfsConnectRetryCount", 0xFFFFFFFF, [](const auto& o) { return o.NfsConnectRetryCount; }, 0xFFFFFFFF,
       "Non-default option [NfsConnectRetryCount] : [4294967295]"},
      {L"NfsMultipleWriteEnabled", 1, [](const auto& o) { return o.NfsMultipleWriteEnabled; }, 1,
       "Non-default option [NFS multiple write: Enabled] : [1]"},
      {L"NfsPrereadMaxSizeMb", 9, [](const auto& o) { return o.NfsPrereadMaxSizeMb; }, 9,
       "Non-default option [NFS preread max size] : [9]"},
      {L"NfsDirCacheTimeoutSec", 0xFFFFFFFE, [](const auto& o) { return o.NfsDirCacheTimeoutSec; }, 0xFFFFFFFE,
       "Non-default option [NFS dir cache timeout in sec] : [4294967294]"},
      {L"NfsDirListingMaxEntries", 3000000000u, [](const auto& o) { return o.NfsDirListingMaxEntries; }, 3000000000u,
       "Non-default option [NfsDirListingMaxEntries] : [3000000000]"},
  };
  for (const auto& row : rows) {
    // A fresh scope per row, so the options are loaded with this one value present and all others
    // missing.
    nfstest::options_scope_t scope({{row.name, row.value}});
    EXPECT_EQ(row.field(nfs::GetNfsOptions()), row.stored) << row.line;
    EXPECT_THAT(scope.LoadLog(), HasSubstr(row.line));
  }
}

TEST(NfsOptions, InitialXidStepsBy8192PerSessionOfAPort) {
  nfstest::options_scope_t scope({});
  const nfs::SNfsOptions& options = nfs::GetNfsOptions();
  // Must stop the test on failure, because the key is dereferenced below.
  ASSERT_TRUE(options.nfsSubKey);
  // With no stored value the session starts at 0 and 4096 is stored. The next session starts 4096
  // above the stored value, at 8192, and stores its own start plus 4096, which is 12288.
  // Consecutive starts are therefore 8192 apart.
  EXPECT_EQ(options.GetInitialXid(900), 0u);
  EXPECT_EQ(win::QueryDword(*options.nfsSubKey, L"XID_900"), 4096u);
  EXPECT_EQ(options.GetInitialXid(900), 8192u);
  EXPECT_EQ(win::QueryDword(*options.nfsSubKey, L"XID_900"), 12288u);
  EXPECT_EQ(options.GetInitialXid(901), 0u) << "each port counts for itself";

  // 0xFFFFF000 + 4096 is exactly 2^32, so the start wraps to 0 and 4096 is stored, just as for a
  // port seen for the first time.
  scope.registry().SetDword(scope.nfsKey(), L"XID_902", 0xFFFFF000u);
  EXPECT_EQ(options.GetInitialXid(902), 0u) << "arithmetic wraps at 32 bits";
  EXPECT_EQ(win::QueryDword(*options.nfsSubKey, L"XID_902"), 4096u);

  // A value of the wrong type makes the read fail: the port is logged, the start falls back to 0,
  // and nothing is written over the string.
  scope.registry().SetString(scope.nfsKey(), L"XID_903", L"text");
  log_capture_t log;
  EXPECT_EQ(options.GetInitialXid(903), 0u);
  EXPECT_THAT(log.text(), HasSubstr("Failed load XID. Port: [903]"));
  EXPECT_EQ(win::QueryString(*options.nfsSubKey, L"XID_903"), std::wstring(L"text")) << "the string stays";
}

}  // namespace
