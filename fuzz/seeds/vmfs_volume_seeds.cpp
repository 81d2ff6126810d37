// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the VMFS volume target. LUNs: the volume information block at
// 1 MiB of the LUN itself, at the volume of an MBR partition of type 0xFB
// (the boot record from the emulated boot record writer, on a LUN of 512-
// and one of 4096-byte units), at the fourth
// probe, at and past the LUN's end, two LUNs, two of one LVID, one empty; the block is laid
// out from its published offsets. Paths: the "vmfssan://" text with its
// block-map document, asynchronous, without extents, naming a missing file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/le_coding.h"
#include "disks/emulation/boot_records.h"
#include "disks/emulation/disk_emulator.h"
#include "disks/vmfs/vmfs_volume.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

namespace vib = disklib::vmfs_san::vib;

std::string VolumeInfo(std::uint8_t lvidFill) {
  std::string block(vib::kSize, '\0');
  auto* b = reinterpret_cast<std::uint8_t*>(block.data());
  util::store_le<std::uint32_t>(b + vib::kMagicAt, vib::kMagic);
  util::store_le<std::uint32_t>(b + vib::kVersionAt, 0x0E);
  b[vib::kLunAt] = 3;
  const std::string name = "datastore1";
  block.replace(vib::kNameAt, name.size(), name);
  util::store_le<std::uint32_t>(b + vib::kSizeAt, 0x1000);
  for (std::size_t i = 0; i < 16; ++i) b[vib::kLvidAt + i] = static_cast<std::uint8_t>(lvidFill + i);
  // The target reads a region's length in units of 4 bytes: whole units only.
  return block.substr(0, vib::kLvidAt + 16 + 2);
}

// An MBR whose first entry is a VMFS partition from `start` for `sectors`.
std::string VmfsMbr(std::uint32_t start, std::uint32_t sectors) {
  using disklib::emulation::disk::CDiskCollection;
  using disklib::emulation::disk::CDiskEmulatorImpl;
  disklib::emulation::disk::mbr::partition_table_t table{};
  table[4] = disklib::vmfs_san::kVmfsMbrType;
  util::store_le<std::uint32_t>(table.data() + 8, start);
  util::store_le<std::uint32_t>(table.data() + 12, sectors);
  CDiskCollection collection;
  collection.AddLbaDevice(0, std::make_shared<disklib::emulation::disk::mbr::CBootRecord>(table, 512), 512);
  CDiskEmulatorImpl disk(std::make_shared<CDiskCollection>(collection), nullptr, 512, false, 512);
  std::string sector(512, '\0');
  disk.Read(0, 512, sector.data());
  return sector;
}

struct region_t {
  std::uint32_t sector;
  std::string bytes;
};

// Size in sectors, the alignment's index (0: 512, 1: 4096, 2: 1), the regions, the end mark.
std::string Lun(std::uint64_t sectors, std::uint8_t alignment, const std::vector<region_t>& regions) {
  std::string out = le32(static_cast<std::uint32_t>(sectors));
  out += static_cast<char>(sectors >> 32);
  out += static_cast<char>(alignment);
  for (const region_t& region : regions) {
    out += le32(region.sector);
    out += static_cast<char>(region.bytes.size() / 4);
    out += region.bytes.substr(0, region.bytes.size() / 4 * 4);
  }
  return out + le32(0) + std::string(1, '\0');
}

std::string BlockMap() {
  return "<HostDiskManagerLeaseInfo><blockInfo><size>65536</size><granularity>512</granularity>"
         "<minBlockSize>1024</minBlockSize><map><element>LVID:4d8bd13a-6f3f5b6e-26c4-001b21857b66/x</element>"
         "<extent><lazyZero>false</lazyZero><logicalStart>0</logicalStart><physicalStart>4096</physicalStart>"
         "<length>8192</length><readOnly>true</readOnly></extent></map><map><element>&lt;ZERO&gt;/00000</element>"
         "</map></blockInfo></HostDiskManagerLeaseInfo>";
}

void vmfs_volume_seeds(const seeds_t& seeds) {
  const std::uint32_t mib = 2048;  // sectors
  // 0: one LUN, 2: two.
  seeds.add("lun-is-volume", 0, Lun(4 * mib, 0, {{mib, VolumeInfo(0x10)}}));
  seeds.add("mbr-partition", 0, Lun(8 * mib, 0, {{0, VmfsMbr(mib, 6 * mib)}, {2 * mib, VolumeInfo(0x20)}}));
  seeds.add("mbr-partition-4096", 0,
            Lun(12 * mib, 1, {{0, VmfsMbr(5 * mib, 4 * mib)}, {6 * mib, VolumeInfo(0x28)}}));
  seeds.add("fourth-probe", 0, Lun(10 * mib, 1, {{8 * mib, VolumeInfo(0x30)}}));
  seeds.add("probe-at-end", 0, Lun(mib + 1, 2, {{mib, VolumeInfo(0x40)}}));
  seeds.add("probe-past-end", 0, Lun(mib, 0, {{mib, VolumeInfo(0x40)}}));
  seeds.add("two-luns", 2, Lun(2 * mib, 0, {{mib, VolumeInfo(0x50)}}) + Lun(4 * mib, 0, {{mib, VolumeInfo(0x60)}}));
  seeds.add("two-luns-one-lvid", 2,
            Lun(2 * mib, 0, {{mib, VolumeInfo(0x50)}}) + Lun(2 * mib, 1, {{mib, VolumeInfo(0x50)}}));
  seeds.add("second-lun-empty", 2, Lun(2 * mib, 0, {{mib, VolumeInfo(0x50)}}) + Lun(0, 0, {}));
  seeds.add("no-volume", 0, Lun(4 * mib, 0, {{0, VmfsMbr(0, 0)}}));
  const std::string path = "vmfssan://<vmfssan path=\"@map@\" isAsyncRwModeEnabled=\"false\"><datastoreExtents>"
                           "<extent name=\"/dev/sdb\"/><extent name=\"/dev/sdc\"/></datastoreExtents></vmfssan>";
  seeds.add("path", 1, path + std::string(1, '\0') + BlockMap());
  seeds.add("path-async", 3,
            "VMFSSAN://<vmfssan path=\"@map@\" isAsyncRwModeEnabled=\"true\"><datastoreExtents/></vmfssan>" +
                std::string(1, '\0') + BlockMap());
  seeds.add("path-missing-map", 1,
            "vmfssan://<vmfssan path=\"/nonexistent/map.xml\"><datastoreExtents/></vmfssan>" + std::string(1, '\0'));
  seeds.add("path-no-extents", 1,
            "vmfssan://<vmfssan path=\"@map@\"/>" + std::string(1, '\0') + BlockMap());
}

const registration_t registration{{"vmfs_volume_fuzz", vmfs_volume_seeds}};

}  // namespace
}  // namespace fuzzseeds
