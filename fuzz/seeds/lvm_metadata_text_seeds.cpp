// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the LVM2 metadata text target: volume groups from the metadata
// writer, and short texts of the syntax the writer never produces.
#include <cstdint>
#include <string>
#include <vector>

#include "disks/emulation/lvm/volume_group_meta.h"
#include "fuzz/seeds/seed_registry.h"

namespace fuzzseeds {
namespace {

using namespace disklib::lin::lvm;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string Group(int volumes) {
  auto group = CVolumeGroupMeta::CreateNew("vg_emulated", "0123456789abcdefghijABCDEFGHIJ01", 4 << 20);
  for (int i = 0; i < volumes; ++i) {
    auto volume = CreateLogicalVolumeMeta("lvlvlvlvlvlvlvlvlvlvlvlvlvlvlv0" + std::to_string(i), "lv" + std::to_string(i));
    AddSegmentMeta(volume, CreateLinearSegmentMeta("pv_emulated", 3 * i, 2));
    group.AddLogicalVolume(volume);
  }
  group.AddPhysicalVolume(
      CreatePhysicalVolumeMeta("pvpvpvpvpvpvpvpvpvpvpvpvpvpvpvpv", "pv_emulated", "", 64 << 20, 1 << 20, 15));
  return text_of(group.Serialize());
}

void lvm_metadata_text_seeds(const seeds_t& seeds) {
  seeds.add("group-one-volume", Group(1));
  seeds.add("group-three-volumes", Group(3));
  seeds.add("syntax", "# comment\nvg {\n\ta = [1, -2, +3, .5, 1.25]\n\tb = ['x' \"y\\\"z\\\\\"]\n\te = []\n}\nv = 1\n");
  seeds.add("two-groups", "a {\nx = 1\n}\nb {\n}\n");
}

const registration_t registration{{"lvm_metadata_text_fuzz", lvm_metadata_text_seeds}};

}  // namespace
}  // namespace fuzzseeds
