// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/vmfs/vmfs_volume.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "disks/layout/disk_layout.h"
#include "logging/channels.h"
#include "logging/options/options.h"

namespace disklib::vmfs_san {
namespace {

// Finds out which LUN carries which VMFS volume, by reading the volume header from each device.
// EnumerateExtents repeats MapLvidsToDevices until it succeeds or the attempts run out. For each
// path that function probes the device from its start, and if no header is found there, from the
// VMFS partition that FindVmfsPartitionStart takes from the MBR or GPT. The resulting map from
// LVID to path is what the disk uses to open its extent groups.
std::uint32_t LeU32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Whole units of the device's alignment: a 4096-byte-sector drive reads no less.
std::uint64_t ProbeSize(IDevice& device) {
  std::uint64_t unit = vib::kSize;
  if (auto* lun = dynamic_cast<ILunDevice*>(&device)) {
    const std::uint64_t a = std::max<std::uint32_t>(1, lun->GetIoAlignment());
    // Rounds up to whole units: with an alignment of 4096, any header size from 1 to 4096 gives
    // 4096.
    unit = (vib::kSize + a - 1) / a * a;
  }
  return unit;
}

// The partition tables are read in pieces of 512 bytes, a LUN takes only
// whole units of its alignment: each read goes through a buffer of the units
// it touches, which the piece bounds.
class aligned_reads_t : public IDevice {
 public:
  // The alignment must not be 0, as Read divides by it; FindVmfsPartitionStart wraps a LUN only
  // when its alignment is above 1.
  aligned_reads_t(std::shared_ptr<IDevice> lun, std::uint32_t alignment)
      : m_lun(std::move(lun)), m_alignment(alignment) {}

  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override {
    const std::uint64_t a = m_alignment;
    // The largest end of a read that can still be rounded up without wrapping.
    const std::uint64_t room = ~std::uint64_t{0} - (a - 1);
    if (offset > room || size > room - offset)
      throw exc::runtime_exc_t("A read of %1 bytes at offset %2 passes the end of the address space.", size, offset);
    // With an alignment of 4096, 512 bytes at 4000 touch two units: first is 0, end is 8192, and
    // the copy starts at 4000 in the buffer.
    const std::uint64_t first = offset / a * a;
    const std::uint64_t end = (offset + size + a - 1) / a * a;
    if (first == offset && end == offset + size) {
      m_lun->Read(buffer, offset, size);
      return;
    }
    std::vector<std::uint8_t> units(end - first);
    m_lun->Read(units.data(), first, units.size());
    std::memcpy(buffer, units.data() + (offset - first), size);
  }
  void Write(const void*, std::uint64_t, std::uint64_t) override {
    throw exc::runtime_exc_t("A LUN is read only while its VMFS partition is looked for.");
  }
  std::uint64_t GetSize() override { return m_lun->GetSize(); }
  std::uint32_t GetSectorSize() override { return m_lun->GetSectorSize(); }
  std::string GetName() override { return m_lun->GetName(); }

 private:
  std::shared_ptr<IDevice> m_lun;
  std::uint32_t m_alignment;
};

}  // namespace

// Returns false when no probed place holds the magic, and lvid is then unchanged. A failing device
// read is thrown, not reported as false.
bool ReadVmfsVolumeInfo(IDevice& device, std::uint64_t base, lvid_t& lvid) {
  const std::uint64_t deviceSize = device.GetSize();
  const std::uint64_t probeSize = ProbeSize(device);
  std::vector<std::uint8_t> block(probeSize);
  if (base > deviceSize) return false;
  for (const std::uint64_t k : {1, 2, 4, 8}) {
    const std::uint64_t at = (base + vib::kProbeUnit) * k;
    // Ends the loop instead of skipping, since the places move further out with k. The first
    // comparison keeps the subtraction from wrapping.
    if (at > deviceSize || deviceSize - at < probeSize) break;
    device.Read(block.data(), at, probeSize);
    if (LeU32(block.data() + vib::kMagicAt) != vib::kMagic) continue;
    // Copied in on-disk order, the same order LvidFromDocumentText produces, so the two compare
    // equal as map keys.
    std::memcpy(lvid.data(), block.data() + vib::kLvidAt, lvid.size());
    const char* name = reinterpret_cast<const char*>(block.data() + vib::kNameAt);
    // The name may fill its field without a terminator, hence the bounded strnlen.
    logging::channels::dsk().trace(
        util::str_format("Found VMFS volume information. Version: '%1'. LUN: '%2'. Name: '%3'. Size: '%4'. LVID: %5",
                         std::uint64_t{LeU32(block.data() + vib::kVersionAt)}, std::uint64_t{block[vib::kLunAt]},
                         std::string(name, strnlen(name, vib::kNameSize)),
                         std::uint64_t{LeU32(block.data() + vib::kSizeAt)}, LvidToText(lvid)));
    return true;
  }
  return false;
}

// Gives the offset of the first partition of the VMFS type in table order. A disk with neither an
// MBR nor a GPT layout, or without such a partition, throws.
std::uint64_t FindVmfsPartitionStart(const std::shared_ptr<IDevice>& device) {
  std::shared_ptr<IDevice> reader = device;
  if (auto* lun = dynamic_cast<ILunDevice*>(device.get()); lun != nullptr && lun->GetIoAlignment() > 1)
    reader = std::make_shared<aligned_reads_t>(device, lun->GetIoAlignment());
  const auto layout = layout::LoadDiskLayout(reader);
  if (layout->GetKind() == layout::kLayoutMbr) {
    for (const auto& p : layout->GetMbrLayout()->partitions)
      if (p.type == kVmfsMbrType) return p.offset;
  } else if (layout->GetKind() == layout::kLayoutGpt) {
    for (const auto& p : layout->GetGptLayout()->partitions)
      if (p.typeGuid == kVmfsGptType) return p.offset;
  }
  throw exc::runtime_exc_t("Unable to recognize VMFS partition.");
}

lvid_device_map_t MapLvidsToDevices(const std::vector<std::string>& paths, const lun_opener_t& opener) {
  lvid_device_map_t found;
  for (const auto& path : paths) {
    try {
      lvid_t lvid{};
      {
        const std::shared_ptr<IDevice> device = opener(path, false);
        // The partition table is read only if the probe at offset 0 fails. FindVmfsPartitionStart
        // may throw itself, which also ends the work on this device.
        if (!ReadVmfsVolumeInfo(*device, 0, lvid) &&
            !ReadVmfsVolumeInfo(*device, FindVmfsPartitionStart(device), lvid))
          throw exc::runtime_exc_t("Unable to recognize VMFS volume.");
      }
      logging::channels::dsk().info(util::str_format("Device: '%1', LVID: '%2'.", path, LvidToText(lvid)));
      // If two paths show the same LVID, the first one stays.
      found.emplace(lvid, path);
    } catch (const std::exception& e) {
      // A single bad device fails the whole mapping; nothing found so far is returned.
      exc::rethrow_with_trace("Failed to get LVID for device '%1'.", path, e);
    }
  }
  return found;
}

lvid_device_map_t EnumerateExtents(const std::vector<std::string>& paths, const lun_opener_t& opener) {
  const auto& options = CAgentOptions::Instance();
  const std::uint32_t attempts = options.GetDiskLvidRetryCount();
  const std::uint32_t pause = options.GetDiskLvidRetryTimeoutMs();
  // Every attempt starts again with all paths. With 3 attempts there are pauses after the first
  // and second, and the third failure is thrown.
  for (std::uint32_t i = 0; i < attempts; ++i) {
    try {
      return MapLvidsToDevices(paths, opener);
    } catch (const std::exception& e) {
      logging::channels::dsk().error_exc("Failed to get LVID for devices. Retry '%1'", std::uint64_t{i}, e);
      logging::channels::dsk().info(util::str_format("Waiting: %1 ms", std::uint64_t{pause}));
      if (i + 1 == attempts) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  // Reached only when the retry count is 0: no device is examined and the map is empty.
  return {};
}

}  // namespace disklib::vmfs_san
