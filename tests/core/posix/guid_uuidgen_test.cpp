// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/guid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/util/str_helpers.h"

namespace {

TEST(Guid, TextOfUuidgenParsesAndPrintsBackInBracedLowerCase) {
  FILE* pipe = ::popen("uuidgen", "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  ASSERT_EQ(::pclose(pipe), 0) << "uuidgen (package uuid-runtime) failed";
  ASSERT_TRUE(read);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ASSERT_EQ(text.size(), 36u) << text;

  std::string braced = "{";
  braced.append(util::str_to_lower(text)).append("}");
  const util::guid_t guid(util::str_to_upper(text));
  EXPECT_EQ(util::guid_to_astr(guid), braced);
  EXPECT_EQ(util::guid_t(braced), guid);
}

}  // namespace
