// SPDX-License-Identifier: GPL-3.0-or-later
// Restore of one file of 384 MiB, stored as LZ4 blocks of 1 MiB with their MD5 digests in a
// current-format full backup written through the storage library, into a host file or /dev/null
// through RestoreFileFromLocalBackup: the bytes of every block checked against its digest in the
// pipeline's compression workers (the restore as it is), checked on the writing thread before each
// write (the same run with a wrapper in front of the writer, as the check was first placed), and
// not checked at all. The baselines copy the plain image file with read(2)/write(2) and fsync, as
// `cp` followed by `sync` does, and hash it with one serial MD5 pass.
//
// The folder is $EXTRACT_BENCH_DIR, else the system's temporary folder. The pipeline sizes its
// pools from the processors the machine has; run with `taskset -c ...` to give it fewer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "StgLib/stglib/ht_stg_factory.h"
#include "StgLib/stglib/runtime_objects.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "bench/support/runtime_services.h"
#include "bench/support/storage_bench_support.h"
#include "compression/compressor.h"
#include "compression/digest_calc.h"
#include "compression/digest_engine.h"
#include "core/posix/posix_file.h"
#include "fs/nullfs/nullfs_install.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "crypto/runtime_objects.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/area/area_write_dev.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "io/runtime_objects.h"
#include "io/throttling.h"
#include "logging/common_lib_ctx.h"
#include "logging/core_services.h"
#include "logging/progress.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "restore/rp_spec.h"
#include "transfer/block_digest_check.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace {

constexpr std::uint64_t kBlock = 1 << 20;
constexpr std::uint64_t kBlocks = 384;
constexpr std::uint64_t kDistinct = 32;
constexpr const char* kFolder = "vm1";
constexpr const char* kFile = "disk.img";

// Text-like plain blocks (about 3:1 for LZ4), each a little different.
std::string plain_block(std::uint64_t seed) { return benchsupport::text_block(seed, kBlock); }

struct fixture_t {
  std::filesystem::path dir;
  std::string storage;
  std::string image;
  restore::SChainRestoreContext context;
  stglib::CKolvafsLink item;

  // A host file in the folder, or a file of the null file system: the pipeline's own speed, without
  // a disk behind it.
  std::string Target(bool null = false) const {
    return null ? std::string("NullFs://restored.img") : (dir / "restored.img").string();
  }
};

// The full backup holds the file as LZ4 blocks with the MD5 of their plain bytes; the plain
// image beside it is what `cp` copies.
void write_backup(const fixture_t& f) {
  const auto storage = stglib::tstg::CreateStg(
      benchsupport::host_layer(f.storage, posix::posix_file_t::CreateNew(f.storage, 0)), nullptr, nullptr, kBlock, 0);
  const auto folder = storage->CreateFolder(kFolder);
  auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
  options->Compression =
      io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4);
  options->Dedup = false;
  const auto fib = folder->BeginIntFIBWrite(kFile, nullptr, options);
  alglib::compress::CCompressorImpl compressor(io::block::kCompressionLz4, kBlock);
  std::ofstream image(f.image, std::ios::binary);
  for (std::uint64_t b = 0; b < kBlocks; ++b) {
    const std::string bytes = plain_block(b % kDistinct);
    image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    io::block::data_block_ref_t block = benchsupport::plain_data_block(bytes);
    block->Compress(compressor);
    fib->AppendBlock(io::block::CreateFibBlock(b * kBlock, b, block));
  }
  fib->Complete();
  storage->GetMetaPtr()->Flush(false, std::string());
  storage->Close();
}

const fixture_t& fixture() {
  static const fixture_t made = [] {
    logging::InstallCoreServices();
    io::InstallRuntimeObjects();
    crypto::InstallRuntimeObjects();
    alglib::calc::InstallZeroBlockDigestCalc();
    fslib::nullfs::InstallNullFsBackend();
    stglib::InstallRuntimeObjects();
    benchsupport::add_host_storage_factory();
    fixture_t f;
    f.dir = benchsupport::bench_dir("extract-digest-bench-");
    std::filesystem::create_directories(f.dir);
    f.storage = (f.dir / "BenchD2026-12-01T220000.ksf").string();
    f.image = (f.dir / "image.img").string();
    write_backup(f);
    f.context = restore::OpenChainRestoreContext({stglib::CStgPath(f.storage)});
    f.item.name = kFile;
    f.item.folder = kFolder;
    return f;
  }();
  static const benchsupport::dir_remover_t cleanup{made.dir};
  return made;
}

// Stands before the target's writer and checks each area's blocks on the writing thread.
class writer_side_check_t : public io::area::area_write_dev_t {
 public:
  explicit writer_side_check_t(std::shared_ptr<io::area::area_write_dev_t> writer) : m_writer(std::move(writer)) {}
  std::string GetName() override { return m_writer->GetName(); }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    alglib::calc::VerifyBlockDigests(*area);
    m_writer->ProcessArea(area);
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override { m_writer->Finalize(port); }

 private:
  std::shared_ptr<io::area::area_write_dev_t> m_writer;
};

enum class check_t { writer, none };

// RestoreFileFromLocalBackup's own steps with the check moved to the writing thread, or left out.
void restore_with(const fixture_t& f, check_t check, const std::string& target) {
  const auto spec = std::make_shared<restore::CRPSpec>(
      std::vector<stglib::CStgItemPath>{stglib::CStgItemPath(f.context.storagePaths.front(), f.item.folder)});
  const auto stream = restore::CreateFileRestoreStreamCached(f.item.name, spec, f.context.cache,
                                                             std::make_shared<io::CRepositoryThrottlingCtx>());
  const auto progress = progress::create_progress(stream->GetFileSize(), 0, true, nullptr);
  const auto writer = restore::CreateItemTargetWriter(target, *stream);
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(stream->GetBlockSize(), 0);
  cfg->SetCompression(io::block::kCompressionNone);
  auto keySets = std::make_shared<crypto::CKeySetCollection>();
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->GetAll(keySets->GetList());
  cfg->SetKeySets(keySets);
  cfg->EnableOrdering();
  restore::ConnectHeldRunCheck(*stream, *writer, *cfg);
  std::shared_ptr<io::area::area_write_dev_t> sink = writer;
  if (check == check_t::writer) sink = std::make_shared<writer_side_check_t>(writer);
  alglib::transmission::RunFileTransmission(stream, sink, cfg, progress);
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks * kBlock));
}

// Argument 0: into a host file; 1: into the null file system.
template <class Restore>
void run_restore(benchmark::State& state, Restore&& restoreOnce) {
  const fixture_t& f = fixture();
  const bool null = state.range(0) != 0;
  const std::string target = f.Target(null);
  for (auto _ : state) {
    try {
      restoreOnce(f, target);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    if (null) continue;
    state.PauseTiming();
    if (std::filesystem::file_size(target) != kBlocks * kBlock) state.SkipWithError("short output");
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  finish(state);
}

void BM_RestoreCheckInWorkers(benchmark::State& state) {
  run_restore(state, [](const fixture_t& f, const std::string& target) {
    restore::RestoreFileFromLocalBackup(f.context, f.item, target, nullptr);
  });
}

void BM_RestoreCheckOnWriterThread(benchmark::State& state) {
  run_restore(state, [](const fixture_t& f, const std::string& target) { restore_with(f, check_t::writer, target); });
}

void BM_RestoreUnchecked(benchmark::State& state) {
  run_restore(state, [](const fixture_t& f, const std::string& target) { restore_with(f, check_t::none, target); });
}

// `cp` and `sync`: the plain image copied in 1 MiB reads and writes, then flushed to the disk.
void BM_CopyAndSync(benchmark::State& state) {
  const fixture_t& f = fixture();
  std::vector<char> buffer(kBlock);
  for (auto _ : state) {
    const int in = ::open(f.image.c_str(), O_RDONLY);
    const int out = ::open(f.Target().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ssize_t got = 0;
    while ((got = ::read(in, buffer.data(), buffer.size())) > 0) {
      if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
        state.SkipWithError("write failed");
        break;
      }
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
    state.PauseTiming();
    std::filesystem::remove(f.Target());
    state.ResumeTiming();
  }
  finish(state);
}

// What the check on the writing thread adds to it: one MD5 pass over every byte, in sequence.
void BM_SerialMd5Pass(benchmark::State& state) {
  std::vector<std::string> blocks;
  for (std::uint64_t i = 0; i < kDistinct; ++i) blocks.push_back(plain_block(i));
  for (auto _ : state) {
    for (std::uint64_t b = 0; b < kBlocks; ++b) {
      const std::string& bytes = blocks[b % kDistinct];
      benchmark::DoNotOptimize(alglib::calc::CalcMd5Digest(bytes.data(), bytes.size()));
    }
  }
  finish(state);
}

}  // namespace

BENCHMARK(BM_RestoreCheckInWorkers)->Arg(0)->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestoreCheckOnWriterThread)->Arg(0)->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestoreUnchecked)->Arg(0)->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAndSync)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialMd5Pass)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
