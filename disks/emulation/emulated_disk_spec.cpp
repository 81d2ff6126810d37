// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/emulated_disk_spec.h"

#include <array>
#include <exception>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "disks/device_adapters.h"
#include "disks/disk_extent_adapter.h"
#include "disks/emulation/emulated_disk_io_notifier.h"
#include "disks/emulation/emulated_disks.h"
#include "disks/emulation/fake_data_source.h"
#include "disks/hosted/hosted_flat_disk.h"
#include "logging/cout_multiplexor.h"

namespace disklib::emulation {

namespace {

constexpr char kPrefix[] = "emulated://";
// The array's size counts the terminating zero, so 12 - 1 gives the 11 characters to strip.
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
// Characters left in a UUID once its dashes are removed.
constexpr std::size_t kUuidLength = 32;

// Empty until the Windows program installs its devices
// (win_dev::InstallWindowsDeviceBackends); the Linux program opens none.
std::array<windows_source_opener_t, 3>& Openers() {
  // Built on first use, so an installer that runs during static initialisation still finds it
  // constructed. The slots are indexed by the value of windows_source_t, so a new kind needs a
  // larger array.
  static std::array<windows_source_opener_t, 3> openers;
  return openers;
}

const char* SourceName(windows_source_t kind) {
  switch (kind) {
    case windows_source_t::volume:
      return "Volume";
    case windows_source_t::partition:
      return "Partition";
    case windows_source_t::disk_extent:
      return "DiskExtent";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

std::shared_ptr<io::disk::disk_t> OpenWindowsSource(windows_source_t kind, const SWindowsSourceRequest& request) {
  const auto& opener = Openers()[static_cast<std::size_t>(kind)];
  if (!opener) throw exc::runtime_exc_t("%1 sources are not available in this build.", std::string(SourceName(kind)));
  auto disk = opener(request);
  // An opener that returns null is reported like a missing one, so callers can wrap the result
  // without a null check.
  if (!disk) throw exc::runtime_exc_t("%1 sources are not available in this build.", std::string(SourceName(kind)));
  return disk;
}

// The first child element of that name; other kinds of node never match.
xml::node_t FindChildElement(const xml::node_t& parent, const std::string& name) {
  for (auto child = parent.first_child_element(); !child.is_null(); child = parent.next_sibling_element(child))
    if (child.get_name() == name) return child;
  // A null node means not found; callers test is_null() before reading attributes.
  return {};
}

// The first "Partition" element and every element after it, whatever its name.
std::vector<xml::node_t> PartitionElements(const xml::node_t& table) {
  std::vector<xml::node_t> out;
  // Elements ahead of the first "Partition", such as a leading "Bootloader", are passed over.
  for (auto child = FindChildElement(table, "Partition"); !child.is_null(); child = table.next_sibling_element(child))
    out.push_back(child);
  return out;
}

// Drops dashes wherever they stand, so both the 8-4-4-4-12 form and LVM's 6-4-4-4-4-4-6 form come
// down to 32 characters. Only the count is checked, not that the characters are valid digits; the
// error quotes the text as it was given.
std::string UuidOfText(const std::string& text) {
  std::string uuid;
  for (const char c : text)
    if (c != '-') uuid += c;
  if (uuid.size() != kUuidLength) throw exc::runtime_exc_t("Invalid UUID string: [%1].", text);
  return uuid;
}

std::shared_ptr<io::disk::disk_t> OpenDeviceOf(const xml::node_t& element, bool readOnly,
                                               const std::shared_ptr<CEmulatedDiskIoNotifier>& notifier,
                                               bool asyncIoEnabled) {
  const auto device = FindChildElement(element, "UnderlyingDevice");
  // Null tells the caller that the element names no device. The MBR and GPT paths pass that on to
  // their builder, while the LVM path refuses it.
  if (device.is_null()) return nullptr;
  return OpenUnderlyingDevice(device, readOnly, notifier, asyncIoEnabled);
}

// Called once for each disk opened, so the sources of one disk share a notifier, with its lock and
// last extent, and separate disks do not mix their totals.
std::shared_ptr<CEmulatedDiskIoNotifier> NewNotifier() {
  return std::make_shared<CEmulatedDiskIoNotifier>(io::GetProcessCoutMultiplexor());
}

std::shared_ptr<io::disk::disk_t> OpenMbr(const SEmulatedDiskSpec& spec, const xml::node_t& mbr, bool readOnly) {
  std::string bootLoaderPath;
  std::uint64_t bootLoaderOffset = 0, bootLoaderLength = 0;
  // The loader is optional: without the element the builder receives an empty path and zero offset
  // and length.
  if (const auto loader = FindChildElement(mbr, "Bootloader"); !loader.is_null()) {
    bootLoaderPath = loader.get_attr("Device");
    bootLoaderOffset = loader.get_attr_uint64("Offset");
    bootLoaderLength = loader.get_attr_uint64("Length");
  }
  auto notifier = NewNotifier();
  // Read as a signed number and converted, so -1 becomes 0xFFFFFFFF.
  const auto diskId = static_cast<std::uint32_t>(mbr.get_attr_int("DiskId"));
  std::vector<SMbrPartitionSpec> partitions;
  for (const auto& element : PartitionElements(mbr)) {
    SMbrPartitionSpec p;
    p.offset = element.get_attr_uint64("Offset");
    p.length = element.get_attr_uint64("Length");
    p.bootable = element.get_attr_bool("Bootable");
    // Only the low byte is kept, since an MBR partition type is one byte: 263 (0x107) becomes
    // 0x07.
    p.type = static_cast<std::uint8_t>(element.get_attr_int("Type") & 0xFF);
    // Sources open in document order. If a later one throws, unwinding the vector releases those
    // already held by it.
    p.device = OpenDeviceOf(element, readOnly, notifier, spec.asyncIoEnabled);
    partitions.push_back(std::move(p));
  }
  return BuildEmulatedMbrDisk(diskId, partitions, notifier, spec.asyncIoEnabled, bootLoaderPath, bootLoaderOffset,
                              bootLoaderLength, spec.logicalSectorSize);
}

// Follows the same steps as the MBR path, with GUIDs for the disk, the partition types and the
// partitions, and no boot loader.
std::shared_ptr<io::disk::disk_t> OpenGpt(const SEmulatedDiskSpec& spec, const xml::node_t& gpt, bool readOnly) {
  auto notifier = NewNotifier();
  const auto diskGuid = gpt.get_attr_guid("DiskGuid");
  std::vector<SGptPartitionSpec> partitions;
  for (const auto& element : PartitionElements(gpt)) {
    SGptPartitionSpec p;
    p.offset = element.get_attr_uint64("Offset");
    p.length = element.get_attr_uint64("Length");
    p.typeGuid = element.get_attr_guid("TypeGuid");
    p.uniqueGuid = element.get_attr_guid("Guid");
    p.device = OpenDeviceOf(element, readOnly, notifier, spec.asyncIoEnabled);
    partitions.push_back(std::move(p));
  }
  return BuildEmulatedGptDisk(diskGuid, partitions, notifier, spec.asyncIoEnabled, spec.logicalSectorSize);
}

// Builds a physical volume around the logical volumes' sources. The builder works on block
// devices, so each opened disk is wrapped as a device on the way in, and the finished device is
// wrapped back into a disk named after the volume group. Here the notifier reaches only the
// sources, as their bad-block tracker, and not the builder.
std::shared_ptr<io::disk::disk_t> OpenLvm(const SEmulatedDiskSpec& spec, const xml::node_t& lvm, bool readOnly) {
  auto notifier = NewNotifier();
  const std::string groupName = lvm.get_attr("VgName");
  const std::string groupUuidText = lvm.get_attr("VgUUID");
  const auto volumesElement = FindChildElement(lvm, "LogicalVolumes");
  if (volumesElement.is_null()) throw exc::runtime_exc_t("Invalid logical volumes specification.");
  const std::uint64_t extentSize = lvm.get_attr_uint64("PeSizeBytes");
  std::vector<xml::node_t> children;
  // Takes the children whatever their names; unlike the partition tables, no element name is
  // looked for.
  volumesElement.get_children(children);
  std::vector<SLogicalVolumeSpec> volumes;
  for (const auto& element : children) {
    element.get_attr_uint64("Length");
    SLogicalVolumeSpec v;
    v.name = element.get_attr("LvName");
    v.uuid = UuidOfText(element.get_attr("LvUUID"));
    auto disk = OpenDeviceOf(element, readOnly, notifier, spec.asyncIoEnabled);
    if (!disk) throw exc::runtime_exc_t("Device not found.");
    v.device = std::make_shared<CDisk2DeviceAdapter>(std::move(disk));
    volumes.push_back(std::move(v));
  }
  auto device = BuildEmulatedLvmPhysicalVolume(groupName, UuidOfText(groupUuidText), extentSize, volumes);
  return std::make_shared<CDevice2DiskAdapter>(std::move(device), groupName);
}

}  // namespace

// Only reads the text; no source is opened until OpenEmulatedDisk gets the result.
SEmulatedDiskSpec ParseEmulatedDiskSpec(const std::string& path) {
  SEmulatedDiskSpec spec;
  spec.path = path;
  try {
    // The length is tested first, so a path shorter than the prefix is refused before any
    // comparison.
    if (path.size() < kPrefixLength || !util::str_is_equal_no_case(path.substr(0, kPrefixLength), kPrefix))
      throw exc::runtime_exc_t("Invalid path: '%1'.", path);
    const auto document = xml::document_t::parse(path.substr(kPrefixLength));
    const auto root = xml::node_t(document).get_child("EmulatedDiskSpec");
    std::int32_t sectorSize = 0;
    // An absent attribute leaves the default of 512. The value is not judged here: a negative one
    // wraps to a large unsigned number, which OpenEmulatedDisk then refuses.
    if (root.find_attr_int("LogicalSectorSize", sectorSize)) spec.logicalSectorSize = static_cast<std::uint32_t>(sectorSize);
    root.find_attr_bool("AsyncIoEnabled", spec.asyncIoEnabled);
    spec.layout = root.get_child("Layout");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to parse emulated disk path '%1'.", path, e);
  }
  return spec;
}

std::shared_ptr<io::disk::disk_t> OpenEmulatedDisk(const SEmulatedDiskSpec& spec, bool readOnly) {
  try {
    // Checked before any source is opened, and here rather than in the parser, so a specification
    // filled in by other means is held to it too.
    if (spec.logicalSectorSize != 512 && spec.logicalSectorSize != 4096)
      throw exc::runtime_exc_t("Logical sector size %1 is not supported", util::to_str(spec.logicalSectorSize));
    if (const auto mbr = FindChildElement(spec.layout, "Mbr"); !mbr.is_null()) return OpenMbr(spec, mbr, readOnly);
    if (const auto gpt = FindChildElement(spec.layout, "Gpt"); !gpt.is_null()) return OpenGpt(spec, gpt, readOnly);
    if (const auto lvm = FindChildElement(spec.layout, "Lvm"); !lvm.is_null()) return OpenLvm(spec, lvm, readOnly);
    throw exc::runtime_exc_t("Layout node not found.");
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to open emulated disk.", e);
  }
}

std::shared_ptr<io::disk::disk_t> OpenUnderlyingDevice(const xml::node_t& element, bool readOnly,
                                                       const std::shared_ptr<CEmulatedDiskIoNotifier>& notifier,
                                                       bool asyncIoEnabled) {
  bool skipBadBlocks = false;
  element.find_attr_bool("SkipBadBlocks", skipBadBlocks);
  SWindowsSourceRequest request;
  request.readOnly = readOnly;
  request.asyncIoEnabled = asyncIoEnabled;
  // Without SkipBadBlocks the tracker stays null. Only sources opened through the table see this
  // request; file extents and generated data receive neither the tracker nor the asynchronous
  // flag.
  if (skipBadBlocks) request.badBlockTracker = notifier;

  if (const auto volume = FindChildElement(element, "Volume"); !volume.is_null()) {
    request.path = volume.get_attr("Path");
    // Optional: the request's default of no lock stands when the attribute is absent.
    volume.find_attr_bool("Lock", request.lock);
    return OpenWindowsSource(windows_source_t::volume, request);
  }
  if (const auto partition = FindChildElement(element, "Partition"); !partition.is_null()) {
    request.path = partition.get_attr("Path");
    return OpenWindowsSource(windows_source_t::partition, request);
  }
  if (const auto extent = FindChildElement(element, "DiskExtent"); !extent.is_null()) {
    request.path = extent.get_attr("Path");
    const std::uint64_t offset = extent.get_attr_uint64("Offset");
    const std::uint64_t length = extent.get_attr_uint64("Length");
    // Must follow the general assignment above, because it overrides the caller's choice.
    request.readOnly = true;
    // The request carries only the drive's path; offset and length stay here and go to the adapter
    // that cuts the window.
    return std::make_shared<CDiskExtentToDiskAdapter>(OpenWindowsSource(windows_source_t::disk_extent, request),
                                                      offset, length);
  }
  if (const auto file = FindChildElement(element, "FileExtent"); !file.is_null()) {
    const std::string path = file.get_attr("Path");
    const std::uint64_t offset = file.get_attr_uint64("Offset");
    const std::uint64_t length = file.get_attr_uint64("Length");
    // Unlike a drive extent, the file honours the caller's read-only choice.
    return std::make_shared<CDiskExtentToDiskAdapter>(std::make_shared<hosted::CHostedFlatDisk>(path, readOnly),
                                                      offset, length);
  }
  if (const auto fake = FindChildElement(element, "FakeDataSource"); !fake.is_null()) {
    const std::uint64_t length = fake.get_attr_uint64("Length");
    const std::uint64_t speed = fake.get_attr_uint64("ReadSpeed");
    return std::make_shared<CFakeDataSource>(length, speed);
  }
  // Reached when none of the five known source elements is present.
  throw exc::runtime_exc_t("Unable to open underlying device.");
}

windows_source_opener_t SetWindowsSourceOpener(windows_source_t kind, windows_source_opener_t opener) {
  auto& slot = Openers()[static_cast<std::size_t>(kind)];
  // The old opener is moved out before the slot is overwritten, so a caller can install a
  // temporary one and later put the previous one back. Nothing locks the slot, and
  // OpenWindowsSource calls the opener through a reference to it, so replacing it during an open
  // would destroy a function in use.
  auto previous = std::move(slot);
  slot = std::move(opener);
  return previous;
}

}  // namespace disklib::emulation
