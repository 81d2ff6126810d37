// SPDX-License-Identifier: GPL-3.0-or-later
// The options reader of the vendor clients: each row's line form, what a
// present, absent or unreadable value leaves in the record, and a failed
// load that keeps what was read.
#include "logging/options/option_rows.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/util/registry.h"
#include "logging/options/options_registry.h"
#include "tests/logging/log_capture.h"

namespace optionrowstest {

using logging::option_line_t;
using logging::option_shown_t;
using testing::HasSubstr;
using testing::Not;

const std::wstring kKey = L"SOFTWARE\\Test\\Client";

struct record_t {
  bool flag = true;
  std::int32_t level = 5;
  std::uint32_t size = 300;
  std::uint32_t bound = 1000;
};

const logging::option_row_t<record_t> kRows[] = {
    {"Flag", &record_t::flag, option_line_t::kNonDefault},
    {"Level", &record_t::level, option_line_t::kWhenChanged},
    {"Size", &record_t::size, option_line_t::kBracketed, "client size", option_shown_t::kSigned},
    {"Bound", &record_t::bound, option_line_t::kBracketed, nullptr, option_shown_t::kAsStored, true},
};

struct read_t {
  record_t record;
  std::string log;
};

read_t ReadFrom(win::memory_registry_t& registry) {
  const logging::channel_t channel("test");
  log_capture_t capture;
  read_t read;
  const auto source = win::CreateOptionsSource(registry, kKey);
  logging::ReadOptionRows(kRows, *source, channel, read.record);
  read.log = capture.text();
  return read;
}

TEST(OptionRows, EachPresentValueIsStoredAndLoggedInItsRowsForm) {
  struct case_t {
    const wchar_t* name;
    std::uint32_t value;
    std::string line;  // empty: no line at all
    bool flag;
    std::int32_t level;
    std::uint32_t size;
    std::uint32_t bound;
  };
  const case_t cases[] = {
      {L"Flag", 0, "Non-default option 'Flag': 0", false, 5, 300, 1000},
      {L"Flag", 7, "Non-default option 'Flag': 1", true, 5, 300, 1000},
      {L"Level", 9, "Level: 9", true, 9, 300, 1000},
      {L"Level", 0xFFFFFFFF, "Level: -1", true, -1, 300, 1000},
      {L"Level", 5, "", true, 5, 300, 1000},
      {L"Size", 0xFFFFFFFE, "Non-default option [client size] : [-2]", true, 5, 0xFFFFFFFE, 1000},
      {L"Bound", 3000000000u, "Non-default option [Bound] : [3000000000]", true, 5, 300, 3000000000u},
      {L"Bound", 0, "Non-default option [Bound] : [0]", true, 5, 300, 1000},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.line);
    win::memory_registry_t registry;
    registry.SetDword(kKey, c.name, c.value);
    const read_t read = ReadFrom(registry);
    EXPECT_EQ(read.record.flag, c.flag);
    EXPECT_EQ(read.record.level, c.level);
    EXPECT_EQ(read.record.size, c.size);
    EXPECT_EQ(read.record.bound, c.bound);
    if (c.line.empty()) {
      EXPECT_THAT(read.log, Not(HasSubstr("Level"))) << "a value equal to the default is not logged";
    } else {
      EXPECT_THAT(read.log, HasSubstr(c.line));
    }
  }
}

TEST(OptionRows, AbsentAndUnreadableValuesKeepTheirDefaults) {
  win::memory_registry_t registry;
  registry.SetString(kKey, L"Size", L"text");
  registry.FailQuery(kKey, L"Level", "the value is locked");
  const read_t read = ReadFrom(registry);
  EXPECT_TRUE(read.record.flag);
  EXPECT_EQ(read.record.level, 5);
  EXPECT_EQ(read.record.size, 300u);
  EXPECT_EQ(read.record.bound, 1000u);
  EXPECT_THAT(read.log, HasSubstr("Unable to retrieve registry option 'Size'"));
  EXPECT_THAT(read.log, HasSubstr("Unable to retrieve registry option 'Level'"));
  EXPECT_THAT(read.log, Not(HasSubstr("Non-default option")));
}

TEST(OptionRows, TheSourceOpensTheKeyInTheViewAsked) {
  win::memory_registry_t registry;
  registry.SetDword(kKey, L"Level", 32, win::reg_view_t::k32);
  registry.SetDword(kKey, L"Level", 64);
  const logging::channel_t channel("test");
  record_t record;
  logging::ReadOptionRows(kRows, *win::CreateOptionsSource(registry, kKey, win::reg_view_t::k32), channel, record);
  EXPECT_EQ(record.level, 32);
  record = record_t();
  logging::ReadOptionRows(kRows, *win::CreateOptionsSource(registry, kKey), channel, record);
  EXPECT_EQ(record.level, 64);
}

TEST(OptionRows, AFailedLoadIsLoggedAndKeepsWhatWasRead) {
  const logging::channel_t channel("test");
  log_capture_t capture;
  record_t record;
  logging::LoadOptionsLogged(channel, "Failed to load test options.", [&] {
    record.level = 7;
    throw exc::runtime_exc_t("Registry value [Path] was not found.");
  });
  EXPECT_EQ(record.level, 7);
  EXPECT_THAT(capture.text(), HasSubstr("Failed to load test options."));
  EXPECT_THAT(capture.text(), HasSubstr("Registry value [Path] was not found."));
}

}  // namespace optionrowstest
