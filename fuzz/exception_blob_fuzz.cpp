// SPDX-License-Identifier: GPL-3.0-or-later
// Rebuilds exceptions from arbitrary blobs with the common registry. Every
// failure must be a program exception (no crash, no huge allocation), and an
// exception that was rebuilt must survive another trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/exc/exception_serializers.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto registry = exc::make_exception_serializers();
  auto blob = std::make_shared<exc::blob_t>(data, data + size);

  std::shared_ptr<exc::exc_base_t> rebuilt;
  try {
    rebuilt = exc::deserialize_exception(*registry, blob);
  } catch (const exc::exc_base_t&) {
  }
  try {
    exc::throw_exception_from_blob(*registry, blob);
  } catch (const exc::exc_base_t& e) {
    if (rebuilt) check(std::strcmp(e.what(), rebuilt->what()) == 0);
  }
  if (!rebuilt) return 0;

  const auto again = exc::deserialize_exception(*registry, exc::serialize_exception(*registry, *rebuilt));
  check(std::strcmp(again->what(), rebuilt->what()) == 0);
  check(again->get_attrs().get_properties() == rebuilt->get_attrs().get_properties());
  check(again->get_attrs().get_tags() == rebuilt->get_attrs().get_tags());
  return 0;
}
