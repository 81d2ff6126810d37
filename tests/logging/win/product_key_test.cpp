// SPDX-License-Identifier: GPL-3.0-or-later
// What the Windows build reads from the product key of the host registry:
// the options and the log's rotation limits. The key is planted by the test
// and removed after it; a machine that has one of its own skips.
#include <cstdint>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/registry.h"
#include "logging/log_files.h"
#include "logging/options/options.h"
#include "tests/core/win/scoped_test_key.h"
#include "tests/logging/options/options_test_util.h"

namespace {

using test::scoped_test_key_t;
using testing::Contains;
using testing::Not;

// Plants values under the product key of the host registry and checks what the options and the log
// rotation settings make of them. Both tests write to the real key, so they skip when it already
// exists rather than overwrite a machine's own settings. Values are planted first, and only then
// are the options loaded or the rotation settings constructed.
bool MachineHasTheProductKey() { return scoped_test_key_t::Exists(win::kProductKeyPath); }

TEST(WinRegistryProductKey, ValuesPlantedThereChangeWhatTheOptionsReport) {
  if (MachineHasTheProductKey()) GTEST_SKIP() << "this machine has the product key";
  const scoped_test_key_t key(scoped_test_key_t::own_path_t{}, win::kProductKeyPath);
  ASSERT_EQ(key.SetDword(L"PipelineTimeoutSecs", 900), 0);
  ASSERT_EQ(key.SetDword(L"S3ConcurrentTaskLimit", 7), 0);
  CAgentOptions options;
  ASSERT_EQ(options.GetSettingsLocation(), win::kProductKeyPath);
  // Has to exist before Load, whose messages are checked below.
  options_test::log_recorder_t log;
  options.Load();
  EXPECT_EQ(options.GetPipelineTimeoutSecs(), 900);
  EXPECT_EQ(options.GetS3ConcurrentTaskLimit(), 7u);
  // Never loaded, so it supplies the default for an option that was not planted.
  const CAgentOptions defaults;
  EXPECT_EQ(options.GetNetworkIdleTimeoutHours(), defaults.GetNetworkIdleTimeoutHours());
  const std::vector<std::string> texts = log.Texts();
  EXPECT_THAT(texts, Contains("PIPELINE TIMEOUT, SEC: 900"));
  EXPECT_THAT(texts, Contains("Non-default option 'S3ConcurrentTaskLimit': 7"));
  EXPECT_THAT(texts, Not(Contains(testing::StartsWith("Unable to open registry key"))));
}

TEST(WinRegistryProductKey, LogRotationTakesBothLimitsOrNeither) {
  if (MachineHasTheProductKey()) GTEST_SKIP() << "this machine has the product key";
  using settings_t = logging::receiver::log_rotation_settings_t;
  const scoped_test_key_t key(scoped_test_key_t::own_path_t{}, win::kProductKeyPath);
  const struct {
    const char* label;
    std::function<void()> plant;
    std::uint64_t size;
    std::uint32_t copies;
  } cases[] = {
      {"no values", [] {}, 15728640, 10},
      // The size is read, the count is missing: the defaults hold for both.
      {"qword size without count", [&] { key.SetQword(L"AgentMaxLogSize", 1ull << 33); }, 15728640, 10},
      {"qword size and count",
       [&] {
         // 2^33 does not fit into 32 bits; a size cut to a DWORD would come out as 0.
         key.SetQword(L"AgentMaxLogSize", 1ull << 33);
         key.SetDword(L"AgentMaxLogCount", 3);
       },
       1ull << 33, 3},
      {"count above the cap",
       [&] {
         // The size may also be a DWORD. The count of 5000 is cut to 1000, while the size of 1000
         // stays as planted.
         key.SetDword(L"AgentMaxLogSize", 1000);
         key.SetDword(L"AgentMaxLogCount", 5000);
       },
       1000, 1000},
      {"size 0 never rotates",
       [&] {
         // A planted 0 counts as a value, not as a missing one, so the default of 15728640 does
         // not replace it.
         key.SetDword(L"AgentMaxLogSize", 0);
         key.SetDword(L"AgentMaxLogCount", 2);
       },
       0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the previous case planted, so that a leftover count cannot complete the pair of
    // a case that sets only the size.
    key.Remove();
    c.plant();
    // Constructed after planting, since no separate load call follows.
    const settings_t settings;
    EXPECT_EQ(settings.get_max_size(), c.size);
    EXPECT_EQ(settings.get_max_copies(), c.copies);
  }
}

}  // namespace
