// SPDX-License-Identifier: GPL-3.0-or-later
// Block codecs against the libraries they wrap, on the same 1 MiB block:
// the codec's content form (header checks, CRC-32C, pooled output reused
// from the previous block) against the library's bare decompression into a
// buffer made once. "allocs/block" counts every operator new per block in
// the steady state.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "bench/support/alloc_counter.h"
#include "compression/digest_calc.h"
#include "compression/lz4_compression_alg.h"
#include "compression/zlib_compression_alg.h"
#include "core/util/crc.h"
#include "core/util/crc32c_fast.h"
#include "io/block/content_buf.h"

namespace {

// The test data, the codecs' constructors, the bare output buffers and the byte counters all use
// this size. They must agree: the library calls decode into exactly this many bytes.
constexpr std::uint64_t kBlock = 1 << 20;

// Text-like data (about 3:1 for both codecs) or noise.
std::vector<std::uint8_t> block_data(bool compressible) {
  static const char* const kWords[] = {"block",  "restore", "storage", "digest", "header", "extent",
                                       "volume", "backup",  "chain",   "file",   "offset", "length"};
  // The seed is fixed, so each call with the same flag returns the same block and the library and
  // codec runs decode equal input.
  std::mt19937 gen(3);
  std::vector<std::uint8_t> out;
  // The text loop may overshoot: from kBlock - 1 bytes, a seven-letter word and its separator end
  // at kBlock + 7. The 16 spare bytes cover that without a reallocation, and the resize below cuts
  // the excess.
  out.reserve(kBlock + 16);
  while (out.size() < kBlock) {
    if (!compressible) {
      out.push_back(static_cast<std::uint8_t>(gen()));
      continue;
    }
    const char* word = kWords[gen() % 12];
    out.insert(out.end(), word, word + std::strlen(word));
    out.push_back(static_cast<std::uint8_t>(" ,.;\n"[gen() % 5]));
  }
  out.resize(kBlock);
  return out;
}

// Copies the bytes into a content buffer, the form in which the codecs take their input.
io::block::content_ref_t content_of(const std::vector<std::uint8_t>& bytes) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  return content;
}

// Takes the allocation count read just before the loop, so setup stays out of the figure: 3000
// more allocations over 1000 iterations report 3 per block. The byte rate is always in
// uncompressed bytes, for compression as well as decompression.
void set_counters(benchmark::State& state, std::uint64_t before) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
  state.counters["allocs/block"] =
      static_cast<double>(benchsupport::allocation_count() - before) / static_cast<double>(state.iterations());
}

void BM_Lz4LibraryDecompressSafe(benchmark::State& state) {
  alglib::compress::CLz4CompressionAlg alg(kBlock);
  const auto block = alg.CompressContent(*content_of(block_data(state.range(0) != 0)));
  std::vector<char> out(kBlock);
  // The LZ4 payload starts 12 bytes into the codec's block, so both the pointer and the size step
  // over them. This must follow the codec's layout, or the library would be handed bytes that are
  // not LZ4 data.
  const char* payload = reinterpret_cast<const char*>(block->GetData()) + 12;
  const int payloadSize = static_cast<int>(block->GetSize() - 12);
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    const int result = LZ4_decompress_safe(payload, out.data(), payloadSize, static_cast<int>(kBlock));
    benchmark::DoNotOptimize(result);
    // Makes the compiler treat the output as read, so the writes into it cannot be dropped.
    benchmark::ClobberMemory();
  }
  set_counters(state, before);
}
BENCHMARK(BM_Lz4LibraryDecompressSafe)->ArgName("text")->Arg(1)->Arg(0);

void BM_Lz4CodecDecompressContent(benchmark::State& state) {
  alglib::compress::CLz4CompressionAlg alg(kBlock);
  const auto block = alg.CompressContent(*content_of(block_data(state.range(0) != 0)));
  // The first decompression happens outside the loop and provides the target that the timed calls
  // reuse.
  io::block::content_ref_t target = alg.DecompressContent(*block);
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    // The buffer goes round: each call is given the previous result to write into and returns the
    // next one. The moved-from reference is refilled by the assignment before it is used again.
    target = alg.DecompressContentTo(*block, std::move(target));
    benchmark::ClobberMemory();
  }
  set_counters(state, before);
}
BENCHMARK(BM_Lz4CodecDecompressContent)->ArgName("text")->Arg(1)->Arg(0);

void BM_ZlibLibraryUncompress(benchmark::State& state) {
  alglib::compress::CZlibCompressionAlg alg(kBlock, false);
  const auto block = alg.CompressContent(*content_of(block_data(true)));
  std::vector<Bytef> out(kBlock);
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    // In and out: uncompress reads the capacity from it and writes back the size produced, so it
    // is set anew for each call.
    uLongf length = kBlock;
    // Here the codec's block is passed whole, with no leading bytes to skip as in the LZ4 case.
    const int result = uncompress(out.data(), &length, block->GetData(), block->GetSize());
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  set_counters(state, before);
}
BENCHMARK(BM_ZlibLibraryUncompress);

void BM_ZlibCodecDecompressContent(benchmark::State& state) {
  alglib::compress::CZlibCompressionAlg alg(kBlock, false);
  const auto block = alg.CompressContent(*content_of(block_data(true)));
  io::block::content_ref_t target = alg.DecompressContent(*block);
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    target = alg.DecompressContentTo(*block, std::move(target));
    benchmark::ClobberMemory();
  }
  set_counters(state, before);
}
BENCHMARK(BM_ZlibCodecDecompressContent);

void BM_Lz4CompressContent(benchmark::State& state) {
  alglib::compress::CLz4CompressionAlg alg(kBlock);
  const auto plain = content_of(block_data(true));
  // As in the decoders, one untimed call makes the target, so the loop measures compression into a
  // buffer that already exists.
  io::block::content_ref_t target = alg.CompressContent(*plain);
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    target = alg.CompressContentTo(*plain, std::move(target));
    benchmark::ClobberMemory();
  }
  set_counters(state, before);
}
BENCHMARK(BM_Lz4CompressContent);

// The digest of an LZ4 block, decompressed on the way: the calculator keeps
// nothing between blocks, so the pools serve every buffer.
void BM_BlockDigestOfLz4Block(benchmark::State& state) {
  alglib::compress::CLz4CompressionAlg alg(kBlock);
  const auto block = alg.CompressContent(*content_of(block_data(true)));
  alglib::calc::CDigestCalcImpl calc(kBlock);
  // An untimed first digest, so that whatever the calculator and the pools allocate on first use
  // falls before the count is read.
  calc.CalcDigest(7, *block);
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) benchmark::DoNotOptimize(calc.CalcDigest(7, *block));
  set_counters(state, before);
}
BENCHMARK(BM_BlockDigestOfLz4Block);

void BM_Crc32c(benchmark::State& state) {
  const auto data = block_data(false);
  // Chosen once for the whole run; testing it again in each iteration costs nothing measurable
  // beside a checksum over 1 MiB. Both variants start from 0 over the same noise.
  const bool fast = state.range(0) != 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(fast ? util::crc32c_update_fast(0, data.data(), data.size())
                                  : util::crc32c_update(0, data.data(), data.size()));
  // Set directly rather than through set_counters, so this benchmark reports a byte rate but no
  // allocation figure.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_Crc32c)->ArgName("fast")->Arg(1)->Arg(0);

}  // namespace
