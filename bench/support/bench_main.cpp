// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark program's main: the services of logging installed into core
// first, as the program's start-up does, the process's singleton manager for
// every benchmark (a second manager would fail to start), the makers the
// program's start-up installs, then the benchmarks chosen by
// --benchmark_filter.
#include <benchmark/benchmark.h>

#include "StgLib/stglib/runtime_objects.h"
#include "core/util/singleton_manager.h"
#include "logging/core_services.h"

int main(int argc, char** argv) {
  logging::InstallCoreServices();
  const util::CSingletonManagerHolder singletons;
  stglib::InstallRuntimeObjects();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
