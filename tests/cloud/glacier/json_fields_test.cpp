// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/glacier/json_fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cloud/lib_text.h"
#include "core/exc/exceptions.h"
#include "tests/support/exception_text.h"

namespace {

using namespace amazon_rest::glacier;

// Pins down how the member readers treat numbers, text, flags, nulls and absent members, and how
// fields become JSON objects. Small factories wrap a reader so that its result comes back as text,
// and one parameterized test compares that text, or the failure's message, with the row's
// expectation. Members are returned by value because the parsed JSON they are taken from ends with
// the call. Separate tests cover key matching, object building and the copy and move rules of
// optional fields.
json_members_t Members(const std::string& text) { return web::json::value::parse(amazon_rest::ToLibText(text)).as_object(); }

// What one reader gives for one member of {"V": <value>}: the value read, "untouched"/"default"
// for an absent or null member, or "fails: <first message>" with the field line checked.
struct member_case_t {
  const char* name;
  std::string value;  // JSON text of "V", empty for an absent member
  std::function<std::string(const json_members_t&)> read;
  // Failure rows begin with 'fails: ', so a read that wrongly succeeds gives a plain value and
  // does not match.
  std::string expected;
};

class GlacierJsonMember : public testing::TestWithParam<member_case_t> {};

TEST_P(GlacierJsonMember, ReadsOrFailsUnderTheFieldLine) {
  const member_case_t& c = GetParam();
  // For an absent member the object still holds a lower-case 'v'. A reader that ignored case would
  // find the 1 there and break the row.
  const json_members_t members = Members(c.value.empty() ? "{\"v\":1}" : "{\"V\":" + c.value + "}");
  std::string outcome;
  try {
    outcome = c.read(members);
  } catch (const exc::runtime_exc_t& e) {
    // "*": the JSON library's own text, which tests do not pin down.
    outcome = "fails: " + (c.expected == "fails: *" ? std::string("*") : e.get_first_msg());
    // The reader adds its field line to the original failure, so a trace has at least two lines:
    // the cause first, the field last.
    ASSERT_GE(e.get_lines().size(), 2u) << e.what();
    EXPECT_EQ(e.get_lines().back().text, "Failed to get value from JSON field 'V'");
  }
  EXPECT_EQ(outcome, c.expected);
}

std::function<std::string(const json_members_t&)> Number() {
  return [](const json_members_t& m) { return std::to_string(GetRequiredUInt64(m, "V")); };
}

std::function<std::string(const json_members_t&)> OptionalText() {
  return [](const json_members_t& m) {
    // Starting from 'old' tells a kept value from a replaced one, and the prefix shows that the
    // returned flag agrees with what happened to the target.
    optional_field_t<std::string> target(std::string("old"));
    const bool set = GetOptionalString(m, "V", target);
    return (set ? "set:" : "kept:") + GetOptionalValue(target);
  };
}

std::function<std::string(const json_members_t&)> RequiredText() {
  return [](const json_members_t& m) {
    std::string target = "old";
    GetRequiredString(m, "V", target);
    return target;
  };
}

std::function<std::string(const json_members_t&)> OptionalNumber() {
  return [](const json_members_t& m) {
    optional_field_t<std::uint64_t> target(7);
    const bool set = GetOptionalUInt64(m, "V", target);
    return (set ? "set:" : "kept:") + std::to_string(GetOptionalValue(target));
  };
}

std::function<std::string(const json_members_t&)> NumberOrDefault() {
  // The default 5 covers an absent or null member; a value of the wrong type still fails.
  return [](const json_members_t& m) { return std::to_string(GetUInt64OrDefault(m, "V", 5)); };
}

std::function<std::string(const json_members_t&)> Flag() {
  return [](const json_members_t& m) { return std::string(GetRequiredBool(m, "V") ? "true" : "false"); };
}

// Numbers lose their fraction, 12.9 to 12 and -0.5 to 0. The integer -1 wraps to 2^64 - 1, but the
// double -2.5 is refused, as is 1e30, which lies far above the 64-bit limit of about 1.8e19.
// Quoted numbers and quoted flags are not converted. Null fails a required reader, leaves an
// optional target alone and selects the default where there is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlacierJsonMember,
    testing::Values(member_case_t{"NumberFractionDropped", "12.9", Number(), "12"},
                    member_case_t{"NumberMinusOneAllOnes", "-1", Number(), "18446744073709551615"},
                    member_case_t{"NumberMax", "18446744073709551615", Number(), "18446744073709551615"},
                    member_case_t{"NumberExponent", "1e3", Number(), "1000"},
                    member_case_t{"NumberSmallNegativeFraction", "-0.5", Number(), "0"},
                    member_case_t{"NumberNegativeDouble", "-2.5", Number(), "fails: *"},
                    member_case_t{"NumberHugeDouble", "1e30", Number(), "fails: *"},
                    member_case_t{"NumberAsText", "\"12\"", Number(), "fails: *"},
                    member_case_t{"NumberNull", "null", Number(), "fails: *"},
                    member_case_t{"NumberAbsent", "", Number(), "fails: Field has not found"},
                    member_case_t{"OptionalTextAbsentKeeps", "", OptionalText(), "kept:old"},
                    member_case_t{"OptionalTextNullKeeps", "null", OptionalText(), "kept:old"},
                    member_case_t{"OptionalTextReplaced", "\"new\"", OptionalText(), "set:new"},
                    member_case_t{"OptionalTextNotText", "3", OptionalText(), "fails: *"},
                    member_case_t{"RequiredTextNull", "null", RequiredText(), "fails: *"},
                    member_case_t{"RequiredTextAbsent", "", RequiredText(), "fails: Field has not found"},
                    member_case_t{"RequiredText", "\"a b\"", RequiredText(), "a b"},
                    member_case_t{"OptionalNumberNullKeeps", "null", OptionalNumber(), "kept:7"},
                    member_case_t{"OptionalNumberReplaced", "12.9", OptionalNumber(), "set:12"},
                    member_case_t{"DefaultForAbsent", "", NumberOrDefault(), "5"},
                    member_case_t{"DefaultForNull", "null", NumberOrDefault(), "5"},
                    member_case_t{"DefaultNotUsed", "9", NumberOrDefault(), "9"},
                    member_case_t{"DefaultNotNumber", "true", NumberOrDefault(), "fails: *"},
                    member_case_t{"FlagTrue", "true", Flag(), "true"},
                    member_case_t{"FlagNotBool", "\"true\"", Flag(), "fails: *"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlacierJsonMembers, KeysMatchExactly) {
  const json_members_t members = Members("{\"archiveId\":\"x\"}");
  optional_field_t<std::string> target;
  // With the wrong case the optional reader reports the member as absent and leaves the target
  // empty, while the required reader throws for the same members.
  EXPECT_FALSE(GetOptionalString(members, "ArchiveId", target));
  EXPECT_FALSE(target.has_value());
  EXPECT_EQ(testsupport::first_msg_of([&] {
              std::string text;
              GetRequiredString(members, "ArchiveId", text);
            }),
            "Field has not found");
}

TEST(GlacierJsonMembers, ObjectIsSortedAndArraysMayBeEmpty) {
  JsonFields fields;
  AddField(fields, "Type", "archive-retrieval");
  AddField(fields, "Tier", std::string("Standard"));
  // utility::string_t(), not U(""): GCC 12 takes mingw's inline wmemcpy of an empty wide literal for a
  // read past it (a false -Warray-bounds).
  AddField(fields, "ArchiveId", web::json::value::string(utility::string_t()));
  AddArrayField(fields, "List", {});
  // Fields added as Type, Tier, ArchiveId, List come out sorted by name, so the text does not
  // depend on the order of the calls. The empty string and the empty array are written, not
  // skipped.
  EXPECT_EQ(amazon_rest::FromLibText(MakeJsonObject(fields).serialize()),
            "{\"ArchiveId\":\"\",\"List\":[],\"Tier\":\"Standard\",\"Type\":\"archive-retrieval\"}");
}

TEST(GlacierJsonMembers, OptionalFieldsCopyTheirValueAndMovesEmptyTheSource) {
  optional_field_t<std::string> a(std::string("x"));
  // The copy owns its value: setting b to 'y' leaves 'x' in a, which a shared pointer underneath
  // would not.
  optional_field_t<std::string> b = a;
  b.emplace("y");
  EXPECT_EQ(GetOptionalValue(a), "x");
  // Unlike std::optional, which still holds a moved-from value, the source becomes empty. The
  // failing read of a below depends on that.
  optional_field_t<std::string> c = std::move(a);
  EXPECT_FALSE(a.has_value());  // NOLINT(bugprone-use-after-move): moves leave the source null
  EXPECT_EQ(GetOptionalValue(c), "x");
  try {
    // Reading an empty field throws a plain std::runtime_error, not one of the program's
    // exceptions. The handler for those stands first because the first match wins, so the general
    // handler cannot take one of them by mistake.
    GetOptionalValue(a);
    FAIL() << "read";
  } catch (const exc::exc_base_t&) {
    FAIL() << "a program exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Optional value is not initialized (null)");
  }
}

}  // namespace
