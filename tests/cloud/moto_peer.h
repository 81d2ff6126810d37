// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>

// moto (a real S3 and Glacier peer) comes with the machine image's Python,
// and Debian has no package for it: every test that needs it skips without
// it, naming it, while the npm S3 server that scripts/setup installs stays
// the strict S3 peer that always runs.
namespace clouddtest {

inline constexpr const char* kMotoMissing =
    "moto is missing: the python3 first on PATH cannot import moto.server and botocore";

inline bool HasMoto() {
  static const bool has = std::system("python3 -c 'import moto.server, botocore' >/dev/null 2>&1") == 0;
  return has;
}

}  // namespace clouddtest

// In a test body or SetUp.
#define SKIP_WITHOUT_MOTO() \
  if (!clouddtest::HasMoto()) GTEST_SKIP() << clouddtest::kMotoMissing
