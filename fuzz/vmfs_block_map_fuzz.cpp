// SPDX-License-Identifier: GPL-3.0-or-later
// A VMFS SAN disk's block map comes from the host's lease document, read
// from a file the path names. The first byte picks the LUNs' I/O alignment
// and whether the reads go asynchronously; the rest is the document. Every
// logical volume it names is a LUN of 1 MiB whose byte at offset o is
// (o * 7) & 0xFF. A failure must be one of the program's exceptions, and a
// disk that opens reads only the LUN bytes a mapping names, zeros elsewhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/xml/xml_document.h"
#include "disks/vmfs/lun_device.h"
#include "disks/vmfs/vmfs_block_info.h"
#include "disks/vmfs/vmfs_san_disk.h"
#include "fuzz/support/fuzz_support.h"
#include "io/disk/async_io_task.h"

namespace {

constexpr std::uint64_t kLunSize = 1u << 20;

std::uint8_t LunByte(std::uint64_t offset) { return static_cast<std::uint8_t>(offset * 7); }

class pattern_lun_t : public disklib::vmfs_san::ILunDevice {
 public:
  explicit pattern_lun_t(std::uint32_t alignment) : m_alignment(alignment) {}
  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override {
    fuzzsupport::check(offset % m_alignment == 0 && size % m_alignment == 0);
    if (offset > kLunSize || size > kLunSize - offset) throw exc::runtime_exc_t("Read past the LUN's end.");
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t i = 0; i < size; ++i) out[i] = LunByte(offset + i);
  }
  void Write(const void*, std::uint64_t, std::uint64_t) override { fuzzsupport::check(false); }
  std::uint64_t GetSize() override { return kLunSize; }
  std::uint32_t GetSectorSize() override { return 512; }
  std::string GetName() override { return "lun"; }
  std::uint32_t GetIoAlignment() override { return m_alignment; }
  void ReadAsync(void* buffer, std::uint64_t offset, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override {
    try {
      Read(buffer, offset, size);
    } catch (const exc::exc_base_t& e) {
      task->OnFailed(e);
      return;
    }
    task->OnCompleted();
  }

 private:
  const std::uint32_t m_alignment;
};

class heard_t : public io::disk::IAsyncIoTask {
 public:
  void OnCompleted() override { ++told; }
  void OnFailed(const std::exception&) override {
    ++told;
    failed = true;
  }
  int told = 0;
  bool failed = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t mode = input.byte();
  const std::uint32_t alignment = (mode & 1) != 0 ? 4096 : 512;
  const bool async = (mode & 2) != 0;
  const std::string text = input.rest();
  std::shared_ptr<disklib::vmfs_san::CVmfsSanDisk> disk;
  try {
    const auto info = disklib::vmfs_san::LoadDiskBlockInfo(xml::document_t::parse(text));
    disklib::vmfs_san::lvid_device_map_t devices;
    for (const auto& group : info->extent_groups) devices[group.lvid] = "lun";
    const disklib::vmfs_san::lun_opener_t opener = [alignment](const std::string&, bool) {
      return std::make_shared<pattern_lun_t>(alignment);
    };
    disk = std::make_shared<disklib::vmfs_san::CVmfsSanDisk>(info, devices, async, opener);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  // Every byte has one source: the mapping that covers it, or zero.
  const std::uint64_t diskSize = disk->GetDiskSize();
  const std::uint64_t length = std::min<std::uint64_t>(diskSize, 1u << 16);
  std::vector<std::uint8_t> bytes(length);
  try {
    if (async) {
      auto task = std::make_shared<heard_t>();
      disk->ReadAsync(0, length, bytes.data(), task);
      fuzzsupport::check(task->told == 1);
      if (task->failed) return 0;
    } else {
      disk->Read(0, length, bytes.data());
    }
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const auto& map = disk->GetBlockMap();
  for (std::uint64_t offset = 0; offset < length; ++offset) {
    std::uint8_t expected = 0;
    auto next = map.upper_bound(offset);
    if (next != map.begin()) {
      const auto& mapping = std::prev(next)->second;
      if (offset < mapping.logicalStart + mapping.length)
        expected = LunByte(mapping.physicalStart + (offset - mapping.logicalStart));
    }
    fuzzsupport::check(bytes[offset] == expected);
  }
  return 0;
}
