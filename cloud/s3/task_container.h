// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pplx/pplxtasks.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "logging/channel.h"

// The owner of the sub-tasks an operation fans out into. Whatever becomes of
// the operation, releasing the container waits for every sub-task and logs
// each failure, so nothing is left running unobserved and no failure is lost.
namespace pplx_utils {

template <class T, class Container = std::vector<pplx::task<T>>>
struct STaskContainer {
  STaskContainer(const std::string& name, const logging::channel_t& channel) : Name(name), Channel(channel) {}
  STaskContainer(const STaskContainer&) = delete;
  STaskContainer& operator=(const STaskContainer&) = delete;

  ~STaskContainer() {
    for (const pplx::task<T>& task : Tasks) {
      try {
        // A cancelled task returns here without a failure and is passed over.
        task.wait();
      } catch (const std::exception& e) {
        LogFailure(e);
      } catch (...) {
        LogFailure(std::runtime_error("unknown exception"));
      }
    }
  }

  Container Tasks;
  std::string Name;
  logging::channel_t Channel;

 private:
  void LogFailure(const std::exception& e) const noexcept {
    try {
      Channel.warning_exc("%1 sub pplx::task failed with exception", Name, e);
    } catch (...) {
    }
  }
};

// Blocks until one of the tasks has succeeded; when none can any more,
// throws the first failure to arrive (returns when all were cancelled).
// pplx::when_any does the same, but its bookkeeping reads memory that the
// last task to end may already have freed.
void WaitForAnySuccess(const std::vector<pplx::task<void>>& tasks);

// Drops every sub-task that has ended; the running ones stay, not
// necessarily in their order. Meeting a failed task throws its failure and
// erases nothing.
void RemoveDoneTasks(std::vector<pplx::task<void>>& tasks);

}  // namespace pplx_utils
