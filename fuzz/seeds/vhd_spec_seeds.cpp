// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the "vhdSpec" text: fixed and dynamic shapes as the disk saves
// them, and texts with a capacity at the top of its range, a block size
// that is no power of two or negative, a missing geometry.
#include <cstdint>
#include <string>

#include "core/util/guid.h"
#include "disks/vhd/vhd_spec.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

disklib::vhd::SVhdSpec Spec(bool fixed, std::uint64_t capacity, std::uint64_t blockSize) {
  disklib::vhd::SVhdSpec spec;
  spec.isFixed = fixed;
  spec.capacity = capacity;
  spec.geometry = {20805, 16, 63};
  spec.blockSize = blockSize;
  spec.id = util::guid_t(std::string("{11223344-5566-7788-99aa-bbccddeeff00}"));
  spec.timeStamp = 0xFEDCBA98;
  return spec;
}

std::string Text(const std::string& capacity, const std::string& blockSize) {
  return "<vhdSpec isFixed=\"false\" id=\"{11223344-5566-7788-99aa-bbccddeeff00}\" capacity=\"" + capacity +
         "\" timeStamp=\"1\"><geometry cyl=\"1\" heads=\"2\" sectorsPerTrack=\"3\"/><dynDiskDetails blockSize=\"" +
         blockSize + "\"/></vhdSpec>";
}

void vhd_spec_seeds(const seeds_t& seeds) {
  seeds.add("fixed", disklib::vhd::SaveVhdSpec(Spec(true, 10737418240ull, disklib::vhd::kVhdFixedBlockSize)));
  seeds.add("dynamic", disklib::vhd::SaveVhdSpec(Spec(false, 136365211648ull, 2097152)));
  seeds.add("dynamic-small-blocks", disklib::vhd::SaveVhdSpec(Spec(false, 1000, 512)));
  seeds.add("capacity-top", Text("18446744073709551615", "2097152"));
  seeds.add("capacity-last-sector", Text("18446744073709551104", "2097152"));
  seeds.add("block-not-power", Text("1048576", "768"));
  seeds.add("block-negative", Text("1048576", "-2097152"));
  seeds.add("no-geometry", "<vhdSpec isFixed=\"true\" id=\"{11223344-5566-7788-99aa-bbccddeeff00}\" capacity=\"1\" "
                           "timeStamp=\"1\"/>");
}

const registration_t registration{{"vhd_spec_fuzz", vhd_spec_seeds}};

}  // namespace
}  // namespace fuzzseeds
