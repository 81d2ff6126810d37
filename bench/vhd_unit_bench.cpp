// SPDX-License-Identifier: GPL-3.0-or-later
// A 1 GiB dynamic VHD with 2 MiB blocks written through a unit in 1 MiB
// writes and read back through it with the sector mask, beside qemu-img
// converting the same bytes from raw to vpc and back. Every run leaves the
// files in the page cache and none syncs (qemu-img runs with -t unsafe), so
// the figures compare the formats' work, not the disk.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/random_image_files.h"
#include "core/util/text_conv.h"
#include "disks/vhd/dyn_vhd_unit.h"

namespace {

constexpr std::uint64_t kCapacity = 1ull << 30;
constexpr std::uint32_t kWrite = 1u << 20;

benchsupport::random_image_files_t& Files() {
  static benchsupport::random_image_files_t files("vhd-unit-bench", kCapacity, 1);
  return files;
}

void WriteImage(const std::string& path) {
  const auto& data = Files().Data();
  std::filesystem::remove(path);
  disklib::vhd::SVhdSpec spec;
  spec.capacity = kCapacity;
  spec.blockSize = 2u << 20;
  disklib::vhd::dyn::CreateDynamicVhd(util::utf8_to_wstr(path), spec);
  auto unit = disklib::vhd::OpenVhdUnitByFullPath(util::utf8_to_wstr(path));
  for (std::uint64_t at = 0; at < kCapacity; at += kWrite) unit->Write(at, data.data() + at, kWrite);
}

void BM_VhdUnitWriteDynamic1GiB(benchmark::State& state) {
  const std::string path = Files().root + "/unit.vhd";
  Files().Data();
  for (auto _ : state) WriteImage(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

void BM_VhdUnitReadDynamic1GiB(benchmark::State& state) {
  const std::string path = Files().root + "/unit.vhd";
  if (!std::filesystem::exists(path)) WriteImage(path);
  std::vector<char> buffer(kWrite);
  for (auto _ : state) {
    auto unit = disklib::vhd::OpenVhdUnitByFullPath(util::utf8_to_wstr(path));
    for (std::uint64_t at = 0; at < kCapacity; at += kWrite) {
      disklib::vhd::detail::vs_unit_vhd_io_t mask(kWrite / 512);
      unit->Read(at, buffer.data(), kWrite, &mask);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

void Qemu(benchmark::State& state, const std::string& arguments) {
  const std::string command = "qemu-img " + arguments + " >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCapacity));
}

void BM_VhdQemuImgConvertRawToVpc1GiB(benchmark::State& state) {
  const std::string raw = Files().Raw();
  Qemu(state, "convert -t unsafe -f raw -O vpc -o subformat=dynamic,force_size=on '" + raw + "' '" + Files().root +
                  "/qemu.vhd'");
}

void BM_VhdQemuImgConvertVpcToRaw1GiB(benchmark::State& state) {
  const std::string image = Files().root + "/unit.vhd";
  if (!std::filesystem::exists(image)) WriteImage(image);
  Qemu(state, "convert -t unsafe -f vpc -O raw '" + image + "' '" + Files().root + "/back.raw'");
}

BENCHMARK(BM_VhdUnitWriteDynamic1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdQemuImgConvertRawToVpc1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdUnitReadDynamic1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VhdQemuImgConvertVpcToRaw1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
