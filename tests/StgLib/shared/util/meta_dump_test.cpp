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

}  // namespace
}  // namespace stglib::tstg
