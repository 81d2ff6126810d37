// SPDX-License-Identifier: GPL-3.0-or-later
// The VDDK disk over the library's stand-in in nbd mode, backed by a 1 GiB
// local file: the whole disk in 1 MiB Reads, and with ReadAsync keeping the
// configured queue depth in flight, beside dd bs=1M of the same file to the
// null device. The apartment's hop and its command buffer copy are in both
// disk runs. Needs the stand-in the tests build (build the vddk_tests target).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/util/text_conv.h"
#include "core/util/win_module.h"
#include "io/disk/async_io_task.h"
#include "logging/options/options.h"
#include "tests/support/standin_path.h"
#include "vddk/api/vddk_api_factory.h"
#include "vddk/disk_lib_context.h"
#include "vddk/session/vm_temp_folders.h"
#include "vddk/vddk_disk.h"
#include "vsphere/vim/vi_connection_spec.h"
#include "vsphere/vim/vi_connections_pool.h"

namespace {

// Must stay a whole multiple of kChunk: the loops step by kChunk up to this size with no short
// last piece, so 2^30 / 2^20 gives 1024 requests a pass.
constexpr std::uint64_t kDiskSize = std::uint64_t{1} << 30;
constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;
// Joins two places: the connection put into the pool by the constructor and the name in each path
// spec have to be the same.
constexpr char kConnection[] = "vddk-disk-bench";

// The stand-in installed beside a fake executable, the backing file and the
// process's interface; everything is removed with the last benchmark.
class bench_env_t {
 public:
  static bench_env_t* Get() {
    static bench_env_t* env = new bench_env_t();
    return env->m_ready ? env : nullptr;
  }
  const std::string& File() const { return m_file; }

  // The datastore and disk names mirror the backing file's place, ds/bench.vmdk under m_root; a
  // change here needs the same change in the constructor.
  disklib::vddk::vddk_path_spec_t Path(bool async) const {
    disklib::vddk::vddk_path_spec_t path;
    path.name = kConnection;
    path.vmx_path.vmRef = "vm-1";
    path.vmdk_datastore_name = "ds";
    path.vmdk_path = "bench.vmdk";
    path.transports = {"nbd"};
    path.asyncIo = async;
    path.read_buffer_size = static_cast<std::int64_t>(kChunk);
    return path;
  }

 private:
  bench_env_t() {
    const std::string standin = testsupport::standin_path("vddk");
    // Leaves before any folder is made or any process-wide state is replaced, with m_ready still
    // false.
    if (!std::filesystem::exists(standin)) return;
    m_root = std::filesystem::temp_directory_path() / ("extract-vddk-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_root / "ds");
    std::filesystem::create_directories(m_root / "vddk_6_7");
    std::filesystem::copy_file(standin, m_root / "vddk_6_7" / "vixDiskLib.dll",
                               std::filesystem::copy_options::overwrite_existing);
    m_file = (m_root / "ds" / "bench.vmdk").string();
    {
      // The inner scope closes the stream, so the file is fully written out before a benchmark
      // opens it.
      std::vector<char> block(kChunk);
      // i * 31 alone repeats every 256 bytes; adding i >> 12 shifts the pattern by one for each 4
      // KiB page. Byte 0 is 0, while byte 4096 is 126976 + 1, which is 1 after the cast.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + (i >> 12));
      std::ofstream out(m_file, std::ios::binary);
      for (std::uint64_t done = 0; done < kDiskSize; done += kChunk) out.write(block.data(), block.size());
    }
    win::module_facts_t facts;
    // No file of this name is created; the path only places the process in m_root, next to
    // vddk_6_7.
    const std::wstring executable = util::utf8_to_wstr((m_root / "extract").string());
    facts.executablePath = [executable] { return executable; };
    win::SetModuleFacts(std::move(facts));
    disklib::vddk::session::SetVmTempFolders(
        disklib::vddk::session::CreateFolderTempFolders(util::utf8_to_wstr((m_root / "tmp").string())));
    kolvavi::get_vi_connections_pool()->AllocateConnection(
        std::make_shared<kolvavi::vi_connection_spec_t>(kConnection, "vc.bench", 443, "bench", "bench", ""));
    win::win_module_t control(util::utf8_to_wstr((m_root / "vddk_6_7" / "vixDiskLib.dll").string()));
    control.GetProc<void (*)(const char*)>("standin_vddk_reset")(m_root.string().c_str());
    disklib::CDiskLibContext::Get()->SetVddkApiForTests(
        disklib::vddk::api::CVddkApiFactory(6, 7).CreateApi(false));
    // std::atexit takes a plain function, so the lambda cannot capture this and goes through
    // Get(), which is non-null by then because m_ready is set just below. The error_code overload
    // keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Get()->m_root, ignored);
    });
    m_ready = true;
  }

  bool m_ready = false;
  std::filesystem::path m_root;
  std::string m_file;
};

// Counts the reads in flight; the reader waits for a free place.
class window_t {
 public:
  class task_t : public io::disk::IAsyncIoTask {
   public:
    explicit task_t(window_t* window) : m_window(window) {}
    void OnCompleted() override { m_window->Done(false); }
    void OnFailed(const std::exception&) override { m_window->Done(true); }

   private:
    // Not owned: the window has to outlive every request, which WaitAll at the end of each pass
    // ensures.
    window_t* m_window;
  };
  // Must match one earlier WaitBelow, as the unsigned count would wrap below zero. A failure
  // sticks for the rest of the run. Notifying under the lock keeps a waiter from moving on, and
  // the window from going away, before notify_all has returned.
  void Done(bool failed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_inFlight;
    m_failed = m_failed || failed;
    m_changed.notify_all();
  }
  // Tests and takes the place under one lock: with depth 4 it waits for a count of 3 or less, then
  // adds one. Call it before issuing the read, so that a completion arriving at once finds its
  // place already counted.
  void WaitBelow(std::uint64_t depth) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_inFlight < depth; });
    ++m_inFlight;
  }
  void WaitAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_inFlight == 0; });
  }
  // Reads without the lock, so call it only after WaitAll, when no completion can still be writing
  // the flag.
  bool Failed() const { return m_failed; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_inFlight = 0;
  bool m_failed = false;
};

void BM_VddkDiskRead1M(benchmark::State& state) {
  bench_env_t* env = bench_env_t::Get();
  if (!env) return state.SkipWithError("the VDDK stand-in is not built (build vddk_tests)");
  // Opened outside the timed loop, so the figures hold the reads and not the opening.
  disklib::vddk::vddk_disk_t disk(env->Path(false), false);
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    for (std::uint64_t offset = 0; offset < kDiskSize; offset += kChunk) disk.Read(offset, kChunk, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kDiskSize) * state.iterations());
}

void BM_VddkDiskReadAsync1M(benchmark::State& state) {
  bench_env_t* env = bench_env_t::Get();
  if (!env) return state.SkipWithError("the VDDK stand-in is not built (build vddk_tests)");
  disklib::vddk::vddk_disk_t disk(env->Path(true), true);
  if (!disk.IsAsyncIoEnabled()) return state.SkipWithError("asynchronous reads are not enabled");
  // At least 1: with 0, WaitBelow would never return, since an unsigned count is never below 0,
  // and n % depth would divide by zero.
  const std::uint64_t depth = std::max<std::uint64_t>(disk.GetPreReadQueueDepth(), 1);
  std::vector<std::vector<char>> buffers(depth, std::vector<char>(kChunk));
  window_t window;
  for (auto _ : state) {
    std::uint64_t n = 0;
    for (std::uint64_t offset = 0; offset < kDiskSize; offset += kChunk, ++n) {
      window.WaitBelow(depth);
      disk.ReadAsync(offset, kChunk, buffers[n % depth].data(), std::make_shared<window_t::task_t>(&window));
    }
    // Inside the timed loop, so that a pass counts its last reads too and the next one starts with
    // nothing in flight.
    window.WaitAll();
  }
  // Looked at only once the passes are over: a failed read does not stop the run but marks its
  // result as an error.
  if (window.Failed()) state.SkipWithError("a read failed");
  state.counters["queue_depth"] = static_cast<double>(depth);
  state.SetBytesProcessed(static_cast<std::int64_t>(kDiskSize) * state.iterations());
}

void BM_DdBackingFile1M(benchmark::State& state) {
  bench_env_t* env = bench_env_t::Get();
  if (!env) return state.SkipWithError("the VDDK stand-in is not built (build vddk_tests)");
  // The block size equals kChunk, so dd asks for the same pieces as the disk runs. Each pass also
  // pays for starting a shell and dd.
  const std::string command = "dd if='" + env->File() + "' of=/dev/null bs=1M status=none";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("dd failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kDiskSize) * state.iterations());
}

// Real time is needed because dd works in a child process and asynchronous reads may finish on
// other threads, which the calling thread's CPU time would miss. Three fixed passes read 3 GiB per
// benchmark.
BENCHMARK(BM_DdBackingFile1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VddkDiskRead1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VddkDiskReadAsync1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
