// SPDX-License-Identifier: GPL-3.0-or-later
// The object storage's whole-object road: WriteObject of a 256 MiB random object inside one
// Update (the commit, which syncs the storage file, included) and ReadObject of it back into
// memory, beside `cp` of a 256 MiB file on the same disk followed by an fsync of the copy, `dd`
// with bs=1M conv=fsync, and a plain read/write copy with fsync. Each reports MiB/s (mib_per_s).
// The argument is the storage's standard block size.
//
// The folder is $EXTRACT_BENCH_DIR, else the system's temporary folder. The read and the copies
// come from the page cache after the first run, as a restore right after a write would.
// BM_CopyIntoFreshBuffer is ReadObject's own copy into the buffer it returns made on one thread;
// ReadObject spreads that copy, and the first touch of the buffer's pages, over its readers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "StgLib/stglib/obj_stg/impl/obj_stg_impl.h"
#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_path.h"
#include "bench/support/runtime_services.h"
#include "bench/support/storage_bench_support.h"
#include "core/exc/exceptions.h"
#include "core/posix/posix_file.h"
#include "io/fast_buffer.h"

namespace {

using stglib::obj_stg::IObjStg;
using stglib::obj_stg::IObjStgUpdate;
using stglib::obj_stg::IObjStgUpdater;
using stglib::obj_stg::SObjPath;
using stglib::obj_stg::impl::CObjStg;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kObjectSize = 256 * kMiB;
constexpr std::uint8_t kClusterAlign = 3;

const std::filesystem::path& dir() {
  static const std::filesystem::path made = [] {
    const std::filesystem::path d = benchsupport::bench_dir("extract-objstg-bench-");
    std::filesystem::create_directories(d);
    return d;
  }();
  return made;
}
const benchsupport::dir_remover_t g_remover{dir()};

// The object's bytes, made once.
const std::shared_ptr<buffers::IDataBuffer>& object_bytes() {
  static const std::shared_ptr<buffers::IDataBuffer> made = [] {
    auto buffer = std::make_shared<buffers::CFastBuffer>(kObjectSize);
    std::mt19937_64 gen(256);
    for (std::uint64_t at = 0; at < kObjectSize; at += 8) {
      const std::uint64_t x = gen();
      std::memcpy(buffer->GetData() + at, &x, 8);
    }
    return buffer;
  }();
  return made;
}

void write_all(int fd, const void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
    if (n <= 0) throw exc::runtime_exc_t("Cannot write the benchmark file.");
    done += static_cast<std::size_t>(n);
  }
}

void fsync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) throw exc::runtime_exc_t("Cannot sync [%1].", path);
  ::close(fd);
}

// The object's bytes as a plain file, synced, made once.
const std::string& source_file() {
  static const std::string made = [] {
    const std::string path = (dir() / "source.bin").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw exc::runtime_exc_t("Cannot create the benchmark file.");
    write_all(fd, object_bytes()->GetData(), kObjectSize);
    ::fsync(fd);
    ::close(fd);
    return path;
  }();
  return made;
}

std::shared_ptr<stglib::shared::IStgPartitionLayer> layer_of(const std::string& path) {
  return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(
      std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path), posix::posix_file_t::Open4ReadWrite(path)),
      nullptr);
}

std::shared_ptr<IObjStg> create_storage(const std::string& path, std::uint64_t blockSize) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw exc::runtime_exc_t("Cannot create [%1].", path);
  ::close(fd);
  return CObjStg::Create(layer_of(path), blockSize, kClusterAlign);
}

class write_object_t : public IObjStgUpdate {
 public:
  explicit write_object_t(SObjPath path) : m_path(std::move(path)) {}
  void Apply(IObjStgUpdater& updater) override { updater.WriteObject(m_path, object_bytes()); }

 private:
  SObjPath m_path;
};

SObjPath object_path() {
  SObjPath path;
  path.name = "object.bin";
  return path;
}

void write_object(IObjStg& storage) { storage.Update({std::make_shared<write_object_t>(object_path())}); }

void set_rate(benchmark::State& state) {
  state.counters["mib_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * (kObjectSize / kMiB)), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectSize));
}

// A fresh storage file each time; the object and its commit are timed.
void BM_WriteObject(benchmark::State& state) {
  benchsupport::install_services();
  const std::uint64_t blockSize = static_cast<std::uint64_t>(state.range(0));
  const std::string path = (dir() / "write.ksf").string();
  object_bytes();
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<IObjStg> storage = create_storage(path, blockSize);
    state.ResumeTiming();
    write_object(*storage);
    state.PauseTiming();
    if (storage->GetStorageFileSize() < kObjectSize) state.SkipWithError("The storage is smaller than the object.");
    storage.reset();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  set_rate(state);
}

// One storage per block size holding the object, reopened as a restore would.
std::shared_ptr<IObjStg> read_storage(std::uint64_t blockSize) {
  static std::map<std::uint64_t, std::shared_ptr<IObjStg>> made;
  auto& storage = made[blockSize];
  if (!storage) {
    const std::string path = (dir() / ("read" + std::to_string(blockSize) + ".ksf")).string();
    write_object(*create_storage(path, blockSize));
    storage = CObjStg::Open(layer_of(path), true);
  }
  return storage;
}

void BM_ReadObject(benchmark::State& state) {
  benchsupport::install_services();
  const std::shared_ptr<IObjStg> storage = read_storage(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    const std::shared_ptr<buffers::IDataBuffer> data = storage->ReadObject(object_path());
    benchmark::DoNotOptimize(data->GetData());
    state.PauseTiming();
    if (data->GetSize() != kObjectSize ||
        std::memcmp(data->GetData(), object_bytes()->GetData(), static_cast<std::size_t>(kObjectSize)) != 0)
      state.SkipWithError("The object read back differs from the one written.");
    state.ResumeTiming();
  }
  set_rate(state);
}

// The one copy ReadObject makes beyond the restore, alone and on one thread: the object copied
// into a fresh buffer of its size, pages touched for the first time as ReadObject's result buffer is.
void BM_CopyIntoFreshBuffer(benchmark::State& state) {
  const std::shared_ptr<buffers::IDataBuffer>& source = object_bytes();
  for (auto _ : state) {
    auto copy = std::make_shared<buffers::CFastBuffer>(kObjectSize);
    for (std::uint64_t at = 0; at < kObjectSize; at += kMiB)
      std::memcpy(copy->GetData() + at, source->GetData() + at, static_cast<std::size_t>(kMiB));
    benchmark::DoNotOptimize(copy->GetData());
  }
  set_rate(state);
}

// The system's cp, its copy then synced, as the storage's commit syncs.
void BM_CpCommand(benchmark::State& state) {
  const std::string& source = source_file();
  const std::string target = (dir() / "copy.bin").string();
  const std::string command = "cp --reflink=never '" + source + "' '" + target + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed.");
    fsync_file(target);
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  set_rate(state);
}

// The system's dd in 1 MiB pieces, synced before it ends: a copy through user space, as the
// storage's must be, beside cp's inside the kernel.
void BM_DdCommand(benchmark::State& state) {
  const std::string& source = source_file();
  const std::string target = (dir() / "copy.bin").string();
  const std::string command = "dd if='" + source + "' of='" + target + "' bs=1M conv=fsync status=none";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed.");
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  set_rate(state);
}

// A read/write copy in 1 MiB pieces with fsync, without the process start of cp.
void BM_ReadWriteCopy(benchmark::State& state) {
  const std::string& source = source_file();
  const std::string target = (dir() / "copy.bin").string();
  std::vector<char> piece(kMiB);
  for (auto _ : state) {
    const int in = ::open(source.c_str(), O_RDONLY);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) throw exc::runtime_exc_t("Cannot open the copy's files.");
    ssize_t n = 0;
    while ((n = ::read(in, piece.data(), piece.size())) > 0) write_all(out, piece.data(), static_cast<std::size_t>(n));
    ::fsync(out);
    ::close(out);
    ::close(in);
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  set_rate(state);
}

}  // namespace

BENCHMARK(BM_WriteObject)->Arg(262144)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReadObject)->Arg(262144)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyIntoFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_DdCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReadWriteCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
