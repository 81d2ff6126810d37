// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/synch/mta_invoke_ctx.h"

#include "core/log/line_sink.h"
#include "core/synch/completion_port.h"

namespace synch {
namespace {

// Runs one command and carries its outcome back to whoever waits for it. Execute and SetFailed
// store the result and m_processed under the mutex before they set m_done; a waiter blocks on
// m_done without the mutex and reads the error afterwards. The pool hands processed contexts out
// again through Reset, which closes m_done for the next command. Names for messages are fetched so
// that a GetName failing with a std::exception yields "?" and does not replace the error being
// reported.
std::string command_name(const std::shared_ptr<IMtaCommand>& command) {
  try {
    return command->GetName();
  } catch (const std::exception&) {
    return std::string("?");
  }
}

}  // namespace

CMtaInvokeCtx::CMtaInvokeCtx(const std::shared_ptr<IMtaCommand>& command) : m_command(command) {
  if (!m_command) throw exc::runtime_exc_t("MTA command is not set.");
}

void CMtaInvokeCtx::Execute() {
  // A local reference keeps the command alive for the whole run, and the mutex is free meanwhile,
  // so other threads can still query the context.
  const std::shared_ptr<IMtaCommand> command = GetCommand();
  std::shared_ptr<exc::exc_base_t> failure;
  try {
    command->Execute();
  } catch (const std::exception& e) {
    // A clone keeps the class, so the waiter can catch it by its own type.
    failure = clone_for_port(e);
    logging::core_logs::general.error_exc("Command '%1' has failed.", command_name(command), e);
  } catch (...) {
    failure = std::make_shared<exc::runtime_exc_t>("Command has thrown an exception of unknown type.");
    logging::core_logs::general.error_exc("Command '%1' has failed.", command_name(command), *failure);
  }
  if (failure) {
    SetFailed(failure);
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // Reset leaves the previous run's error in place; without this line a reused context would
  // rethrow it after a success.
  m_error.reset();
  m_processed = true;
  m_done.set();
}

bool CMtaInvokeCtx::Finish(std::int32_t ms) {
  // A timeout returns before the error is read, so false says only that the command is not
  // finished.
  if (!m_done.wait(ms)) return false;
  const std::shared_ptr<exc::exc_base_t> error = GetError();
  if (error) error->rethrow();
  return true;
}

void CMtaInvokeCtx::Wait() {
  if (!Finish(kWaitMs)) throw exc::runtime_exc_t("Timed out for command '%1'.", command_name(GetCommand()));
}

bool CMtaInvokeCtx::WaitFor(std::int32_t ms) { return Finish(ms); }

bool CMtaInvokeCtx::IsProcessed() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return m_processed;
}

void CMtaInvokeCtx::CheckResult() const {
  std::shared_ptr<IMtaCommand> command;
  {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_processed) {
      if (m_error) throw exc::exc_base_t(*m_error);
      return;
    }
    // Copied out so that GetName, which is the command's own code, runs after the mutex is
    // released.
    command = m_command;
  }
  throw exc::runtime_exc_t(
      "Unable to check whether command processed successfully, because it is in progress. Command '%1'.",
      command_name(command));
}

void CMtaInvokeCtx::SetFailed(const std::shared_ptr<exc::exc_base_t>& error) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_error = error;
  m_processed = true;
  m_done.set();
}

void CMtaInvokeCtx::Terminate() { SetFailed(std::make_shared<exc::runtime_exc_t>("Command is terminated.")); }

void CMtaInvokeCtx::Reset(const std::shared_ptr<IMtaCommand>& command) {
  if (!command) throw exc::runtime_exc_t("MTA command is not set.");
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // Closed together with the flag under the mutex; were it left set, the next waiter would return
  // before the new command had run.
  m_done.reset();
  m_processed = false;
  m_command = command;
}

std::shared_ptr<IMtaCommand> CMtaInvokeCtx::GetCommand() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return m_command;
}

std::shared_ptr<exc::exc_base_t> CMtaInvokeCtx::GetError() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return m_error;
}

std::shared_ptr<CMtaInvokeCtx> CMtaInvokeCtxPool::Get(const std::shared_ptr<IMtaCommand>& command) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_idle.empty()) {
      std::shared_ptr<CMtaInvokeCtx> context = std::move(m_idle.front());
      m_idle.pop_front();
      // A null command throws here as it does in the constructor, so Get refuses it with or
      // without idle contexts; the one already taken from the list is not put back.
      context->Reset(command);
      return context;
    }
  }
  return std::make_shared<CMtaInvokeCtx>(command);
}

void CMtaInvokeCtxPool::Put(const std::shared_ptr<CMtaInvokeCtx>& context) {
  if (!context || !context->IsProcessed()) return;
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  // With five idle, a sixth is not kept and goes away with its last reference.
  if (m_idle.size() < kMaxIdle) m_idle.push_back(context);
}

std::size_t CMtaInvokeCtxPool::GetIdleCount() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return m_idle.size();
}

}  // namespace synch
