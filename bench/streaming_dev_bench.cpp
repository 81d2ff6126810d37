// SPDX-License-Identifier: GPL-3.0-or-later
// 256 MiB of mixed data through the streaming output device into memory and
// back through the input device, beside one thread that compresses and
// decompresses the same 128 KiB chunks with zlib level 1. The devices
// overlap compression, framing and the caller's copying on stage threads;
// they should not be slower than the plain loop. The first case runs the
// writer to its end before the reader starts; the second runs both at once.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/io/io_dev.h"
#include "tests/support/socket_dev.h"
#include "transfer/serial/streaming_dev.h"

namespace {

constexpr std::uint64_t kTotal = 256ull << 20;
constexpr std::uint64_t kChunk = alglib::serial::kStreamChunkSize;
constexpr std::uint64_t kCallerPiece = 64 << 10;

// Alternating text-like and noise stretches of a chunk's size, repeated.
const std::vector<std::uint8_t>& mixed_chunks() {
  static const std::vector<std::uint8_t> data = [] {
    std::mt19937 gen(9);
    std::vector<std::uint8_t> out(8 * kChunk);
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = (i / 4096) % 3 == 0 ? static_cast<std::uint8_t>(gen()) : static_cast<std::uint8_t>("extract "[i % 8]);
    return out;
  }();
  return data;
}

void BM_StreamingDevices(benchmark::State& state) {
  const auto& data = mixed_chunks();
  std::vector<std::uint8_t> readBack(kCallerPiece);
  for (auto _ : state) {
    alglib::serial::mem_streaming_out_t out;
    for (std::uint64_t at = 0; at < kTotal; at += kCallerPiece)
      out.GetDevice()->Write(data.data() + at % data.size(), kCallerPiece);
    auto in = alglib::serial::create_mem_streaming_in(out.FinishBlob());
    std::uint64_t got = 0;
    while (const std::uint64_t n = in->Read(readBack.data(), readBack.size())) got += n;
    if (got != kTotal) state.SkipWithError("lost bytes");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_StreamingDevices)->Unit(benchmark::kMillisecond)->UseRealTime();

using socket_end_t = testsupport::socket_dev_t;

// The same bytes with the writer and the reader at work together, as a session uses
// them: compression on one side overlaps decompression on the other.
void BM_StreamingDevicesWriterAndReaderTogether(benchmark::State& state) {
  const auto& data = mixed_chunks();
  std::vector<std::uint8_t> readBack(kCallerPiece);
  for (auto _ : state) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("no socket pair");
      break;
    }
    auto out = std::make_shared<alglib::serial::streaming_out_dev_t>(std::make_shared<socket_end_t>(fds[0]), kChunk);
    auto in = std::make_shared<alglib::serial::streaming_in_dev_t>(std::make_shared<socket_end_t>(fds[1]), kChunk);
    std::thread writer([&] {
      for (std::uint64_t at = 0; at < kTotal; at += kCallerPiece)
        out->Write(data.data() + at % data.size(), kCallerPiece);
      out->Finish();
    });
    std::uint64_t got = 0;
    while (const std::uint64_t n = in->Read(readBack.data(), readBack.size())) got += n;
    writer.join();
    if (got != kTotal) state.SkipWithError("lost bytes");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_StreamingDevicesWriterAndReaderTogether)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibLoopOneThread(benchmark::State& state) {
  const auto& data = mixed_chunks();
  std::vector<std::uint8_t> packed(compressBound(kChunk));
  std::vector<std::uint8_t> unpacked(kChunk);
  for (auto _ : state) {
    for (std::uint64_t at = 0; at < kTotal; at += kChunk) {
      uLongf packedSize = packed.size();
      compress2(packed.data(), &packedSize, data.data() + at % data.size(), kChunk, 1);
      uLongf unpackedSize = unpacked.size();
      uncompress(unpacked.data(), &unpackedSize, packed.data(), packedSize);
      benchmark::DoNotOptimize(unpacked.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_ZlibLoopOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
