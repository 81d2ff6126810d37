// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the DD Boost texts: paths written by the path type itself, and DD
// OS version texts of the forms storage systems report.
#include <cstdint>
#include <string>

#include "ddboost/ddboost_path.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

constexpr std::uint8_t kPath = 0;
constexpr std::uint8_t kMajorMinor = 1;
constexpr std::uint8_t kOsVersion = 2;

void ddboost_path_seeds(const seeds_t& seeds) {
  using ddboost::CDDBoostPath;
  seeds.add("path", kPath, CDDBoostPath::Create(L"dd1", L"SU", L"/dir/file.ksf")->ToString());
  seeds.add("path-odd-parts", kPath, CDDBoostPath::Create(L"dd1", L"SU:x", L"a@b:c")->ToString());
  seeds.add("path-empty-parts", kPath, CDDBoostPath::Create(L"", L"", L"")->ToString());
  seeds.add("path-blanks", kPath, "DDBOOST:// dd1 : SU @/p ");
  seeds.add("version", kMajorMinor, "Data Domain OS 6.1.2.5-595467");
  seeds.add("version-short", kMajorMinor, "Data Domain OS 6.0");
  seeds.add("os-version", kOsVersion, "Data Domain OS 7.10.0.0-1");
  seeds.add("os-version-long", kOsVersion, "Data Domain OS 1.2.3.4.5-6");
}

const registration_t registration{{"ddboost_path_fuzz", ddboost_path_seeds}};

}  // namespace
}  // namespace fuzzseeds
