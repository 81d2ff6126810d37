// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "io/disk/hosted_sparse.h"

namespace {

// The NFC back-end's extent: 2 TiB - 2 MiB in 1,024-sector grains, about
// 33 MiB of metadata with 16,384 grain tables.
constexpr std::uint64_t kExtentSize = 2199021158400ull;

void BM_HostedSparseSerializeNfcExtent(benchmark::State& state) {
  // Built once outside the loop, so only Serialize() is measured.
  const io::disk::hosted_sparse_image_t image("extent", kExtentSize, 1024, true);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto buffer = image.Serialize();
    bytes = buffer->size();
    benchmark::DoNotOptimize(buffer->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_HostedSparseSerializeNfcExtent)->Unit(benchmark::kMillisecond);

// Measures creating the extent file at a path that is free at the start of each pass; removing it
// is left out of the time.
void BM_HostedSparseCreateExtentFile(benchmark::State& state) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char folder[] = "/tmp/hosted-sparse-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string path = std::string(folder) + "/extent.vmdk";
  const io::disk::hosted_sparse_image_t image("extent.vmdk", kExtentSize, 1024, true);
  for (auto _ : state) {
    image.CreateExtent(path);
    state.PauseTiming();
    // Also leaves the folder empty after the last pass, as rmdir below removes only an empty one.
    unlink(path.c_str());
    state.ResumeTiming();
  }
  rmdir(folder);
}
BENCHMARK(BM_HostedSparseCreateExtentFile)->Unit(benchmark::kMillisecond);

}  // namespace
