// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fs/host/hostfs_file_wstream.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kFileSize = 256 * kMiB;

class bench_folder_t {
 public:
  bench_folder_t() {
    char pattern[] = "/tmp/hostfs-wstream-bench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) m_path = pattern;
  }
  ~bench_folder_t() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// A restored file made of sparse runs only: inside the created size each run
// costs a seek and no I/O, so this runs far above disk speed. Bytes counted
// are the bytes the runs stand for.
void BM_HostFsWriteZeroesInsideCreatedSize(benchmark::State& state) {
  bench_folder_t folder;
  const std::uint64_t run = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto stream = fslib::hostfs::hostfs_file_wstream_t::CreateNew(folder.path() + "/f", kFileSize, true, false);
    for (std::uint64_t at = 0; at < kFileSize; at += run) stream->WriteZeroes(run);
    stream->SetFlushOnClose(false);
    stream->Close(nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_HostFsWriteZeroesInsideCreatedSize)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

// The trailing run of a file past its created size: one ftruncate, and the
// zero buffer stays at most 1 MiB whatever the run's length.
void BM_HostFsWriteZeroesPastTheEnd(benchmark::State& state) {
  bench_folder_t folder;
  const std::uint64_t run = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  for (auto _ : state) {
    auto stream = fslib::hostfs::hostfs_file_wstream_t::CreateNew(folder.path() + "/f", 0, true, false);
    stream->WriteZeroes(run);
    benchmark::DoNotOptimize(stream->GetZeroBufferSize());
    stream->SetFlushOnClose(false);
    stream->Close(nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * run));
}
BENCHMARK(BM_HostFsWriteZeroesPastTheEnd)->Arg(1024)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

// Data blocks written in 1 MiB pieces: the path every restored data block
// takes, for comparison with the runs above.
void BM_HostFsWriteData(benchmark::State& state) {
  bench_folder_t folder;
  const std::string block(kMiB, 'd');
  constexpr std::uint64_t kSize = 64 * kMiB;
  for (auto _ : state) {
    auto stream = fslib::hostfs::hostfs_file_wstream_t::CreateNew(folder.path() + "/f", kSize, true, false);
    for (std::uint64_t at = 0; at < kSize; at += kMiB) stream->Write(block.data(), block.size());
    stream->SetFlushOnClose(false);
    stream->Close(nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_HostFsWriteData)->Unit(benchmark::kMillisecond);

}  // namespace
