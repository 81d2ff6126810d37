// SPDX-License-Identifier: GPL-3.0-or-later
// The NFS datastore disks on a real NFSv3 server on 127.0.0.1 (the tests'
// ganesha fixture; needs root): a 1 GiB file read through CNfsDisk's
// ReadAsync in reads of its pre-read size, as many in flight as its pre-read
// queue depth (at most 64), and through CNfsViDiskFast with 4 reader threads in reads of
// its pre-read size, beside nfs-cp fetching the same file in the same run.
// Each case reports MB/s.
//   extract_bench --benchmark_filter=BM_NfsDisk
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/waited_io_task.h"
#include "core/synch/event.h"
#include "core/util/registry.h"
#include "io/disk/async_io_task.h"
#include "logging/options/options.h"
#include "nfs/disks/nfs_disks.h"
#include "nfs/nfs_options.h"
#include "nfs/nfs_path.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Times three ways of fetching one large file from a local NFS server: overlapping asynchronous
// reads, plain sequential Read calls on a disk opened with other options, and an external copy
// command. The cases share one server, started by the first that runs as root and kept until exit.
// The NFS options are process-wide, so a case that opens a disk sets them first, and the one that
// changes them puts the defaults back.
constexpr std::uint64_t kDiskSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxInFlight = 64;

// Owns the scratch folder, the exported file and the server process, in that order of creation:
// the file must be complete before the server starts to serve it.
struct disk_server_t {
  disk_server_t() {
    // A writable array, because mkdtemp replaces the Xs in place.
    char name[] = "/tmp/extract-nfs-disk-bench-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("no scratch folder");
    dir = name;
    exported = dir + "/export";
    testsupport::run("mkdir -p '" + exported + "'");
    FILE* source = std::fopen((exported + "/disk-flat.vmdk").c_str(), "wb");
    if (!source) throw std::runtime_error("cannot write the disk");
    std::vector<std::uint8_t> bytes(std::size_t{4} << 20);
    // The fixed seed gives the same bytes on each run, so results can be compared.
    std::mt19937_64 random(11);
    for (std::uint64_t done = 0; done < kDiskSize; done += bytes.size()) {
      for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, 8);
      }
      std::fwrite(bytes.data(), 1, bytes.size(), source);
    }
    // Closing flushes the stdio buffer, so the server does not start on a file with its tail still
    // in memory.
    std::fclose(source);
    process = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/nfs/ganesha_fixture.py", "--dir",
                                 dir, exported},
        R"(PORTS nfs=(\d+))", 90);
  }
  ~disk_server_t() {
    // The server has to stop before the folder it exports is removed.
    process.reset();
    testsupport::run("rm -rf '" + dir + "'");
  }
  nfs::CNfsViPath Location() const { return nfs::CNfsViPath("127.0.0.1", exported, "disk-flat.vmdk", nfs::kNfsPrefixXml); }

  std::string dir;
  std::string exported;
  std::unique_ptr<testsupport::peer_process_t> process;
};

// Returns null after marking the case as skipped, so callers must return at once. The root check
// comes before the static, so without root no folder or server is made.
disk_server_t* DiskServer(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("the NFS server needs root");
    return nullptr;
  }
  static disk_server_t server;
  return &server;
}

// The NFS options from these values (the rest at their defaults).
void SetOptions(const std::vector<std::pair<std::wstring, std::uint32_t>>& values) {
  // The reference cast throws if the registry is not the in-memory one, so Clear below cannot
  // reach another kind.
  auto& registry = dynamic_cast<win::memory_registry_t&>(win::GetProductRegistry());
  registry.Clear();
  for (const auto& [name, value] : values)
    registry.SetDword(CAgentOptions::Instance().GetSettingsLocation(), name, value);
  // Makes the new values take effect; disks must be opened after this call.
  nfs::ReloadNfsOptions();
}

using disk_task_t = benchsupport::waited_io_task_t;

void ReportDisk(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDiskSize));
}

void BM_NfsDiskReadAsync(benchmark::State& state) {
  disk_server_t* server = DiskServer(state);
  if (!server) return;
  SetOptions({});
  for (auto _ : state) {
    const auto disk = nfs::OpenNfsDisk4Read(server->Location());
    auto* async = dynamic_cast<io::disk::IAsyncIoDisk*>(disk.get());
    const std::uint64_t block = async->GetAsyncReadSize(0);
    // The server's preferred read size sets the depth, which may ask for
    // gigabytes of buffers; a file has no more than 62 commands in flight.
    const std::uint64_t depth = std::clamp<std::uint64_t>(async->GetPreReadQueueDepth(), 1, kMaxInFlight);
    state.counters["block_kib"] = static_cast<double>(block) / 1024.0;
    state.counters["disk_depth"] = static_cast<double>(async->GetPreReadQueueDepth());
    state.counters["in_flight"] = static_cast<double>(depth);
    // One buffer for each read in flight. The clamp keeps depth at 1 or more, so the modulo below
    // has no zero divisor.
    std::vector<std::vector<std::uint8_t>> buffers(depth, std::vector<std::uint8_t>(block));
    std::deque<std::shared_ptr<disk_task_t>> pending;
    for (std::uint64_t at = 0, i = 0; at < kDiskSize; at += block, ++i) {
      // When the queue is full, its front is the read that used the buffer needed next. With a
      // depth of 4, read 4 waits for read 0 and then reuses buffer 0.
      if (pending.size() == depth) {
        if (!pending.front()->Wait().empty()) state.SkipWithError("a read failed");
        pending.pop_front();
      }
      pending.push_back(std::make_shared<disk_task_t>());
      // The last read is cut to what is left of the file if block does not divide its size.
      async->ReadAsync(at, std::min(block, kDiskSize - at), buffers[i % depth].data(), pending.back());
    }
    // Waits for the remaining reads while the buffers they fill and the disk still exist.
    for (const auto& task : pending)
      if (!task->Wait().empty()) state.SkipWithError("a read failed");
  }
  ReportDisk(state);
}

void BM_NfsDiskFastRead(benchmark::State& state) {
  disk_server_t* server = DiskServer(state);
  if (!server) return;
  // Set before the disk is opened, so that it opens under these options.
  SetOptions({{L"NfsAsyncSessionEnabled", 0}, {L"NFSClientsThreadsNum", 4}});
  for (auto _ : state) {
    const auto disk = nfs::OpenNfsDisk4Read(server->Location());
    const std::uint64_t block = dynamic_cast<io::disk::IAsyncIoDisk&>(*disk).GetPreReadBufSize();
    std::vector<std::uint8_t> buffer(block);
    // One Read at a time from this thread; any overlap comes from within the disk.
    for (std::uint64_t at = 0; at < kDiskSize; at += block) disk->Read(at, std::min(block, kDiskSize - at), buffer.data());
  }
  SetOptions({});
  ReportDisk(state);
}

void BM_NfsDiskNfsCpRead(benchmark::State& state) {
  disk_server_t* server = DiskServer(state);
  if (!server) return;
  for (auto _ : state) {
    // The target lies beside the export, not in it, and is removed first so that each copy creates
    // a new file.
    testsupport::run("rm -f '" + server->dir + "/fetched'");
    testsupport::run("nfs-cp 'nfs://127.0.0.1" + server->exported + "/disk-flat.vmdk?version=3' '" + server->dir +
                     "/fetched'");
  }
  testsupport::run("rm -f '" + server->dir + "/fetched'");
  ReportDisk(state);
}

// Wall-clock time, since work done by the server, by nfs-cp or by other threads does not show in
// this thread's CPU time.
BENCHMARK(BM_NfsDiskReadAsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NfsDiskFastRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NfsDiskNfsCpRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
