// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows file against a bare loop of the same system calls on the same
// kind of handle: 1 GiB written, then read back, in requests of 1 MiB,
// synchronous and overlapped. Run by hand under wine:
//   build-win/wine-run build-win/bench/extract_win_bench.exe --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/text_conv.h"
#include "core/win/filesys.h"
#include "core/win/win_file.h"
#include "core/win/windows_api.h"

namespace {

constexpr std::uint32_t kRequest = 1u << 20;
constexpr std::uint64_t kTotal = 1ull << 30;

std::wstring BenchPath(bool overlapped) {
  return util::filesys::GetTempPath() + (overlapped ? L"extract-win-file-bench-o.bin" : L"extract-win-file-bench-s.bin");
}

std::vector<char> Buffer() {
  std::vector<char> buffer(kRequest);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>(i * 131 + 7);
  return buffer;
}

// The raw loop's handle: opened as the file's factories open theirs.
HANDLE RawOpen(const std::wstring& path, bool overlapped, bool create) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                     create ? CREATE_ALWAYS : OPEN_EXISTING,
                     overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool RawTransfer(HANDLE file, bool overlapped, bool write, char* buffer, std::uint64_t offset, HANDLE event) {
  DWORD done = 0;
  if (!overlapped) {
    const BOOL ok = write ? WriteFile(file, buffer, kRequest, &done, nullptr) : ReadFile(file, buffer, kRequest, &done, nullptr);
    return ok && done == kRequest;
  }
  OVERLAPPED record{};
  record.Offset = static_cast<DWORD>(offset);
  record.OffsetHigh = static_cast<DWORD>(offset >> 32);
  record.hEvent = event;
  const BOOL ok = write ? WriteFile(file, buffer, kRequest, nullptr, &record) : ReadFile(file, buffer, kRequest, nullptr, &record);
  if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(file, &record, &done, TRUE) && done == kRequest;
}

// range(0): 1 overlapped, 0 synchronous; range(1): 1 through win::win_file_t, 0 the bare loop.
void BM_WinFileWrite(benchmark::State& state) {
  const bool overlapped = state.range(0) != 0;
  const bool device = state.range(1) != 0;
  const std::wstring path = BenchPath(overlapped);
  auto buffer = Buffer();
  for (auto _ : state) {
    if (device) {
      win::Create(path, 0);
      auto file = win::OpenExisting(path, overlapped);
      for (std::uint64_t done = 0; done < kTotal; done += kRequest) file->Write(buffer.data(), kRequest);
    } else {
      const HANDLE file = RawOpen(path, overlapped, true);
      const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      for (std::uint64_t done = 0; done < kTotal; done += kRequest) {
        if (!RawTransfer(file, overlapped, true, buffer.data(), done, event)) state.SkipWithError("write failed");
      }
      CloseHandle(event);
      CloseHandle(file);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  DeleteFileW(path.c_str());
}

void BM_WinFileRead(benchmark::State& state) {
  const bool overlapped = state.range(0) != 0;
  const bool device = state.range(1) != 0;
  const std::wstring path = BenchPath(overlapped);
  auto buffer = Buffer();
  {
    auto file = win::Create(path, 0);
    for (std::uint64_t done = 0; done < kTotal; done += kRequest) file->Write(buffer.data(), kRequest);
  }
  for (auto _ : state) {
    if (device) {
      auto file = win::OpenExisting(path, overlapped);
      for (std::uint64_t done = 0; done < kTotal; done += kRequest) {
        if (file->Read(buffer.data(), kRequest) != kRequest) state.SkipWithError("short read");
      }
    } else {
      const HANDLE file = RawOpen(path, overlapped, false);
      const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      for (std::uint64_t done = 0; done < kTotal; done += kRequest) {
        if (!RawTransfer(file, overlapped, false, buffer.data(), done, event)) state.SkipWithError("read failed");
      }
      CloseHandle(event);
      CloseHandle(file);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  DeleteFileW(path.c_str());
}

void Modes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"overlapped", "device"});
  for (int overlapped : {0, 1}) {
    for (int device : {0, 1}) b->Args({overlapped, device});
  }
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_WinFileWrite)->Apply(Modes);
BENCHMARK(BM_WinFileRead)->Apply(Modes);

}  // namespace
