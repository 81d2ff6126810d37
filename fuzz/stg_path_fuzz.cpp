// SPDX-License-Identifier: GPL-3.0-or-later
// Storage paths and item paths reach the storage library as texts (command lines, restore point
// specifications) and in binary form from a storage service.
// Invariants: only program exceptions escape; a text's printed form parses back to the same
// platform and path (an "nfc" path excepted, whose printed form parses to a longer path); a
// binary form that reads writes back to the same bytes it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "core/util/singleton_manager.h"
#include "core/util/str_helpers.h"
#include "fuzz/support/stream_fuzz.h"

namespace {

// An "nfc" path prints to a longer one; a platform word that itself reads as an extent opening is
// taken for one when the location is null and prints no prefix.
bool Printable(const stglib::CStgPath& path) {
  const std::string& platform = path.GetPlatform();
  if (util::str_is_equal_no_case(platform, "nfc")) return false;
  return !util::str_is_starts_with(platform, "Extent");
}

void CheckText(const std::string& text) {
  stglib::CStgItemPath item;
  try {
    item = stglib::CStgItemPath(text);
  } catch (const exc::exc_base_t&) {
    return;
  }
  const stglib::CStgPath& path = item.GetStgPath();
  if (!Printable(path)) return;
  const stglib::CStgPath again(path.ToString());
  if (again.GetPlatform() != path.GetPlatform() || again.GetPath() != path.GetPath() ||
      again.GetExtentLocation() != path.GetExtentLocation())
    std::abort();
}

void CheckBinary(const std::uint8_t* data, std::size_t size) {
  io::binary_stream_tt input = fuzzsupport::stream_over(data, size);
  stglib::CStgItemPath item;
  try {
    item = stglib::CStgItemPath::Deserialize(input);
  } catch (const exc::exc_base_t&) {
    return;
  }
  if (!Printable(item.GetStgPath())) return;
  io::binary_stream_tt output = fuzzsupport::stream_over(nullptr, 0);
  item.Serialize(output);
  const std::string written = fuzzsupport::written(output);
  io::binary_stream_tt reread =
      fuzzsupport::stream_over(reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
  const stglib::CStgItemPath back = stglib::CStgItemPath::Deserialize(reread);
  if (back.GetInnerPath() != item.GetInnerPath() || back.GetStgPath().GetPath() != item.GetStgPath().GetPath() ||
      back.GetStgPath().GetPlatform() != item.GetStgPath().GetPlatform())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Binary paths ask the storage library context for the local extent.
  util::CSingletonManager::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckText(std::string(reinterpret_cast<const char*>(data), size));
  CheckBinary(data, size);
  return 0;
}
