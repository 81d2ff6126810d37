// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/synch/proc_thread.h"

#include "core/exc/rethrow.h"
#include "core/synch/term.h"
#include "logging/channels.h"
#include "logging/exc_report.h"

namespace synch {

namespace {
constexpr std::int32_t kDestructorJoinMs = 60000;
}

proc_thread_t::proc_thread_t(std::shared_ptr<i_completion_port> port, std::shared_ptr<async_processing_stage_t> stage)
    : m_port(std::move(port)), m_stage(std::move(stage)) {
  if (!m_port || !m_stage) throw exc::runtime_exc_t("nullptr");
  const std::string role = util::str_format_numbered("(async) %1", m_stage->GetName());
  // Comes last, because the new thread reaches the port and the stage through the raw pointer to
  // this object.
  m_thread = std::make_shared<thread_t>(&proc_thread_t::ThreadProc, this, role);
}

void proc_thread_t::ThreadProc(void* argument) { static_cast<proc_thread_t*>(argument)->Body(); }

void proc_thread_t::Body() {
  try {
    m_stage->Run();
  } catch (const exc::term_exc_t&) {
    // Caught ahead of std::exception, so a termination takes its own route and is not logged as a
    // failed stage.
    report_termination(m_port);
  } catch (const std::exception& e) {
    // Reporting to the port may throw as well. The inner try keeps that from leaving the thread
    // procedure, and the stage's own failure is still logged below.
    try {
      if (!m_port->is_failed()) m_port->set_failed_with_msg("Processing thread has failed.", e);
    } catch (const std::exception& reported) {
      logging::log_exception(reported);
    }
    logging::channels::general().error_exc("Processing thread has failed.", e);
  }
  // A last reference to the stage dies here, on the stage's own thread.
  m_stage.reset();
}

void proc_thread_t::WaitFinished(std::int32_t ms) {
  if (!m_thread || !m_thread->is_running()) return;
  try {
    m_thread->join(ms);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to wait for processing stage to finish.", e);
  }
}

proc_thread_t::~proc_thread_t() {
  try {
    if (m_thread && m_thread->is_running()) {
      // Fails the port before joining, so that a stage watching it can stop during the wait. A
      // port already completed keeps its result.
      if (!m_port->is_completed()) m_port->set_failed(make_termination_exc());
      m_thread->join(kDestructorJoinMs);
    }
  } catch (const std::exception& e) {
    logging::channels::general().error_exc("At ~proc_thread_t().", e);
  }
  // The thread wrapper's own destructor waits for a thread still running.
  m_thread.reset();
  // Released after the thread wrapper, since Body uses both members through this object.
  m_stage.reset();
  m_port.reset();
}

}  // namespace synch
