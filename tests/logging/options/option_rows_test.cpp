// SPDX-License-Identifier: GPL-3.0-or-later
// The rows every option is written down in: each row's line form, what a
// present, absent or unreadable value leaves in the record, a failed load
// that keeps what was read, and a row set by name from a text.
#include "logging/options/option_rows.h"

#include <cstdint>
#include <optional>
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

// The options object's rows: a label of their own, wider numbers, texts, and
// a value that exists only once the source holds it.
struct wide_record_t {
  std::uint64_t limit = 2;
  std::string name = "default";
  std::optional<std::uint32_t> wait;
};

TEST(OptionRows, LabelledQwordTextAndOptionalRowsAreReadAndLoggedAsTheyStand) {
  const logging::option_row_t<wide_record_t> rows[] = {
      {"Limit", &wide_record_t::limit, option_line_t::kLabelled, "LIMIT, BYTES"},
      {"Name", &wide_record_t::name, option_line_t::kLabelled, "NAME"},
      {"Wait", &wide_record_t::wait},
  };
  win::memory_registry_t registry;
  registry.SetQword(kKey, L"Limit", 8589934592ull);
  registry.SetString(kKey, L"Name", L"caf\u00e9");
  const logging::channel_t channel("test");
  wide_record_t record;
  {
    log_capture_t capture;
    logging::ReadOptionRows(rows, *win::CreateOptionsSource(registry, kKey), channel, record);
    EXPECT_THAT(capture.text(), HasSubstr("LIMIT, BYTES: 8589934592"));
    EXPECT_THAT(capture.text(), HasSubstr("NAME: caf\xc3\xa9"));
    EXPECT_THAT(capture.text(), Not(HasSubstr("Wait")));
  }
  EXPECT_EQ(record.limit, 8589934592ull);
  EXPECT_EQ(record.name, "caf\xc3\xa9");
  EXPECT_FALSE(record.wait.has_value()) << "an absent value leaves the optional empty";
  registry.SetDword(kKey, L"Wait", 0);
  logging::ReadOptionRows(rows, *win::CreateOptionsSource(registry, kKey), channel, record);
  ASSERT_TRUE(record.wait.has_value());
  EXPECT_EQ(*record.wait, 0u) << "0 held by the source differs from an absent value";
}

struct settable_t {
  bool flag = false;
  std::int32_t level = 5;
  std::uint32_t size = 300;
  std::uint64_t limit = 0;
};

TEST(OptionRows, ARowSetByNameConvertsAsItsFieldsTypeSaysAndWritesItsLine) {
  using logging::option_by_name_t;
  using logging::option_set_line_t;
  using row_t = logging::option_row_t<settable_t>;
  struct case_t {
    row_t row;
    const char* text;
    std::vector<std::string> lines;
    settable_t expected;
  };
  const auto row = [](const char* key, row_t::field_t field, option_set_line_t line, const char* text) {
    return row_t{key, field, option_line_t::kNone, nullptr, option_shown_t::kAsStored, false, {true, line, text}};
  };
  const case_t cases[] = {
      {row("Flag", &settable_t::flag, option_set_line_t::kWhenTrue, "Flag on."), "yes", {"Flag on."}, {true, 5, 300, 0}},
      {row("Flag", &settable_t::flag, option_set_line_t::kWhenTrue, "Flag on."), "FALSE", {}, {false, 5, 300, 0}},
      {row("Flag", &settable_t::flag, option_set_line_t::kEnabled, "Flag: %1"), "0", {"Flag: disabled"},
       {false, 5, 300, 0}},
      {row("Flag", &settable_t::flag, option_set_line_t::kText, "Flag: %1"), "On", {"Flag: On"}, {true, 5, 300, 0}},
      {row("Level", &settable_t::level, option_set_line_t::kValue, "Level: '%1'."), " -12x", {"Level: '-12'."},
       {false, -12, 300, 0}},
      {row("Size", &settable_t::size, option_set_line_t::kValue, "Size: %1"), "+16", {"Size: 16"}, {false, 5, 16, 0}},
      {row("Size", &settable_t::size, option_set_line_t::kNone, nullptr), "7", {}, {false, 5, 7, 0}},
      {row("Limit", &settable_t::limit, option_set_line_t::kText, "Limit: %1"), "+8589934592", {"Limit: +8589934592"},
       {false, 5, 300, 8589934592ull}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.row.key) + " " + c.text);
    settable_t record;
    std::vector<std::string> lines;
    logging::SetOptionRow(c.row, c.text, [&](const std::string& line) { lines.push_back(line); }, record);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(record.flag, c.expected.flag);
    EXPECT_EQ(record.level, c.expected.level);
    EXPECT_EQ(record.size, c.expected.size);
    EXPECT_EQ(record.limit, c.expected.limit);
  }
}

TEST(OptionRows, ATextSetByNameThatDoesNotConvertThrowsAndLeavesTheField) {
  using logging::option_set_line_t;
  const logging::option_row_t<settable_t> size{
      "Size", &settable_t::size, option_line_t::kNone, nullptr, option_shown_t::kAsStored, false,
      {true, option_set_line_t::kValue, "Size: %1"}};
  settable_t record;
  std::vector<std::string> lines;
  try {
    logging::SetOptionRow(size, "12abc", [&](const std::string& line) { lines.push_back(line); }, record);
    ADD_FAILURE() << "accepted";
  } catch (const exc::exc_base_t& e) {
    EXPECT_THAT(std::string(e.what()), testing::StartsWith("Value '12abc' is not an unsigned 32-bit decimal number."));
  }
  EXPECT_EQ(record.size, 300u);
  EXPECT_TRUE(lines.empty());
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
