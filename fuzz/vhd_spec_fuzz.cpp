// SPDX-License-Identifier: GPL-3.0-or-later
// The shape of a VHD as a disk item keeps it in its "vhdSpec" property, read
// back by the item restore to shape the VHD it writes. The input is the text.
//
// Invariants: every failure is a program exception; a shape that loads has
// its capacity rounded up to whole sectors and a block size a VHD can carry
// (2 MiB for a fixed disk), and saves to a text that loads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exc/exceptions.h"
#include "core/xml/xml_document.h"
#include "disks/vhd/vhd_spec.h"
#include "disks/vhd/vhd_structures.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  fuzzsupport::use_singletons();
  const std::string text(reinterpret_cast<const char*>(data), size);
  disklib::vhd::SVhdSpec spec;
  try {
    spec = disklib::vhd::LoadVhdSpec(text);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  fuzzsupport::check(spec.capacity % 512 == 0);
  // Rounded up, never down.
  const xml::document_t document = xml::document_t::parse(text);
  fuzzsupport::check(spec.capacity >= xml::node_t(document).get_child("vhdSpec").get_attr_uint64("capacity"));
  if (spec.isFixed) {
    fuzzsupport::check(spec.blockSize == disklib::vhd::kVhdFixedBlockSize);
  } else {
    try {
      disklib::vhd::detail::ValidateBlockSize(spec.blockSize);
    } catch (const exc::exc_base_t&) {
      fuzzsupport::check(false);
    }
  }
  const disklib::vhd::SVhdSpec back = disklib::vhd::LoadVhdSpec(disklib::vhd::SaveVhdSpec(spec));
  fuzzsupport::check(back.isFixed == spec.isFixed && back.capacity == spec.capacity &&
                     back.blockSize == spec.blockSize && back.id == spec.id && back.timeStamp == spec.timeStamp &&
                     back.geometry.cylinders == spec.geometry.cylinders &&
                     back.geometry.heads == spec.geometry.heads &&
                     back.geometry.sectorsPerTrack == spec.geometry.sectorsPerTrack);
  return 0;
}
