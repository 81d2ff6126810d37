// SPDX-License-Identifier: GPL-3.0-or-later
// A full backup of the image through a multi-threaded apartment's proxies against the same backup
// straight into the recorder. The transmission pipeline reads, digests and LZ4-compresses on the
// producer's threads either way; through the apartment the areas are queued and written in
// batches on the invoke thread under the MTA lock.
//  - Direct: one traditional recorder, called by the pipeline's writer.
//  - ThroughMta: the same recorder behind the recorder proxy of an apartment.
//  - ProducersThroughOneApartment/N: N producers at once, each its own image copy into its own
//    storage, all through the proxies of one apartment (one lock, one invoke thread); the bytes
//    processed count every producer's image.
// Outside the timed part every storage is restored and compared with the image block for block.
//
// The argument is the image's size in MiB: 2048 for the 2 GiB image, 256 for a quick run
// (--benchmark_filter=/256). The folder is $EXTRACT_BENCH_DIR, else the system's temporary
// folder. Run on two cores with `taskset -c 0,1`.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "backup/apartments/mta/mta_brecorder_proxy.h"
#include "backup/apartments/mta/mta_busy_flag.h"
#include "backup/recorders/fib_record_handle.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/trad_b_recorder.h"
#include "bench/support/bench_image.h"
#include "bench/support/restore_compare.h"
#include "bench/support/runtime_services.h"
#include "bench/support/storage_bench_support.h"
#include "core/synch/mta_invoke_thread.h"
#include "core/synch/mta_lock.h"
#include "io/area/area_read_dev.h"
#include "io/throttling.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace {

using benchsupport::kImageBlock;
constexpr const char* kFolder = "vm";
constexpr const char* kItem = "disk.img";

const std::filesystem::path& dir() {
  static const std::filesystem::path made = [] {
    const std::filesystem::path d = benchsupport::bench_dir("extract-mta-bench-");
    std::filesystem::create_directories(d);
    return d;
  }();
  return made;
}
const benchsupport::dir_remover_t g_remover{dir()};

void install() { benchsupport::install_backup_services(); }

stglib::CStgItemPath folder_in(const std::string& storage) {
  return stglib::CStgItemPath(stglib::CStgPath(storage), kFolder);
}

void fresh_storage(const std::string& path) { benchsupport::create_empty_storage(path, kImageBlock); }

backup::SFibRecordingItem item() {
  backup::SFibRecordingItem made;
  made.name = kItem;
  made.options.Dedup = false;
  made.options.Compression =
      io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4);
  return made;
}

// One apartment's shared parts.
struct apartment_t {
  std::shared_ptr<synch::CMtaLock> lock = std::make_shared<synch::CMtaLock>();
  std::shared_ptr<synch::CMtaInvokeThread> thread = std::make_shared<synch::CMtaInvokeThread>(lock, false);
  std::shared_ptr<backup::CBackupApartmentBusyFlag> busy = std::make_shared<backup::CBackupApartmentBusyFlag>();
};

// A full backup of the image into the storage; through the apartment when there is one.
void backup_image(const std::string& image, const std::string& target, const apartment_t* apartment) {
  const auto cache = std::make_shared<stglib::cache::CStgsCache>();
  std::shared_ptr<backup::IBRecorder> recorder;
  {
    std::unique_ptr<synch::CMtaLockGuard> guard;
    if (apartment) guard = std::make_unique<synch::CMtaLockGuard>(apartment->lock);
    recorder = std::make_shared<backup::CTradBRecorder>(
        std::vector<stglib::CStgItemPath>{}, folder_in(target), std::vector<std::string>{kItem},
        backup::SPrevBackupsAccessMode(), cache, std::make_shared<io::CRepositoryThrottlingCtx>());
  }
  if (apartment)
    recorder =
        std::make_shared<backup::CMtaBRecorderProxy>(recorder, apartment->thread, apartment->lock, apartment->busy);
  auto handle = recorder->StartFibRecording(item(), false);
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(kImageBlock, 0);
  cfg->EnableDigestsCalc();
  cfg->SetCompression(io::block::kCompressionLz4);
  cfg->EnableOrdering();
  cfg->DisableBlocksSkipping();
  alglib::transmission::RunFileTransmission(
      io::area::baseimpl::CreateBasicAreaReader(kImageBlock, std::make_shared<benchsupport::fd_dev_t>(image)),
      handle->GetAreaWriter(), cfg);
  handle.reset();
  recorder.reset();
  if (apartment) {
    synch::CMtaLockGuard guard(apartment->lock);
    cache->CloseAll();
  } else {
    cache->CloseAll();
  }
}

// Whether the storage restores the image byte for byte.
bool restores_equal(const std::string& storage, const std::string& image) {
  return benchsupport::blocks_restored_wrong({storage}, kFolder, kItem, image, (dir() / "restored.bin").string(),
                                             kImageBlock)
      .empty();
}

const std::string& image_of(std::uint64_t blocks) {
  static std::string made;
  install();
  made = benchsupport::image_file(dir(), blocks, false);
  return made;
}

void run(benchmark::State& state, int producers, bool throughMta) {
  const std::uint64_t blocks = static_cast<std::uint64_t>(state.range(0));
  const std::string image = image_of(blocks);
  std::vector<std::string> targets;
  for (int i = 0; i < producers; ++i) targets.push_back((dir() / ("full" + std::to_string(i) + ".ksf")).string());
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& target : targets) fresh_storage(target);
    state.ResumeTiming();
    if (throughMta) {
      apartment_t apartment;
      std::vector<std::thread> threads;
      for (const auto& target : targets) threads.emplace_back([&, target] { backup_image(image, target, &apartment); });
      for (auto& t : threads) t.join();
    } else {
      backup_image(image, targets.front(), nullptr);
    }
    for (const auto& target : targets) benchsupport::sync_file(target);
  }
  for (const auto& target : targets) {
    if (!restores_equal(target, image)) state.SkipWithError("a storage does not restore the image");
    std::filesystem::remove(target);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * producers * blocks * kImageBlock));
}

void BM_FullBackupDirect(benchmark::State& state) { run(state, 1, false); }
void BM_FullBackupThroughMta(benchmark::State& state) { run(state, 1, true); }
void BM_FourProducersThroughOneApartment(benchmark::State& state) { run(state, 4, true); }

BENCHMARK(BM_FullBackupDirect)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FullBackupThroughMta)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FourProducersThroughOneApartment)
    ->Arg(256)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
