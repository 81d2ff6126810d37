// SPDX-License-Identifier: GPL-3.0-or-later
// "vddk://" disk path texts come from job settings and callers of the library.
// Invariants: parsing throws only program exceptions; a parsed path keeps its
// disk location in the display form and no transport entry holds a ";".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/exc/exceptions.h"
#include "vddk/vddk_path_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  disklib::vddk::vddk_path_spec_t spec;
  try {
    spec = disklib::vddk::ParseVddkPath(text);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::string location = disklib::vddk::FormatDatastorePath(spec.vmdk_datastore_name, spec.vmdk_path);
  if (spec.ToString() != std::string(disklib::vddk::GetVddkPathPrefix()) + location) std::abort();
  for (const std::string& mode : spec.transports) {
    if (mode.find(';') != std::string::npos) std::abort();
  }
  if (spec.read_buffer_size < std::numeric_limits<std::int32_t>::min() ||
      spec.read_buffer_size > std::numeric_limits<std::int32_t>::max())
    std::abort();
  return 0;
}
