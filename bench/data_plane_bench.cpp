// The per-block path of a restore: blocks are read into pooled content
// buffers, wrapped in data and FIB blocks and areas, and let go again. In
// the steady state this path allocates nothing per block but the area
// object itself; "allocs/block" counts every operator new on it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bench/support/alloc_counter.h"
#include "core/io/io_dev.h"
#include "core/util/singleton_manager.h"
#include "io/area/area_read_dev.h"
#include "io/area/data_area.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"

namespace {

// The pools are singletons of the singleton manager.
const util::CSingletonManagerHolder g_singletons;

// An endless source that hands out whole blocks without copying them.
class endless_dev_t : public io::io_dev_t {
 public:
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    static_cast<std::uint8_t*>(buffer)[0] = 1;
    return size;
  }
  std::uint64_t Write(const void*, std::uint64_t size) override { return size; }
};

void BM_ContentBufferTakeAndRelease(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  io::block::AllocContentBuf(size);
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    io::block::content_ref_t content = io::block::AllocContentBuf(size);
    benchmark::DoNotOptimize(content->GetData());
  }
  state.counters["allocs/block"] = benchmark::Counter(static_cast<double>(benchsupport::allocation_count() - before) /
                                                      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ContentBufferTakeAndRelease)->Arg(64 * 1024)->Arg(1024 * 1024);

void BM_DataBlockAndFibBlockPerBlock(benchmark::State& state) {
  io::block::content_ref_t content = io::block::AllocContentBuf(1024 * 1024);
  io::block::CreateFibBlock(0, 0, content);
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    io::block::fib_block_ref_t block = io::block::CreateFibBlock(0, 0, content);
    benchmark::DoNotOptimize(block.get());
  }
  state.counters["allocs/block"] = benchmark::Counter(static_cast<double>(benchsupport::allocation_count() - before) /
                                                      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DataBlockAndFibBlockPerBlock);

// Whole areas from a byte device: one area object per block is all that
// is allocated; the block bytes are read straight into pooled content.
void BM_BasicAreaReaderBlocks(benchmark::State& state) {
  const auto blockSize = static_cast<std::uint64_t>(state.range(0));
  auto reader = io::area::baseimpl::CreateBasicAreaReader(blockSize, std::make_shared<endless_dev_t>());
  reader->ReadArea();
  const std::uint64_t before = benchsupport::allocation_count();
  for (auto _ : state) {
    io::area::area_ptr_t area = reader->ReadArea();
    benchmark::DoNotOptimize(area.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blockSize));
  state.counters["allocs/block"] = benchmark::Counter(static_cast<double>(benchsupport::allocation_count() - before) /
                                                      static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BasicAreaReaderBlocks)->Arg(256 * 1024)->Arg(1024 * 1024);

}  // namespace
