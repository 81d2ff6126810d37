// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/util/meta_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "StgLib/stglib/shared/util/meta_crc.h"

namespace stglib::tstg {
namespace {

TEST(MetaDumpTest, IndentationAndPageText) {
  EXPECT_EQ(CDumpIndent(0).GetText(), "");
  const CDumpIndent nested(CDumpIndent(CDumpIndent(0), 1), 1);
  EXPECT_EQ(nested.GetText(), std::string(8, ' '));
  EXPECT_EQ(nested.GetLevel(), 2u);
  EXPECT_EQ(CDumpIndent(3, "--").GetText(), "--");
  EXPECT_EQ(PageIndexToText(0x0000000100000002ULL), "(1, 2)");
  EXPECT_EQ(PageIndexToText(InvalidPageId), "(4294967295, 4294967295)");
  EXPECT_EQ(SplitPageIndex(0x0000000700000009ULL), std::make_pair(7u, 9u));
}

TEST(MetaDumpTest, ChecksumsGiveThePublishedCheckValues) {
  const std::string check = "123456789";
  EXPECT_EQ(CalcCrc32(check.data(), check.size()), 0xCBF43926u);
  EXPECT_EQ(CalcCrc32c(check.data(), check.size()), 0xE3069283u);
  EXPECT_EQ(CalcCrc32(nullptr, 0), 0u);
  EXPECT_EQ(CalcCrc32c(nullptr, 0), 0u);
  for (std::int32_t version : {9, 10, 11, 12, 0x10008}) EXPECT_TRUE(IsBankCrc32c(version)) << version;
  for (std::int32_t version : {4, 5, 7}) EXPECT_FALSE(IsBankCrc32c(version)) << version;
}

// A bank read in part is checked by extending the CRC of what was read over the zeros left unread:
// the same value as the CRC over the bytes with the zeros written out, for both checksums.
TEST(MetaDumpTest, ABankCrcExtendedOverZerosIsTheCrcOfTheBytesFollowedByThem) {
  std::string prefix;
  for (std::size_t i = 0; i < 9000; ++i) prefix += static_cast<char>((i * 131 + 7) % 251);
  for (const std::int32_t version : {7, 11}) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{9000}}) {
      for (const std::uint64_t zeros : {0ULL, 1ULL, 3ULL, 4096ULL, 65537ULL, 4198400ULL}) {
        SCOPED_TRACE(std::to_string(version) + " " + std::to_string(length) + " " + std::to_string(zeros));
        std::string whole = prefix.substr(0, length);
        whole.append(zeros, '\0');
        EXPECT_EQ(ExtendBankCrcWithZeros(version, CalcBankCrc(version, prefix.data(), length), zeros),
                  CalcBankCrc(version, whole.data(), whole.size()));
      }
    }
  }
}

}  // namespace
}  // namespace stglib::tstg
