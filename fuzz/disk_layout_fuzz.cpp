// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the partition layout of a memory disk. Input: one byte choosing the
// sector size (bit 0: 4096, else 512), the disk's size in sectors (u32 LE,
// bounded), then the disk's leading bytes; the rest of the disk is zero.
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
#include "core/util/le_coding.h"
#include "disks/device.h"
#include "disks/layout/disk_layout.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

constexpr std::uint32_t kMaxSectors = 1u << 16;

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
