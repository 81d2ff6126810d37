// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the partition layout of a memory disk. Input: one byte of choices
// (bit 0: 4096-byte sectors, else 512; bit 1: leave the GPT checksums as
// they come), the disk's size in sectors (u32 LE, bounded), then the disk's
// leading bytes; the rest of the disk is zero. Unless bit 1 is set, the
// checksums of a GPT header at LBA 1 and of the entry array it names are
// made right after mutation, so that the entries are parsed.
// A failure must be one of the program's exceptions; every partition found
// must lie on the disk, a protective MBR entry excepted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/crc.h"
#include "core/util/le_coding.h"
#include "disks/device.h"
#include "disks/layout/disk_layout.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

constexpr std::uint32_t kMaxSectors = 1u << 16;

// GPT header fields the sealing reads and writes.
constexpr std::size_t kGptHeaderSizeAt = 12;
constexpr std::size_t kGptHeaderCrcAt = 16;
constexpr std::size_t kGptEntryLbaAt = 72;
constexpr std::size_t kGptEntryCountAt = 80;
constexpr std::size_t kGptArrayCrcAt = 88;
constexpr std::uint32_t kGptEntryBytes = 128;
constexpr std::uint32_t kGptMinHeaderSize = 92;

// The entry array's checksum, then the header's over it, as the disk reads
// (zeros past the given bytes). The head grows to hold the fields it seals;
// a header that names an array off the disk keeps its array checksum.
void seal_gpt(std::vector<std::uint8_t>& head, std::uint64_t diskSize, std::uint32_t sector) {
  static constexpr char kSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
  if (head.size() < sector + sizeof(kSignature) || std::memcmp(head.data() + sector, kSignature, 8) != 0) return;
  if (diskSize < 2ull * sector) return;
  if (head.size() < 2ull * sector) head.resize(2ull * sector, 0);
  std::uint8_t* header = head.data() + sector;
  const std::uint32_t headerSize = util::load_le<std::uint32_t>(header + kGptHeaderSizeAt);
  if (headerSize > sector) return;
  const std::uint64_t entryLba = util::load_le<std::uint64_t>(header + kGptEntryLbaAt);
  const std::uint32_t count = util::load_le<std::uint32_t>(header + kGptEntryCountAt);
  const std::uint64_t arrayBytes = std::uint64_t{count} * kGptEntryBytes;
  if (headerSize >= kGptMinHeaderSize && count <= disklib::layout::kMaxGptEntries && entryLba < diskSize / sector &&
      arrayBytes <= diskSize - entryLba * sector) {
    // What lies past the head reads as zeros: no array of up to 8 MiB is made for it.
    static const std::vector<std::uint8_t> zeros(65536, 0);
    const std::uint64_t at = entryLba * sector;
    const std::uint64_t given = at < head.size() ? std::min<std::uint64_t>(arrayBytes, head.size() - at) : 0;
    std::uint32_t crc = util::crc32_update(0, head.data() + std::min<std::uint64_t>(at, head.size()), given);
    for (std::uint64_t left = arrayBytes - given; left > 0;) {
      const std::uint64_t piece = std::min<std::uint64_t>(left, zeros.size());
      crc = util::crc32_update(crc, zeros.data(), piece);
      left -= piece;
    }
    util::store_le<std::uint32_t>(header + kGptArrayCrcAt, crc);
  }
  util::store_le<std::uint32_t>(header + kGptHeaderCrcAt, 0);
  util::store_le<std::uint32_t>(header + kGptHeaderCrcAt, util::crc32_update(0, header, headerSize));
}

class sparse_device_t : public disklib::IDevice {
 public:
  sparse_device_t(std::vector<std::uint8_t> head, std::uint64_t size, std::uint32_t sector)
      : m_head(std::move(head)), m_size(size), m_sector(sector) {}
  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override {
    if (offset > m_size || size > m_size - offset) throw exc::runtime_exc_t("read past the end");
    std::memset(buffer, 0, size);
    if (offset < m_head.size())
      std::memcpy(buffer, m_head.data() + offset, std::min<std::uint64_t>(size, m_head.size() - offset));
  }
  void Write(const void*, std::uint64_t, std::uint64_t) override { throw exc::runtime_exc_t("read-only"); }
  std::uint64_t GetSize() override { return m_size; }
  std::uint32_t GetSectorSize() override { return m_sector; }
  std::string GetName() override { return "fuzz"; }

 private:
  std::vector<std::uint8_t> m_head;
  std::uint64_t m_size;
  std::uint32_t m_sector;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint32_t sector = (data[0] & 1) ? 4096 : 512;
  const std::uint64_t sectors = std::min(util::load_le<std::uint32_t>(data + 1), kMaxSectors);
  std::vector<std::uint8_t> head(data + 5, data + size);
  const std::uint64_t diskSize = sectors * sector;
  if ((data[0] & 2) == 0) seal_gpt(head, diskSize, sector);
  std::shared_ptr<disklib::IDevice> device = std::make_shared<sparse_device_t>(std::move(head), diskSize, sector);
  try {
    const auto layout = disklib::layout::LoadDiskLayout(device);
    if (layout->GetKind() == disklib::layout::kLayoutMbr) {
      for (const auto& p : layout->GetMbrLayout()->partitions)
        check(p.type == 0xEE || (p.offset >= sector && p.offset + p.length <= diskSize));
    } else if (layout->GetKind() == disklib::layout::kLayoutGpt) {
      for (const auto& p : layout->GetGptLayout()->partitions)
        check(p.offset >= sector && p.length != 0 && p.offset + p.length <= diskSize);
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
