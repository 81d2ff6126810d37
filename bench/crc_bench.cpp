// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <vector>

#include "core/util/crc.h"

namespace {

// Runs util::crc32_update and util::crc32_update_fast over one shared 1 MiB buffer, each pass
// starting from 0, so their throughputs compare directly; the buffer is a function-local static,
// filled on the first call and returned by reference afterwards.
const std::vector<unsigned char>& MiB() {
  static std::vector<unsigned char> data(1 << 20, 0xA5);
  return data;
}

void BM_Crc32ByteWise(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(util::crc32_update(0, MiB().data(), MiB().size()));
  state.SetBytesProcessed(state.iterations() * MiB().size());
}
BENCHMARK(BM_Crc32ByteWise);

void BM_Crc32SlicedBy16(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(util::crc32_update_fast(0, MiB().data(), MiB().size()));
  state.SetBytesProcessed(state.iterations() * MiB().size());
}
BENCHMARK(BM_Crc32SlicedBy16);

}  // namespace
