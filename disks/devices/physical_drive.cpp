// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/devices/physical_drive.h"

#include <map>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/exc/win_sys_exc.h"
#include "core/util/format.h"
#include "core/util/str_helpers.h"
#include "disks/devices/device_handle.h"
#include "disks/hard_disk_device_path.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"

namespace disklib::win_dev {
namespace {

// Opens whole drives as disks, readies them for writing, and remembers which open handle belongs
// to which physical drive. A read-only open just builds the device; a writable one can first go
// through EnsureDiskOfflineAndWritable, then opens the path and asks the handle whether writing is
// possible. The drive_handles functions stand apart from this and share one registry behind a
// mutex.
constexpr std::uint32_t kDeviceTypeDisk = 7;
constexpr std::uint32_t kDeviceTypeVirtualDisk = 0x24;
constexpr std::uint32_t kFamilyServer2003 = 520;

std::shared_ptr<IVdsDiskAccess> FindDisk(const vds_disk_map_t& disks, std::uint32_t number) {
  auto found = disks.find(number);
  return found == disks.end() ? nullptr : found->second;
}

}  // namespace

std::uint64_t CPhysicalDriveDisk::GetPreReadBufSize() { return CAgentOptions::Instance().GetHardDiskPreReadBufSize(); }

std::uint64_t CPhysicalDriveDisk::GetPreReadQueueDepth() {
  return CAgentOptions::Instance().GetHardDiskPreReadQueueDepth();
}

CPartitionDevice::CPartitionDevice(const std::string& path, bool readOnly, bool async)
    : CDeviceBase(path, readOnly, async) {
  // A refusal is only logged: the device is still constructed and can be used without the extended
  // access.
  if (const std::uint32_t code = GetFile()->AllowExtendedAccess()) {
    logging::channels::dsk().info(util::str_format("Unable to enable extended access on a partition/volume '%1'. %2",
                                                   path, GetDevicePlatform()->GetErrorText(code)));
  }
}

std::shared_ptr<io::disk::disk_t> CreateDevice(const std::string& path, bool async) {
  return std::make_shared<CPhysicalDriveDisk>(path, true, async);
}

std::shared_ptr<io::disk::disk_t> CreateAsyncDevice(const std::string& path) {
  return std::make_shared<CPhysicalDriveDisk>(path, true, true);
}

// The preparation comes before the open, so the handle is created on a drive that is already
// offline and writable. A failure in either step leaves with the path added to its message.
std::shared_ptr<io::disk::disk_t> CreateWritableDevice(const std::string& path, bool prepare) {
  try {
    if (prepare) EnsureDiskOfflineAndWritable(path);
    auto device = std::make_shared<CPhysicalDriveDisk>(path, false, false);
    if (const std::uint32_t code = device->GetFile()->CheckWritable()) {
      // Only the write-protect code ends the open. After any other code the check has settled
      // nothing, so it is logged and the device is still returned.
      if (code == kErrorWriteProtect)
        throw exc::win_sys_exc_t("Physical drive is read-only.", static_cast<std::int32_t>(code));
      logging::channels::dsk().warning_exc(exc::win_sys_exc_t("Cannot ensure physical drive '%1' is writeable", path,
                                                              static_cast<std::int32_t>(code)));
    }
    return device;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to open device '%1' for writing.", path, e);
  }
}

std::shared_ptr<io::disk::disk_t> CreateHardDiskDevice(const SHardDiskDeviceSpec& spec, bool readOnly) {
  if (!readOnly) return CreateWritableDevice(spec.devicePath, true);
  // asyncRwMode matters for read-only opens alone; the writable branch above never looks at it.
  return spec.asyncRwMode ? CreateAsyncDevice(spec.devicePath) : CreateDevice(spec.devicePath, false);
}

// Asks the system for the device number behind the path and uses it as the key into the disk maps
// that the enumeration filled. The enumeration stands outside the try block, so its errors do not
// get the "Failed to prepare" text here.
void EnsureDiskOfflineAndWritable(const std::string& path) {
  auto platform = GetDevicePlatform();
  auto vds = platform->ConnectVds();
  vds_disk_map_t packDisks;
  vds_disk_map_t unallocatedDisks;
  {
    logging::trace_t scope(logging::channels::dsk(), "Enumerating physical drives");
    vds->EnumeratePhysicalDrives(packDisks, unallocatedDisks);
    scope.finish_ok();
  }
  const auto& log = logging::channels::dsk();
  try {
    std::uint32_t type = 0;
    std::uint32_t number = 0;
    if (const std::uint32_t code = platform->QueryDeviceNumber(path, type, number))
      throw exc::win_sys_exc_t("Failed to retrieve the device type and number.", static_cast<std::int32_t>(code));
    // Checked before the look-up, so that the number of some other kind of device is not taken for
    // a disk's.
    if (type != kDeviceTypeDisk && type != kDeviceTypeVirtualDisk)
      throw exc::runtime_exc_t("[%1] is not a disk device", path);
    log.info(util::str_format("Disk %1 device number %2.", path, util::to_str(number)));
    auto disk = FindDisk(unallocatedDisks, number);
    // Unallocated disks are searched first; the pack disks are asked only when the number is not
    // among them.
    if (!disk) disk = FindDisk(packDisks, number);
    if (!disk) throw exc::runtime_exc_t("There is no VDS disk with number %1.", util::to_str(number));
    std::uint32_t status = 0;
    std::uint32_t flags = 0;
    // Families up to kFamilyServer2003 skip the offline step but still have their read-only flag
    // cleared below.
    if (platform->GetVersionFamily() > kFamilyServer2003) {
      disk->GetStatusAndFlags(status, flags);
      if (status == IVdsDiskAccess::kStatusOffline) {
        log.info(util::str_format("Disk %1 is offline already.", path));
      } else {
        log.info(util::str_format("Taking disk %1 offline.", path));
        disk->TakeOffline();
      }
    }
    // Asked again because the branch above may have been skipped, which would leave flags at 0 and
    // make a read-only disk look writable, or may have just changed the disk's state.
    disk->GetStatusAndFlags(status, flags);
    if ((flags & IVdsDiskAccess::kFlagReadOnly) != 0) {
      log.info(util::str_format("Disk %1 is read only. Making disk writable.", path));
      disk->ClearFlags(IVdsDiskAccess::kFlagReadOnly);
    } else {
      log.info(util::str_format("Disk %1 is writable already. ", path));
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to prepare '%1' for writing.", path, e);
  }
}

namespace drive_handles {
namespace {

// The lock guards both members. There is one current path for the whole process, not one per
// thread, so it holds what the latest Lookup found.
struct registry_t {
  std::mutex lock;
  std::map<std::uintptr_t, std::string> paths;
  std::string current;
};

// Never destroyed: the handle hooks may run while the process exits.
registry_t& Registry() {
  static auto* registry = new registry_t;
  return *registry;
}

}  // namespace

void Register(std::uintptr_t handle, const std::string& path) {
  static const std::string kPrefix = "\\\\.\\PhysicalDrive";
  // The length is compared first, so a shorter path is dropped without a comparison.
  // "\\.\physicaldrive0" is kept, "\\.\C:" is not.
  if (path.size() < kPrefix.size() || !util::str_is_equal_no_case(path.substr(0, kPrefix.size()), kPrefix)) return;
  auto& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.paths[handle] = path;
}

void Lookup(std::uintptr_t handle) {
  auto& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto found = registry.paths.find(handle);
  // An unknown handle clears the path, so the drive of an earlier Lookup is not mistaken for this
  // one's.
  registry.current = found == registry.paths.end() ? std::string() : found->second;
}

void Forget(std::uintptr_t handle) {
  auto& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // Erasing an unknown handle does nothing. The current path stays as the last Lookup set it, even
  // if it came from this handle.
  registry.paths.erase(handle);
}

std::string GetCurrentDevicePath() {
  auto& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.current;
}

}  // namespace drive_handles

}  // namespace disklib::win_dev
