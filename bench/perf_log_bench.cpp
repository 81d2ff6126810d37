// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/posix/posix_file.h"
#include "core/util/workload_stats.h"
#include "logging/perf_log.h"

namespace {

// The path every I/O call of the program takes while the performance log is
// off: one bit test, nothing built.
void BM_PerfEventDisabled(benchmark::State& state) {
  for (auto _ : state) perf::LogPerfEvent(0x105, 3, 4096);
}
BENCHMARK(BM_PerfEventDisabled);

// A record copied into the preallocated buffer; the file is written only when it fills.
void BM_PerfWriterRecord(benchmark::State& state) {
  char folder[] = "/tmp/perf-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string path = std::string(folder) + "/perf.bin";
  {
    perf::CPerfLogWriter writer(path, 20 << 20);
    const unsigned char payload[14] = {0, 3, 0, 0, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0};
    for (auto _ : state) writer.WriteRecord(0x101, sizeof(payload), payload);
  }
  unlink(path.c_str());
  rmdir(folder);
}
BENCHMARK(BM_PerfWriterRecord);

// One workload report: a mutex, a lookup by thread and a clock reading.
void BM_WorkloadReport(benchmark::State& state) {
  workload::CWorkloadStats stats;
  for (auto _ : state) {
    stats.BeginFileWrite();
    stats.EndFileWrite(4096);
  }
}
BENCHMARK(BM_WorkloadReport)->Threads(1)->Threads(4);

// 1 MiB written through the POSIX file with its statistics and event checks.
void BM_PosixFileWrite1MiB(benchmark::State& state) {
  char folder[] = "/tmp/posix-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string path = std::string(folder) + "/data";
  const std::string block(1 << 20, 'x');
  {
    auto file = posix::posix_file_t::CreateNew(path, 0);
    for (auto _ : state) {
      file->seek(0);
      file->write(static_cast<std::int64_t>(block.size()), block.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
  unlink(path.c_str());
  rmdir(folder);
}
BENCHMARK(BM_PosixFileWrite1MiB);

}  // namespace
