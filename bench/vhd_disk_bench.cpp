// SPDX-License-Identifier: GPL-3.0-or-later
// The VHD disk above its units: a fully allocated 1 GiB dynamic image of
// random bytes read through the disk in 1 MiB reads into a raw file, beside
// qemu-img converting it to raw; and 1 GiB of areas from memory restored
// into a new dynamic image through the disk blocks writer, beside qemu-img
// converting raw to a dynamic vpc. Files stay in the page cache; the restore
// ends with the disk's flush, which syncs the image, so qemu-img's write runs
// both unsynced (-t unsafe) and synced at its end (-t writeback).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/random_image_files.h"
#include "core/util/text_conv.h"
#include "disks/disk_blocks_writer.h"
#include "disks/vhd/vhd_disk.h"
#include "io/area/data_area.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"

namespace {

constexpr std::uint64_t kCapacity = 1ull << 30;
constexpr std::uint64_t kPiece = 1u << 20;

struct disk_bench_files_t : benchsupport::random_image_files_t {
  disk_bench_files_t() : random_image_files_t("vhd-disk-bench", kCapacity, 7) {}
  // Made once by qemu-img: every block allocated.
  std::string Image() {
    const std::string path = root + "/source.vhd";
    if (!std::filesystem::exists(path)) {
      const std::string command = "qemu-img convert -t unsafe -f raw -O vpc -o subformat=dynamic,force_size=on '" +
                                  Raw() + "' '" + path + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return {};
    }
    return path;
  }
};

disk_bench_files_t& DiskFiles() {
  static disk_bench_files_t files;
  return files;
}

// Two threads, each reading its half through the one disk and writing it
// into the raw file, as qemu-img spreads its writes over its workers.
void BM_VhdDiskReadDynamic1GiBToRaw(benchmark::State& state) {
  const std::string image = DiskFiles().Image();
  if (image.empty()) {
    state.SkipWithError("qemu-img could not make the image");
    return;
  }
  const std::string target = DiskFiles().root + "/disk-read.raw";
  constexpr int kThreads = 2;
  for (auto _ : state) {
    auto disk = disklib::vhd::OpenVhdForRestore(image);
    const int fd = ::open(target.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        std::vector<char> buffer(kPiece);
        const std::uint64_t half = kCapacity / kThreads;
        for (std::uint64_t at = t * half; at < (t + 1) * half; at += kPiece) {
          disk->Read(at, kPiece, buffer.data());
          if (::pwrite(fd, buffer.data(), kPiece, static_cast<off_t>(at)) != static_cast<ssize_t>(kPiece))
            failed = true;
        }
      });
    for (auto& thread : threads) thread.join();
    ::close(fd);
    if (failed) state.SkipWithError("raw write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

// The reads alone, to tell the disk's share from the raw file's.
void BM_VhdDiskReadDynamic1GiBOnly(benchmark::State& state) {
  const std::string image = DiskFiles().Image();
  if (image.empty()) {
    state.SkipWithError("qemu-img could not make the image");
    return;
  }
  std::vector<char> buffer(kPiece);
  for (auto _ : state) {
    auto disk = disklib::vhd::OpenVhdForRestore(image);
    for (std::uint64_t at = 0; at < kCapacity; at += kPiece) {
      disk->Read(at, kPiece, buffer.data());
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

void BM_VhdDiskQemuImgConvertVpcToRaw1GiB(benchmark::State& state) {
  const std::string image = DiskFiles().Image();
  const std::string command =
      "qemu-img convert -t unsafe -f vpc -O raw '" + image + "' '" + DiskFiles().root + "/qemu-read.raw' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("qemu-img failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

// The restore's last stage: the target prepared for the scheme, then 1 MiB
// data areas from memory through the writer, and its final flush.
void BM_VhdDiskRestoreAreas1GiBToDynamic(benchmark::State& state) {
  const auto& data = DiskFiles().Data();
  const std::string target = DiskFiles().root + "/restored.vhd";
  auto scheme = std::make_shared<disklib::vhd::detail::vhd_scheme_t>();
  scheme->spec.capacity = kCapacity;
  scheme->spec.blockSize = 2u << 20;
  scheme->runs = {{0, kCapacity / scheme->spec.blockSize}};
  for (auto _ : state) {
    std::filesystem::remove(target);
    bool created = false;
    disklib::vhd::AllocateVhdBlocks(target, scheme, created, nullptr);
    disklib::disk_blocks_writer_t writer(disklib::vhd::OpenVhdForRestore(target));
    for (std::uint64_t at = 0; at < kCapacity; at += kPiece) {
      io::block::content_ref_t content = io::block::AllocContentBuf(kPiece);
      std::memcpy(content->GetData(), data.data() + at, kPiece);
      auto block = io::block::CDataBlock::Create(kPiece, 0xFF, content, {}, {});
      writer.ProcessArea(io::area::CDataArea::CreateShared(at / kPiece, io::block::CreateFibBlock(at, at / kPiece, block)));
    }
    writer.Finalize(nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

void BM_VhdDiskQemuImgConvertRawToVpc1GiB(benchmark::State& state) {
  const std::string raw = DiskFiles().Raw();
  const std::string command = "qemu-img convert -t unsafe -f raw -O vpc -o subformat=dynamic,force_size=on '" + raw +
                              "' '" + DiskFiles().root + "/qemu-write.vhd' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("qemu-img failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

void BM_VhdDiskQemuImgConvertRawToVpc1GiBSynced(benchmark::State& state) {
  const std::string raw = DiskFiles().Raw();
  const std::string command = "qemu-img convert -t writeback -f raw -O vpc -o subformat=dynamic,force_size=on '" +
                              raw + "' '" + DiskFiles().root + "/qemu-write-synced.vhd' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("qemu-img failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

BENCHMARK(BM_VhdDiskReadDynamic1GiBToRaw)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdDiskReadDynamic1GiBOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdDiskQemuImgConvertVpcToRaw1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdDiskRestoreAreas1GiBToDynamic)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdDiskQemuImgConvertRawToVpc1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdDiskQemuImgConvertRawToVpc1GiBSynced)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
