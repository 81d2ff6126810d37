// SPDX-License-Identifier: GPL-3.0-or-later
// Parses LVM2 metadata text. Input: the text's bytes as a metadata area
// holds them. A failure must be one of the program's exceptions; a parsed
// tree must write a text ending in one zero byte, and the volume-group
// reader must never throw.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/exc/exceptions.h"
#include "disks/emulation/lvm/dm_config.h"
#include "disks/emulation/lvm/volume_group_meta.h"
#include "fuzz/support/fuzz_support.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  try {
    const auto written = disklib::lin::lvm::config::CDmConfig::Parse(bytes).Serialize();
    check(!written.empty() && written.back() == 0);
  } catch (const exc::exc_base_t&) {
  }
  (void)disklib::lin::lvm::CVolumeGroupMeta::Parse(bytes);
  return 0;
}
