// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of partition layouts: boot records from the emulated boot record
// writer, GPT headers and entry arrays filled from the published layout,
// composed by the disk emulator. Only the disk's leading bytes up to the
// last non-zero one are kept; the target reads the rest as zero.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/util/crc.h"
#include "core/util/le_coding.h"
#include "disks/emulation/boot_records.h"
#include "disks/emulation/disk_emulator.h"
#include "disks/emulation/gpt_devices.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

using disklib::emulation::disk::CDiskCollection;
using disklib::emulation::disk::CDiskEmulatorImpl;
using disklib::emulation::disk::gpt::CHeader;
using disklib::emulation::disk::gpt::CPartitionTable;
using disklib::emulation::disk::mbr::CBootRecord;
using disklib::emulation::disk::mbr::partition_table_t;

struct mbr_entry_t {
  std::uint8_t status;
  std::uint8_t type;
  std::uint32_t start;
  std::uint32_t sectors;
};

partition_table_t Entries(const std::vector<mbr_entry_t>& entries) {
  partition_table_t t{};
  for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
    std::uint8_t* e = t.data() + i * 16;
    e[0] = entries[i].status;
    e[1] = 0xFE, e[2] = 0xFF, e[3] = 0xFF;
    e[4] = entries[i].type;
    e[5] = 0xFE, e[6] = 0xFF, e[7] = 0xFF;
    util::store_le<std::uint32_t>(e + 8, entries[i].start);
    util::store_le<std::uint32_t>(e + 12, entries[i].sectors);
  }
  return t;
}

// Choice byte (bit 0: 4096-byte sectors), the sector count, the leading bytes.
void AddLayout(const seeds_t& seeds, const std::string& name, const CDiskCollection& collection, std::uint32_t sector,
               std::uint32_t sectors) {
  const std::uint64_t size = std::uint64_t{sectors} * sector;
  CDiskEmulatorImpl disk(std::make_shared<CDiskCollection>(collection), nullptr, size, false, sector);
  std::string head(size, '\0');
  disk.Read(0, size, head.data());
  head.erase(head.find_last_not_of('\0') + 1);
  seeds.add(name, sector == 4096 ? 1 : 0, le32(sectors) + head);
}

// A primary partition and an extended one holding three logical partitions,
// each behind its extended boot record; links count from the extended start.
void MbrWithExtendedChain(const seeds_t& seeds) {
  constexpr std::uint32_t kExtended = 30;
  CDiskCollection c;
  c.AddLbaDevice(0, std::make_shared<CBootRecord>(Entries({{0x80, 0x83, 2, 20}, {0, 0x0F, kExtended, 90}}), 512),
                 512);
  const std::uint32_t ebrs[] = {kExtended, 50, 70};
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<mbr_entry_t> entries{{0, 0x83, 2, 8}};
    if (i + 1 < 3) entries.push_back({0, 0x05, ebrs[i + 1] - kExtended, 20});
    c.AddLbaDevice(std::uint64_t{ebrs[i]} * 512, std::make_shared<CBootRecord>(Entries(entries), 512), 512);
  }
  AddLayout(seeds, "mbr-ebr", c, 512, 128);
}

struct gpt_entry_t {
  std::uint8_t type[16];
  std::uint64_t first;
  std::uint64_t last;
  const char* name;
};

// Mixed-endian GUID bytes as GPT stores them.
constexpr gpt_entry_t kLinux = {
    {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47, 0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}, 0, 0, "linux"};
constexpr gpt_entry_t kVmfs = {
    {0x2A, 0xE0, 0x31, 0xAA, 0x0F, 0x40, 0xDB, 0x11, 0x95, 0x90, 0x00, 0x0C, 0x29, 0x11, 0xD1, 0xB8}, 0, 0, "vmfs"};

// A protective MBR, the primary header and the entry array, with a Linux
// and a VMFS partition.
void Gpt(const seeds_t& seeds, const std::string& name, std::uint32_t sector, std::uint32_t sectors) {
  const std::uint64_t arrayBlocks = CPartitionTable::kBytes / sector;
  const std::uint64_t firstUsable = 2 + arrayBlocks;
  const std::uint64_t lastUsable = sectors - 2 - arrayBlocks;
  auto table = std::make_shared<CPartitionTable>(sector);
  gpt_entry_t entries[] = {kLinux, kVmfs};
  entries[0].first = firstUsable;
  entries[0].last = firstUsable + 7;
  entries[1].first = firstUsable + 8;
  entries[1].last = lastUsable;
  for (std::size_t i = 0; i < 2; ++i) {
    std::uint8_t* e = table->Entries().data() + i * CPartitionTable::kEntrySize;
    std::memcpy(e, entries[i].type, 16);
    for (std::size_t b = 0; b < 16; ++b) e[16 + b] = static_cast<std::uint8_t>(0x11 * (i + 1) + b);
    util::store_le<std::uint64_t>(e + 32, entries[i].first);
    util::store_le<std::uint64_t>(e + 40, entries[i].last);
    for (std::size_t k = 0; entries[i].name[k] != 0; ++k) e[56 + 2 * k] = static_cast<std::uint8_t>(entries[i].name[k]);
  }
  const std::uint32_t arrayCrc = util::crc32_update(0, table->Entries().data(), table->Entries().size());
  table->SetCrc(arrayCrc);

  auto header = std::make_shared<CHeader>(sector);
  std::uint8_t* h = header->Block().data();
  std::memcpy(h, "EFI PART", 8);
  util::store_le<std::uint32_t>(h + 8, 0x00010000);
  util::store_le<std::uint32_t>(h + 12, 92);
  util::store_le<std::uint64_t>(h + 24, 1);
  util::store_le<std::uint64_t>(h + 32, sectors - 1);
  util::store_le<std::uint64_t>(h + 40, firstUsable);
  util::store_le<std::uint64_t>(h + 48, lastUsable);
  for (std::size_t b = 0; b < 16; ++b) h[56 + b] = static_cast<std::uint8_t>(0xA0 + b);
  util::store_le<std::uint64_t>(h + 72, 2);
  util::store_le<std::uint32_t>(h + 80, CPartitionTable::kEntries);
  util::store_le<std::uint32_t>(h + 84, CPartitionTable::kEntrySize);
  util::store_le<std::uint32_t>(h + 88, arrayCrc);
  util::store_le<std::uint32_t>(h + 16, util::crc32_update(0, h, 92));

  CDiskCollection c;
  c.AddLbaDevice(0, std::make_shared<CBootRecord>(Entries({{0, 0xEE, 1, sectors - 1}}), sector), sector);
  c.AddLbaDevice(sector, header, sector);
  c.AddLbaDevice(2 * std::uint64_t{sector}, table, sector);
  AddLayout(seeds, name, c, sector, sectors);
}

void disk_layout_seeds(const seeds_t& seeds) {
  MbrWithExtendedChain(seeds);
  Gpt(seeds, "gpt", 512, 128);
  Gpt(seeds, "gpt-4096", 4096, 64);
}

const registration_t registration{{"disk_layout_fuzz", disk_layout_seeds}};

}  // namespace
}  // namespace fuzzseeds
