// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/disk/vmdk_desc.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace vmdk_desc_test {

struct writer_case_t {
  const char* name;
  std::function<void(std::string&)> write;
  std::string expected;
};

TEST(VmdkDescWriters, EachAppendsOneWholeLineByteForByte) {
  const writer_case_t cases[] = {
      {"plain line", [](std::string& t) { vmdk_desc::append_line(t, "#DDB"); }, "#DDB\n"},
      {"empty plain line", [](std::string& t) { vmdk_desc::append_line(t, ""); }, "\n"},
      {"empty line", [](std::string& t) { vmdk_desc::append_empty_line(t); }, "\n"},
      {"pair", [](std::string& t) { vmdk_desc::append_pair(t, "version", "1", false); }, "version=1\n"},
      {"quoted pair", [](std::string& t) { vmdk_desc::append_pair(t, "createType", "vmfs", true); },
       "createType=\"vmfs\"\n"},
      {"spaced pair", [](std::string& t) { vmdk_desc::append_spaced_pair(t, "k", "v", false); }, "k = v\n"},
      {"quoted empty spaced pair", [](std::string& t) { vmdk_desc::append_spaced_pair(t, "k", "", true); },
       "k = \"\"\n"},
      {"spaced number 0", [](std::string& t) { vmdk_desc::append_spaced_number(t, "n", 0); }, "n = \"0\"\n"},
      {"spaced number max", [](std::string& t) { vmdk_desc::append_spaced_number(t, "n", UINT64_MAX); },
       "n = \"18446744073709551615\"\n"},
      // Nothing is escaped: a quote or a line feed in a value goes in unchanged.
      {"unescaped value", [](std::string& t) { vmdk_desc::append_pair(t, "k", "a\"b\nc", true); }, "k=\"a\"b\nc\"\n"},
  };
  for (const auto& c : cases) {
    std::string text = "before\n";
    c.write(text);
    EXPECT_EQ(text, "before\n" + c.expected) << c.name;
  }
}

TEST(VmdkDescWriters, ByteArrayCopiesEveryByteWithoutTerminator) {
  const std::string text("a\0b\n", 4);
  const auto bytes = vmdk_desc::to_byte_array(text);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text);

  const auto empty = vmdk_desc::to_byte_array("");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->empty());
}

TEST(VmdkDescIds, ShapesAndFreshness) {
  EXPECT_TRUE(std::regex_match(vmdk_desc::make_cid(), std::regex("[0-9a-f]{8}")));
  EXPECT_TRUE(std::regex_match(vmdk_desc::make_hex_bytes(), std::regex("[0-9a-f]{2}( [0-9a-f]{2}){7}")));
  const std::string uuid = vmdk_desc::make_uuid();
  ASSERT_EQ(uuid.size(), 47u);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 23) {
      EXPECT_EQ(uuid[i], '-');
    } else if ((i < 23 && i % 3 == 2) || (i > 23 && (i - 24) % 3 == 2)) {
      EXPECT_EQ(uuid[i], ' ') << i;
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[i])) && !std::isupper(uuid[i])) << i;
    }
  }
  // Ids made in the same second differ (a repeat is a 1 in 2^32 chance).
  EXPECT_NE(vmdk_desc::make_cid(), vmdk_desc::make_cid());
  EXPECT_NE(vmdk_desc::make_uuid(), vmdk_desc::make_uuid());
}

}  // namespace vmdk_desc_test
