// SPDX-License-Identifier: GPL-3.0-or-later
// The ancestor of a deep "storeonce://" path, as a listing takes it for every
// object below the folder listed: a path of about 15 KB in as many levels as
// the argument (500: 30-character names), cut to its first level.
//   extract_bench --benchmark_filter=BM_StoreOncePath
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "storeonce/storeonce_path.h"

namespace {

void BM_StoreOncePathAncestorOfADeepPath(benchmark::State& state) {
  const auto levels = static_cast<std::size_t>(state.range(0));
  const std::size_t nameLength = 15000 / levels - 1;
  std::wstring objectPath;
  for (std::size_t level = 0; level < levels; ++level)
    objectPath += L'/' + std::wstring(nameLength, static_cast<wchar_t>(L'a' + level % 26));
  const auto path = storeonce::CStoreOncePath::Create(L"host01", L"Store_A", objectPath);
  for (auto _ : state) benchmark::DoNotOptimize(path->GetAncestor(1));
  state.counters["path_chars"] = static_cast<double>(objectPath.size());
}

}  // namespace

BENCHMARK(BM_StoreOncePathAncestorOfADeepPath)->Arg(50)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
