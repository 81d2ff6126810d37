// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The parsed pieces of an emulated disk's layout, as the disk builders take
// them: one record per partition or logical volume, in document order.

#include <cstdint>
#include <memory>
#include <string>

#include "core/util/guid.h"

namespace io::disk {
class disk_t;
}

namespace disklib {
class IDevice;
}

namespace disklib::emulation {

struct SMbrPartitionSpec {
  // Empty when the partition has no data behind it.
  std::shared_ptr<io::disk::disk_t> device;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // 0 marks an empty slot; 5 and 15 link to the next extended boot record.
  std::uint8_t type = 0;
  bool bootable = false;
};

struct SGptPartitionSpec {
  util::guid_t uniqueGuid;
  util::guid_t typeGuid;
  // Empty when the partition has no data behind it.
  std::shared_ptr<io::disk::disk_t> device;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t attributes = 0;
};

struct SLogicalVolumeSpec {
  std::shared_ptr<IDevice> device;
  std::string name;
  // 32 characters, without dashes.
  std::string uuid;
};

}  // namespace disklib::emulation
