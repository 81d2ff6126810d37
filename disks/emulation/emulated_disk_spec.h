// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The "emulated://" disk path: an XML text that describes a whole disk (an
// MBR or GPT partition table, or an LVM2 physical volume) around data
// sources, which this opens and hands to the disk builders.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/xml/xml_document.h"

namespace io::disk {
class disk_t;
}

namespace disklib {
class ICorruptedBlockTracker;
}

namespace disklib::emulation {

class CEmulatedDiskIoNotifier;

struct SEmulatedDiskSpec {
  // The "Layout" element; it keeps its document alive.
  xml::node_t layout;
  // The whole path, for messages.
  std::string path;
  std::uint32_t logicalSectorSize = 512;
  bool asyncIoEnabled = true;
};

// "Invalid path: '%1'." without the prefix (any case); the XML's failures
// gain "Failed to parse emulated disk path '%1'.".
SEmulatedDiskSpec ParseEmulatedDiskSpec(const std::string& path);

// The first of "Mbr", "Gpt" and "Lvm" under the layout; failures gain
// "Failed to open emulated disk.". Sources already open are let go.
std::shared_ptr<io::disk::disk_t> OpenEmulatedDisk(const SEmulatedDiskSpec& spec, bool readOnly);

// The first source child of an "UnderlyingDevice" element, in the order
// Volume, Partition, DiskExtent, FileExtent, FakeDataSource.
std::shared_ptr<io::disk::disk_t> OpenUnderlyingDevice(const xml::node_t& element, bool readOnly,
                                                       const std::shared_ptr<CEmulatedDiskIoNotifier>& notifier,
                                                       bool asyncIoEnabled);

// The sources that only the Windows program opens: it installs their
// openers at start-up (win_dev::InstallWindowsDeviceBackends). Until an
// opener is installed, opening one fails with "<source> sources are not
// available in this build." ("Volume", "Partition", "DiskExtent").
enum class windows_source_t { volume, partition, disk_extent };

struct SWindowsSourceRequest {
  std::string path;
  // Always set for a disk extent: a physical drive is only ever read.
  bool readOnly = true;
  bool asyncIoEnabled = true;
  // Volumes only.
  bool lock = false;
  // Set when the device is to skip unreadable blocks and report them here.
  std::shared_ptr<ICorruptedBlockTracker> badBlockTracker;
};

// A disk extent's opener returns the whole drive; the window is cut here.
using windows_source_opener_t = std::function<std::shared_ptr<io::disk::disk_t>(const SWindowsSourceRequest&)>;

// Replaces the opener of a kind and returns the previous one; an empty one
// restores the refusal. Must not overlap opening disks.
windows_source_opener_t SetWindowsSourceOpener(windows_source_t kind, windows_source_opener_t opener);

}  // namespace disklib::emulation
