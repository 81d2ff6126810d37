// SPDX-License-Identifier: GPL-3.0-or-later
// A backup's road for one file: an image of N GiB (half random, a quarter zeros, a quarter text)
// read from a file in 1 MiB blocks, digested (MD5), LZ4-compressed and AES-256-encrypted by the
// transmission pipeline and recorded into a new storage's FIB through its record handle, the
// storage committed and synced at the end; and the same with a pipeline that does not encrypt,
// the FIB encrypting the plain blocks under its own options. Beside it: the same pipeline into a
// writer that drops the areas (what the recorder adds), and a plain read/write copy of the file
// with fsync. Each run reports the process's peak resident size so far (peak_rss_mib): run the
// 2 GiB case before the 4 GiB one to see whether it grows with the image; and the CPU seconds
// (cpu_s, user and system of all threads) and context switches (ctx_switches) per run.
//
// The folder is $EXTRACT_BENCH_DIR, else the system's temporary folder. Run on two cores with
// `taskset -c 0,1`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/runtime_objects.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "backup/recorders/sb_fib_record_handle.h"
#include "bench/support/bench_image.h"
#include "bench/support/runtime_services.h"
#include "bench/support/session_key_set.h"
#include "bench/support/storage_bench_support.h"
#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "crypto/runtime_objects.h"
#include "io/area/area_read_dev.h"
#include "io/area/area_write_dev.h"
#include "io/runtime_objects.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/core_services.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace {

constexpr std::uint64_t kBlock = 1 << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

const std::filesystem::path& dir() {
  static const std::filesystem::path made = [] {
    const std::filesystem::path d = benchsupport::bench_dir("extract-backup-bench-");
    std::filesystem::create_directories(d);
    return d;
  }();
  return made;
}
const benchsupport::dir_remover_t g_remover{dir()};

// The image of that many GiB, made once per size.
std::string source_image(std::uint64_t gib) { return benchsupport::image_file(dir(), gib * kGiB / kBlock, false); }

using benchsupport::fd_dev_t;
using benchsupport::sync_file;

// Takes every area and keeps nothing.
class dropping_writer_t : public io::area::area_write_dev_t {
 public:
  std::string GetName() override { return "Dropping writer"; }
  void ProcessArea(const io::area::area_ptr_t&) override {}
  void Finalize(const std::shared_ptr<synch::i_completion_port>&) override {}
};

// An AES-256 session key set in the runtime key store: the pipeline's encryptor takes its key
// sets from there, session and meta ones.
const crypto::keyset_ptr_t& key_set() {
  static const crypto::keyset_ptr_t made = [] {
    benchsupport::install_services();
    return benchsupport::add_session_key_set();
  }();
  return made;
}

void run_pipeline(const std::string& source, const std::shared_ptr<io::area::area_write_dev_t>& writer,
                  bool encrypt = true) {
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(kBlock, 0);
  cfg->EnableDigestsCalc();
  cfg->SetCompression(io::block::kCompressionLz4);
  cfg->EnableOrdering();
  if (encrypt) cfg->SetCryptoPolicy(io::block::crypto_policy_t(true, key_set()->GetId(), true));
  alglib::transmission::RunFileTransmission(
      io::area::baseimpl::CreateBasicAreaReader(kBlock, std::make_shared<fd_dev_t>(source)), writer, cfg);
}

// The process's CPU seconds (user and system, all threads) and context switches (voluntary and
// not) so far: differences over the timed runs, which the load of other processes moves far less
// than the wall time.
struct process_usage_t {
  double cpuSeconds = 0;
  double switches = 0;

  static process_usage_t now() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
  }
};

void report(benchmark::State& state, std::uint64_t gib, const process_usage_t& before) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gib * kGiB));
  const process_usage_t after = process_usage_t::now();
  const auto runs = static_cast<double>(state.iterations());
  state.counters["cpu_s"] = (after.cpuSeconds - before.cpuSeconds) / runs;
  state.counters["ctx_switches"] = (after.switches - before.switches) / runs;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PlainCopyWithFsync(benchmark::State& state) {
  benchsupport::install_services();
  const std::uint64_t gib = static_cast<std::uint64_t>(state.range(0));
  const std::string source = source_image(gib);
  const std::string target = (dir() / "copy.bin").string();
  std::vector<char> buffer(kBlock);
  const process_usage_t before = process_usage_t::now();
  for (auto _ : state) {
    fd_dev_t in(source);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::uint64_t n; (n = in.Read(buffer.data(), kBlock)) != 0;) benchsupport::write_all(out, buffer.data(), n);
    ::fsync(out);
    ::close(out);
  }
  // Counted before the removal: dropping the file's pages costs the process CPU the copy never paid.
  report(state, gib, before);
  std::filesystem::remove(target);
}

void BM_PipelineIntoDroppingWriter(benchmark::State& state) {
  const std::uint64_t gib = static_cast<std::uint64_t>(state.range(0));
  const std::string source = source_image(gib);
  const process_usage_t before = process_usage_t::now();
  for (auto _ : state) run_pipeline(source, std::make_shared<dropping_writer_t>());
  report(state, gib, before);
}

// As the factory opens a storage for a backup: stored blocks past the system's cache, unless
// EXTRACT_BENCH_BUFFERED_BLOCKS is set (to compare with the buffered write in the same build).
bool DirectBlockWrites() { return std::getenv("EXTRACT_BENCH_BUFFERED_BLOCKS") == nullptr; }

// `pipelineEncrypts` false: the blocks reach the FIB plain, and the FIB encrypts them.
void BackupIntoNewStorage(benchmark::State& state, bool pipelineEncrypts) {
  const std::uint64_t gib = static_cast<std::uint64_t>(state.range(0));
  const std::string source = source_image(gib);
  const std::string target = (dir() / "backup.ksf").string();
  const process_usage_t before = process_usage_t::now();
  for (auto _ : state) {
    std::filesystem::remove(target);
    const auto storage = stglib::tstg::CreateStg(
        benchsupport::host_layer(target, posix::posix_file_t::CreateNew(target, 0), DirectBlockWrites()), nullptr,
        nullptr, kBlock, 0);
    storage->UpdateKeySet({key_set()});
    auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
    options->Dedup = false;
    options->Compression =
        io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4);
    options->CryptoPolicy = io::block::crypto_policy_t(true, key_set()->GetId(), true);
    const auto fib = storage->CreateFolder("vm")->BeginIntFIBWrite("disk.img", nullptr, options);
    run_pipeline(source, backup::CSbFibRecordHandle::Create(fib, false, kBlock)->GetAreaWriter(), pipelineEncrypts);
    storage->GetMetaPtr()->Flush(false, std::string());
    storage->Close();
    sync_file(target);
  }
  report(state, gib, before);
  std::filesystem::remove(target);
}

void BM_BackupIntoNewStorage(benchmark::State& state) { BackupIntoNewStorage(state, true); }
void BM_PlainBlocksIntoEncryptedStorage(benchmark::State& state) { BackupIntoNewStorage(state, false); }

BENCHMARK(BM_PlainCopyWithFsync)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PipelineIntoDroppingWriter)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BackupIntoNewStorage)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PlainBlocksIntoEncryptedStorage)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
