// SPDX-License-Identifier: GPL-3.0-or-later
// MD5 of 1 MiB blocks on one core: sixteen different blocks per call, one
// at a time through OpenSSL (lanes 1) against 8 (AVX2) and 16 (AVX-512) at
// once through the batch engine; a batch of one 1 MiB block among short
// ones (the last block of a file beside a full one); and the bare block
// functions on every lane, the costs the engine weighs when few lanes are
// left busy. Run pinned to one core (taskset -c N); a path this processor
// lacks is reported as skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compression/md5_batch_engine.h"
#include "compression/md5_lanes.h"

namespace {

constexpr std::uint64_t kBlock = 1 << 20;
constexpr std::uint32_t kBlocks = 16;

std::vector<std::vector<std::uint8_t>> random_blocks(const std::vector<std::uint64_t>& sizes) {
  std::mt19937 gen(5);
  std::vector<std::vector<std::uint8_t>> blocks;
  for (const std::uint64_t size : sizes) {
    std::vector<std::uint8_t> block(size);
    for (auto& b : block) b = static_cast<std::uint8_t>(gen());
    blocks.push_back(std::move(block));
  }
  return blocks;
}

bool lanes_or_skip(benchmark::State& state, std::uint32_t lanes) {
  if (alglib::calc::IsMd5LanesSupported(lanes)) return true;
  state.SkipWithError(("this processor has no " + std::to_string(lanes) + "-lane path").c_str());
  return false;
}

void run_batch(benchmark::State& state, const std::vector<std::uint64_t>& sizes) {
  const auto lanes = static_cast<std::uint32_t>(state.range(0));
  if (!lanes_or_skip(state, lanes)) return;
  alglib::calc::md5_batch_engine_t engine(lanes);
  const auto blocks = random_blocks(sizes);
  std::vector<alglib::calc::md5_input_t> inputs;
  std::uint64_t bytes = 0;
  for (const auto& block : blocks) {
    inputs.push_back({block.data(), block.size()});
    bytes += block.size();
  }
  std::vector<digest::SMd5DigestValue> digests(inputs.size());
  for (auto _ : state) {
    engine.Digest(inputs, digests);
    benchmark::DoNotOptimize(digests.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Md5SixteenBlocks(benchmark::State& state) { run_batch(state, std::vector<std::uint64_t>(kBlocks, kBlock)); }
BENCHMARK(BM_Md5SixteenBlocks)->ArgName("lanes")->Arg(1)->Arg(8)->Arg(16)->UseRealTime();

// One full block and the short last blocks of other files.
void BM_Md5OneBlockAmongShort(benchmark::State& state) {
  std::vector<std::uint64_t> sizes(static_cast<std::size_t>(state.range(1)), 5000);
  sizes[0] = kBlock;
  run_batch(state, sizes);
}
BENCHMARK(BM_Md5OneBlockAmongShort)
    ->ArgNames({"lanes", "buffers"})
    ->ArgsProduct({{1, 8, 16}, {2, 3, 8, 16}})
    ->UseRealTime();

// The block functions alone, every lane busy.
void BM_Md5LaneKernel(benchmark::State& state) {
  namespace lanes = alglib::calc::md5lanes;
  const auto count = static_cast<std::uint32_t>(state.range(0));
  if (count > 1 && !lanes_or_skip(state, count)) return;
  const auto blocks = random_blocks(std::vector<std::uint64_t>(count, kBlock));
  std::vector<const std::uint8_t*> data;
  for (const auto& block : blocks) data.push_back(block.data());
  std::vector<std::uint32_t> words(4 * count, 1);
  for (auto _ : state) {
    if (count == 1) lanes::RunBlocks1(words.data(), data[0], kBlock / lanes::kBlockSize);
    if (count == lanes::kAvx2Lanes) lanes::RunBlocksAvx2(words.data(), data.data(), kBlock / lanes::kBlockSize);
    if (count == lanes::kAvx512Lanes) lanes::RunBlocksAvx512(words.data(), data.data(), kBlock / lanes::kBlockSize);
    benchmark::DoNotOptimize(words.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * kBlock));
}
BENCHMARK(BM_Md5LaneKernel)->ArgName("lanes")->Arg(1)->Arg(8)->Arg(16)->UseRealTime();

// A lane set with that many 1 MiB blocks busy, run in the stretches the gatherer runs: the cost
// of a few busy lanes against one alone, which decides the kernel each stretch takes.
void BM_Md5LaneSetBusy(benchmark::State& state) {
  const auto lanes = static_cast<std::uint32_t>(state.range(0));
  const auto busy = static_cast<std::uint32_t>(state.range(1));
  if (!lanes_or_skip(state, lanes)) return;
  if (busy > lanes) {
    state.SkipWithError("more busy lanes than the set holds");
    return;
  }
  alglib::calc::md5_lane_set_t set(lanes);
  const auto blocks = random_blocks(std::vector<std::uint64_t>(busy, kBlock));
  alglib::calc::md5_lane_set_t::finished_t finished[alglib::calc::md5_lane_set_t::kMaxLanes];
  for (auto _ : state) {
    for (const auto& block : blocks) set.Add({block.data(), block.size()});
    while (set.GetBusyCount() > 0) set.Run(256, finished);
    benchmark::DoNotOptimize(finished);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * busy * kBlock));
}
BENCHMARK(BM_Md5LaneSetBusy)
    ->ArgNames({"lanes", "busy"})
    ->ArgsProduct({{8, 16}, {1, 2, 3, 4, 8, 16}})
    ->UseRealTime();

}  // namespace
