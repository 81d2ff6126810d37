// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/guid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/str_helpers.h"

namespace {

// Checks the GUID type in its three forms: text, the 16-byte Windows layout, and the layout
// structure with numeric fields. Nearly every test starts from this one value, whose bytes all
// differ, so a swapped or misplaced byte shows at once. Conversions are run in both directions,
// and refused input must leave the target with its former value. The remaining tests cover
// ordering and the uniqueness of generated values.
const std::string kText = "{00112233-4455-6677-8899-aabbccddeeff}";

// Takes int values so that callers can write plain hex literals; each is narrowed to one byte
// here.
util::byte_vector_t Bytes(std::initializer_list<int> values) {
  util::byte_vector_t bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

TEST(Guid, SerialisesInTheWindowsLayout) {
  const util::guid_t guid(kText);
  // The first three fields are stored least significant byte first: 00112233 becomes 33 22 11 00,
  // 4455 becomes 55 44, and 6677 becomes 77 66. The last eight bytes keep the order of the text.
  const util::byte_vector_t expected =
      Bytes({0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
  // Starts longer than 16 bytes and filled with a marker, so equality also proves that the vector
  // is resized and its old content replaced, not appended to.
  util::byte_vector_t bytes(20, 0x5A);
  guid.to_byte_vector(bytes);
  EXPECT_EQ(bytes, expected);

  std::uint8_t raw[16];
  guid.to_bytes(raw, sizeof(raw));
  EXPECT_EQ(util::byte_vector_t(raw, raw + 16), expected);

  util::guid_t back;
  back.from_bytes(expected.data(), expected.size());
  EXPECT_EQ(back, guid);
  EXPECT_EQ(util::guid_to_astr(back), kText);

  const util::windows_guid_t layout = guid.to_windows_layout();
  // The fields hold numbers as the text reads them; the reversal above concerns only how those
  // numbers are laid out as bytes.
  EXPECT_EQ(layout.Data1, 0x00112233u);
  EXPECT_EQ(layout.Data2, 0x4455u);
  EXPECT_EQ(layout.Data3, 0x6677u);
  EXPECT_EQ(layout.Data4[0], 0x88);
  EXPECT_EQ(layout.Data4[7], 0xff);
  EXPECT_EQ(util::guid_t(layout), guid);
  util::guid_t assigned;
  assigned = layout;
  EXPECT_EQ(assigned, guid);
}

TEST(Guid, WrongBinarySizesAreRefusedAndLeaveTheValue) {
  const util::guid_t guid(kText);
  util::guid_t target = guid;
  // Large enough for the largest size tried, so even a call that wrongly accepted 17 would stay
  // inside the buffer.
  std::uint8_t buffer[17] = {};
  for (std::size_t size : {std::size_t{15}, std::size_t{17}, std::size_t{0}}) {
    try {
      target.from_bytes(buffer, size);
      ADD_FAILURE() << size;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(e.get_first_msg(),
                "Failed to parse GUID value: invalid size of the specified data (" + util::to_str(size) + ").");
    }
    try {
      guid.to_bytes(buffer, size);
      ADD_FAILURE() << size;
    } catch (const exc::runtime_exc_t& e) {
      EXPECT_EQ(e.get_first_msg(),
                "Failed to compose GUID value: invalid size of the specified data (" + util::to_str(size) + ").");
    }
  }
  // The buffer is all zeros, so a partial or accepted parse would have altered the target.
  EXPECT_EQ(target, guid);
}

TEST(Guid, TextFormsParseWithOrWithoutBracesInEitherCase) {
  const util::guid_t expected(kText);
  // Each brace is optional on its own, so a text with only the opening or only the closing one is
  // accepted too.
  for (const char* text : {"{00112233-4455-6677-8899-aabbccddeeff}", "00112233-4455-6677-8899-aabbccddeeff",
                           "{00112233-4455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899-aabbccddeeff}",
                           "{00112233-4455-6677-8899-AABBCCDDEEFF}"}) {
    util::guid_t parsed;
    util::astr_to_guid(text, parsed);
    EXPECT_EQ(parsed, expected) << text;
  }
  util::guid_t wide;
  util::wstr_to_guid(L"{00112233-4455-6677-8899-AABBCCDDEEFF}", wide);
  EXPECT_EQ(wide, expected);
  EXPECT_EQ(util::guid_to_wstr(expected), L"{00112233-4455-6677-8899-aabbccddeeff}");
  // This form leaves out the braces, unlike guid_to_astr and guid_to_wstr.
  EXPECT_EQ(util::guid_to_ansi(expected), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(util::str_format("id %1", expected), "id " + kText);
}

// Keeps the message lines in their order and drops those marked as trace, so expectations do not
// depend on trace lines.
std::vector<std::string> user_lines(const exc::exc_base_t& e) {
  std::vector<std::string> lines;
  for (const auto& line : e.get_lines()) {
    if (!line.trace) lines.push_back(line.text);
  }
  return lines;
}

TEST(Guid, NonGuidTextsFailAndKeepTheTarget) {
  const util::guid_t original(kText);
  // Among the cases are a first group one digit short, text after the closing brace, a "g" among
  // the hex digits and an "x" in place of a dash. The text with an embedded null needs its
  // explicit length of 38, which is 36 characters plus the null and the "x"; parsing that stopped
  // at the null would accept it.
  for (const std::string& text :
       {std::string("{}"), std::string("0011223-4455-6677-8899-aabbccddeeff"),
        std::string("{00112233-4455-6677-8899-aabbccddeeff}x"), std::string("00112233-4455-6677-8899-aabbccddeefg"),
        std::string("00112233x4455-6677-8899-aabbccddeeff"), std::string("00112233-4455-6677-8899-aabbccddeeff\0x", 38),
        std::string("")}) {
    util::guid_t target = original;
    try {
      util::astr_to_guid(text, target);
      ADD_FAILURE() << text;
    } catch (const exc::exc_base_t& e) {
      // The Windows build puts the system's text and code around the first.
      const std::vector<std::string> lines = user_lines(e);
      ASSERT_GE(lines.size(), 2u) << text;
      // Lines are counted from the end, because the number of lines before these two depends on
      // the platform.
      EXPECT_EQ(lines[lines.size() - 2], "Failed to convert string [" + text + "] to UUID.");
      EXPECT_EQ(lines.back(), "Failed to convert GUID to AString.");
    }
    EXPECT_EQ(target, original) << text;
  }
  try {
    util::guid_t target;
    util::wstr_to_guid(L"{}", target);
    ADD_FAILURE();
  } catch (const exc::exc_base_t& e) {
    const std::vector<std::string> lines = user_lines(e);
    // The wide version goes through the narrow one and adds its own line after it, hence one line
    // more than above.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "Failed to convert GUID to AString.");
    EXPECT_EQ(lines.back(), "Failed to convert WString to GUID.");
  }
}

TEST(Guid, NullValueAndOrdering) {
  const util::guid_t null;
  EXPECT_TRUE(null.is_null());
  EXPECT_EQ(util::guid_to_astr(null), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_FALSE(util::guid_t(kText).is_null());

  // Ordered by the bytes of the text, first byte first, as unsigned values.
  const util::guid_t low("01ffffff-ffff-ffff-ffff-ffffffffffff");
  // As signed bytes 0x80 would be negative and sort before 0x01. Comparing the stored Windows
  // bytes would also reverse the result, since there "low" starts with ff and "high" with 00.
  const util::guid_t high("80000000-0000-0000-0000-000000000000");
  EXPECT_LT(low, high);
  EXPECT_GT(high, low);
  EXPECT_NE(low, high);
  // The values differ only in the last byte, so the comparison has to reach the end, and again has
  // to be unsigned: 01 comes before ff.
  const util::guid_t nodeLow("00000000-0000-0000-0000-000000000001");
  const util::guid_t nodeHigh("00000000-0000-0000-0000-0000000000ff");
  EXPECT_LT(nodeLow, nodeHigh);
  // Inserted out of order, so the first and last entries show that the map sorts by the GUID's own
  // ordering, with the null value first.
  std::map<util::guid_t, int> byId = {{high, 2}, {low, 1}, {null, 0}};
  EXPECT_EQ(byId.begin()->second, 0);
  EXPECT_EQ(byId.rbegin()->second, 2);
}

TEST(Guid, GeneratedValuesAreDistinctVersion4OrTimeBased) {
  std::set<util::guid_t> seen;
  for (int i = 0; i < 100; ++i) {
    const util::guid_t guid = util::guid_t::create_new();
    EXPECT_FALSE(guid.is_null());
    // RFC 4122 variant bits.
    EXPECT_EQ(guid.rfc_bytes()[8] & 0xC0, 0x80);
    seen.insert(guid);
  }
  // A set drops duplicates, so a size of 100 means that no value came twice.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
