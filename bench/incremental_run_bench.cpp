// SPDX-License-Identifier: GPL-3.0-or-later
// A day's backup run over an image of which 1 % of the blocks changed since the full backup: read
// in 1 MiB blocks, digested (MD5) and LZ4-compressed by the transmission pipeline, the blocks
// whose digests match the previous backup's handed on as unchanged, as a backup does.
//  - Traditional: the run goes into a new increment storage over the full one; afterwards the
//    increment must hold exactly the changed blocks.
//  - Synthetic: the run updates a copy of the full backup in place, every replaced block's previous
//    version saved into a rollback storage of its own.
//  - Beside them: reading and digesting the image in the same blocks plus writing the blocks whose
//    digests differ into a file, with fsync.
// Outside the timed part every run is checked: the increment holds exactly the changed blocks, the
// rollback only previous versions of them, and the increment's chain, the updated full backup and
// the rollback over it restore their images block for block; a failed check fails the run.
// Sizes are reported as counters: the increment's and the rollback's files, the full backup's
// growth, and the stored (LZ4, or raw where that is smaller) size of the changed blocks' new and
// previous versions.
//
// The argument is the image's size in MiB: 2048 for the 2 GiB image, 256 for a quick run
// (--benchmark_filter=/256). The folder is $EXTRACT_BENCH_DIR, else the system's temporary
// folder. Run on two cores with `taskset -c 0,1`.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/shared/blockread/stg_item_fingerprint_provider.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "backup/recorders/fib_record_handle.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_b_recorder.h"
#include "backup/recorders/trad_b_recorder.h"
#include "bench/support/bench_image.h"
#include "bench/support/restore_compare.h"
#include "bench/support/runtime_services.h"
#include "bench/support/storage_bench_support.h"
#include "compression/digest_engine.h"
#include "compression/lz4_compression_alg.h"
#include "io/area/area_read_dev.h"
#include "io/area/area_write_dev.h"
#include "io/digest/digests_array.h"
#include "io/throttling.h"
#include "restore/file_restore.h"
#include "restore/file_restore_stream.h"
#include "transfer/transmission_cfg.h"
#include "transfer/transmission_pipe.h"

namespace {

using benchsupport::kImageBlock;
constexpr const char* kFolder = "vm";
constexpr const char* kItem = "disk.img";
constexpr double kMiB = 1 << 20;

const std::filesystem::path& dir() {
  static const std::filesystem::path made = [] {
    const std::filesystem::path d = benchsupport::bench_dir("extract-incremental-bench-");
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

double file_mib(const std::string& path) { return static_cast<double>(std::filesystem::file_size(path)) / kMiB; }

// An empty storage; gives its size.
double create_storage(const std::string& path) {
  benchsupport::create_empty_storage(path, kImageBlock);
  return file_mib(path);
}

// The item of the image file: unchanged blocks skip the recorder, only the size tells it where the
// file ends.
backup::SFibRecordingItem item(const std::string& image) {
  backup::SFibRecordingItem made;
  made.name = kItem;
  made.itemSize = std::filesystem::file_size(image);
  made.options.Dedup = false;
  made.options.Compression =
      io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4);
  return made;
}

// The image through the pipeline into the handle's recorder, every block of it; with the previous
// version's digests when the handle carries them, so unchanged blocks reach it as unchanged areas.
void run_pipeline(const std::string& image, backup::IFibRecordHandle& handle) {
  auto cfg = std::make_shared<alglib::transmission::transmission_cfg_t>(kImageBlock, 0);
  cfg->EnableDigestsCalc();
  cfg->SetCompression(io::block::kCompressionLz4);
  cfg->EnableOrdering();
  if (handle.IsIncremental()) cfg->SetFilterDigests(handle.GetDigests());
  alglib::transmission::RunFileTransmission(
      io::area::baseimpl::CreateBasicAreaReader(kImageBlock, std::make_shared<benchsupport::fd_dev_t>(image)),
      handle.GetAreaWriter(), cfg);
}

// The data blocks the item's layer in the storage holds, with their stored sizes.
std::map<std::uint64_t, std::uint64_t> stored_blocks(const std::string& path) {
  const auto storage = stglib::tstg::OpenStg4Read(benchsupport::host_layer(path, posix::posix_file_t::Open4Read(path)),
                                                  nullptr, nullptr, nullptr);
  std::map<std::uint64_t, std::uint64_t> blocks;
  const auto provider = storage->OpenFolder(kFolder)->TryOpenFileLayer(kItem, true)->GetFingerprintsFL();
  std::uint64_t cursor = provider->StartDataBlocksListing(256);
  for (std::vector<stglib::shared::SDataBlockFingerprint> batch; provider->ListNextDataBlocks(cursor, batch);)
    for (const auto& block : batch) blocks[block.address.fibBlockId] += block.props.compressedSize;
  storage->Close();
  return blocks;
}

// The blocks of the image the chain (upper storage first) restores differently.
std::set<std::uint64_t> blocks_restored_wrong(const std::vector<std::string>& chain, const std::string& image) {
  return benchsupport::blocks_restored_wrong(chain, kFolder, kItem, image, (dir() / "restored.bin").string(),
                                             kImageBlock);
}

std::string ids_text(const std::set<std::uint64_t>& ids) {
  std::string text;
  for (const std::uint64_t id : ids) {
    if (!text.empty()) text += ' ';
    text += std::to_string(id);
  }
  return text;
}

// What a size of image needs, made once: both images, the full backup of the first and the
// stored sizes of the changed blocks.
struct prepared_t {
  std::uint64_t blocks = 0;
  std::string image;
  std::string changedImage;
  std::string full;
  std::set<std::uint64_t> changed;
  // LZ4, or raw where that is smaller; a zero block takes nothing.
  std::uint64_t changedStored = 0;
  // What the full backup holds for the changed blocks.
  std::uint64_t previousStored = 0;
};

// A zero block is stored sparse, without data.
std::uint64_t stored_size(const std::string& block) {
  if (block.find_first_not_of('\0') == std::string::npos) return 0;
  const alglib::compress::CLz4CompressionAlg lz4;
  std::vector<std::uint8_t> out(lz4.GetMaxCompressedSize(block.size()));
  const std::uint64_t packed = lz4.CompressRaw(block.data(), block.size(), io::byte_span_t(out.data(), out.size()));
  return std::min<std::uint64_t>(packed, block.size());
}

const prepared_t& prepared(std::uint64_t blocks) {
  static std::map<std::uint64_t, prepared_t> made;
  if (const auto found = made.find(blocks); found != made.end()) return found->second;
  install();
  prepared_t p;
  p.blocks = blocks;
  p.image = benchsupport::image_file(dir(), blocks, false);
  p.changedImage = benchsupport::image_file(dir(), blocks, true);
  for (std::uint64_t id = 0; id < blocks; ++id) {
    if (!benchsupport::is_changed_block(id)) continue;
    p.changed.insert(id);
    p.changedStored += stored_size(benchsupport::image_block(id, blocks, true));
  }
  p.full = (dir() / ("full" + std::to_string(blocks) + ".ksf")).string();
  create_storage(p.full);
  {
    const auto cache = std::make_shared<stglib::cache::CStgsCache>();
    auto recorder = std::make_shared<backup::CTradBRecorder>(
        std::vector<stglib::CStgItemPath>{}, folder_in(p.full), std::vector<std::string>{kItem},
        backup::SPrevBackupsAccessMode(), cache, std::make_shared<io::CRepositoryThrottlingCtx>());
    run_pipeline(p.image, *recorder->StartFibRecording(item(p.image), false));
    recorder.reset();
    cache->CloseAll();
  }
  benchsupport::sync_file(p.full);
  if (const auto wrong = blocks_restored_wrong({p.full}, p.image); !wrong.empty())
    throw exc::runtime_exc_t("The full backup restores these blocks wrong: %1.", ids_text(wrong));
  // As the full backup stores them.
  for (const auto& [id, size] : stored_blocks(p.full))
    if (p.changed.count(id) != 0) p.previousStored += size;
  return made.emplace(blocks, std::move(p)).first->second;
}

// User and system time of every thread of the process so far, in seconds: the pipeline digests
// and compresses on threads of its own, which the CPU column does not count.
double process_cpu_s() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(benchmark::State& state, const prepared_t& p, double cpuSeconds) {
  state.counters["process_cpu_s"] = cpuSeconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.blocks * kImageBlock));
  state.counters["changed_blocks"] = static_cast<double>(p.changed.size());
  state.counters["changed_stored_mib"] = static_cast<double>(p.changedStored) / kMiB;
}

// Marks the run failed; the library may keep the message's pointer until it reports.
void fail(benchmark::State& state, std::string message) {
  static std::deque<std::string> kept;
  kept.push_back(std::move(message));
  state.SkipWithError(kept.back().c_str());
}

// The blocks the increment holds, as a restore reads it.
std::set<std::uint64_t> increment_blocks(const std::string& path, std::uint64_t blocks) {
  const auto storage = stglib::tstg::OpenStg4Read(benchsupport::host_layer(path, posix::posix_file_t::Open4Read(path)),
                                                  nullptr, nullptr, nullptr);
  std::set<std::uint64_t> held;
  const auto increment =
      std::dynamic_pointer_cast<stglib::tstg::IIncrement>(storage->OpenFolder(kFolder)->TryOpenFileLayer(kItem, true));
  if (increment)
    for (std::uint64_t id = 0; id < blocks; ++id)
      if (increment->HasBlock(id)) held.insert(id);
  storage->Close();
  return held;
}

void BM_ReadDigestWriteChanged(benchmark::State& state) {
  const prepared_t& p = prepared(static_cast<std::uint64_t>(state.range(0)));
  // The previous backup's digests, as the run has them.
  std::vector<alglib::calc::digest_t> previous;
  {
    benchsupport::fd_dev_t in(p.image);
    std::vector<char> buffer(kImageBlock);
    for (std::uint64_t n; (n = in.Read(buffer.data(), kImageBlock)) != 0;)
      previous.push_back(alglib::calc::CalcMd5Digest(buffer.data(), n));
  }
  const std::string target = (dir() / "changed.bin").string();
  std::uint64_t written = 0;
  const double cpuBefore = process_cpu_s();
  for (auto _ : state) {
    benchsupport::fd_dev_t in(p.changedImage);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) throw exc::runtime_exc_t("Cannot create [%1].", target);
    std::vector<char> buffer(kImageBlock);
    written = 0;
    for (std::uint64_t id = 0, n; (n = in.Read(buffer.data(), kImageBlock)) != 0; ++id) {
      if (alglib::calc::CalcMd5Digest(buffer.data(), n) == previous.at(id)) continue;
      benchsupport::write_all(out, buffer.data(), n);
      written += n;
    }
    ::fsync(out);
    ::close(out);
  }
  const double cpu = process_cpu_s() - cpuBefore;
  std::filesystem::remove(target);
  if (written != p.changed.size() * kImageBlock) state.SkipWithError("the digests found other blocks changed");
  report(state, p, cpu);
}

void BM_TraditionalIncrement(benchmark::State& state) {
  const prepared_t& p = prepared(static_cast<std::uint64_t>(state.range(0)));
  const std::string target = (dir() / "increment.ksi").string();
  double empty = 0;
  const double cpuBefore = process_cpu_s();
  for (auto _ : state) {
    empty = create_storage(target);
    const auto cache = std::make_shared<stglib::cache::CStgsCache>();
    auto recorder = std::make_shared<backup::CTradBRecorder>(
        std::vector<stglib::CStgItemPath>{folder_in(p.full)}, folder_in(target), std::vector<std::string>{kItem},
        backup::SPrevBackupsAccessMode(), cache, std::make_shared<io::CRepositoryThrottlingCtx>());
    const auto handle = recorder->StartFibRecording(item(p.changedImage), false);
    if (!handle->IsIncremental()) {
      state.SkipWithError("the run is no increment with the previous backups");
      break;
    }
    run_pipeline(p.changedImage, *handle);
    recorder.reset();
    cache->CloseAll();
    benchsupport::sync_file(target);
  }
  const double cpu = process_cpu_s() - cpuBefore;
  if (increment_blocks(target, p.blocks) != p.changed)
    state.SkipWithError("the increment holds other blocks than the changed ones");
  if (const auto wrong = blocks_restored_wrong({target, p.full}, p.changedImage); !wrong.empty())
    fail(state, "the chain restores these blocks wrong: " + ids_text(wrong));
  std::uint64_t incrementStored = 0;
  for (const auto& [id, size] : stored_blocks(target)) incrementStored += size;
  state.counters["increment_stored_mib"] = static_cast<double>(incrementStored) / kMiB;
  state.counters["empty_storage_mib"] = empty;
  state.counters["increment_growth_mib"] = file_mib(target) - empty;
  std::filesystem::remove(target);
  report(state, p, cpu);
}

void BM_SyntheticRunWithRollback(benchmark::State& state) {
  const prepared_t& p = prepared(static_cast<std::uint64_t>(state.range(0)));
  const std::string full = (dir() / "synthetic.ksf").string();
  const std::string rollback = (dir() / "rollback.ksr").string();
  double growth = 0;
  double rollbackSize = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(p.full, full, std::filesystem::copy_options::overwrite_existing);
    benchsupport::sync_file(full);
    const double emptyRollback = create_storage(rollback);
    const double before = file_mib(full);
    state.ResumeTiming();
    const double cpuAtStart = process_cpu_s();

    const auto cache = std::make_shared<stglib::cache::CStgsCache>();
    auto recorder = std::make_shared<backup::CSynthBRecorder>(
        folder_in(full), std::make_shared<stglib::CStgItemPath>(folder_in(rollback)), cache, nullptr,
        std::make_shared<io::CRepositoryThrottlingCtx>());
    run_pipeline(p.changedImage, *recorder->StartFibRecording(item(p.changedImage), false));
    recorder.reset();
    cache->CloseAll();
    benchsupport::sync_file(full);
    benchsupport::sync_file(rollback);
    cpu += process_cpu_s() - cpuAtStart;

    growth = file_mib(full) - before;
    rollbackSize = file_mib(rollback) - emptyRollback;
  }
  state.counters["full_growth_mib"] = growth;
  state.counters["rollback_growth_mib"] = rollbackSize;
  // Only previous versions of changed blocks; a block that was zero before leaves no data.
  std::uint64_t rollbackStored = 0;
  const auto saved = stored_blocks(rollback);
  for (const auto& [id, size] : saved) {
    rollbackStored += size;
    if (p.changed.count(id) == 0)
      fail(state, "the rollback holds block " + std::to_string(id) + ", which did not change");
  }
  if (const auto wrong = blocks_restored_wrong({full}, p.changedImage); !wrong.empty())
    fail(state, "the full backup restores these blocks wrong: " + ids_text(wrong));
  else if (const auto wrongBefore = blocks_restored_wrong({rollback, full}, p.image); !wrongBefore.empty())
    fail(state, "the rollback restores these blocks wrong: " + ids_text(wrongBefore));
  state.counters["rollback_blocks"] = static_cast<double>(saved.size());
  state.counters["rollback_stored_mib"] = static_cast<double>(rollbackStored) / kMiB;
  state.counters["previous_stored_mib"] = static_cast<double>(p.previousStored) / kMiB;
  std::filesystem::remove(full);
  std::filesystem::remove(rollback);
  report(state, p, cpu);
}

BENCHMARK(BM_ReadDigestWriteChanged)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TraditionalIncrement)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SyntheticRunWithRollback)
    ->Arg(256)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
