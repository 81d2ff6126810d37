// SPDX-License-Identifier: GPL-3.0-or-later
// The VHDX disk above its units: a fully allocated 1 GiB dynamic image (32 MiB
// blocks) of random bytes read through the disk in 1 MiB reads into a raw
// file, beside qemu-img converting it to raw; and 1 GiB of areas from memory
// restored into a new dynamic image through the disk blocks writer, beside
// qemu-img converting raw to a dynamic VHDX. Files stay in the page cache;
// the restore ends with the disk's flush, which syncs the image, so
// qemu-img's write runs both unsynced (-t unsafe) and synced (-t writeback).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/random_image_files.h"
#include "core/util/text_conv.h"
#include "disks/disk_blocks_writer.h"
#include "disks/vhdx/vhdx_disk.h"
#include "disks/vhdx/vhdx_scheme.h"
#include "io/area/data_area.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "io/filesys/host_file_browser.h"

namespace {

constexpr std::uint64_t kCapacity = 1ull << 30;
constexpr std::uint64_t kPiece = 1u << 20;
constexpr std::uint64_t kBlock = 32u << 20;

struct vhdx_bench_files_t : benchsupport::random_image_files_t {
  vhdx_bench_files_t() : random_image_files_t("vhdx-disk-bench", kCapacity, 11) {}
  // Made once by qemu-img: every block allocated.
  std::string Image() {
    const std::string path = root + "/source.vhdx";
    if (!std::filesystem::exists(path)) {
      const std::string command = "qemu-img convert -t unsafe -f raw -O vhdx -o subformat=dynamic,block_size=32M '" +
                                  Raw() + "' '" + path + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return {};
    }
    return path;
  }
};

vhdx_bench_files_t& Files() {
  static vhdx_bench_files_t files;
  return files;
}

std::shared_ptr<disklib::vhdx::CVhdxDisk> Open(const std::string& path, bool readOnly) {
  auto disk = std::make_shared<disklib::vhdx::CVhdxDisk>();
  disk->DiskOpen(std::make_shared<filesys::host_file_browser_t>(util::utf8_to_wstr(Files().root), readOnly, false),
                 util::utf8_to_wstr(path));
  return disk;
}

void BM_VhdxDiskReadDynamic1GiBToRaw(benchmark::State& state) {
  const std::string image = Files().Image();
  if (image.empty()) {
    state.SkipWithError("qemu-img could not make the image");
    return;
  }
  const std::string target = Files().root + "/disk-read.raw";
  std::vector<char> buffer(kPiece);
  for (auto _ : state) {
    const auto disk = Open(image, true);
    const int fd = ::open(target.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    bool failed = fd < 0;
    for (std::uint64_t at = 0; at < kCapacity && !failed; at += kPiece) {
      disk->DiskRead(at, buffer.data(), static_cast<std::uint32_t>(kPiece));
      if (::pwrite(fd, buffer.data(), kPiece, static_cast<off_t>(at)) != static_cast<ssize_t>(kPiece)) failed = true;
    }
    if (fd >= 0) ::close(fd);
    if (failed) state.SkipWithError("raw write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

void BM_VhdxDiskQemuImgConvertVhdxToRaw1GiB(benchmark::State& state) {
  const std::string image = Files().Image();
  const std::string command =
      "qemu-img convert -t unsafe -f vhdx -O raw '" + image + "' '" + Files().root + "/qemu-read.raw' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("qemu-img failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

// The restore's last stage: the target reserved from the scheme, then 1 MiB
// data areas from memory through the writer, and its final flush.
void BM_VhdxDiskRestoreAreas1GiBToDynamic(benchmark::State& state) {
  const auto& data = Files().Data();
  const std::string target = Files().root + "/restored.vhdx";
  const auto scheme = std::make_shared<disklib::vhdx::detail::CVhdxScheme>(
      std::vector<std::uint8_t>(kCapacity / kBlock, 1), kBlock, kCapacity, 512, 4096,
      disklib::vhdx::vhdx_guid_t::Generate(), disklib::vhdx::detail::EVhdxDiskType::dynamic);
  for (auto _ : state) {
    std::filesystem::remove(target);
    disklib::vhdx::CVhdxDisk::ReserveBlocks(util::utf8_to_wstr(target), scheme);
    disklib::disk_blocks_writer_t writer(Open(target, false));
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

void QemuWrite(benchmark::State& state, const char* cache, const char* name) {
  const std::string command = std::string("qemu-img convert -t ") + cache +
                              " -f raw -O vhdx -o subformat=dynamic,block_size=32M '" + Files().Raw() + "' '" +
                              Files().root + "/" + name + "' >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("qemu-img failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

void BM_VhdxDiskQemuImgConvertRawToVhdx1GiB(benchmark::State& state) { QemuWrite(state, "unsafe", "qemu.vhdx"); }
void BM_VhdxDiskQemuImgConvertRawToVhdx1GiBSynced(benchmark::State& state) {
  QemuWrite(state, "writeback", "qemu-synced.vhdx");
}

BENCHMARK(BM_VhdxDiskReadDynamic1GiBToRaw)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdxDiskQemuImgConvertVhdxToRaw1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdxDiskRestoreAreas1GiBToDynamic)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdxDiskQemuImgConvertRawToVhdx1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdxDiskQemuImgConvertRawToVhdx1GiBSynced)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
