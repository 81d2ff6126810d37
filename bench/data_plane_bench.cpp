// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <thread>
#include <vector>

#include "bench/support/alloc_counter.h"
#include "core/io/io_dev.h"
#include "io/area/area_read_dev.h"
#include "io/area/data_area.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"

namespace {

// The pools are singletons of the singleton manager.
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

// Copying and dropping pooled references from N threads, as areas passed
// between pipeline threads do. "shared:1" has every thread copy one
// reference; "shared:0" gives each thread an object of its own, so only
// the pool is common to them.
io::block::content_ref_t g_sharedContent;
io::block::data_block_ref_t g_sharedBlock;

io::block::content_ref_t make_content() { return io::block::AllocContentBuf(4096); }
io::block::data_block_ref_t make_block() {
  return io::block::CDataBlock::Create(4096, io::block::kCompressionNone, make_content(), {}, nullptr);
}

// Until a process starts its first thread the standard library skips the
// atomic operations of shared pointers; a pipeline always has threads.
void become_multithreaded() {
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  benchmark::DoNotOptimize(started);
}

template <class Ref>
void copy_and_drop(benchmark::State& state, Ref& shared, Ref (*make)()) {
  become_multithreaded();
  if (state.thread_index() == 0) shared = make();
  const Ref own = state.range(0) == 0 ? make() : Ref();
  for (auto _ : state) {
    const Ref& source = state.range(0) == 0 ? own : shared;
    Ref copy = source;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  if (state.thread_index() == 0) shared = Ref();
}

void BM_ContentRefCopyDrop(benchmark::State& state) { copy_and_drop(state, g_sharedContent, make_content); }
void BM_DataBlockRefCopyDrop(benchmark::State& state) { copy_and_drop(state, g_sharedBlock, make_block); }

void ref_cases(benchmark::internal::Benchmark* b) {
  b->ArgName("shared")->Arg(0)->Arg(1)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
}
BENCHMARK(BM_ContentRefCopyDrop)->Apply(ref_cases);
BENCHMARK(BM_DataBlockRefCopyDrop)->Apply(ref_cases);

}  // namespace
