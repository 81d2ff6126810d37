// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/run_marks.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/restorepoint/base_version.h"
#include "io/cnt/props_dictionary.h"
#include "tests/support/exception_text.h"

namespace run_marks_test {
namespace {

using namespace stglib::shared;

std::shared_ptr<cnt::CPropsDictionary> with_value(const std::string& value) {
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetMbs(kRunItemsProp, value);
  return props;
}

TEST(RunMarks, TheRunsItemsAreEachLengthColonAndBytesAndReadBackExactly) {
  const auto props = WithRunItems(nullptr, {"disk.img", "summary.xml"});
  EXPECT_EQ(props->GetMbs("BackupRunItems"), "8:disk.img11:summary.xml");

  // Digits, colons and zero bytes inside a name are its own bytes.
  const std::vector<std::string> odd = {"12:3", std::string("a\0b", 3), "", "x"};
  std::vector<std::string> read;
  ASSERT_TRUE(FindRunItems(WithRunItems(nullptr, odd).get(), read));
  EXPECT_EQ(read, odd);

  // The other properties stay; a later list replaces the earlier one.
  auto base = std::make_shared<cnt::CPropsDictionary>();
  base->SetUInt64("size", 7);
  const auto twice = WithRunItems(WithRunItems(base.get(), {"a"}).get(), {"b"});
  EXPECT_EQ(twice->GetUInt64("size"), 7u);
  ASSERT_TRUE(FindRunItems(twice.get(), read));
  EXPECT_EQ(read, std::vector<std::string>{"b"});

  EXPECT_FALSE(FindRunItems(base.get(), read));
  EXPECT_FALSE(FindRunItems(nullptr, read));
  ASSERT_TRUE(FindRunItems(with_value("").get(), read));
  EXPECT_TRUE(read.empty());
}

TEST(RunMarks, ADamagedListOfItemsIsRefusedWithTheByteWhereItGoesWrong) {
  const struct {
    std::string value;
    std::size_t at;
  } cases[] = {
      {"x", 0},                             // no length
      {"4disk", 0},                         // no colon
      {"4", 0},                             // ends after the length
      {"4:disk9:summary", 6},               // the second name runs past the end
      {"129:" + std::string(129, 'n'), 0},  // longer than any item name
      {"99999999999999999999999:", 0},      // a length that would overflow
      {"8:disk.img:", 10},                  // a colon where a length belongs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> read;
    EXPECT_EQ(testsupport::first_msg_of([&] { FindRunItems(with_value(c.value).get(), read); }),
              "The item property [BackupRunItems] is damaged at byte [" + std::to_string(c.at) + "].");
  }
}

TEST(RunMarks, TheAdditionMarkIsTheStringTrueAndLayerMarksAreNoPropertiesOfTheFile) {
  EXPECT_TRUE(IsItemAddedByRun(ItemAddedByRunProps().get()));
  EXPECT_EQ(ItemAddedByRunProps()->GetMbs("ItemAddedByRun"), "true");
  auto other = std::make_shared<cnt::CPropsDictionary>();
  other->SetMbs(kItemAddedByRunProp, "false");
  EXPECT_FALSE(IsItemAddedByRun(other.get()));
  EXPECT_FALSE(IsItemAddedByRun(nullptr));

  auto props = WithBaseVersionDigest(
      WithRunEntry(WithItemNotKeptByRun(WithRunItems(ItemAddedByRunProps().get(), {"a"}).get()).get(), {"r", 2}).get(),
      "ABCD");
  props->SetUInt64("size", 9);
  const auto own = WithoutLayerMarks(props.get());
  std::map<std::string, std::uint32_t> names;
  own->GetNamesAndTypes(names);
  EXPECT_EQ(names, (std::map<std::string, std::uint32_t>{{"size", cnt::CPropsDictionary::kTypeUInt64}}));
  // A copy: the layer's own properties keep their marks.
  EXPECT_TRUE(IsItemAddedByRun(props.get()));
  EXPECT_EQ(WithoutLayerMarks(nullptr), nullptr);
}

TEST(RunMarks, ARunEntryIsTheRunIdASpaceAndItsOrdinalAndADamagedOneIsRefused) {
  const auto props = WithRunEntry(ItemNotKeptByRunProps().get(), {"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}", 12});
  EXPECT_EQ(props->GetMbs("BackupRunEntry"), "{1b4e28ba-2fa1-11d2-883f-0016d3cca427} 12");
  EXPECT_EQ(props->GetMbs("ItemNotKeptByRun"), "true");
  SRunEntry entry;
  ASSERT_TRUE(FindRunEntry(props.get(), entry));
  EXPECT_EQ(entry.runId, "{1b4e28ba-2fa1-11d2-883f-0016d3cca427}");
  EXPECT_EQ(entry.ordinal, 12u);
  EXPECT_FALSE(FindRunEntry(ItemAddedByRunProps().get(), entry));
  EXPECT_FALSE(FindRunEntry(nullptr, entry));

  const struct {
    std::string value;
    std::size_t at;
  } cases[] = {
      {"run", 3},                         // no ordinal
      {" 1", 0},                          // no run id
      {std::string(65, 'r') + " 1", 64},  // longer than any run id
      {"run 0", 4},                       // ordinals start at 1
      {"run ", 4},                        // an ordinal of no digits
      {"run 1x", 5},                      // not a number
      {"run 99999999999999999999", 14},   // past any run's entries
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto damaged = std::make_shared<cnt::CPropsDictionary>();
    damaged->SetMbs(kRunEntryProp, c.value);
    EXPECT_EQ(testsupport::first_msg_of([&] { FindRunEntry(damaged.get(), entry); }),
              "The item property [BackupRunEntry] is damaged at byte [" + std::to_string(c.at) + "].");
  }
}

}  // namespace
}  // namespace run_marks_test
