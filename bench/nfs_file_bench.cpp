// SPDX-License-Identifier: GPL-3.0-or-later
// An NFS file on a real NFSv3 server on 127.0.0.1 (the tests' ganesha
// fixture; needs root): a 512 MiB file read with ReadAsync commands of 4 MiB,
// 16 in flight, and written with WriteAsync commands of the same size and a
// Flush, beside nfs-cp copying the same file each way in the same run. Each
// case reports MB/s and the process's peak resident size so far (peak_rss_mib).
// Writes run with 16 and with 4 commands in flight: this server serialises
// concurrent writes to one file, and many large ones at once contend for it.
// The back-end's read stream (4 MiB reads) and write stream (4 MiB writes,
// then Close) run over the same file, one request at a time.
//   extract_bench --benchmark_filter=BM_Nfs
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/waited_io_task.h"
#include "core/synch/event.h"
#include "io/disk/async_io_task.h"
#include "nfs/v3/nfs_file.h"
#include "nfs/nfs_path.h"
#include "nfs/fs/nfs_streams.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::uint64_t kFileSize = std::uint64_t{512} << 20;
constexpr std::uint64_t kCommandSize = std::uint64_t{4} << 20;
constexpr std::size_t kInFlight = 16;

// The server with one export holding "source" (random bytes) and a local
// copy of it for nfs-cp to send; made on first use, stopped at exit.
struct server_t {
  server_t() {
    char name[] = "/tmp/extract-nfs-bench-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("no scratch folder");
    dir = name;
    exported = dir + "/export";
    testsupport::run("mkdir -p '" + exported + "'");
    // Piece by piece, so the peak size shows what the cases hold.
    FILE* source = std::fopen((exported + "/source").c_str(), "wb");
    FILE* local = std::fopen((dir + "/local").c_str(), "wb");
    if (!source || !local) throw std::runtime_error("cannot write the files to copy");
    std::vector<std::uint8_t> bytes(kCommandSize);
    std::mt19937_64 random(7);
    for (std::uint64_t done = 0; done < kFileSize; done += bytes.size()) {
      for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, 8);
      }
      std::fwrite(bytes.data(), 1, bytes.size(), source);
      std::fwrite(bytes.data(), 1, bytes.size(), local);
    }
    std::fclose(source);
    std::fclose(local);
    process = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"/usr/bin/python3",
                                 std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/nfs/ganesha_fixture.py", "--dir",
                                 dir, exported},
        R"(PORTS nfs=(\d+))", 90);
  }
  std::string Url(const std::string& name) const { return "nfs://127.0.0.1" + exported + "/" + name + "?version=3"; }
  std::shared_ptr<nfs::CNfsViPath> Path(const std::string& name) const {
    return std::make_shared<nfs::CNfsViPath>("127.0.0.1", exported, name, nfs::kNfsPrefixNfs3);
  }

  ~server_t() {
    process.reset();
    testsupport::run("rm -rf '" + dir + "'");
  }

  std::string dir;
  std::string exported;
  int names = 0;
  std::unique_ptr<testsupport::peer_process_t> process;
};

server_t* Server(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("the NFS server needs root");
    return nullptr;
  }
  static server_t server;
  return &server;
}

using task_t = benchsupport::waited_io_task_t;

void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_NfsFileReadAsync(benchmark::State& state) {
  server_t* server = Server(state);
  if (!server) return;
  std::vector<std::vector<std::uint8_t>> buffers(kInFlight, std::vector<std::uint8_t>(kCommandSize));
  for (auto _ : state) {
    const auto file = nfs::CNfsFileEx::Create(server->Path("source"), true, false);
    state.counters["read_chunk_kib"] = static_cast<double>(file->GetReadChunkSize()) / 1024.0;
    std::deque<std::shared_ptr<task_t>> pending;
    for (std::uint64_t at = 0, i = 0; at < kFileSize; at += kCommandSize, ++i) {
      if (pending.size() == kInFlight) {
        if (!pending.front()->Wait().empty()) state.SkipWithError("a read failed");
        pending.pop_front();
      }
      pending.push_back(std::make_shared<task_t>());
      file->ReadAsync(at, buffers[i % kInFlight].data(), kCommandSize, pending.back());
    }
    for (const auto& task : pending)
      if (!task->Wait().empty()) state.SkipWithError("a read failed");
  }
  Report(state);
}

void BM_NfsFileWriteAsyncAndFlush(benchmark::State& state) {
  server_t* server = Server(state);
  if (!server) return;
  const std::size_t kInFlight = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> data(kCommandSize * kInFlight, 0x5A);
  double flushMs = 0;
  for (auto _ : state) {
    const std::string name = "written" + std::to_string(server->names++);
    testsupport::run(": > '" + server->exported + "/" + name + "'");
    const auto file = nfs::CNfsFileEx::Create(server->Path(name), false, false);
    state.counters["write_chunk_kib"] = static_cast<double>(file->GetWriteChunkSize()) / 1024.0;
    std::deque<std::shared_ptr<task_t>> pending;
    for (std::uint64_t at = 0, i = 0; at < kFileSize; at += kCommandSize, ++i) {
      if (pending.size() == kInFlight) {
        if (!pending.front()->Wait().empty()) state.SkipWithError("a write failed");
        pending.pop_front();
      }
      pending.push_back(std::make_shared<task_t>());
      file->WriteAsync(at, kCommandSize, data.data() + (i % kInFlight) * kCommandSize, pending.back());
    }
    for (const auto& task : pending)
      if (!task->Wait().empty()) state.SkipWithError("a write failed");
    // The COMMIT makes the server write the file to its disk; nfs-cp sends none.
    const auto flushStart = std::chrono::steady_clock::now();
    file->Flush(0, 0);
    flushMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - flushStart).count();
  }
  state.counters["flush_ms"] = flushMs / static_cast<double>(state.iterations());
  Report(state);
}

void BM_NfsCpRead(benchmark::State& state) {
  server_t* server = Server(state);
  if (!server) return;
  for (auto _ : state) {
    testsupport::run("rm -f '" + server->dir + "/fetched'");
    testsupport::run("nfs-cp '" + server->Url("source") + "' '" + server->dir + "/fetched'");
  }
  Report(state);
}

void BM_NfsCpWrite(benchmark::State& state) {
  server_t* server = Server(state);
  if (!server) return;
  // A new name each time: a file removed behind the server's back may still
  // be in its cache.
  for (auto _ : state) {
    const std::string name = "copied" + std::to_string(server->names++);
    testsupport::run("nfs-cp '" + server->dir + "/local' '" + server->Url(name) + "'");
  }
  Report(state);
}

void BM_NfsReadStream(benchmark::State& state) {
  server_t* server = Server(state);
  if (!server) return;
  std::vector<std::uint8_t> buffer(kCommandSize);
  for (auto _ : state) {
    fslib::nfs::nfs_disk_rstream_t stream(server->Path("source"));
    std::uint64_t total = 0;
    while (const std::uint64_t read = stream.Read(buffer.data(), buffer.size())) total += read;
    if (total != kFileSize) state.SkipWithError("the stream read another size");
    stream.Close();
  }
  Report(state);
}

void BM_NfsWriteStream(benchmark::State& state) {
  server_t* server = Server(state);
  if (!server) return;
  std::vector<std::uint8_t> data(kCommandSize, 0x5A);
  for (auto _ : state) {
    const auto stream =
        fslib::nfs::CreateNfsFileWStream(server->Path("streamed" + std::to_string(server->names++)), false);
    for (std::uint64_t at = 0; at < kFileSize; at += kCommandSize) stream->Write(data.data(), data.size());
    stream->Close(nullptr);
  }
  Report(state);
}

BENCHMARK(BM_NfsFileReadAsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NfsCpRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NfsFileWriteAsyncAndFlush)->Arg(16)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NfsCpWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NfsReadStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NfsWriteStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
