// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/array.h"

namespace nfc::disk {

// The descriptor of a flat disk on VMFS whose only extent is one plain
// datastore file, so that the host lets us reach that file at any offset.
class flat_vmdk_descriptor_t {
 public:
  // The path goes into the text unchanged; the size must be whole sectors.
  flat_vmdk_descriptor_t(std::string extentPath, std::uint64_t extentSize);

  // The descriptor text (19 lines, each ending in "\n"), no terminating zero.
  std::shared_ptr<cnt::array_t<char>> compose() const;

 private:
  std::string m_extentPath;
  std::uint64_t m_extentSize;
};

}  // namespace nfc::disk
