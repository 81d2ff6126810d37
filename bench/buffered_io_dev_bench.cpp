// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "io/buffered_io_dev.h"

namespace {

// Counts calls and bytes; stands for a connection, where each call is costly.
class counting_target_t : public io::io_dev_t {
 public:
  std::uint64_t Write(const void*, std::uint64_t size) override {
    ++calls;
    return size;
  }
  std::uint64_t Read(void*, std::uint64_t) override { return 0; }
  std::uint64_t calls = 0;
};

// Many small stream values: gathered in the cache, one target call per MiB,
// no allocation after construction.
void BM_BufferedStreamSmallValues(benchmark::State& state) {
  auto target = std::make_shared<counting_target_t>();
  io::buffered_bin_stream_tt stream(std::static_pointer_cast<io::io_dev_t>(target));
  std::uint32_t value = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) stream.WriteValue(value++);
  }
  stream.Flush();
  state.SetBytesProcessed(state.iterations() * 4096 * 4);
  state.counters["target_calls"] = static_cast<double>(target->calls);
}
BENCHMARK(BM_BufferedStreamSmallValues);

// Large writes bypass the cache: cost per byte stays that of the target,
// without a copy through the cache.
void BM_BufferedDeviceLargeWrites(benchmark::State& state) {
  const std::vector<char> block(static_cast<std::size_t>(state.range(0)), 'x');
  auto target = std::make_shared<counting_target_t>();
  auto device = io::buffered_io_dev_t::create(target);
  for (auto _ : state) {
    device->Write(block.data(), block.size());
    device->Flush();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BufferedDeviceLargeWrites)->Arg(64 << 10)->Arg(4 << 20)->Arg(16 << 20);

}  // namespace
