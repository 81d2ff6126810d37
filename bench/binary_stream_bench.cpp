// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/io/mem_stream.h"
#include "io/fast_buffer.h"

namespace {

// A sink receiving many small values: the array grows geometrically, so the
// cost per value stays flat as the record count grows.
void BM_MemStreamSinkSmallValues(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  for (auto _ : state) {
    io::mem_stream_tt<> stream;
    for (std::int64_t i = 0; i < records; ++i) {
      stream.WriteValue<std::uint32_t>(static_cast<std::uint32_t>(i));
      stream.WriteString("name");
    }
    benchmark::DoNotOptimize(stream.get_buffer()->data());
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_MemStreamSinkSmallValues)->Arg(1 << 10)->Arg(1 << 14);

// Short counted strings are read with one device call, as before the
// chunked reading of damaged counts was added.
void BM_MemStreamReadShortStrings(benchmark::State& state) {
  io::mem_stream_tt<> sink;
  for (int i = 0; i < 4096; ++i) sink.WriteString("some/path/component");
  const auto buffer = sink.get_buffer();
  std::string text;
  for (auto _ : state) {
    io::mem_stream_tt<> stream(buffer);
    for (int i = 0; i < 4096; ++i) stream.ReadString(text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_MemStreamReadShortStrings);

// A large blob arrives in doubling chunks: throughput stays at memory speed.
void BM_MemStreamReadLargeBlob(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  io::mem_stream_tt<> sink;
  sink.WriteBlob(cnt::array_t<char>(size, 'b'));
  const auto buffer = sink.get_buffer();
  cnt::array_t<char> blob;
  for (auto _ : state) {
    io::mem_stream_tt<> stream(buffer);
    stream.ReadBlob(blob);
    benchmark::DoNotOptimize(blob.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_MemStreamReadLargeBlob)->Arg(4 << 10)->Arg(16 << 20);

// Appends through a buffer device over a pre-sized fast buffer reuse its capacity.
void BM_DataBufferIoDevAppend(benchmark::State& state) {
  auto buffer = std::make_shared<buffers::CFastBuffer>(std::uint64_t{1} << 20);
  const char chunk[512] = {};
  for (auto _ : state) {
    buffer->Resize(0);
    buffers::CDataBufferIoDev dev(buffer);
    for (int i = 0; i < 2048; ++i) dev.Write(chunk, sizeof(chunk));
    benchmark::DoNotOptimize(buffer->GetData());
  }
  state.SetBytesProcessed(state.iterations() * 2048 * 512);
}
BENCHMARK(BM_DataBufferIoDevAppend);

}  // namespace
