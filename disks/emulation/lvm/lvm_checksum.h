// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace disklib::lin::lvm {

// The checksum of LVM2 labels, metadata area headers and metadata texts:
// the reflected IEEE CRC-32 with the register started at 0xF597A6CF and no
// final inversion, so no bytes give 0xF597A6CF.
constexpr std::uint32_t kLvmCrcSeed = 0xF597A6CFu;
std::uint32_t LvmCrc32(const void* data, std::size_t size);

}  // namespace disklib::lin::lvm
