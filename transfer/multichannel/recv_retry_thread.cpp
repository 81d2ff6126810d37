// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/recv_retry_thread.h"

#include <limits>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/io_dev.h"
#include "core/synch/completion_port.h"
#include "core/synch/thread.h"
#include "core/util/process.h"
#include "io/auto_close_dev.h"
#include "core/synch/term.h"
#include "logging/channels.h"
#include "logging/options/options.h"
#include "logging/trace.h"
#include "transfer/multichannel/send_retry_thread.h"

namespace alglib::transmission::net {

namespace {

// Runs the receiver's control traffic on one thread, which sleeps on an awake event, takes
// commands from a queue and executes them on the control connection. Other threads report
// delivered blocks, ask for a damaged block again or end the session; each such request travels as
// a queued command, and the last two wait for its result. Queue, completion sink and destructor
// wake the thread through the same event, whose flags tell why it is set. Once the loop ends,
// pending and later commands are terminated so that their callers are not left waiting.
constexpr std::int32_t kEmptyQueuePauseMs = 1000;

}  // namespace

std::int64_t GetNetworkIdleTimeoutMs() {
  std::int64_t hours = CAgentOptions::Instance().GetNetworkIdleTimeoutHours();
  if (hours <= 0) hours = 24;
  // The default of 24 hours gives 86,400,000 ms; from 597 hours on the product exceeds 32 signed
  // bits, so it is computed in 64.
  return hours * 3600000;
}

CRecvRetryThread_AwakeEvent::CRecvRetryThread_AwakeEvent(std::int64_t waitTimeoutMs)
    // The event's wait takes a 32-bit count of milliseconds.
    : m_waitTimeoutMs(std::min<std::int64_t>(waitTimeoutMs, std::numeric_limits<std::int32_t>::max())) {}

void CRecvRetryThread_AwakeEvent::Wait() {
  if (!m_event.wait(static_cast<std::int32_t>(m_waitTimeoutMs)))
    throw exc::runtime_exc_t("Timed out to wait for traffic control event.");
}

bool CRecvRetryThread_AwakeEvent::IsTerminated() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_terminated;
}

void CRecvRetryThread_AwakeEvent::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_terminated = true;
  m_event.set();
}

void CRecvRetryThread_AwakeEvent::SignalCommands() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_commandsPending = true;
  m_event.set();
}

void CRecvRetryThread_AwakeEvent::ResetCommands() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_commandsPending = false;
  Update();
}

void CRecvRetryThread_AwakeEvent::SetCompleted() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_completed = true;
  m_event.set();
}

// Derives the event from all three flags, so draining the queue does not silence a termination or
// completion. ResetCommands calls this with the mutex held, which works because the mutex is
// recursive.
void CRecvRetryThread_AwakeEvent::Update() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_commandsPending || m_terminated || m_completed)
    m_event.set();
  else
    m_event.reset();
}

void CRecvRetryCommandsQueue::Push(const recv_retry_command_ptr_t& command) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_terminated) {
    command->Terminate();
    return;
  }
  // The signal may wake the thread before the command is in the list, but Pop then blocks on
  // m_mutex until Push has finished.
  m_awake->SignalCommands();
  m_commands.push_back(command);
}

recv_retry_command_ptr_t CRecvRetryCommandsQueue::Pop() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_commands.empty()) return nullptr;
  recv_retry_command_ptr_t command = m_commands.front();
  m_commands.pop_front();
  // The event stays set while commands remain, since the loop takes one command per wake-up.
  if (m_commands.empty()) m_awake->ResetCommands();
  return command;
}

void CRecvRetryCommandsQueue::TerminateAll() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Flag and draining share one lock, so a command is either in the list and terminated below, or
  // comes later and is terminated by Push.
  m_terminated = true;
  while (!m_commands.empty()) {
    const recv_retry_command_ptr_t command = m_commands.front();
    m_commands.pop_front();
    command->Terminate();
  }
}

std::pair<bool, std::uint64_t> CRecvAckPendingBlocks::OnBlockDelivered(std::uint64_t blockId) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Ids below m_nextExpected are already counted. A repeat of an id still waiting behind a gap
  // passes this test and is absorbed by the set.
  if (blockId < m_nextExpected) {
    logging::channels::alg().warning(util::str_format(
        "Received block with id '%1': this block was already processed early( total number of processed blocks '%2').",
        blockId, m_nextExpected));
    return {false, 0};
  }
  m_pending.insert(blockId);
  while (m_pending.size() >= kAckPendingLimit) {
    if (!m_fullWarned) {
      logging::channels::alg().warning(
          util::str_format("Traffic confirmation queue is full : number of blocks in history '%1'.",
                           static_cast<std::uint64_t>(m_pending.size())));
      m_fullWarned = true;
    }
    m_pending.erase(m_pending.begin());
  }
  // Closes the run of consecutive ids: with 5 expected and 6 and 7 pending, the arrival of 5 moves
  // m_nextExpected to 8.
  while (!m_pending.empty() && *m_pending.begin() == m_nextExpected) {
    m_pending.erase(m_pending.begin());
    ++m_nextExpected;
  }
  // m_nextExpected is one past the last id in order. Blocks 0 to 14 bring it to 15, so 15 - 0
  // reaches the step and 14 is acknowledged; the next is due at 29, since 29 - 14 = 15, and
  // acknowledges 28.
  if (m_nextExpected - m_lastAcknowledged >= kAckStep) {
    m_lastAcknowledged = m_nextExpected - 1;
    return {true, m_lastAcknowledged};
  }
  return {false, 0};
}

void CRecvRetryThread_CompletionSink::notify(bool state) {
  if (!state) return;
  logging::channels::alg().info("Triggering traffic control completion sink ( receiver side ).");
  m_awake->SetCompleted();
}

CRecvRetryThread::CRecvRetryThread(const std::string& name, std::shared_ptr<io::io_dev_t> connection,
                                   std::shared_ptr<synch::i_completion_port> port, std::uint64_t maxBlockCapacity)
    : m_name(name),
      m_maxBlockCapacity(maxBlockCapacity),
      m_connection(std::move(connection)),
      m_port(std::move(port)),
      m_acks(std::make_shared<CRecvAckPendingBlocks>()),
      m_awake(std::make_shared<CRecvRetryThread_AwakeEvent>(GetNetworkIdleTimeoutMs())) {
  m_port->subscribe_completed(std::make_shared<CRecvRetryThread_CompletionSink>(m_awake));
  m_commands = std::make_shared<CRecvRetryCommandsQueue>(m_awake);
  // Started last, because Body uses m_commands and the other members at once.
  m_thread =
      std::make_shared<synch::thread_t>(&CRecvRetryThread::ThreadProc, this, "Receive retry thread (" + m_name + ")");
}

CRecvRetryThread::~CRecvRetryThread() {
  try {
    if (m_thread->is_running()) {
      const std::int32_t timeout = GetUploadStopTimeoutMs();
      logging::channels::alg().info(util::str_format("Terminating recv. retry thread, timeout: %1 ms.", timeout));
      m_awake->Terminate();
      m_thread->join(timeout);
      logging::channels::alg().info("Recv. retry thread is finished.");
    }
  } catch (const std::exception& e) {
    logging::channels::alg().error_exc("Failed to finalize recv. retry thread.", e);
  } catch (...) {
  }
}

void CRecvRetryThread::OnBlockDelivered(std::uint64_t blockId) {
  try {
    const auto [due, id] = m_acks->OnBlockDelivered(blockId);
    if (due) m_commands->Push(std::make_shared<CRecvRetryCommand>(kControlSendAck, id, m_maxBlockCapacity));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to notify sender about delivered traffic block, block id '%1'.", blockId, e);
  }
}

void CRecvRetryThread::SendRetryFin() {
  logging::trace_t scope(logging::channels::alg(), "Sending RETRYFIN request to source side.");
  try {
    const auto command = std::make_shared<CRecvRetryCommand>(kControlFinReq, 0, m_maxBlockCapacity);
    m_commands->Push(command);
    // Blocks until the retry thread has dealt with the command, so a call from that thread itself
    // would wait for its own work.
    command->WaitResult();
    scope.finish_with_message("RETRYFIN request is delivered.");
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to send RETRYFIN request to source side.", e);
  }
}

traffic_block_ptr_t CRecvRetryThread::RetryBlock(std::uint64_t blockId) {
  const auto& log = logging::channels::alg();
  logging::trace_fail_t scope(log, util::str_format("Retrying block delivery, block id '%1'.", blockId));
  try {
    for (int attempt = 0; attempt < kRetryBlockAttempts; ++attempt) {
      log.info(util::str_format("Retrying block '%1' delivery, retry number '%2'.", blockId, util::to_str(attempt)));
      const auto command = std::make_shared<CRecvRetryCommand>(kControlResendReq, blockId, m_maxBlockCapacity);
      m_commands->Push(command);
      command->WaitResult();
      traffic_block_ptr_t block = command->GetBlock();
      // Only a copy that fails its check leads to another attempt; an exception from the command
      // leaves the loop at once.
      if (block->VerifyData()) {
        log.info(util::str_format("Block '%1' with correct content was successfully received", blockId));
        scope.finish_ok();
        return block;
      }
    }
    throw exc::runtime_exc_t("Traffic block '%1' is corrupted.", blockId);
  } catch (const std::exception& e) {
    log.error_exc(e);
    exc::rethrow_with_trace("Failed to retry block retrieval, block id '%1'.", blockId, e);
  }
}

void CRecvRetryThread::ThreadProc(void* self) {
  synch::set_current_thread_name("CRecvRetryThread");
  static_cast<CRecvRetryThread*>(self)->Body();
}

void CRecvRetryThread::Body() {
  const auto& log = logging::channels::alg();
  log.info("Recv. retry thread is started.");
  // Declared before the guard and so destroyed after it: pending commands are terminated first.
  // Both outlive the try block, so a failure is set on the port before the guard releases the
  // waiting callers.
  io::auto_close_dev_t closer(m_connection);
  struct pending_guard_t {
    CRecvRetryCommandsQueue& commands;
    bool armed = true;
    ~pending_guard_t() {
      if (!armed) return;
      logging::channels::alg().info("Terminating pending data resend commands");
      commands.TerminateAll();
    }
  } guard{*m_commands};
  try {
    for (;;) {
      m_awake->Wait();
      m_port->throw_if_failed();
      if (m_awake->IsTerminated()) throw exc::term_exc_t();
      const recv_retry_command_ptr_t command = m_commands->Pop();
      if (command) {
        command->Execute(m_connection);
        if (command->GetType() == kControlFinReq) break;
      } else {
        log.warning("Recv. retry commands queue is empty but signaled.");
        // Completion leaves the event set with nothing queued, so Wait returns at once on each
        // round; the pause keeps the loop from spinning until a finishing request or termination
        // comes.
        util::sleep_ms(kEmptyQueuePauseMs);
      }
    }
    guard.armed = false;
    m_commands->TerminateAll();
    closer.Reset();
    log.info("Recv. retry thread is finished.");
  } catch (const exc::term_exc_t&) {
    log.error("Recv. retry thread was terminated.");
  } catch (const std::exception& e) {
    log.error_exc("Recv. retry thread has failed.", e);
    // A stop asked for by the destructor is no failure of the transfer, so errors during it are
    // logged but not set on the port.
    if (!m_awake->IsTerminated()) m_port->set_failed_with_msg("Receive retry thread has failed.", e);
  }
}

}  // namespace alglib::transmission::net
