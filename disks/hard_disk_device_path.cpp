// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/hard_disk_device_path.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/str_helpers.h"
#include "core/xml/xml_document.h"

namespace disklib {

// Turns a prefixed XML string into the device path and access mode to open it with. The prefix is
// matched without regard to case and cut off, and the rest is parsed as XML; failures are rethrown
// with the full text.
SHardDiskDeviceSpec ParseHardDiskDevicePath(const std::string& text) {
  static const std::string kPrefix = "harddiskdevice://";
  try {
    if (text.size() < kPrefix.size() || !util::str_is_equal_no_case(text.substr(0, kPrefix.size()), kPrefix))
      throw exc::runtime_exc_t("Invalid hard disk device path");
    const auto document = xml::document_t::parse(text.substr(kPrefix.size()));
    const xml::node_t harddisk = xml::node_t(document).get_child("harddisk");
    SHardDiskDeviceSpec spec;
    spec.devicePath = harddisk.get_attr("path");
    // The result is not checked: without the attribute the struct's default stands.
    harddisk.find_attr_bool("isAsyncRwModeEnabled", spec.asyncRwMode);
    return spec;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse hard disk device path '%1'", text, e);
  }
}

}  // namespace disklib
