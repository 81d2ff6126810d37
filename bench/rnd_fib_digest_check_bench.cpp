// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-file read of one FIB of 64 MiB through the random-access reader, in 1 MiB pieces, with
// the digest check of each decoded block and without it, with the reader's check-ahead workers
// and without them. The FIB is written through the storage library into a current-format full
// backup, its blocks stored uncompressed (first argument 0) or as LZ4 (1), each with the MD5 of
// its plain bytes. Second argument 0: the storage file stays in the page cache; 1: its pages are
// dropped (POSIX_FADV_DONTNEED) before each iteration, so the blocks come from the disk.
//
// The folder is $EXTRACT_BENCH_DIR, else the system's temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "StgLib/stglib/runtime_objects.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "bench/support/storage_bench_support.h"
#include "compression/compressor.h"
#include "compression/safe_compressor.h"
#include "crypto/runtime_objects.h"
#include "io/block/buf.h"
#include "io/block/compression_spec.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "io/runtime_objects.h"
#include "logging/core_services.h"

namespace {

constexpr std::uint64_t kBlock = 1 << 20;
constexpr std::uint64_t kBlocks = 64;
constexpr std::uint64_t kDistinct = 16;
constexpr const char* kFolder = "vm1";
constexpr const char* kFile = "disk.img";

void write_backup(const std::string& path, bool lz4) {
  const auto storage = stglib::tstg::CreateStg(benchsupport::host_layer(path, posix::posix_file_t::CreateNew(path, 0)),
                                               nullptr, nullptr, kBlock, 0);
  const auto folder = storage->CreateFolder(kFolder);
  auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
  options->Compression =
      lz4 ? io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4)
          : io::block::compression_spec_t::Uncompressed();
  options->Dedup = false;
  const auto fib = folder->BeginIntFIBWrite(kFile, nullptr, options);
  alglib::compress::CCompressorImpl compressor(io::block::kCompressionLz4, kBlock);
  for (std::uint64_t b = 0; b < kBlocks; ++b) {
    io::block::data_block_ref_t block = benchsupport::plain_data_block(benchsupport::text_block(b % kDistinct, kBlock));
    if (lz4) block->Compress(compressor);
    fib->AppendBlock(io::block::CreateFibBlock(b * kBlock, b, block));
  }
  fib->Complete();
  storage->GetMetaPtr()->Flush(false, std::string());
  storage->Close();
  // Written back now, so that dropping its pages later really drops them.
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Asks the kernel to forget the file's cached pages.
void drop_cached_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

struct fixture_t {
  std::filesystem::path dir;
  std::string storages[2];
};

const fixture_t& fixture() {
  static const fixture_t made = [] {
    logging::InstallCoreServices();
    io::InstallRuntimeObjects();
    crypto::InstallRuntimeObjects();
    stglib::InstallRuntimeObjects();
    fixture_t f;
    f.dir = benchsupport::bench_dir("extract-rnd-digest-bench-");
    std::filesystem::create_directories(f.dir);
    for (int lz4 = 0; lz4 < 2; ++lz4) {
      f.storages[lz4] = (f.dir / (lz4 ? "Lz4.ksf" : "Raw.ksf")).string();
      write_backup(f.storages[lz4], lz4 != 0);
    }
    return f;
  }();
  static const benchsupport::dir_remover_t cleanup{made.dir};
  return made;
}

void read_whole(benchmark::State& state, bool check, bool ahead) {
  const bool cold = state.range(1) != 0;
  const std::string& path = fixture().storages[state.range(0)];
  const auto storage = stglib::tstg::OpenStg4Read(benchsupport::host_layer(path, posix::posix_file_t::Open4Read(path)),
                                                  nullptr, nullptr, nullptr);
  auto point = std::make_shared<stglib::shared::CFileRestorePoint>(kFile, 0, kBlock);
  storage->TryGetFileLayer(kFolder, kFile)->ExportFileBase(point, false);
  std::vector<char> buffer(kBlock);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      drop_cached_pages(path);
      state.ResumeTiming();
    }
    restore::CRndFibReader reader(
        point,
        alglib::compress::CSafeCompressorImpl::CreateSimpleDecompressor(io::block::buf_transforms_history_t(), kBlock),
        nullptr);
    reader.SetDigestCheck(check);
    reader.SetCheckAhead(ahead);
    for (std::uint64_t offset = 0; offset < kBlocks * kBlock; offset += kBlock) {
      reader.Read(offset, kBlock, buffer.data());
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  storage->Close();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks * kBlock));
}

void BM_RndFibReadChecked(benchmark::State& state) { read_whole(state, true, true); }
void BM_RndFibReadUnchecked(benchmark::State& state) { read_whole(state, false, true); }
void BM_RndFibReadCheckedNoAhead(benchmark::State& state) { read_whole(state, true, false); }
void BM_RndFibReadUncheckedNoAhead(benchmark::State& state) { read_whole(state, false, false); }

// {raw, LZ4} x {page cache, disk}.
void Cases(benchmark::internal::Benchmark* bench) {
  for (int lz4 = 0; lz4 < 2; ++lz4)
    for (int cold = 0; cold < 2; ++cold) bench->Args({lz4, cold});
  bench->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_RndFibReadUncheckedNoAhead)->Apply(Cases);
BENCHMARK(BM_RndFibReadUnchecked)->Apply(Cases);
BENCHMARK(BM_RndFibReadCheckedNoAhead)->Apply(Cases);
BENCHMARK(BM_RndFibReadChecked)->Apply(Cases);
