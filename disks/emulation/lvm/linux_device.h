// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "disks/device.h"

namespace disklib::lin {

// A device with the 512-byte sectors Linux block layers count in.
class CLinuxDevice : public IDevice {
 public:
  static constexpr std::uint32_t kSectorSize = 512;
  std::uint32_t GetSectorSize() override { return kSectorSize; }
};

namespace lvm {

class IVolume : public CLinuxDevice {
 public:
  // The 32 characters of the volume's identifier, without dashes.
  virtual std::string GetUuid() = 0;
};

}  // namespace lvm
}  // namespace disklib::lin
