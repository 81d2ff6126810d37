// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/mem_stream.h"
#include "io/cnt/blocks_bit_mask.h"
#include "io/digest/digests_array.h"

namespace {

constexpr std::uint64_t kBlocks = 1 << 20;  // 1 TiB at 1 MiB blocks

digest::digest_bytes_t sample_digest() { return digest::digest_bytes_t(16, '\x5A'); }

// Element access of a digests array: a check and one 16-byte copy under the
// array's mutex, no allocation.
void BM_DigestsArraySetCompare(benchmark::State& state) {
  digest::digests_array_t array(16, kBlocks);
  const auto digest = sample_digest();
  std::uint64_t i = 0;
  for (auto _ : state) {
    array.SetElement(i, digest);
    benchmark::DoNotOptimize(array.CompareElement(i, digest));
    i = (i + 1) % kBlocks;
  }
}
BENCHMARK(BM_DigestsArraySetCompare);

// Builder fed in block order: the cached chunk skips the map lookup.
void BM_DigestsBuilderSequential(benchmark::State& state) {
  const auto digest = sample_digest();
  for (auto _ : state) {
    digest::digests_array_builder_t builder(16, 1 << 20);
    for (std::uint64_t i = 0; i < 65536; ++i) builder.SetDigest(i, digest);
    benchmark::DoNotOptimize(builder.ToDigestsArray());
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_DigestsBuilderSequential);

// Clone and serialisation move the whole element buffer at once.
void BM_DigestsArraySerialize(benchmark::State& state) {
  digest::digests_array_t array(16, kBlocks);
  for (auto _ : state) {
    io::mem_stream_tt<> stream;
    array.Serialize(stream);
    benchmark::DoNotOptimize(stream.get_buffer()->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(array.GetSerializedSize()));
}
BENCHMARK(BM_DigestsArraySerialize);

// A sparse mask of a large disk walked by FindFirst: whole bytes of clear
// bits are skipped at once.
void BM_BitMaskWalkSparse(benchmark::State& state) {
  cnt::CBlocksBitMask mask(kBlocks * 4096, 4096, false);
  for (std::uint64_t i = 0; i < kBlocks; i += 4099) mask.SetBit(i, true);
  for (auto _ : state) {
    std::uint64_t found = 0;
    for (std::uint64_t i = mask.FindFirst(0, true); i < mask.GetBitsCount(); i = mask.FindFirst(i + 1, true)) ++found;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BitMaskWalkSparse);

void BM_BitMaskCount(benchmark::State& state) {
  cnt::CBlocksBitMask mask(kBlocks, 1, false);
  mask.SetRange(1000, kBlocks / 2, true);
  for (auto _ : state) benchmark::DoNotOptimize(mask.Count(true));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlocks / 8));
}
BENCHMARK(BM_BitMaskCount);

}  // namespace
