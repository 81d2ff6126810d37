// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/util/format.h"
#include "logging/options/config_file.h"
#include "logging/options/options.h"
#include "logging/options/options_source.h"
#include "tests/logging/log_test_support.h"
#include "tests/logging/options/options_test_util.h"

namespace {

using ::testing::ElementsAre;

// What the options code writes reaches the process log through the general
// channel, indented inside the loading scope.
class OptionsProcessLog : public ::testing::Test {
 protected:
  void Load(const std::string& content) {
    m_path = m_dir.File("KolvaAgentConfig", content);
    m_options.Load([&](const std::wstring& location) { return lin::CreateOptionsSource(location, m_path); });
  }

  logtest::pinned_clock_t m_clock{2024, 3, 5, 14, 7, 9, 42};
  logtest::process_log_capture_t m_log;
  options_test::temp_dir_t m_dir;
  std::string m_path;
  CAgentOptions m_options;
  const std::string m_prefix = "[05.03.2024 14:07:09.042] " + logtest::tid_field();
};

TEST_F(OptionsProcessLog, HeldOptionLineIsIndentedInsideTheLoadingScope) {
  Load("CollectBackupStat = yes\n");
  EXPECT_THAT(m_log.lines(), ElementsAre(m_prefix + "Loading options.", m_prefix + "  " + m_path + " was found.",
                                         m_prefix + "  COLLECT BACKUP STAT: 1"));
}

TEST_F(OptionsProcessLog, RejectedFileEndsTheScopeFailedThenLogsTheError) {
  Load("CollectBackupStat = yes\ncollectbackupstat = no\n");
  EXPECT_THAT(m_log.lines(),
              ElementsAre(m_prefix + "Loading options.", m_prefix + "  " + m_path + " was found.",
                          m_prefix + "Loading options. Failed.", m_prefix + "ERR |Failed to load registry options.",
                          m_prefix + ">>  |Option is duplicated at line 2: 'collectbackupstat = no'",
                          m_prefix + ">>  |--tr:Failed to parse configuration file",
                          m_prefix + util::str_format(">>  |An exception was thrown from thread [%1].",
                                                      util::to_str(exc::current_thread_id()))));
}

TEST_F(OptionsProcessLog, MtaIdleWarningIsAWarningLine) {
  Load("MtaThreadMaxIdleDays = 30\n");
  m_log.clear();
  m_options.GetMtaThreadMaxIdleMs();
  EXPECT_THAT(
      m_log.lines(),
      ElementsAre(m_prefix + "WARN|MtaThreadMaxIdleDays cannot be bigger then 24. MtaThreadMaxIdleDays value: 30"));
}

}  // namespace
