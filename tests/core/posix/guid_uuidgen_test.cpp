// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/guid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/util/str_helpers.h"
#include "tests/support/tool_run.h"

namespace {

// Takes one UUID from the uuidgen tool, trims it to its 36 characters and checks that its bare
// upper-case and braced lower-case forms parse to equal guids, printed in the braced form.
TEST(Guid, TextOfUuidgenParsesAndPrintsBackInBracedLowerCase) {
  int status = -1;
  const std::string printed = testsupport::run_tool("uuidgen", &status, {20, 4096, false});
  ASSERT_EQ(status, 0) << "uuidgen (package uuid-runtime) failed";
  ASSERT_FALSE(printed.empty());
  // Only the first line is kept; output without a newline is taken whole.
  std::string text = printed.substr(0, printed.find('\n') == std::string::npos ? printed.size() : printed.find('\n') + 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ASSERT_EQ(text.size(), 36u) << text;

  std::string braced = "{";
  braced.append(util::str_to_lower(text)).append("}");
  const util::guid_t guid(util::str_to_upper(text));
  EXPECT_EQ(util::guid_to_astr(guid), braced);
  EXPECT_EQ(util::guid_t(braced), guid);
}

}  // namespace
