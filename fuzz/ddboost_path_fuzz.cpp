// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of the DD Boost client: "ddboost://" paths and the DD OS version
// texts a storage system reports. The first byte picks the reader. A failure
// must be one of the program's exceptions; a path that parses must give its
// parts back from its own canonical form, and its children and names must
// come out without failing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exc/exceptions.h"
#include "ddboost/ddboost_connection.h"
#include "ddboost/ddboost_path.h"
#include "fuzz/support/fuzz_support.h"

namespace {

void read_path(const std::string& text) {
  const auto path = ddboost::CDDBoostPath::Parse(text);
  const auto again = ddboost::CDDBoostPath::Parse(path->ToWString());
  fuzzsupport::check(again->GetStorageW() == path->GetStorageW());
  fuzzsupport::check(again->GetUnitW() == path->GetUnitW());
  fuzzsupport::check(again->GetPathW() == path->GetPathW());
  const auto child = path->Append(path->GetName());
  fuzzsupport::check(child->GetStorageW() == path->GetStorageW() && child->GetUnitW() == path->GetUnitW());
  (void)path->ToLogString();
}

void read_version(const std::string& text) {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  (void)ddboost::ParseDdOsMajorMinor(text, major, minor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  const std::string text = input.rest();
  try {
    switch (choice % 3) {
      case 0: read_path(text); break;
      case 1: read_version(text); break;
      default: (void)ddboost::CDDBoostOsVersion(text); break;
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
