// SPDX-License-Identifier: GPL-3.0-or-later
// Legacy blocks are inflated through the buffer transformator, one step per
// layer. Each step writes into a buffer of the transformator's own pool, so a
// steady stream of blocks allocates and zero-fills no block storage, even
// while the process pool is full of other buffers. "allocs/block" counts
// every operator new per converted block: the handle of the pooled buffer and
// the copy of its history remain (a step that takes new storage costs two
// more, one of them the 2 MiB vector).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/support/alloc_counter.h"
#include "compression/buf_compress_transformator.h"
#include "compression/zlib_compression_alg.h"
#include "io/block/buf.h"
#include "io/block/bufs_pool.h"

namespace {

std::shared_ptr<io::block::buf_t> zlib_block() {
  std::vector<std::uint8_t> plain(1 << 20);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>((i * 7) % 13);
  auto source = std::make_shared<io::block::buf_t>(plain.size(), plain.data());
  auto packed = std::make_shared<io::block::buf_t>();
  alglib::compress::CZlibCompressionAlg(1 << 20, true).Compress(source, packed);
  return packed;
}

void BM_LegacyBlockInflate(benchmark::State& state) {
  // A busy process: the shared pool holds only small buffers.
  const auto shared = io::block::bufs_pool_t::Instance();
  for (std::size_t i = 0; i < io::block::bufs_pool_t::kMaxPooled; ++i)
    shared->Return(std::make_shared<io::block::storage_t>(4096));
  alglib::compress::buf_compress_transformator_t transformator(1 << 20);
  const auto packed = zlib_block();
  transformator.Transform(packed, io::block::buf_transforms_history_t());
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    auto plain = transformator.Transform(packed, io::block::buf_transforms_history_t());
    benchmark::DoNotOptimize(plain->GetData());
  }
  state.counters["allocs/block"] = benchmark::Counter(static_cast<double>(benchsupport::allocation_count() - before) /
                                                      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LegacyBlockInflate);

}  // namespace
