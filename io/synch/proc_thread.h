// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/synch/completion_port.h"
#include "core/synch/thread.h"

namespace synch {

// One stage of a streaming job, run by proc_thread_t on a thread of its own.
class async_processing_stage_t {
 public:
  // The stage's whole work; returns when the stage is done.
  virtual void Run() = 0;
  virtual std::string GetName() = 0;
  virtual ~async_processing_stage_t() = default;
};

// Runs one stage on a thread with the role "(async) " + the stage's name and
// ties its failure and its end to the job's completion port. A stage that
// returns leaves the port as it is (the owner completes it); one that fails
// reports to the port unless it already holds a failure. Built and destroyed
// by its owner's thread; the stage pointer is cleared on the stage's thread.
class proc_thread_t {
 public:
  proc_thread_t(std::shared_ptr<i_completion_port> port, std::shared_ptr<async_processing_stage_t> stage);
  // Stops the job through the port while the stage still runs ("Operation is
  // terminated.", tag 4), then joins for up to a minute; never throws.
  virtual ~proc_thread_t();
  proc_thread_t(const proc_thread_t&) = delete;
  proc_thread_t& operator=(const proc_thread_t&) = delete;

  // Joins for up to `ms`; a failure gains "Failed to wait for processing
  // stage to finish.". Returns at once when no thread runs.
  void WaitFinished(std::int32_t ms);

 private:
  static void ThreadProc(void* argument);
  void Body();

  std::shared_ptr<i_completion_port> m_port;
  std::shared_ptr<async_processing_stage_t> m_stage;
  std::shared_ptr<thread_t> m_thread;
};

}  // namespace synch
