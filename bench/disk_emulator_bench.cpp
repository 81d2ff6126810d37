// SPDX-License-Identifier: GPL-3.0-or-later
// 1 GiB read in 1 MiB reads through a disk emulator of four flat image
// extents, beside the same reads straight from the four image disks: the
// emulator's split and lookup should cost next to nothing. The files are
// written once, on first use, and read from the page cache afterwards.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disks/emulation/disk_emulator.h"
#include "disks/hosted/hosted_flat_disk.h"

namespace {

// Compares reading 1 GiB through a disk emulator with reading it from the disks beneath. The first
// case to ask for the images writes four files of 256 MiB into a temporary folder, and both cases
// then open them through OpenDisks. One case places the disks end to end in a collection and reads
// through the emulator; the other reads each disk in turn. Both issue the same 1024 reads in the
// same order, so the difference in time is the emulator's share.
constexpr std::uint64_t kExtentSize = std::uint64_t{256} << 20;
constexpr std::uint64_t kExtents = 4;
constexpr std::uint64_t kReadSize = std::uint64_t{1} << 20;

// The four image files, removed at exit.
class images_t {
 public:
  images_t() {
    char folder[] = "/tmp/disk-emulator-bench-XXXXXX";
    // On failure m_folder stays empty, which tells the destructor that there is nothing to remove.
    if (mkdtemp(folder) == nullptr) return;
    m_folder = folder;
    std::vector<char> chunk(kReadSize);
    for (std::uint64_t e = 0; e < kExtents; ++e) {
      const std::string path = m_folder + "/extent" + std::to_string(e) + ".img";
      std::ofstream out(path, std::ios::binary);
      for (std::uint64_t at = 0; at < kExtentSize; at += chunk.size()) {
        // Stamps one byte in every 4096 and leaves the rest zero, so chunks differ at little cost.
        // In extent 2 at offset 3 MiB the stamp is 2 + 3 = 5; sums above 255 wrap when narrowed to
        // char.
        for (std::size_t i = 0; i < chunk.size(); i += 4096) chunk[i] = static_cast<char>(e + at / chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
      // An early return leaves m_ready false but m_folder set, so files already written are still
      // removed at exit.
      if (!out) return;
      m_paths[e] = path;
    }
    m_ready = true;
  }
  ~images_t() {
    if (!m_folder.empty()) {
      std::error_code ignored;
      // The error_code overload reports failure through its argument, so a failed removal does not
      // throw out of the destructor.
      std::filesystem::remove_all(m_folder, ignored);
    }
  }
  bool ready() const { return m_ready; }
  const std::string& path(std::uint64_t e) const { return m_paths[e]; }

 private:
  std::string m_folder;
  std::array<std::string, kExtents> m_paths;
  bool m_ready = false;
};

const images_t& Images() {
  static const images_t images;
  return images;
}

std::vector<std::shared_ptr<io::disk::disk_t>> OpenDisks() {
  std::vector<std::shared_ptr<io::disk::disk_t>> disks;
  for (std::uint64_t e = 0; e < kExtents; ++e)
    disks.push_back(std::make_shared<disklib::hosted::CHostedFlatDisk>(Images().path(e), true));
  return disks;
}

void BM_DiskEmulatorFourFlatExtents(benchmark::State& state) {
  // The first call to Images() writes the files, which keeps that cost ahead of the timed loop.
  if (!Images().ready()) {
    state.SkipWithError("cannot write the image files in /tmp");
    return;
  }
  auto collection = std::make_shared<disklib::emulation::disk::CDiskCollection>();
  const auto disks = OpenDisks();
  // The start offsets are 0, 256, 512 and 768 MiB, leaving no gap or overlap below the total size
  // passed to the emulator.
  for (std::uint64_t e = 0; e < kExtents; ++e) collection->AddDisk(e * kExtentSize, disks[e]);
  disklib::emulation::disk::CDiskEmulatorImpl emulator(collection, nullptr, kExtents * kExtentSize, false, 512);
  std::vector<std::uint8_t> buffer(kReadSize);
  for (auto _ : state) {
    // The extent size is a multiple of the read size, so each read stays within one disk.
    for (std::uint64_t at = 0; at < kExtents * kExtentSize; at += kReadSize) {
      emulator.Read(at, kReadSize, buffer.data());
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kExtents * kExtentSize));
}
BENCHMARK(BM_DiskEmulatorFourFlatExtents)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DiskEmulatorSameReadsFromTheFlatDisks(benchmark::State& state) {
  if (!Images().ready()) {
    state.SkipWithError("cannot write the image files in /tmp");
    return;
  }
  const auto disks = OpenDisks();
  std::vector<std::uint8_t> buffer(kReadSize);
  for (auto _ : state) {
    // Going disk by disk repeats the emulator's order, with offsets counted from the start of each
    // disk.
    for (const auto& disk : disks) {
      for (std::uint64_t at = 0; at < kExtentSize; at += kReadSize) {
        disk->Read(at, kReadSize, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kExtents * kExtentSize));
}
BENCHMARK(BM_DiskEmulatorSameReadsFromTheFlatDisks)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
