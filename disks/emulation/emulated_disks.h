// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whole disks made up around partitions or logical volumes: the partition
// table sectors (MBR and extended boot records, or a protective MBR with the
// GPT headers and entry arrays) are generated and placed, with each
// partition's device, in a disk emulator's extent map; an LVM layout becomes
// one physical volume with its metadata held in memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/guid.h"
#include "disks/emulation/emulated_partition_specs.h"

namespace io::disk {
class disk_t;
}

namespace disklib {
class IDevice;
}

namespace disklib::emulation {

class CEmulatedDiskIoNotifier;

// Records come in tables of four: the MBR's, then each extended boot
// record's, which the links (types 5 and 15) of the table before it place.
// A record that no 32-bit entry can describe where its data sits (offset or
// length not in whole sectors, sectors beyond 32 bits, a logical partition
// before its own boot record) is refused rather than written pointing
// elsewhere. The first boot record comes from the boot loader's area when
// its path is not empty.
std::shared_ptr<io::disk::disk_t> BuildEmulatedMbrDisk(std::uint32_t diskId,
                                                       const std::vector<SMbrPartitionSpec>& partitions,
                                                       std::shared_ptr<CEmulatedDiskIoNotifier> notifier,
                                                       bool asyncIoEnabled, const std::string& bootLoaderPath,
                                                       std::uint64_t bootLoaderOffset, std::uint64_t bootLoaderLength,
                                                       std::uint32_t logicalSectorSize);

// At most 128 partitions, each on whole sectors and no shorter than its
// device; the backup array and header follow the last partition.
std::shared_ptr<io::disk::disk_t> BuildEmulatedGptDisk(const util::guid_t& diskGuid,
                                                       const std::vector<SGptPartitionSpec>& partitions,
                                                       std::shared_ptr<CEmulatedDiskIoNotifier> notifier,
                                                       bool asyncIoEnabled, std::uint32_t logicalSectorSize);

// The volumes follow one another in whole extents behind the metadata area.
// Names must be ones LVM accepts, since the metadata text quotes nothing.
std::shared_ptr<IDevice> BuildEmulatedLvmPhysicalVolume(const std::string& groupName, const std::string& groupUuid,
                                                        std::uint64_t extentSize,
                                                        const std::vector<SLogicalVolumeSpec>& volumes);

}  // namespace disklib::emulation
