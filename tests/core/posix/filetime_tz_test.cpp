// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/io/filetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Reads the clock as UTC and as local time under a temporary fixed zone, then checks the gap
// between them and compares the UTC value with time().
TEST(Filetime, NowUtcAndLocalDifferByTheLocalOffset) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // POSIX writes zones ahead of UTC with a minus sign, so -5:45 expects 5 * 3600 + 45 * 60 = 20700
  // seconds.
  setenv("TZ", "<+0545>-5:45", 1);  // fixed offset, no tzdata needed
  tzset();
  const std::uint64_t utc = util::filetime_to_seconds(util::filetime_now_utc());
  const std::uint64_t local = util::filetime_to_seconds(util::filetime_now());
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  const std::int64_t offset = static_cast<std::int64_t>(local - utc);
  EXPECT_NEAR(offset, 5 * 3600 + 45 * 60, 2);
  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr)) + 11644473600ULL;
  EXPECT_NEAR(static_cast<double>(utc), static_cast<double>(now), 2);
}

}  // namespace
