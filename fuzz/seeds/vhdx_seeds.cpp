// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of the VHDX structures: region tables and metadata regions from the
// program's own writers, log regions built from the entry layout.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_metadata.h"
#include "disks/vhdx/vhdx_region_table.h"
#include "disks/vhdx/vhdx_scheme.h"
#include "fuzz/seeds/seed_registry.h"
#include "fuzz/seeds/seed_samples.h"

namespace fuzzseeds {
namespace {

using namespace disklib::vhdx;

// Produces inputs for four VHDX targets. Region tables and metadata are written by the program's
// classes into a memory partition and copied out as bytes, while the parent locator and the log
// entries are put together by hand, field by field. Scheme texts come from the scheme class's own
// ToString. Several seeds are built from an earlier one, so the order of the steps inside a
// builder matters.
std::string read_back(base::CMemCachedPartition& memory, std::uint64_t offset, std::uint32_t size) {
  std::string bytes(size, '\0');
  memory.Read(offset, bytes.data(), size);
  return bytes;
}

void region_table_seeds(const seeds_t& seeds) {
  using L = region::region_table_layout;
  auto memory = std::make_shared<base::CMemCachedPartition>();
  region::CVhdxRegionTable table(memory);
  // Entries pile up in the one table, so each later snapshot also holds the entries added before
  // it. A write() must come before read_back, which sees only the memory and not the table object.
  const auto add = [&](const char* guid, std::uint64_t offset, std::uint32_t length, bool required) {
    auto entry = table.AddEntry();
    entry->SetGuid(vhdx_guid_t(guid));
    entry->SetFileOffset(offset);
    entry->SetLength(length);
    entry->SetRequired(required);
  };
  table.write();
  // Choice 1: the target seals the checksum itself; 3 and 7: both copies.
  seeds.add("empty", 1, read_back(*memory, L::kFirstCopyOffset, L::kSize));
  add(guids::kMetadataRegion, 2097152, 1048576, true);
  add(guids::kBatRegion, 3145728, 1048576, true);
  table.write();
  const std::string standard = read_back(*memory, L::kFirstCopyOffset, L::kSize);
  seeds.add("standard", 1, standard);
  seeds.add("standard-as-written", 0, standard);
  add("{11223344-5566-7788-99aa-bbccddeeff00}", 4194304, 4096, false);
  table.write();
  const std::string extra = read_back(*memory, L::kFirstCopyOffset, L::kSize);
  seeds.add("unknown-optional", 1, extra);
  // The two copies differ on purpose: the first lists three regions, the second only the two
  // standard ones.
  seeds.add("two-copies", 7, extra + standard);
}

void metadata_seeds(const seeds_t& seeds) {
  auto memory = std::make_shared<base::CMemCachedPartition>();
  const std::uint8_t zero = 0;
  // Offset 1048575 is the last byte of a 1 MiB region; it is written before the metadata object is
  // built on this memory.
  memory->Write(1048575, &zero, 1);
  region::CVhdxMetadata metadata(memory);
  metadata.CreateNew();
  metadata.SetUint32Property("FileParameters.BlockSize", 33554432);
  metadata.SetUint64Property("VirtualDiskSize.VirtualDiskSize", 10737418240ull);
  metadata.SetUint32Property("LogicalSectorSize.LogicalSectorSize", 512);
  metadata.SetUint32Property("PhysicalSectorSize.PhysicalSectorSize", 4096);
  metadata.SetGuidProperty("Page83.DataGuid", vhdx_guid_t("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
  metadata.write(memory);
  // The metadata table takes 64 KiB and the five item values follow it: 8 + 8 + 4 + 4 + 16 = 40
  // bytes.
  const std::string standard = read_back(*memory, 0, 65536 + 40);
  seeds.add("standard", standard);
  // A differencing disk's parent locator, appended as the table's sixth item.
  std::string locator(20, '\0');
  vhdx_guid_t(guids::kVhdxParentLocatorType).ToBytes(locator.data());
  // The locator header is a 16-byte type GUID, two reserved bytes and the count of key-value pairs
  // at byte 18. The count must match the pairs listed in the loop below.
  locator[18] = 2;
  const auto text = [](const std::u16string& s) {
    std::string bytes;
    for (char16_t c : s) bytes += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
  };
  const std::string key1 = text(u"parent_linkage"), value1 = text(u"{83ee0a3f-0000-4000-8000-000000000001}");
  const std::string key2 = text(u"relative_path"), value2 = text(u"..\\base.vhdx");
  // Text offsets count from the start of the locator and begin after the 20-byte header and two
  // 12-byte pair records. The first key is at 44 and its value at 44 + 28 = 72; the second key is
  // at 148 and its value at 174.
  std::uint32_t at = 20 + 24;
  for (const auto& [key, value] : {std::pair{key1, value1}, std::pair{key2, value2}}) {
    locator += le32(at) + le32(at + static_cast<std::uint32_t>(key.size()));
    // Lengths are 16-bit byte counts with the high byte fixed at 0, so a key or value must stay
    // below 256 bytes; the longest here is 76.
    locator += std::string{static_cast<char>(key.size()), 0, static_cast<char>(value.size()), 0};
    at += static_cast<std::uint32_t>(key.size() + value.size());
  }
  locator += key1 + value1 + key2 + value2;
  std::string differencing = standard;
  // The low byte of the table's entry count, raised from five to six to take in the new item.
  differencing[10] = 6;
  std::string entry(32, '\0');
  vhdx_guid_t(guids::kParentLocator).ToBytes(entry.data());
  // The item's offset is the size of the standard bytes, 65576, because the locator is appended
  // right behind them.
  const std::string placed = le32(static_cast<std::uint32_t>(standard.size())) +
                             le32(static_cast<std::uint32_t>(locator.size())) + le32(6) + le32(0);
  std::memcpy(entry.data() + 16, placed.data(), 16);
  // The sixth slot starts at 192, after the 32-byte table header and five 32-byte entries.
  // Replacing equal lengths keeps the item offsets valid.
  differencing.replace(32 + 5 * 32, 32, entry);
  seeds.add("parent-locator", differencing + locator);
}

// One entry laid out from the layout, with its checksum.
std::string log_entry(std::uint64_t sequence, const std::vector<std::pair<bool, std::uint64_t>>& descriptors,
                      const std::string& guid) {
  std::string area, sectors;
  const auto le64 = [](std::uint64_t v) { return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32)); };
  for (const auto& [isData, offset] : descriptors) {
    if (!isData) {
      area += "zero" + le32(0) + le64(8192) + le64(offset) + le64(sequence);
      continue;
    }
    const std::string sector = sample_mixed(4096);
    // A data sector is split: its first 8 and last 4 bytes go into the descriptor, and the
    // sequence number and the "data" mark take their place. The stored sector is thus still 4 + 4
    // + 4084 + 4 = 4096 bytes, and each descriptor of either kind is 32.
    area += "desc" + sector.substr(4092) + sector.substr(0, 8) + le64(offset) + le64(sequence);
    sectors += "data" + le32(static_cast<std::uint32_t>(sequence >> 32)) + sector.substr(8, 4084) +
               le32(static_cast<std::uint32_t>(sequence));
  }
  std::string head = std::string(64, '\0') + area;
  // Rounds header and descriptors up to whole 4096-byte sectors, so that data sectors start
  // aligned: 64 + 2 * 32 = 128 becomes 4096, and an entry without descriptors also takes 4096.
  head.resize((head.size() + 4095) / 4096 * 4096, '\0');
  std::string entry = head + sectors;
  std::string header = "loge" + le32(0) + le32(static_cast<std::uint32_t>(entry.size())) + le32(0) + le64(sequence) +
                       le32(static_cast<std::uint32_t>(descriptors.size())) + le32(0) + guid + le64(4194304) +
                       le64(5242880);
  // The header fills exactly the 64 bytes reserved for it, provided the guid holds 16 bytes;
  // another length would shift all that follows.
  entry.replace(0, 64, header);
  // The checksum covers the entire entry while its own field at byte 4 is still zero, so it has to
  // be the last value stored.
  const std::uint32_t crc = VhdxChecksum(entry.data(), entry.size(), 4);
  entry.replace(4, 4, le32(crc));
  return entry;
}

void log_entry_seeds(const seeds_t& seeds) {
  std::string guid(16, '\0');
  vhdx_guid_t("{5a0b3c4d-1e2f-4a5b-8c6d-7e8f90a1b2c3}").ToBytes(guid.data());
  const std::string first = log_entry(1, {{true, 2097152}, {false, 2105344}}, guid);
  const std::string second = log_entry(2, {{true, 3145728}}, guid);
  seeds.add("one-entry", 0, first);
  seeds.add("two-entries", 0, first + second);
  seeds.add("empty-entry", 0, log_entry(5, {}, guid));
  std::string damaged = first;
  // Byte 100 is in the second descriptor, which starts at 64 + 32 = 96; the checksum stored
  // earlier no longer fits the bytes.
  damaged[100] ^= 1;
  seeds.add("sealed-by-target", 1, damaged);
}

void scheme_seeds(const seeds_t& seeds) {
  using detail::CVhdxScheme;
  using detail::EVhdxDiskType;
  const vhdx_guid_t guid("{6f1c2a9e-b3d4-4e5f-a6b7-c8d9e0f1a2b3}");
  // One map item per block: 10737418240 / 33554432 = 320. Only the first 5 and the last 20 are
  // set, leaving a long gap between two runs.
  std::vector<std::uint8_t> map(320, 0);
  for (std::size_t i = 0; i < 5; ++i) map[i] = 1;
  for (std::size_t i = 300; i < 320; ++i) map[i] = 1;
  seeds.add("dynamic-10g", CVhdxScheme(map, 33554432, 10737418240ull, 512, 4096, guid, EVhdxDiskType::dynamic).ToString());
  seeds.add("fixed-64m",
            CVhdxScheme(std::vector<std::uint8_t>(64, 1), 1048576, 67108864, 4096, 4096, guid, EVhdxDiskType::fixed).ToString());
  // The capacity is no multiple of the 512-byte sector, and it is smaller than one block although
  // the map has six items.
  seeds.add("dynamic-unaligned",
            CVhdxScheme({0, 0, 1, 1, 1, 0}, 3145728, 1000000, 512, 512, guid, EVhdxDiskType::dynamic).ToString());
  seeds.add("difference", CVhdxScheme({1}, 1048576, 1048576, 512, 512, guid, EVhdxDiskType::difference).ToString());
}

const registration_t registration{{"vhdx_region_table_fuzz", region_table_seeds},
                                  {"vhdx_scheme_fuzz", scheme_seeds},
                                  {"vhdx_metadata_fuzz", metadata_seeds},
                                  {"vhdx_log_entry_fuzz", log_entry_seeds}};

}  // namespace
}  // namespace fuzzseeds
