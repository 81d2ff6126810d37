// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/lvm/lvm_checksum.h"

#include "core/util/crc.h"

namespace disklib::lin::lvm {

// crc32_update inverts the register on the way in and out; inverting around
// it leaves the plain register LVM2 keeps.
std::uint32_t LvmCrc32(const void* data, std::size_t size) { return ~util::crc32_update(~kLvmCrcSeed, data, size); }

}  // namespace disklib::lin::lvm
