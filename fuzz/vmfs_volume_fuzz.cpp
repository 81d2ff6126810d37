// SPDX-License-Identifier: GPL-3.0-or-later
// What a VMFS SAN disk reads before its first block: the volume information
// of each LUN (probed at 1 MiB from the volume's start and at 2, 4 and 8
// times that, the start found in the LUN's MBR or GPT when the LUN itself
// is not the volume), and the "vmfssan://" path text with the block-map
// document it names. The first byte picks the reader.
//
// even: one LUN (two when bit 1 is set), each a size, an I/O alignment and
//    regions of bytes at chosen sectors (zeros elsewhere), mapped to their LVIDs.
// odd: a path text and, after the first NUL, the block-map document, which
//    the target writes to a file of its own; "@map@" in the text names it.
//
// Invariants: every failure is a program exception; reads stay within the
// LUN and keep its alignment; every LVID found lies at a block of the LUN
// that carries the magic, and names one of the paths; a path that
// parses starts with the prefix, has its block map and no more extents than
// its text names.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "disks/vmfs/lun_device.h"
#include "disks/vmfs/vmfs_san_path.h"
#include "disks/vmfs/vmfs_volume.h"
#include "fuzz/support/fuzz_support.h"
#include "io/disk/async_io_task.h"

namespace {

using fuzzsupport::check;
namespace vib = disklib::vmfs_san::vib;

// Sparse bytes: regions at byte offsets, zeros elsewhere.
class sparse_lun_t : public disklib::vmfs_san::ILunDevice {
 public:
  sparse_lun_t(std::uint64_t size, std::uint32_t alignment) : m_size(size), m_alignment(alignment) {}

  void Add(std::uint64_t offset, std::string bytes) { m_regions[offset] = std::move(bytes); }
  const std::map<std::uint64_t, std::string>& Regions() const { return m_regions; }
  std::uint8_t At(std::uint64_t offset) const {
    std::uint8_t value = 0;
    for (const auto& [start, bytes] : m_regions)
      if (offset >= start && offset - start < bytes.size()) value = static_cast<std::uint8_t>(bytes[offset - start]);
    return value;
  }

  void Read(void* buffer, std::uint64_t offset, std::uint64_t size) override {
    check(offset % m_alignment == 0 && size % m_alignment == 0);
    check(size <= (16u << 20));
    if (offset > m_size || size > m_size - offset) throw exc::runtime_exc_t("Read past the LUN's end.");
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memset(out, 0, size);
    for (const auto& [start, bytes] : m_regions) {
      const std::uint64_t end = start + bytes.size();
      const std::uint64_t from = std::max(start, offset);
      const std::uint64_t to = std::min(end, offset + size);
      if (from < to) std::memcpy(out + (from - offset), bytes.data() + (from - start), to - from);
    }
  }
  void Write(const void*, std::uint64_t, std::uint64_t) override { check(false); }
  std::uint64_t GetSize() override { return m_size; }
  std::uint32_t GetSectorSize() override { return std::max<std::uint32_t>(512, m_alignment); }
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
  const std::uint64_t m_size;
  const std::uint32_t m_alignment;
  std::map<std::uint64_t, std::string> m_regions;
};

// A LUN from the input: its size in sectors, an alignment, then regions of
// a sector number and a run of bytes, ended by a region of no bytes.
std::shared_ptr<sparse_lun_t> ReadLun(fuzzsupport::input_t& input) {
  static const std::uint32_t kAlignments[] = {512, 4096, 1, 512};
  const std::uint64_t sectors = input.u32() | std::uint64_t{input.byte()} << 32;
  auto lun = std::make_shared<sparse_lun_t>(sectors * 512, kAlignments[input.byte() % 4]);
  for (int i = 0; i < 16 && !input.empty(); ++i) {
    const std::uint64_t sector = input.u32();
    std::string bytes = input.bytes(std::size_t{input.byte()} << 2);
    if (bytes.empty()) break;
    lun->Add(sector * 512, std::move(bytes));
  }
  return lun;
}

bool CarriesLvid(const sparse_lun_t& lun, const disklib::vmfs_san::lvid_t& lvid) {
  for (const auto& [start, bytes] : lun.Regions()) {
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
      const std::uint64_t at = start + i;
      std::uint32_t magic = 0;
      for (int b = 3; b >= 0; --b) magic = magic << 8 | lun.At(at + b);
      if (magic != vib::kMagic) continue;
      bool same = true;
      for (std::size_t b = 0; b < lvid.size() && same; ++b) same = lun.At(at + vib::kLvidAt + b) == lvid[b];
      if (same) return true;
    }
  }
  return false;
}

void MapLuns(fuzzsupport::input_t& input, bool two) {
  std::map<std::string, std::shared_ptr<sparse_lun_t>> luns;
  std::vector<std::string> paths{"lun-a"};
  luns["lun-a"] = ReadLun(input);
  if (two) {
    paths.push_back("lun-b");
    luns["lun-b"] = ReadLun(input);
  }
  const disklib::vmfs_san::lun_opener_t opener = [&luns](const std::string& path, bool async) {
    check(!async);
    return luns.at(path);
  };
  const auto found = disklib::vmfs_san::MapLvidsToDevices(paths, opener);
  check(found.size() <= paths.size());
  for (const auto& [lvid, path] : found) check(luns.count(path) == 1 && CarriesLvid(*luns[path], lvid));
}

// The file the "@map@" of a path names, in a folder of this process's own.
class map_file_t {
 public:
  map_file_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vmfs_volume_fuzz.XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    m_folder = pattern;
    m_path = (std::filesystem::path(m_folder) / "blockmap.xml").string();
  }
  ~map_file_t() {
    std::error_code error;
    std::filesystem::remove_all(m_folder, error);
  }
  const std::string& Write(const std::string& document) const {
    std::ofstream(m_path, std::ios::binary | std::ios::trunc) << document;
    return m_path;
  }

 private:
  std::string m_folder;
  std::string m_path;
};

void ParsePath(const std::string& text) {
  static const map_file_t mapFile;
  const std::size_t split = text.find('\0');
  std::string path = text.substr(0, split);
  const std::string document = split == std::string::npos ? std::string() : text.substr(split + 1);
  const std::string file = mapFile.Write(document);
  for (std::size_t at = path.find("@map@"); at != std::string::npos; at = path.find("@map@", at + file.size()))
    path.replace(at, 5, file);
  const auto spec = disklib::vmfs_san::ParseVmfsSanPath(path);
  check(disklib::vmfs_san::IsVmfsSanPath(path));
  check(spec.block_info != nullptr);
  std::size_t named = 0;
  for (std::size_t at = path.find("extent"); at != std::string::npos; at = path.find("extent", at + 1)) ++named;
  check(spec.extent_devices.size() <= named);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  try {
    if (choice % 2 == 0) {
      MapLuns(input, (choice & 2) != 0);
    } else {
      ParsePath(input.rest());
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
