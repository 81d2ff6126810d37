// SPDX-License-Identifier: GPL-3.0-or-later
// 1 GiB read in 1 MiB reads through an emulated LVM disk whose two logical
// volumes are flat image files (768 MiB and 256 MiB, 4 MiB extents), beside
// the same bytes read straight from the files: the write cache, the
// aggregate device and the adapters in between should cost next to nothing.
// The files are written once, on first use, and read from the page cache
// afterwards.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disks/emulation/emulated_disk_spec.h"
#include "disks/hosted/hosted_flat_disk.h"
#include "io/disk/disk.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::array<std::uint64_t, 2> kVolumeSizes = {768 * kMiB, 256 * kMiB};
constexpr std::uint64_t kTotal = kVolumeSizes[0] + kVolumeSizes[1];
constexpr std::uint64_t kReadSize = kMiB;
// The label and metadata area in front of the first extent.
constexpr std::uint64_t kDataStart = kMiB;

// The two volume files, removed at exit.
class volumes_t {
 public:
  volumes_t() {
    char folder[] = "/tmp/emulated-lvm-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    m_folder = folder;
    std::vector<char> chunk(kReadSize);
    for (std::size_t v = 0; v < kVolumeSizes.size(); ++v) {
      const std::string path = m_folder + "/volume" + std::to_string(v) + ".img";
      std::ofstream out(path, std::ios::binary);
      for (std::uint64_t at = 0; at < kVolumeSizes[v]; at += chunk.size()) {
        for (std::size_t i = 0; i < chunk.size(); i += 4096) chunk[i] = static_cast<char>(v + at / chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
      if (!out) return;
      m_paths[v] = path;
    }
    m_ready = true;
  }
  ~volumes_t() {
    if (!m_folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_folder, ignored);
    }
  }
  bool ready() const { return m_ready; }
  const std::string& path(std::size_t v) const { return m_paths[v]; }

 private:
  std::string m_folder;
  std::array<std::string, 2> m_paths;
  bool m_ready = false;
};

const volumes_t& Volumes() {
  static const volumes_t volumes;
  return volumes;
}

std::string VolumeElement(std::size_t v, const char* uuid) {
  const std::string size = std::to_string(kVolumeSizes[v]);
  return "<Lv Length=\"" + size + "\" LvName=\"lv" + std::to_string(v) + "\" LvUUID=\"" + uuid +
         "\"><UnderlyingDevice><FileExtent Path=\"" + Volumes().path(v) + "\" Offset=\"0\" Length=\"" + size +
         "\"/></UnderlyingDevice></Lv>";
}

std::shared_ptr<io::disk::disk_t> OpenLvmDisk() {
  const std::string path =
      "emulated://<EmulatedDiskSpec><Layout><Lvm VgName=\"vg_bench\" VgUUID=\"0123456789abcdefghijklmnopqrstuv\" "
      "PeSizeBytes=\"4194304\"><LogicalVolumes>" +
      VolumeElement(0, "aaaaaabbbbccccddddeeeeffffgggggg") + VolumeElement(1, "hhhhhhiiiijjjjkkkkllllmmmmnnnnnn") +
      "</LogicalVolumes></Lvm></Layout></EmulatedDiskSpec>";
  return disklib::emulation::OpenEmulatedDisk(disklib::emulation::ParseEmulatedDiskSpec(path), true);
}

void BM_EmulatedLvmDiskOverTwoFlatFiles(benchmark::State& state) {
  if (!Volumes().ready()) {
    state.SkipWithError("cannot write the volume files in /tmp");
    return;
  }
  const auto disk = OpenLvmDisk();
  std::vector<std::uint8_t> buffer(kReadSize);
  for (auto _ : state) {
    for (std::uint64_t at = 0; at < kTotal; at += kReadSize) {
      disk->Read(kDataStart + at, kReadSize, buffer.data());
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_EmulatedLvmDiskOverTwoFlatFiles)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_EmulatedLvmDiskSameReadsFromTheFiles(benchmark::State& state) {
  if (!Volumes().ready()) {
    state.SkipWithError("cannot write the volume files in /tmp");
    return;
  }
  std::vector<std::shared_ptr<io::disk::disk_t>> files;
  for (std::size_t v = 0; v < kVolumeSizes.size(); ++v)
    files.push_back(std::make_shared<disklib::hosted::CHostedFlatDisk>(Volumes().path(v), true));
  std::vector<std::uint8_t> buffer(kReadSize);
  for (auto _ : state) {
    for (std::size_t v = 0; v < files.size(); ++v) {
      for (std::uint64_t at = 0; at < kVolumeSizes[v]; at += kReadSize) {
        files[v]->Read(at, kReadSize, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_EmulatedLvmDiskSameReadsFromTheFiles)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
