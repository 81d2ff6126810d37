// SPDX-License-Identifier: GPL-3.0-or-later
// The asynchronous area pipeline of one file: reader, one processor with N
// processing threads, sequensor and writer, over a source in memory and a
// sink that checks the order. A CPU-bound transformation should scale with
// N up to the core count; the light one shows the cost of moving areas
// between the threads. The LZ4 one decodes 1 GiB of LZ4 blocks as a
// restore does: each area's data block is decompressed by the block
// compressor on a processing thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <thread>

#include "bench/support/alloc_counter.h"
#include "compression/compressor.h"
#include "compression/lz4_compression_alg.h"
#include "io/area/area_read_dev.h"
#include "io/area/data_area.h"
#include "io/block/compression_spec.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "tests/support/area_pipeline.h"

namespace {

// Reads a shared byte image without copying it first.
class image_dev_t : public io::io_dev_t {
 public:
  explicit image_dev_t(const std::vector<std::uint8_t>& image) : m_image(image) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    const std::uint64_t count = std::min<std::uint64_t>(size, m_image.size() - m_position);
    std::memcpy(buffer, m_image.data() + m_position, count);
    m_position += count;
    return count;
  }
  std::uint64_t Write(const void*, std::uint64_t) override { return 0; }

 private:
  const std::vector<std::uint8_t>& m_image;
  std::uint64_t m_position = 0;
};

const std::vector<std::uint8_t>& image() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(64ull << 20);
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(b.data() + i, &word, 8);
    }
    return b;
  }();
  return bytes;
}

io::block::CContentBuf& content_of(const io::area::area_ptr_t& area) {
  return *area->GetFibBlock(0)->GetDataBlock().GetContentBuf();
}

// Mixes every 8-byte word of the block `rounds` times, in place.
class mix_processor_t : public io::area::area_processor_t {
 public:
  explicit mix_processor_t(int rounds) : m_rounds(rounds) {}
  void OnThreadEnter() override {}
  std::string GetName() override { return "mix"; }
  void Process(const io::area::area_ptr_t& area) override {
    io::block::CContentBuf& content = content_of(area);
    std::uint8_t* data = content.GetData();
    const std::uint64_t words = content.GetSize() / 8;
    for (int round = 0; round < m_rounds; ++round) {
      std::uint64_t state = 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(round);
      for (std::uint64_t i = 0; i < words; ++i) {
        std::uint64_t word;
        std::memcpy(&word, data + i * 8, 8);
        state ^= word;
        state ^= state >> 31;
        state *= 0xBF58476D1CE4E5B9ull;
        state ^= state >> 27;
        std::memcpy(data + i * 8, &state, 8);
      }
    }
  }

 private:
  int m_rounds;
};

class mix_factory_t : public io::area::area_processor_t::factory_t {
 public:
  explicit mix_factory_t(int rounds) : m_rounds(rounds) {}
  std::shared_ptr<io::area::area_processor_t> Create() override { return std::make_shared<mix_processor_t>(m_rounds); }
  std::string GetName() override { return "mix"; }

 private:
  int m_rounds;
};

class order_sink_t : public io::area::area_write_dev_t {
 public:
  std::string GetName() override { return "bench sink"; }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    if (area->GetOffset() != m_end) throw exc::runtime_exc_t("Area out of order.");
    m_end += area->GetLength();
    m_check ^= content_of(area).GetData()[0];
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>&) override {}
  std::uint64_t end() const { return m_end; }

 private:
  std::uint64_t m_end = 0;
  std::uint8_t m_check = 0;
};

void run_pipeline(benchmark::State& state, std::uint64_t blockSize, int rounds) {
  const std::uint64_t threads = static_cast<std::uint64_t>(state.range(0));
  const std::vector<std::uint8_t>& bytes = image();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    auto sink = std::make_shared<order_sink_t>();
    testsupport::area_pipeline_t pipeline(
        io::area::baseimpl::CreateBasicAreaReader(blockSize, std::make_shared<image_dev_t>(bytes)),
        {{std::make_shared<mix_factory_t>(rounds), threads}}, sink, std::max<std::uint64_t>(2 * threads, 32));
    const std::uint64_t before = benchsupport::allocation_count();
    pipeline.Run();
    allocations += benchsupport::allocation_count() - before;
    if (sink->end() != bytes.size()) state.SkipWithError("short output");
  }
  const std::uint64_t areas = state.iterations() * (bytes.size() / blockSize);
  // Everything a job allocates while it runs (the reader's area objects, the
  // joins at its end) per area.
  state.counters["allocs/area"] = static_cast<double>(allocations) / static_cast<double>(areas);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["areas/s"] = benchmark::Counter(static_cast<double>(areas), benchmark::Counter::kIsRate);
}

// CPU-bound: about a millisecond of mixing per 1 MiB block.
void BM_AreaPipelineCpuBound(benchmark::State& state) { run_pipeline(state, 1 << 20, 4); }
// Light: 64 KiB blocks and one pass, so the hand-offs between threads dominate.
void BM_AreaPipelineLight(benchmark::State& state) { run_pipeline(state, 64 << 10, 1); }

constexpr std::uint64_t kLz4Block = 1 << 20;
constexpr std::uint64_t kLz4Blocks = 1024;  // 1 GiB once decoded
constexpr std::uint64_t kLz4Distinct = 16;

// Text-like plain blocks (about 3:1 for LZ4), each a little different.
std::vector<std::uint8_t> plain_block(std::uint64_t seed) {
  static const char* const kWords[] = {"block",  "restore", "storage", "digest", "header", "extent",
                                       "volume", "backup",  "chain",   "file",   "offset", "length"};
  std::mt19937 gen(static_cast<unsigned>(seed));
  std::vector<std::uint8_t> out;
  out.reserve(kLz4Block + 16);
  while (out.size() < kLz4Block) {
    const char* word = kWords[gen() % 12];
    out.insert(out.end(), word, word + std::strlen(word));
    out.push_back(static_cast<std::uint8_t>(" ,.;\n"[gen() % 5]));
  }
  out.resize(kLz4Block);
  return out;
}

struct lz4_image_t {
  std::vector<io::block::content_ref_t> blocks;
  std::vector<std::uint8_t> firstBytes;
};

const lz4_image_t& lz4_image() {
  static const lz4_image_t image = [] {
    lz4_image_t made;
    const alglib::compress::CLz4CompressionAlg alg(kLz4Block);
    for (std::uint64_t i = 0; i < kLz4Distinct; ++i) {
      const std::vector<std::uint8_t> plain = plain_block(i);
      io::block::content_ref_t content = io::block::AllocContentBuf(plain.size());
      std::memcpy(content->GetData(), plain.data(), plain.size());
      made.blocks.push_back(alg.CompressContent(*content));
      made.firstBytes.push_back(plain[0]);
    }
    return made;
  }();
  return image;
}

// Hands out kLz4Blocks areas whose data blocks hold LZ4 content, as a
// storage reader does; the compressed content is shared, not copied, so the
// reader thread costs next to nothing.
class lz4_source_t : public io::area::area_read_dev_t {
 public:
  io::area::area_ptr_t ReadArea() override {
    if (m_next == kLz4Blocks) return nullptr;
    const std::uint64_t id = m_next++;
    const io::block::content_ref_t& content = lz4_image().blocks[id % kLz4Distinct];
    io::block::data_block_ref_t block =
        io::block::CDataBlock::Create(kLz4Block, io::block::kCompressionLz4, content, {}, nullptr);
    return io::area::CDataArea::CreateShared(id, io::block::CreateFibBlock(id * kLz4Block, id, block));
  }
  std::string GetName() override { return "lz4 blocks"; }
  void SetMaxAreaBlocks(std::uint64_t) override {}

 private:
  std::uint64_t m_next = 0;
};

// Decompresses each area's data block with a compressor of its own.
class lz4_decode_processor_t : public io::area::area_processor_t {
 public:
  lz4_decode_processor_t() : m_decompressor(io::block::kCompressionNone, kLz4Block) {}
  void OnThreadEnter() override {}
  std::string GetName() override { return "lz4 decode"; }
  void Process(const io::area::area_ptr_t& area) override {
    area->GetFibBlock(0)->GetDataBlock().Compress(m_decompressor);
  }

 private:
  alglib::compress::CCompressorImpl m_decompressor;
};

class lz4_decode_factory_t : public io::area::area_processor_t::factory_t {
 public:
  std::shared_ptr<io::area::area_processor_t> Create() override { return std::make_shared<lz4_decode_processor_t>(); }
  std::string GetName() override { return "lz4 decode"; }
};

// Checks order, format and the first byte of every decoded block.
class decoded_sink_t : public io::area::area_write_dev_t {
 public:
  std::string GetName() override { return "decoded sink"; }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    io::block::CDataBlock& block = area->GetFibBlock(0)->GetDataBlock();
    if (area->GetOffset() != m_end || block.GetCompression() != io::block::kCompressionNone)
      throw exc::runtime_exc_t("Area out of order or not decoded.");
    const io::block::CContentBuf& content = *block.GetContentBuf();
    if (content.GetSize() != kLz4Block || content.GetData()[0] != lz4_image().firstBytes[area->GetId() % kLz4Distinct])
      throw exc::runtime_exc_t("Block decoded wrongly.");
    m_end += kLz4Block;
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>&) override {}
  std::uint64_t end() const { return m_end; }

 private:
  std::uint64_t m_end = 0;
};

// 1 GiB of LZ4 blocks decoded with N processing threads.
void BM_AreaPipelineLz4Decode(benchmark::State& state) {
  const std::uint64_t threads = static_cast<std::uint64_t>(state.range(0));
  lz4_image();
  for (auto _ : state) {
    auto sink = std::make_shared<decoded_sink_t>();
    testsupport::area_pipeline_t pipeline(std::make_shared<lz4_source_t>(),
                                          {{std::make_shared<lz4_decode_factory_t>(), threads}}, sink,
                                          std::max<std::uint64_t>(2 * threads, 32));
    pipeline.Run();
    if (sink->end() != kLz4Block * kLz4Blocks) state.SkipWithError("short output");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLz4Block * kLz4Blocks));
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int n = 1; n < cores; n *= 2) b->Arg(n);
  b->Arg(cores);
}

}  // namespace

BENCHMARK(BM_AreaPipelineCpuBound)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaPipelineLight)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaPipelineLz4Decode)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);
