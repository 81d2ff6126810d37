// SPDX-License-Identifier: GPL-3.0-or-later
#include "disks/layout/disk_layout.h"

#include <cstring>
#include <cwctype>
#include <exception>
#include <map>
#include <set>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/crc.h"
#include "core/util/le_coding.h"
#include "core/util/text_conv.h"
#include "disks/device.h"
#include "disks/device_adapters.h"
#include "logging/channels.h"

namespace disklib::layout {
namespace {

// MBR and EBR sector: the fields read, in the order of the bytes.
constexpr std::uint64_t kMbrSize = 512;
constexpr std::size_t kMbrDiskSignature = 440;
// Four 16-byte entries fill bytes 446 to 509, right up to the boot signature at 510.
constexpr std::size_t kMbrEntries = 446;
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::size_t kMbrBootSignature = 510;
// Loaded as little-endian, so the bytes on disk are 0x55, then 0xAA.
constexpr std::uint16_t kMbrBootSignatureValue = 0xAA55;
// Within an entry.
constexpr std::size_t kEntryStatus = 0;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kEntryStartLba = 8;
constexpr std::size_t kEntrySectors = 12;
constexpr std::uint8_t kBootableBit = 0x80;
constexpr std::uint8_t kTypeExtended = 0x05;
constexpr std::uint8_t kTypeExtendedLba = 0x0F;
constexpr std::uint8_t kTypeProtective = 0xEE;

// GPT header fields.
constexpr char kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr std::size_t kGptRevision = 8;
constexpr std::size_t kGptHeaderSize = 12;
constexpr std::size_t kGptHeaderCrc = 16;
constexpr std::size_t kGptMyLba = 24;
constexpr std::size_t kGptAlternateLba = 32;
constexpr std::size_t kGptFirstUsable = 40;
constexpr std::size_t kGptLastUsable = 48;
constexpr std::size_t kGptDiskGuid = 56;
constexpr std::size_t kGptEntryLba = 72;
constexpr std::size_t kGptEntryCount = 80;
constexpr std::size_t kGptEntrySize = 84;
constexpr std::size_t kGptArrayCrc = 88;
// The last header field read, the array checksum at 88, ends at byte 92.
constexpr std::uint32_t kGptMinHeaderSize = 92;
constexpr std::uint32_t kGptRevisionValue = 0x00010000;
// GPT entry fields.
constexpr std::uint32_t kGptEntryBytes = 128;
constexpr std::size_t kGptEntryTypeGuid = 0;
constexpr std::size_t kGptEntryUniqueGuid = 16;
constexpr std::size_t kGptEntryFirstLba = 32;
constexpr std::size_t kGptEntryLastLba = 40;
constexpr std::size_t kGptEntryAttributes = 48;
constexpr std::size_t kGptEntryName = 56;
// 36 two-byte units from offset 56 fill the entry up to its 128 bytes.
constexpr std::size_t kGptEntryNameUnits = 36;

bool IsExtended(std::uint8_t type) { return type == kTypeExtended || type == kTypeExtendedLba; }

std::string Num(std::uint64_t value) { return util::to_str(value); }

// The bytes are copied in disk order, with no field swapped to the host's order.
guid_bytes_t LoadGuid(const std::uint8_t* at) {
  guid_bytes_t guid;
  std::memcpy(guid.data(), at, guid.size());
  return guid;
}

// The buffer is zeroed first, so a byte the device leaves unwritten reads as 0. Size 0, as for a
// GPT with no entries, makes no device call.
std::vector<std::uint8_t> ReadZeroed(IDevice& device, std::uint64_t offset, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  if (size != 0) device.Read(bytes.data(), offset, size);
  return bytes;
}

// Sorts the partitions by offset, so that each need only be compared with the end of the one
// before it. ParseMbr passes primary and logical partitions together, and a throw from here
// rejects the whole MBR.
void ValidatePartitions(const std::vector<SMbrPartition>& partitions, std::uint64_t D, std::uint32_t S) {
  std::map<std::uint64_t, const SMbrPartition*> byOffset;
  for (const auto& p : partitions) byOffset.emplace(p.offset, &p);
  // emplace drops a second partition with the same offset, which leaves the map smaller than the
  // list.
  if (byOffset.size() < partitions.size()) throw exc::runtime_exc_t("Partition table has non-unique entries");
  // Nothing may begin inside LBA 0, where the table itself lives.
  std::uint64_t end = S;
  for (const auto& [offset, p] : byOffset) {
    // With 512-byte sectors, a partition at 1024 of length 2048 ends at 3072: a next one at 2048
    // is refused, one at 3072 is accepted.
    if (offset < end) throw exc::runtime_exc_t("Partition table has overlapping entries");
    end = offset + p->length;
    // A protective entry usually claims 0xFFFFFFFF sectors, whatever the disk.
    if (end > D && p->type != kTypeProtective) throw exc::runtime_exc_t("Partition table entry is out of disk bounds");
  }
}

// Follows the linked list of extended boot records and appends one logical partition per record
// that has one. A record's first entry describes the partition, its second links to the next
// record. The walk ends at a link of type 0 or by throwing.
void LoadEbrChain(IDevice& device, std::uint64_t firstEbr, std::uint32_t S, std::vector<SMbrPartition>& out) {
  try {
    std::set<std::uint64_t> visited;
    std::uint64_t current = firstEbr;
    for (;;) {
      // A chain that loops or runs on is damage, not a disk with that many partitions.
      if (!visited.insert(current).second)
        throw exc::runtime_exc_t("Extended boot record at offset %1 is already in the chain", Num(current));
      if (visited.size() > kMaxExtendedBootRecords)
        throw exc::runtime_exc_t("Extended boot record chain is longer than %1 records at offset %2",
                                 Num(kMaxExtendedBootRecords), Num(current));
      const auto ebr = ReadZeroed(device, current, kMbrSize);
      const std::uint8_t* first = ebr.data() + kMbrEntries;
      // Type 0 means that this record holds no partition; its link is followed all the same.
      if (first[kEntryType] != 0) {
        // The start is relative to the record that holds it: a record at LBA 2048 with start 2048
        // gives LBA 4096, which is byte 2097152 at 512 bytes per sector. The index 0 is
        // provisional, as ParseMbr numbers the list at the end.
        out.push_back({current + std::uint64_t{util::load_le<std::uint32_t>(first + kEntryStartLba)} * S,
                       std::uint64_t{util::load_le<std::uint32_t>(first + kEntrySectors)} * S, 0, first[kEntryType],
                       (first[kEntryStatus] & kBootableBit) != 0});
      }
      // With the first record at LBA 2048, a link start of 10000 leads to LBA 12048, from
      // whichever record it is read.
      const std::uint8_t* link = first + kMbrEntrySize;
      const std::uint8_t linkType = link[kEntryType];
      if (linkType == 0) break;
      if (!IsExtended(linkType))
        throw exc::runtime_exc_t("Unexpected container partition type %1 at offset %2", Num(linkType), Num(current));
      // Links are relative to the first extended boot record, not to the current one.
      current = firstEbr + std::uint64_t{util::load_le<std::uint32_t>(link + kEntryStartLba)} * S;
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to load extended boot record chain", e);
  }
}

// Returns null where there is no MBR to read: an empty device, sectors below 512 bytes or no boot
// signature. A table that is present but inconsistent throws instead; LoadDiskLayout logs that and
// goes on as if there were none.
std::shared_ptr<CMbrDiskLayout> ParseMbr(IDevice& device, std::uint64_t D, std::uint32_t S) {
  if (D == 0 || S < kMbrSize) return nullptr;
  const auto mbr = ReadZeroed(device, 0, kMbrSize);
  if (util::load_le<std::uint16_t>(mbr.data() + kMbrBootSignature) != kMbrBootSignatureValue) return nullptr;
  auto layout = std::make_shared<CMbrDiskLayout>();
  layout->diskSignature = util::load_le<std::uint32_t>(mbr.data() + kMbrDiskSignature);
  bool haveExtended = false;
  std::uint64_t firstEbr = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint8_t* entry = mbr.data() + kMbrEntries + i * kMbrEntrySize;
    const std::uint32_t start = util::load_le<std::uint32_t>(entry + kEntryStartLba);
    const std::uint32_t sectors = util::load_le<std::uint32_t>(entry + kEntrySectors);
    const std::uint8_t type = entry[kEntryType];
    // An unused slot is told by its sector count, whatever its type says.
    if (sectors == 0) continue;
    // The extended container is remembered but not listed: the logical partitions lie inside it,
    // and ValidatePartitions would take them for overlaps. A second container is refused, since a
    // single chain is followed.
    if (IsExtended(type)) {
      if (haveExtended)
        throw exc::runtime_exc_t(
            "Partition entry %1 (LBA %2) has type %3, but extended boot record is already found at %4", Num(i),
            Num(start), Num(type), Num(firstEbr));
      haveExtended = true;
      firstEbr = std::uint64_t{start} * S;
      continue;
    }
    layout->partitions.push_back(
        {std::uint64_t{start} * S, std::uint64_t{sectors} * S, 0, type, (entry[kEntryStatus] & kBootableBit) != 0});
  }
  // Walked after the loop, so that logical partitions follow all the primary ones in the list.
  if (haveExtended) LoadEbrChain(device, firstEbr, S, layout->partitions);
  ValidatePartitions(layout->partitions, D, S);
  // The index is the position in this list, not the slot in the table: with slots 0 and 2 in use,
  // the partitions get 0 and 1.
  for (std::uint32_t i = 0; i < layout->partitions.size(); ++i) layout->partitions[i].index = i;
  return layout;
}

// The number of sectors the entry array occupies; count is bounded already.
std::uint64_t ArraySectors(std::uint32_t count, std::uint32_t S) {
  // Rounds up: 5 entries take 640 bytes, and (640 + 511) / 512 gives 2 sectors; 128 entries take
  // 16384 bytes, exactly 32 sectors.
  return (std::uint64_t{count} * kGptEntryBytes + S - 1) / S;
}

// Checks what ParseGpt relies on before it reads the entry array. The header comes by value
// because the checksum field is zeroed for the calculation, while the caller goes on reading its
// own copy.
void ValidateGptHeader(std::vector<std::uint8_t> header, std::uint64_t D, std::uint32_t S) {
  try {
    const std::uint64_t N = D / S;
    const std::uint32_t headerSize = util::load_le<std::uint32_t>(header.data() + kGptHeaderSize);
    // Must precede the checksum, which runs over headerSize bytes of a buffer that holds only S.
    if (headerSize > S) throw exc::runtime_exc_t("Invalid GPT header size: %1", Num(headerSize));
    const std::uint32_t storedCrc = util::load_le<std::uint32_t>(header.data() + kGptHeaderCrc);
    // The stored checksum was computed with its own field set to 0, so the field is cleared after
    // its value is saved.
    util::store_le<std::uint32_t>(header.data() + kGptHeaderCrc, 0);
    const std::uint32_t crc = util::crc32_update(0, header.data(), headerSize);
    if (crc != storedCrc)
      throw exc::runtime_exc_t("Invalid GPT header checksum: %1 (calculated: %2)", Num(storedCrc), Num(crc));
    const std::uint32_t revision = util::load_le<std::uint32_t>(header.data() + kGptRevision);
    if (revision != kGptRevisionValue) throw exc::runtime_exc_t("Unexpected GPT revision: %1", Num(revision));
    if (headerSize < kGptMinHeaderSize) throw exc::runtime_exc_t("Invalid GPT header size: %1", Num(headerSize));
    const std::uint32_t entrySize = util::load_le<std::uint32_t>(header.data() + kGptEntrySize);
    // The entry offsets and ArraySectors assume 128-byte entries, so no other size is accepted.
    if (entrySize != kGptEntryBytes) throw exc::runtime_exc_t("Invalid GPT partition entry size: %1", Num(entrySize));
    const std::uint32_t count = util::load_le<std::uint32_t>(header.data() + kGptEntryCount);
    // Refused before the array is sized by it.
    if (count > kMaxGptEntries)
      throw exc::runtime_exc_t("Too many GPT partition entries: %1 (at most %2)", Num(count), Num(kMaxGptEntries));
    const std::uint64_t myLba = util::load_le<std::uint64_t>(header.data() + kGptMyLba);
    if (myLba != 1) throw exc::runtime_exc_t("Invalid primary GPT header location: %1", Num(myLba));
    const std::uint64_t alternate = util::load_le<std::uint64_t>(header.data() + kGptAlternateLba);
    // The backup header belongs in the last sector, N - 1. Beyond it is an error; before it, as
    // after a disk has been enlarged, only gives a warning.
    if (alternate > N - 1)
      throw exc::runtime_exc_t("Secondary GPT header LBA %1 exceeds the size of the disk (%2)", Num(alternate), Num(D));
    if (alternate < N - 1)
      logging::channels::dsk().warning("Secondary GPT header LBA %1 is less than expected (%2)", Num(alternate),
                                       Num(N - 1));
    const std::uint64_t F = util::load_le<std::uint64_t>(header.data() + kGptFirstUsable);
    const std::uint64_t L = util::load_le<std::uint64_t>(header.data() + kGptLastUsable);
    const std::uint64_t P = util::load_le<std::uint64_t>(header.data() + kGptEntryLba);
    // The array must lie between the header at LBA 1 and the first usable LBA. With 128 entries
    // and 512-byte sectors A is 32; if F is 34, P can be 2 at most, and the array then fills LBA 2
    // to 33. P = 3 would run into LBA 34 and is refused.
    const std::uint64_t A = ArraySectors(count, S);
    // Written so that no sum wraps: N may be below 3, P near 2^64. The last
    // usable LBA must also lie on the disk, or partition ends would overflow
    // their byte offsets.
    const bool valid = F < L && F > 2 && N > 3 && F < N - 3 && L < N && P > 1 && A <= F && P <= F - A;
    if (!valid)
      throw exc::runtime_exc_t("Invalid GPT header values: first usable LBA %1, last usable LBA %2, partition entry LBA %3",
                               Num(F), Num(L), Num(P));
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to validate GPT header", e);
  }
}

// Keeps the printable units of the fixed-length name. The loop does not stop at a zero unit:
// padding drops out because it is not printable, and printable text after a zero would be kept.
// iswprint goes by the current C locale, so the result can depend on it.
std::string EntryName(const std::uint8_t* at) {
  std::wstring kept;
  for (std::size_t i = 0; i < kGptEntryNameUnits; ++i) {
    const auto unit = static_cast<wchar_t>(util::load_le<std::uint16_t>(at + 2 * i));
    if (std::iswprint(static_cast<std::wint_t>(unit))) kept.push_back(unit);
  }
  return util::wstr_to_utf8_safe(kept);
}

// Returns null when LBA 1 does not carry the GPT signature, which leaves the disk an MBR one. Once
// the signature is there, any inconsistency throws.
std::shared_ptr<CGptDiskLayout> ParseGpt(IDevice& device, std::uint64_t D, std::uint32_t S) {
  try {
    if (S < kGptMinHeaderSize) throw exc::runtime_exc_t("Invalid device sector size %1", Num(S));
    const auto header = ReadZeroed(device, S, S);
    if (std::memcmp(header.data(), kGptSignature, sizeof(kGptSignature)) != 0) return nullptr;
    // Has to come before the fields are used: it bounds count, which sizes the array buffer, and
    // keeps P on the disk, so that P * S cannot overflow.
    ValidateGptHeader(header, D, S);
    const std::uint32_t count = util::load_le<std::uint32_t>(header.data() + kGptEntryCount);
    const std::uint64_t F = util::load_le<std::uint64_t>(header.data() + kGptFirstUsable);
    const std::uint64_t L = util::load_le<std::uint64_t>(header.data() + kGptLastUsable);
    const std::uint64_t P = util::load_le<std::uint64_t>(header.data() + kGptEntryLba);
    const auto array = ReadZeroed(device, P * S, std::uint64_t{count} * kGptEntryBytes);
    const std::uint32_t storedCrc = util::load_le<std::uint32_t>(header.data() + kGptArrayCrc);
    // Covers the whole array, unused entries included, so it is checked before any entry is
    // interpreted.
    const std::uint32_t crc = util::crc32_update(0, array.data(), array.size());
    if (crc != storedCrc)
      throw exc::runtime_exc_t("Invalid GPT partition entry array checksum: %1 (calculated: %2)", Num(storedCrc),
                               Num(crc));
    auto layout = std::make_shared<CGptDiskLayout>();
    layout->diskGuid = LoadGuid(header.data() + kGptDiskGuid);
    try {
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = array.data() + std::uint64_t{i} * kGptEntryBytes;
        const guid_bytes_t type = LoadGuid(entry + kGptEntryTypeGuid);
        // An all-zero type GUID marks an unused entry. Skipping it leaves the index of later
        // partitions equal to their slot in the array, unlike the MBR numbering.
        if (type == guid_bytes_t{}) continue;
        const std::uint64_t first = util::load_le<std::uint64_t>(entry + kGptEntryFirstLba);
        const std::uint64_t last = util::load_le<std::uint64_t>(entry + kGptEntryLastLba);
        if (first >= last || first < F || last > L)
          throw exc::runtime_exc_t("Invalid starting/ending LBA for GPT partition entry %1 (%2:%3)", Num(i), Num(first),
                                   Num(last));
        // The last LBA is inclusive, hence the + 1: first 2048 and last 4095 at 512 bytes per
        // sector give offset 1048576 and length 1048576.
        layout->partitions.push_back({first * S, (last - first + 1) * S, i, type,
                                      LoadGuid(entry + kGptEntryUniqueGuid),
                                      util::load_le<std::uint64_t>(entry + kGptEntryAttributes),
                                      EntryName(entry + kGptEntryName)});
      }
    } catch (const std::exception& e) {
      exc::rethrow_with_msg("Failed to parse GPT partition array", e);
    }
    return layout;
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Failed to parse GPT disk layout", e);
  }
}

}  // namespace

// Refuses a GPT disk as well, although its MBR was parsed and is still held in m_mbr.
std::shared_ptr<CMbrDiskLayout> CDiskLayout::GetMbrLayout() const {
  if (m_kind != kLayoutMbr) throw exc::runtime_exc_t("Cannot interpret layout %1 as MBR", util::to_str(m_kind));
  return m_mbr;
}

std::shared_ptr<CGptDiskLayout> CDiskLayout::GetGptLayout() const {
  if (m_kind != kLayoutGpt) throw exc::runtime_exc_t("Cannot interpret layout %1 as GPT", util::to_str(m_kind));
  return m_gpt;
}

// Wraps the disk as a device and passes it to the overload below, which does the work.
std::shared_ptr<CDiskLayout> LoadDiskLayout(const std::shared_ptr<io::disk::disk_t>& disk) {
  std::shared_ptr<IDevice> device = std::make_shared<CDisk2DeviceAdapter>(disk);
  return LoadDiskLayout(device);
}

// Tries the MBR first and looks for a GPT only if the MBR points to one. The two fail differently:
// a bad MBR is logged and gives a layout without partitions, while a bad GPT behind a protective
// entry makes the whole call throw.
std::shared_ptr<CDiskLayout> LoadDiskLayout(const std::shared_ptr<IDevice>& device) {
  try {
    const std::uint32_t S = device->GetSectorSize();
    const std::uint64_t D = device->GetSize();
    // Guarantees at least one whole sector, so that the sector count D / S is exact and N - 1 in
    // ValidateGptHeader cannot wrap.
    if (S == 0 || D < S || D % S != 0)
      throw exc::runtime_exc_t("Invalid device size %1 (logical sector size %2)", Num(D), Num(S));
    auto layout = std::make_shared<CDiskLayout>(D, S);
    try {
      layout->m_mbr = ParseMbr(*device, D, S);
    } catch (const std::exception& e) {
      logging::channels::dsk().warning_exc("Failed to parse MBR layout", e);
      layout->m_mbr.reset();
    }
    if (!layout->m_mbr) return layout;
    layout->m_kind = kLayoutMbr;
    for (const auto& p : layout->m_mbr->partitions) {
      // Only a protective entry that starts at LBA 1 announces a GPT. It may stand in any slot and
      // beside ordinary partitions.
      if (p.type != kTypeProtective || p.offset != S) continue;
      layout->m_gpt = ParseGpt(*device, D, S);
      // Without a GPT signature the kind stays MBR, and the protective entry remains listed as a
      // partition.
      if (layout->m_gpt) layout->m_kind = kLayoutGpt;
      break;
    }
    return layout;
  } catch (const std::exception& e) {
    std::string name;
    try {
      // GetName may fail on the same broken device; the name then stays empty and the original
      // error is still the one reported.
      name = device->GetName();
    } catch (const std::exception&) {
    }
    exc::rethrow_with_msg("Failed to parse disk layout. Disk information: %1", name, e);
  }
}

}  // namespace disklib::layout
