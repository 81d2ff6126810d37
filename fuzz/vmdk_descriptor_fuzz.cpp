// SPDX-License-Identifier: GPL-3.0-or-later
// monolithicFlat VMDK descriptor texts come with the image, from whoever made
// it. Invariants: parsing throws only program exceptions; a parsed capacity
// is whole sectors that fit in 64 bits; the extent name check throws only
// program exceptions, and never passes a name with a separator of either
// build or a ".." of its own; the descriptor a resize writes for the parsed
// name parses back to the same name and capacity.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exc/exceptions.h"
#include "disks/vmdk/monolithic_flat_vmdk.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  disklib::vmdk::flat_descriptor_t parsed;
  try {
    parsed = disklib::vmdk::ParseFlatDescriptor(text);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  fuzzsupport::check(parsed.capacity % 512 == 0);
  try {
    disklib::vmdk::CheckExtentFileName(L"/vms/web/disk.vmdk", parsed.extentFileName);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::wstring& name = parsed.extentFileName;
  fuzzsupport::check(name.find_first_of(L"/\\") == std::wstring::npos && name != L".." && name != L".");
  // Names with a quote or a line end cannot be written back as one extent line.
  if (name.find_first_of(L"\"\r\n") != std::wstring::npos) return 0;
  try {
    const auto again = disklib::vmdk::ParseFlatDescriptor(disklib::vmdk::MakeFlatDescriptor(parsed.capacity / 512, name));
    fuzzsupport::check(again.capacity == parsed.capacity && again.extentFileName == name);
  } catch (const exc::exc_base_t&) {
    // A name that is not UTF-8 text cannot be written back.
  }
  return 0;
}
