// SPDX-License-Identifier: GPL-3.0-or-later
// 1 GiB read in 1 MiB requests through a VMFS SAN disk over four LUN image
// files (mappings of 8 MiB, spread over the LUNs in turn and laid out on
// each LUN in reverse order), beside the same mapped ranges read straight
// from the files with pread: the block-map walk and the device layer should
// cost little beside the reads themselves. Both read from the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "disks/vmfs/lun_device.h"
#include "disks/vmfs/vmfs_san_disk.h"

namespace {

// Builds four temporary image files and a block map that joins them into one 1 GiB disk, then
// times the same sequential pass over it twice: through the disk object, and with the offsets
// worked out by hand. Both benchmarks share one fixture, built on first use and outside the timed
// loops. The map written by the fixture and the arithmetic in the pread loop describe the same
// layout, so a change to one needs the same change in the other.
constexpr std::uint64_t kDiskSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kMappingSize = 8ull << 20;
constexpr std::uint64_t kRequestSize = 1ull << 20;
constexpr std::uint64_t kLuns = 4;
// 1 GiB / 8 MiB is 128 mappings, 32 for each LUN. Both divisions must stay exact, or the extents
// would no longer cover the whole disk.
constexpr std::uint64_t kMappingsPerLun = kDiskSize / kMappingSize / kLuns;
// Where the first mapping of a LUN starts: past the volume's own structures.
constexpr std::uint64_t kDataStart = 16ull << 20;

struct san_files_t {
  san_files_t() {
    std::string folder = "/tmp/extract-bench-vmfs-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = folder;
    info = std::make_shared<disklib::vmfs_san::DiskBlockInfo>();
    info->size = static_cast<std::int64_t>(kDiskSize);
    info->extent_groups.resize(kLuns);
    std::mt19937_64 random(11);
    std::vector<std::uint64_t> chunk(kMappingSize / 8);
    for (std::uint64_t lun = 0; lun < kLuns; ++lun) {
      auto& group = info->extent_groups[lun];
      // The id links an extent group to its file in the device map, so it has to differ between
      // LUNs.
      group.lvid.fill(static_cast<std::uint8_t>(lun + 1));
      const std::string path = root + "/lun" + std::to_string(lun);
      devices[group.lvid] = path;
      std::ofstream out(path, std::ios::binary);
      out.seekp(static_cast<std::streamoff>(kDataStart));
      for (std::uint64_t m = 0; m < kMappingsPerLun; ++m) {
        for (auto& word : chunk) word = random();
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(kMappingSize));
      }
      for (std::uint64_t m = 0; m < kMappingsPerLun; ++m) {
        disklib::vmfs_san::SVmfsExtentRecord record;
        record.logicalStart = static_cast<std::int64_t>((m * kLuns + lun) * kMappingSize);
        record.length = static_cast<std::int64_t>(kMappingSize);
        // Mapping m takes the slot counted from the end: on LUN 1, m = 0 covers logical 8 MiB and
        // lies at 16 + 31 * 8 = 264 MiB, while m = 31 lies at 16 MiB.
        record.physicalStart = static_cast<std::int64_t>(kDataStart + (kMappingsPerLun - 1 - m) * kMappingSize);
        group.extents.push_back(record);
      }
    }
  }
  ~san_files_t() {
    // The overload with an error code reports a failed removal without throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root;
  std::shared_ptr<disklib::vmfs_san::DiskBlockInfo> info;
  disklib::vmfs_san::lvid_device_map_t devices;
};

san_files_t* Files() {
  static std::unique_ptr<san_files_t> files = std::make_unique<san_files_t>();
  return files.get();
}

void BM_VmfsSanDiskRead1GiB(benchmark::State& state) {
  auto* files = Files();
  const auto disk = std::make_shared<disklib::vmfs_san::CVmfsSanDisk>(files->info, files->devices, false,
                                                                      disklib::vmfs_san::MakeFileLunOpener());
  std::vector<char> buffer(kRequestSize);
  for (auto _ : state) {
    for (std::uint64_t at = 0; at < kDiskSize; at += kRequestSize) disk->Read(at, kRequestSize, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDiskSize));
}
BENCHMARK(BM_VmfsSanDiskRead1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VmfsLunFilesPread1GiB(benchmark::State& state) {
  auto* files = Files();
  std::vector<int> fds;
  // Opened in group order, so that fds[lun] is the file of extent_groups[lun].
  for (const auto& group : files->info->extent_groups) fds.push_back(::open(files->devices.at(group.lvid).c_str(), O_RDONLY));
  std::vector<char> buffer(kRequestSize);
  for (auto _ : state) {
    for (std::uint64_t at = 0; at < kDiskSize; at += kRequestSize) {
      // Inverts the fixture's map. Offset 77 MiB is mapping 9, 5 MiB in: LUN 1, m = 2, physical 16
      // + 29 * 8 + 5 = 253 MiB. A request never crosses a mapping, since 1 MiB divides 8 MiB, so
      // one pread is enough.
      const std::uint64_t mapping = at / kMappingSize;
      const std::uint64_t lun = mapping % kLuns;
      const std::uint64_t m = mapping / kLuns;
      const std::uint64_t physical = kDataStart + (kMappingsPerLun - 1 - m) * kMappingSize + at % kMappingSize;
      if (::pread(fds[lun], buffer.data(), kRequestSize, static_cast<off_t>(physical)) !=
          static_cast<ssize_t>(kRequestSize))
        state.SkipWithError("short read");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  for (const int fd : fds) ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDiskSize));
}
BENCHMARK(BM_VmfsLunFilesPread1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
