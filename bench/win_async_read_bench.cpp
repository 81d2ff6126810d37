// SPDX-License-Identifier: GPL-3.0-or-later
// The asynchronous file reader against a synchronous ReadFile loop over the
// same blocks: a 1 GiB file read in 1 MiB blocks in a random order, the
// reader with up to 62 blocks in flight (and a bare loop of overlapped
// reads with as many in flight); and the same blocks read synchronously
// through the unbuffered storage file beside a raw ReadFile loop on a handle
// opened without the system cache. Run by hand under wine:
//   build-win/wine-run build-win/bench/extract_win_bench.exe --benchmark_filter=BM_WinAsyncRead --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "StgLib/stglib/shared/stgfile/ht_unbuffered_stg_file.h"
#include "StgLib/stglib/stg_path.h"
#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/win_file.h"
#include "core/win/windows_api.h"
#include "io/file/win_async_file_reader.h"

namespace {

// Times five ways of reading one shared file, each visiting the same blocks in the same shuffled
// order. Each benchmark first calls BenchFile, which writes the file on the first call, and opens
// its handle anew inside the timed loop, so opening is part of the figure. The two variants with
// many reads in flight give each read a slot that owns a buffer, and reuse the slot only after
// that read has completed. The other three keep one read at a time and one buffer.
constexpr std::uint32_t kBlock = 1u << 20;
constexpr std::uint64_t kTotal = 1ull << 30;
constexpr std::size_t kBlocks = kTotal / kBlock;
constexpr std::size_t kInFlight = win::CWinAsyncFileReader::kMaxPendingRequests;

std::wstring BenchPath() { return util::filesys::GetTempPath() + L"extract-win-async-read-bench.bin"; }

// The file, written once per run of the program and removed at its end.
struct bench_file_t {
  bench_file_t() {
    std::vector<char> block(kBlock);
    auto file = win::Create(BenchPath(), 0);
    for (std::size_t i = 0; i < kBlocks; ++i) {
      // The fill byte is the low byte of the block number, so block 300 holds 44 and the content
      // repeats every 256 blocks.
      std::fill(block.begin(), block.end(), static_cast<char>(i));
      file->Write(block.data(), kBlock);
    }
  }
  ~bench_file_t() { DeleteFileW(BenchPath().c_str()); }
};

const bench_file_t& BenchFile() {
  static const bench_file_t file;
  return file;
}

std::vector<std::size_t> RandomOrder() {
  std::vector<std::size_t> order(kBlocks);
  std::iota(order.begin(), order.end(), 0);
  // The fixed seed gives each caller the same permutation, so the benchmarks differ in how they
  // read and not in what order.
  std::shuffle(order.begin(), order.end(), std::mt19937(1234));
  return order;
}

// Counts the reads in flight; the issuing thread waits for a free one.
class window_t {
 public:
  // Holds a plain pointer to the window, so the window must outlive the completion of each task.
  // WaitAll is what ensures this before the window goes out of scope.
  struct task_t : io::disk::IAsyncIoTask {
    window_t* window;
    std::size_t slot;
    void OnCompleted() override { window->Done(slot, true); }
    void OnFailed(const std::exception&) override { window->Done(slot, false); }
  };

  // Blocks while every slot is taken, which is what limits the reads in flight. The caller owns
  // the returned slot, and the buffer of the same index, until Done gives it back.
  std::size_t Acquire() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_free.empty(); });
    const std::size_t slot = m_free.back();
    m_free.pop_back();
    return slot;
  }
  // A failed read gives its slot back too, otherwise WaitAll would wait forever. Notifying under
  // the lock keeps WaitAll from returning, and its caller from destroying the window, while the
  // condition variable is still in use.
  void Done(std::size_t slot, bool ok) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(slot);
    if (!ok) m_failed = true;
    m_changed.notify_all();
  }
  // Returns once all slots are free again, so it belongs after the last read has been issued. One
  // failure anywhere in the pass makes the result false.
  bool WaitAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_free.size() == kInFlight; });
    return !m_failed;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Starts with every slot free; they are taken from the back, so the first Acquire returns
  // kInFlight - 1.
  std::vector<std::size_t> m_free = [] {
    std::vector<std::size_t> slots(kInFlight);
    std::iota(slots.begin(), slots.end(), 0);
    return slots;
  }();
  bool m_failed = false;
};

void BM_WinAsyncReadReader(benchmark::State& state) {
  BenchFile();
  const auto order = RandomOrder();
  std::vector<std::vector<char>> buffers(kInFlight, std::vector<char>(kBlock));
  for (auto _ : state) {
    const auto reader = win::CWinAsyncFileReader::Create(win::OpenReadOnly(BenchPath(), true), 8);
    window_t window;
    for (const std::size_t block : order) {
      // Taking the slot before issuing the read keeps its buffer from being the target of two
      // reads at once.
      const std::size_t slot = window.Acquire();
      auto task = std::make_shared<window_t::task_t>();
      task->window = &window;
      task->slot = slot;
      reader->ReadAsync(static_cast<std::uint64_t>(block) * kBlock, kBlock, buffers[slot].data(), task);
    }
    if (!window.WaitAll()) state.SkipWithError("a read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_WinAsyncReadSyncLoop(benchmark::State& state) {
  BenchFile();
  const auto order = RandomOrder();
  std::vector<char> buffer(kBlock);
  for (auto _ : state) {
    const HANDLE file = CreateFileW(BenchPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    for (const std::size_t block : order) {
      LARGE_INTEGER at;
      at.QuadPart = static_cast<LONGLONG>(block) * kBlock;
      DWORD done = 0;
      // A read that succeeds but returns fewer bytes than a block counts as a failure as well.
      if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !ReadFile(file, buffer.data(), kBlock, &done, nullptr) ||
          done != kBlock)
        state.SkipWithError("read failed");
    }
    CloseHandle(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// The floor under wine, where reads of an overlapped handle always go
// pending: the same reads with the same number in flight, issued and reaped
// by hand on one thread.
void BM_WinAsyncReadBareOverlapped(benchmark::State& state) {
  BenchFile();
  const auto order = RandomOrder();
  std::vector<std::vector<char>> buffers(kInFlight, std::vector<char>(kBlock));
  // The system writes to a record while its read is pending, so the records must not move. The
  // vector gets its full size here and is never resized.
  std::vector<OVERLAPPED> records(kInFlight);
  std::vector<HANDLE> events(kInFlight);
  // Manual-reset events, one per slot, kept for all iterations: a completed wait leaves the event
  // signalled until the slot is issued again.
  for (HANDLE& event : events) event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (auto _ : state) {
    const HANDLE file = CreateFileW(BenchPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    std::vector<std::size_t> slotOf;  // slot index of each wait-array entry
    std::vector<HANDLE> waiting;
    std::size_t next = 0;
    // Starts the next block of the order in the given slot and appends the slot to both wait
    // arrays. The caller checks that a block is left.
    auto issue = [&](std::size_t slot) {
      const std::uint64_t offset = static_cast<std::uint64_t>(order[next++]) * kBlock;
      records[slot] = OVERLAPPED{};
      records[slot].Offset = static_cast<DWORD>(offset);
      records[slot].OffsetHigh = static_cast<DWORD>(offset >> 32);
      records[slot].hEvent = events[slot];
      ResetEvent(events[slot]);
      // ERROR_IO_PENDING is the normal result of an overlapped read. A read that completes at once
      // signals its event too, so both cases are reaped by the same wait.
      if (!ReadFile(file, buffers[slot].data(), kBlock, nullptr, &records[slot]) && GetLastError() != ERROR_IO_PENDING)
        state.SkipWithError("read failed");
      slotOf.push_back(slot);
      waiting.push_back(events[slot]);
    };
    // Fills the window once. From then on each reaped read issues one more, so the count stays at
    // kInFlight until the order runs out and the wait arrays drain.
    for (std::size_t slot = 0; slot < kInFlight && next < order.size(); ++slot) issue(slot);
    while (!waiting.empty()) {
      // One call can wait on at most 64 handles, which bounds kInFlight. WAIT_TIMEOUT (258) and
      // WAIT_FAILED (0xFFFFFFFF) both land above the array size, so the check below catches them.
      const DWORD index = WaitForMultipleObjects(static_cast<DWORD>(waiting.size()), waiting.data(), FALSE, 60000) - WAIT_OBJECT_0;
      if (index >= waiting.size()) {
        state.SkipWithError("wait failed");
        break;
      }
      const std::size_t slot = slotOf[index];
      DWORD done = 0;
      if (!GetOverlappedResult(file, &records[slot], &done, FALSE) || done != kBlock) state.SkipWithError("short read");
      // Both arrays lose the same index to stay paired. New reads join at the back, and the wait
      // reports the lowest signalled index, so older reads are reaped first.
      slotOf.erase(slotOf.begin() + index);
      waiting.erase(waiting.begin() + index);
      if (next < order.size()) issue(slot);
    }
    CloseHandle(file);
  }
  for (HANDLE event : events) CloseHandle(event);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// A 1 MiB buffer on a 64 KiB boundary, as unbuffered reads need.
struct aligned_block_t {
  std::vector<char> storage = std::vector<char>(kBlock + 65536);
  // The spare 64 KiB leaves room to move up to the boundary: an address 4096 past one moves by
  // 61440, and the outer modulo turns a move of 65536 into 0. The pointer refers to this object's
  // own storage, so storage must be declared first and the object must not be copied.
  char* data = storage.data() + (65536 - reinterpret_cast<std::uintptr_t>(storage.data()) % 65536) % 65536;
};

void BM_WinAsyncReadUnbufferedStgFile(benchmark::State& state) {
  BenchFile();
  const auto order = RandomOrder();
  aligned_block_t buffer;
  const std::string path = util::wstr_to_utf8(BenchPath());
  for (auto _ : state) {
    auto file = std::make_shared<stglib::shared::CHtUnbufferedStgFile>(
        stglib::CStgPath(path), win::OpenReadOnlyUnbuffered(BenchPath(), false), false, nullptr);
    for (const std::size_t block : order) file->Read(static_cast<std::uint64_t>(block) * kBlock, buffer.data, kBlock);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_WinAsyncReadUnbufferedRaw(benchmark::State& state) {
  BenchFile();
  const auto order = RandomOrder();
  aligned_block_t buffer;
  for (auto _ : state) {
    // Without buffering, the offset, length and buffer address must all be sector-aligned. Whole 1
    // MiB blocks and the aligned buffer meet this.
    const HANDLE file = CreateFileW(BenchPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_NO_BUFFERING, nullptr);
    for (const std::size_t block : order) {
      LARGE_INTEGER at;
      at.QuadPart = static_cast<LONGLONG>(block) * kBlock;
      DWORD done = 0;
      if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !ReadFile(file, buffer.data, kBlock, &done, nullptr) ||
          done != kBlock)
        state.SkipWithError("read failed");
    }
    CloseHandle(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

}  // namespace

// Rates are taken from elapsed time, because CPU time would leave out the time a thread sleeps
// waiting for its reads.
BENCHMARK(BM_WinAsyncReadUnbufferedStgFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WinAsyncReadUnbufferedRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WinAsyncReadBareOverlapped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WinAsyncReadReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WinAsyncReadSyncLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
