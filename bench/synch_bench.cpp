// SPDX-License-Identifier: GPL-3.0-or-later
#include <benchmark/benchmark.h>

#include <memory>

#include "core/synch/mta_invoke_thread.h"
#include "core/synch/thread_context.h"

namespace {

// The context is found again through thread-local storage: no lock, no
// search, whatever the number of threads (run with several threads to see
// that the time per call stays flat).
void BM_ThreadContextGetCurrent(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(synch::CThreadContext::GetCurrent().get());
}
BENCHMARK(BM_ThreadContextGetCurrent)->ThreadRange(1, 8);

// The owner chain of a thread three levels below the one that set it.
void BM_ThreadContextInheritedOwner(benchmark::State& state) {
  auto root = std::make_shared<synch::CThreadContext>();
  root->SetOwner(7);
  auto middle = std::make_shared<synch::CThreadContext>();
  middle->SetParent(root);
  auto leaf = std::make_shared<synch::CThreadContext>();
  leaf->SetParent(middle);
  for (auto _ : state) benchmark::DoNotOptimize(leaf->GetOwner().get());
}
BENCHMARK(BM_ThreadContextInheritedOwner);

class noop_command_t : public synch::IMtaCommand {
 public:
  void Execute() override {}
  std::string GetName() override { return "noop"; }
};

// One synchronous round trip through the invoke thread.
void BM_MtaInvokeRoundTrip(benchmark::State& state) {
  auto lock = std::make_shared<synch::CMtaLock>();
  synch::CMtaInvokeThread mta(lock, false);
  auto command = std::make_shared<noop_command_t>();
  for (auto _ : state) mta.Invoke(command);
}
BENCHMARK(BM_MtaInvokeRoundTrip)->UseRealTime();

}  // namespace
