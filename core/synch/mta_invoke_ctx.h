// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/exc/exceptions.h"
#include "core/synch/event.h"

namespace synch {

// A unit of work for the MTA invoke thread. Execute reports failure by
// throwing; GetName is a short name for messages.
class IMtaCommand {
 public:
  virtual ~IMtaCommand() = default;
  virtual void Execute() = 0;
  virtual std::string GetName() = 0;
};

// One command on its way through the queue: not processed, then processed
// with success or with an error (the command's failure, or termination).
// Safe from any thread; waiting holds no mutex.
class CMtaInvokeCtx {
 public:
  // How long Wait waits for the command: 60 hours.
  static constexpr std::int32_t kWaitMs = 216000000;

  explicit CMtaInvokeCtx(const std::shared_ptr<IMtaCommand>& command);
  CMtaInvokeCtx(const CMtaInvokeCtx&) = delete;
  CMtaInvokeCtx& operator=(const CMtaInvokeCtx&) = delete;

  // Runs the command on the invoke thread (with the MTA lock held). A
  // failure is logged ("Command '%1' has failed."), kept as a clone and
  // never leaves.
  void Execute();
  // Up to 60 hours ("Timed out for command '%1'."); rethrows a stored
  // error with its own type.
  void Wait();
  // Whether the command was processed within ms; a stored error is rethrown.
  bool WaitFor(std::int32_t ms);
  bool IsProcessed() const;
  // Processed with an error: a plain exc::exc_base_t copy of it; not yet
  // processed: the "in progress" error; else returns.
  void CheckResult() const;
  void SetFailed(const std::shared_ptr<exc::exc_base_t>& error);
  // Fails the context with "Command is terminated.".
  void Terminate();
  // Makes a used context ready for another command. A stored error stays
  // until the next run replaces or clears it.
  void Reset(const std::shared_ptr<IMtaCommand>& command);

  std::shared_ptr<IMtaCommand> GetCommand() const;
  std::shared_ptr<exc::exc_base_t> GetError() const;

 private:
  bool Finish(std::int32_t ms);

  mutable std::recursive_mutex m_mutex;
  bool m_processed = false;
  std::shared_ptr<IMtaCommand> m_command;
  std::shared_ptr<exc::exc_base_t> m_error;
  posix_event_t m_done{false};
};

// Idle contexts for reuse by one asynchronous proxy.
class CMtaInvokeCtxPool {
 public:
  static constexpr std::size_t kMaxIdle = 5;

  // The oldest idle context reset for the command, or a new one.
  std::shared_ptr<CMtaInvokeCtx> Get(const std::shared_ptr<IMtaCommand>& command);
  // Keeps a processed context while fewer than kMaxIdle are idle. A context
  // still in flight is dropped: reusing it would reset a queued command.
  void Put(const std::shared_ptr<CMtaInvokeCtx>& context);
  std::size_t GetIdleCount() const;

 private:
  mutable std::recursive_mutex m_mutex;
  std::deque<std::shared_ptr<CMtaInvokeCtx>> m_idle;
};

}  // namespace synch
