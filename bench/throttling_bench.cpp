// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/io/io_dev.h"
#include "io/throttling.h"

namespace {

// Hands back the count without touching the bytes: only the throttling
// layer's own cost is left.
class null_dev_t : public io::io_dev_t {
 public:
  std::uint64_t Read(void*, std::uint64_t size) override { return size; }
  std::uint64_t Write(const void*, std::uint64_t size) override { return size; }
};

// With no rate set a transfer is one device call, three tick readings and
// three short critical sections, whatever its length: no wait, no copy.
void BM_UnlimitedArchiveRead(benchmark::State& state) {
  io::CNetworkTrottlingCtx context;
  const auto device = std::make_shared<null_dev_t>();
  std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(context.ReadArchive(buffer.data(), buffer.size(), device));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UnlimitedArchiveRead)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

void BM_DirectRead(benchmark::State& state) {
  const auto device = std::make_shared<null_dev_t>();
  std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(device->Read(buffer.data(), buffer.size()));
}
BENCHMARK(BM_DirectRead)->Arg(4 << 10);

}  // namespace
