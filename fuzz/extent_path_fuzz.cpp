// SPDX-License-Identifier: GPL-3.0-or-later
// Extent-qualified path texts come from storage registries on disk.
// Invariants: parsing throws only exc::runtime_exc_t; a parsed path with a
// location prints to a text that parses back to the same path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/exc/exceptions.h"
#include "fs/extent_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fslib::fs_path_t path;
  try {
    path = fslib::ParseFsPath(text);
  } catch (const exc::runtime_exc_t&) {
    return 0;
  }
  if (path.GetLocation().IsEmpty()) return 0;
  if (fslib::ParseFsPath(path.ToString()) != path) std::abort();
  return 0;
}
