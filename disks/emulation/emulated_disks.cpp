// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/emulation/emulated_disks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/crc.h"
#include "core/util/format.h"
#include "core/util/le_coding.h"
#include "disks/device.h"
#include "disks/emulation/boot_records.h"
#include "disks/emulation/disk_emulator.h"
#include "disks/emulation/emulated_disk_io_notifier.h"
#include "disks/emulation/gpt_devices.h"
#include "disks/emulation/lvm/emulated_pv_builder.h"
#include "disks/emulation/lvm/volume_group_meta.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace disklib::emulation {

using disk::CDiskCollection;
using disk::CDiskEmulatorImpl;
namespace gpt = disk::gpt;

namespace {

constexpr std::size_t kRecsPerTable = 4;
constexpr std::uint64_t kMaxEntryValue = 0xFFFFFFFF;

// One MBR partition entry, in the order of its 16 bytes.
namespace mbr_entry {
constexpr std::size_t kSize = 16;
constexpr std::size_t kStatus = 0;
constexpr std::size_t kType = 4;
constexpr std::size_t kStartLba = 8;
constexpr std::size_t kSectors = 12;
}  // namespace mbr_entry

// The GPT header's fields, in the order of its bytes.
namespace gpt_header {
constexpr char kSignature[] = "EFI PART";
constexpr std::size_t kRevisionAt = 8;
constexpr std::size_t kHeaderSizeAt = 12;
constexpr std::size_t kHeaderCrcAt = 16;
constexpr std::size_t kMyLbaAt = 24;
constexpr std::size_t kAlternateLbaAt = 32;
constexpr std::size_t kFirstUsableAt = 40;
constexpr std::size_t kLastUsableAt = 48;
constexpr std::size_t kDiskGuidAt = 56;
constexpr std::size_t kEntriesLbaAt = 72;
constexpr std::size_t kEntryCountAt = 80;
constexpr std::size_t kEntrySizeAt = 84;
constexpr std::size_t kEntriesCrcAt = 88;
constexpr std::uint32_t kRevision = 0x00010000;
constexpr std::uint32_t kHeaderSize = 92;
}  // namespace gpt_header

// One GPT partition entry.
namespace gpt_entry {
constexpr std::size_t kTypeGuidAt = 0;
constexpr std::size_t kUniqueGuidAt = 16;
constexpr std::size_t kFirstLbaAt = 32;
constexpr std::size_t kLastLbaAt = 40;
constexpr std::size_t kAttributesAt = 48;
}  // namespace gpt_entry

constexpr std::uint8_t kProtectiveType = 0xEE;

bool IsLink(std::uint8_t type) { return type == 5 || type == 15; }

void CheckSectorSize(std::uint32_t s) {
  if (s != 512 && s != 4096) throw exc::runtime_exc_t("Logical sector size %1 is not supported", util::to_str(s));
}

[[noreturn]] void RefuseMbrEntry(const SMbrPartitionSpec& p) {
  throw exc::runtime_exc_t("Partition at offset [%1] (length [%2]) does not fit an MBR entry.",
                           util::to_str(p.offset), util::to_str(p.length));
}

// A partition's device is checked as the LVM builder checks a volume's (an
// empty one the extent collection refuses). Its sectors must divide the
// disk's: the emulated disk reports the largest sector of its extents, which
// must stay the one the tables count in. One longer than its partition would
// lay its tail over whatever follows.
void CheckPartitionDevice(io::disk::disk_t& device, std::uint64_t offset, std::uint64_t length, std::uint32_t s) {
  const std::uint32_t sector = device.GetLogicalSectorSize();
  if (sector == 0 || s % sector != 0)
    throw exc::runtime_exc_t(
        "The device of the partition at offset [%1] has sectors of [%2] bytes, which do not "
        "divide the disk's sectors of [%3] bytes.",
        util::to_str(offset), util::to_str(sector), util::to_str(s));
  const std::uint64_t size = device.GetDiskSize();
  if (size > length)
    throw exc::runtime_exc_t("Length ('%1') is less than the size of the underlying device ('%2').",
                             util::to_str(length), util::to_str(size));
}

void FillEntry(disk::mbr::partition_table_t& table, std::size_t slot, std::uint8_t status, std::uint8_t type,
               std::uint32_t startLba, std::uint32_t sectors) {
  std::uint8_t* entry = table.data() + slot * mbr_entry::kSize;
  entry[mbr_entry::kStatus] = status;
  entry[mbr_entry::kType] = type;
  util::store_le<std::uint32_t>(entry + mbr_entry::kStartLba, startLba);
  util::store_le<std::uint32_t>(entry + mbr_entry::kSectors, sectors);
}

std::shared_ptr<gpt::CHeader> GptHeader(std::uint32_t s, std::uint64_t myLba, std::uint64_t alternateLba,
                                        std::uint64_t firstUsable, std::uint64_t lastUsable,
                                        const util::guid_t& diskGuid, std::uint64_t entriesLba,
                                        std::uint32_t entriesCrc) {
  using namespace gpt_header;
  auto header = std::make_shared<gpt::CHeader>(s);
  std::uint8_t* b = header->Block().data();
  std::memcpy(b, kSignature, 8);
  util::store_le<std::uint32_t>(b + kRevisionAt, kRevision);
  util::store_le<std::uint32_t>(b + kHeaderSizeAt, kHeaderSize);
  util::store_le<std::uint64_t>(b + kMyLbaAt, myLba);
  util::store_le<std::uint64_t>(b + kAlternateLbaAt, alternateLba);
  util::store_le<std::uint64_t>(b + kFirstUsableAt, firstUsable);
  util::store_le<std::uint64_t>(b + kLastUsableAt, lastUsable);
  diskGuid.to_bytes(b + kDiskGuidAt, util::guid_t::kSize);
  util::store_le<std::uint64_t>(b + kEntriesLbaAt, entriesLba);
  util::store_le<std::uint32_t>(b + kEntryCountAt, gpt::CPartitionTable::kEntries);
  util::store_le<std::uint32_t>(b + kEntrySizeAt, gpt::CPartitionTable::kEntrySize);
  util::store_le<std::uint32_t>(b + kEntriesCrcAt, entriesCrc);
  util::store_le<std::uint32_t>(b + kHeaderCrcAt, util::crc32_update(0, b, kHeaderSize));
  return header;
}

// The name rules of LVM's own tools: the metadata text writes names as bare
// keys and values, so anything else would make it unreadable.
void CheckLvmName(const std::string& name) {
  constexpr std::size_t kMaxName = 127;
  const bool charactersOk = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '_' ||
           c == '.' || c == '-';
  });
  if (name.empty() || name.size() > kMaxName || !charactersOk || name[0] == '-' || name == "." || name == "..")
    throw exc::runtime_exc_t(
        "Invalid LVM name [%1]: 1 to 127 letters, digits and '+', '_', '.', '-' expected, not starting with '-'.",
        name);
}

// Identifiers are written inside quotes nobody escapes; LVM's own alphabet
// keeps them readable.
void CheckLvmId(const std::string& id) {
  const bool ok = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '#';
  });
  if (!ok) throw exc::runtime_exc_t("Invalid LVM identifier [%1]: letters, digits, '!' and '#' expected.", id);
}

}  // namespace

std::shared_ptr<io::disk::disk_t> BuildEmulatedMbrDisk(std::uint32_t diskId,
                                                       const std::vector<SMbrPartitionSpec>& partitions,
                                                       std::shared_ptr<CEmulatedDiskIoNotifier> notifier,
                                                       bool asyncIoEnabled, const std::string& bootLoaderPath,
                                                       std::uint64_t bootLoaderOffset, std::uint64_t bootLoaderLength,
                                                       std::uint32_t logicalSectorSize) {
  const std::uint32_t S = logicalSectorSize;
  logging::trace_t trace(logging::channels::dsk(),
                         util::str_format("Initializing emulated MBR disk (disk ID: %1, async I/O: %2, block size: %3)",
                                          util::to_str(diskId), asyncIoEnabled ? "1" : "0", util::to_str(S)));
  CheckSectorSize(S);
  if (partitions.empty()) throw exc::runtime_exc_t("partitions.empty()");
  if (partitions.size() % kRecsPerTable != 0) throw exc::runtime_exc_t("partitions.size() % RecsPerTable");

  auto collection = std::make_shared<CDiskCollection>();
  std::vector<disk::mbr::partition_table_t> tables(partitions.size() / kRecsPerTable, disk::mbr::partition_table_t{});
  std::uint64_t firstEbr = 0;  // U
  std::uint64_t lastLink = 0;  // V
  std::uint64_t holder = 0;    // C
  std::uint64_t sectors = 1;   // E
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    if (i % kRecsPerTable == 0 && i != 0) {
      holder = lastLink;
      if (firstEbr == 0) firstEbr = lastLink;
    }
    const auto& p = partitions[i];
    if (p.type == 0) continue;
    if (p.offset % S != 0 || p.length % S != 0 || p.offset / S > kMaxEntryValue || p.length / S > kMaxEntryValue)
      RefuseMbrEntry(p);
    const std::uint64_t lba = p.offset / S;
    std::uint64_t stored = 0;
    if (IsLink(p.type)) {
      if (lba < firstEbr) RefuseMbrEntry(p);
      stored = lba - firstEbr;
      lastLink = lba;
    } else {
      if (lba < holder) RefuseMbrEntry(p);
      if (p.device) {
        CheckPartitionDevice(*p.device, p.offset, p.length, S);
        collection->AddDisk(lba * S, p.device);
      }
      stored = lba - holder;
    }
    FillEntry(tables[i / kRecsPerTable], i % kRecsPerTable, p.bootable ? 0x80 : 0, p.type,
              static_cast<std::uint32_t>(stored), static_cast<std::uint32_t>(p.length / S));
    sectors = std::max(sectors, (p.offset + p.length) / S);
  }

  std::uint64_t at = 0;  // W
  for (std::size_t t = 0; t < tables.size(); ++t) {
    std::shared_ptr<disk::ILbaDevice> record;
    if (t == 0 && !bootLoaderPath.empty())
      record = std::make_shared<disk::mbr::CLinuxBootRecord>(bootLoaderPath, tables[t], bootLoaderOffset,
                                                              bootLoaderLength, S);
    else
      record = std::make_shared<disk::mbr::CBootRecord>(tables[t], S);
    collection->AddLbaDevice(at * S, record, S);
    for (std::size_t slot = 0; slot < kRecsPerTable; ++slot) {
      const std::uint8_t* entry = tables[t].data() + slot * mbr_entry::kSize;
      if (!IsLink(entry[mbr_entry::kType])) continue;
      at = util::load_le<std::uint32_t>(entry + mbr_entry::kStartLba) + (t == 0 ? 0 : firstEbr);
      break;
    }
  }

  const std::uint64_t size = sectors * S;
  auto result = std::make_shared<CDiskEmulatorImpl>(collection, std::move(notifier), size, asyncIoEnabled, S);
  trace.finish_with_message(util::str_format("Emulated MBR disk initialized. Disk size: %1", util::to_str(size)));
  return result;
}

std::shared_ptr<io::disk::disk_t> BuildEmulatedGptDisk(const util::guid_t& diskGuid,
                                                       const std::vector<SGptPartitionSpec>& partitions,
                                                       std::shared_ptr<CEmulatedDiskIoNotifier> notifier,
                                                       bool asyncIoEnabled, std::uint32_t logicalSectorSize) {
  const std::uint32_t S = logicalSectorSize;
  logging::trace_t trace(logging::channels::dsk(),
                         util::str_format("Initializing emulated GPT disk (disk ID: %1, async I/O: %2, block size: %3)",
                                          util::guid_to_astr(diskGuid), asyncIoEnabled ? "1" : "0", util::to_str(S)));
  CheckSectorSize(S);
  if (partitions.size() > gpt::CPartitionTable::kEntries)
    throw exc::runtime_exc_t("A GPT disk holds at most %1 partitions, not %2.",
                             util::to_str(gpt::CPartitionTable::kEntries), util::to_str(partitions.size()));
  const std::uint64_t arraySectors = gpt::CPartitionTable::kBytes / S;  // A
  // The backup array and header follow the data and the disk size must stay addressable.
  const std::uint64_t maxDataEnd = (~std::uint64_t{0} / S - arraySectors - 1) * S;
  for (const auto& p : partitions) {
    if (p.offset % S != 0)
      throw exc::runtime_exc_t("Offset ('%1') is not aligned: %1.", util::to_str(p.offset));
    if (p.length % S != 0) throw exc::runtime_exc_t("Length ('%1') is not aligned.", util::to_str(p.length));
    if (p.offset > maxDataEnd || p.length > maxDataEnd - p.offset)
      throw exc::runtime_exc_t("Partition at offset [%1] (length [%2]) does not fit a GPT disk.",
                               util::to_str(p.offset), util::to_str(p.length));
    if (p.device) CheckPartitionDevice(*p.device, p.offset, p.length, S);
  }

  auto collection = std::make_shared<CDiskCollection>();
  std::uint64_t dataEnd = S * (arraySectors + 2);
  for (const auto& p : partitions) {
    dataEnd = std::max(dataEnd, p.offset + p.length);
    if (p.device) collection->AddDisk(p.offset, p.device);
  }
  const std::uint64_t N = dataEnd / S;

  disk::mbr::partition_table_t protective{};
  FillEntry(protective, 0, 0, kProtectiveType, 1, 0xFFFFFFFF);

  auto array = std::make_shared<gpt::CPartitionTable>(S);
  for (std::size_t j = 0; j < partitions.size(); ++j) {
    const auto& p = partitions[j];
    std::uint8_t* entry = array->Entries().data() + j * gpt::CPartitionTable::kEntrySize;
    p.typeGuid.to_bytes(entry + gpt_entry::kTypeGuidAt, util::guid_t::kSize);
    p.uniqueGuid.to_bytes(entry + gpt_entry::kUniqueGuidAt, util::guid_t::kSize);
    const std::uint64_t first = p.offset / S;
    util::store_le<std::uint64_t>(entry + gpt_entry::kFirstLbaAt, first);
    util::store_le<std::uint64_t>(entry + gpt_entry::kLastLbaAt, first + p.length / S - 1);
    util::store_le<std::uint64_t>(entry + gpt_entry::kAttributesAt, p.attributes);
  }
  array->SetCrc(util::crc32_update(0, array->Entries().data(), array->Entries().size()));

  const std::uint64_t firstUsable = arraySectors + 2;
  const std::uint64_t backupLba = N + arraySectors;
  auto primary = GptHeader(S, 1, backupLba, firstUsable, N - 1, diskGuid, 2, array->GetCrc());
  auto secondary = GptHeader(S, backupLba, 1, firstUsable, N - 1, diskGuid, N, array->GetCrc());

  collection->AddLbaDevice(0, std::make_shared<disk::mbr::CBootRecord>(protective, S), S);
  collection->AddLbaDevice(S, primary, S);
  collection->AddLbaDevice(std::uint64_t{2} * S, array, S);
  collection->AddLbaDevice(N * S, array, S);
  collection->AddLbaDevice(backupLba * S, secondary, S);

  const std::uint64_t size = (backupLba + 1) * S;
  auto result = std::make_shared<CDiskEmulatorImpl>(collection, std::move(notifier), size, asyncIoEnabled, S);
  trace.finish_with_message(util::str_format("Emulated GPT disk initialized. Disk size: %1", util::to_str(size)));
  return result;
}

std::shared_ptr<IDevice> BuildEmulatedLvmPhysicalVolume(const std::string& groupName, const std::string& groupUuid,
                                                        std::uint64_t extentSize,
                                                        const std::vector<SLogicalVolumeSpec>& volumes) {
  try {
    logging::trace_t trace(
        logging::channels::dsk(),
        util::str_format("Building emulated LVM physical volume for volume group [%1]. Volume group UUID: [%2]. ",
                         groupName, lin::lvm::FormatLvmUuid(groupUuid)));
    CheckLvmName(groupName);
    CheckLvmId(groupUuid);
    CEmulatedPvBuilder builder("pv_emulated", extentSize,
                               lin::lvm::CVolumeGroupMeta::CreateNew(groupName, groupUuid, extentSize));
    for (const auto& v : volumes) {
      CheckLvmName(v.name);
      CheckLvmId(v.uuid);
      builder.AttachLogicalVolume(v.device, v.uuid, v.name);
    }
    auto device = builder.Build();
    trace.finish_ok();
    return device;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to build emulated LVM physical volume.", e);
  }
}

}  // namespace disklib::emulation
