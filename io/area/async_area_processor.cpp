// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/async_area_processor.h"

#include "core/exc/rethrow.h"
#include "io/area/processing_scheduler.h"
#include "core/synch/term.h"
#include "core/synch/wait_any_trigger.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/trace.h"

namespace io::area::baseimpl {

namespace {

std::string algorithm_name(area_processor_t::factory_t& factory) {
  try {
    return factory.GetName();
  } catch (const std::exception& e) {
    logging::channels::general().warning_exc("Failed to get display name for processors factory.", e);
    return std::string();
  }
}

}  // namespace

basic_async_area_processor_t::basic_async_area_processor_t(std::shared_ptr<area_processor_t::factory_t> factory,
                                                           std::uint64_t threads,
                                                           std::shared_ptr<synch::i_completion_port> port)
    : m_port(std::move(port)), m_factory(std::move(factory)), m_gate(std::make_shared<delivery_gate_t>()) {
  if (!m_factory || !m_port) throw exc::runtime_exc_t("nullptr");
  m_name = algorithm_name(*m_factory);
  try {
    logging::trace_fail_t scope(
        logging::channels::dmn(),
        util::str_format_numbered("Initializing controller for asynchronous data processing. "
                                  "Processing algorithm: %1. Number of processing thread: [%2].",
                                  m_name, util::to_str(threads)));
    m_scheduler = std::make_shared<processing_scheduler_t>(threads, m_factory, m_port, m_gate, m_name);
    m_dispatchThread = std::make_shared<synch::thread_t>(&basic_async_area_processor_t::DispatchProc, this,
                                                         "Area processing dispatcher: " + m_name);
    scope.finish_ok();
  } catch (const std::exception& e) {
    exc::rethrow_with_msg(
        util::str_format_numbered("Failed to initialize asynchronous processing controller. Processing algorithm: %1.",
                                  m_name),
        e);
  }
}

basic_async_area_processor_t::~basic_async_area_processor_t() {
  try {
    Shutdown();
  } catch (const std::exception& e) {
    logging::channels::dmn().error_exc(e);
  }
  m_scheduler.reset();
  m_factory.reset();
  m_port.reset();
  m_dispatchThread.reset();
}

void basic_async_area_processor_t::ProcessArea(std::int32_t requestId, const area_ptr_t& area,
                                               const std::shared_ptr<callback_t>& callback) {
  try {
    m_queue.Push(request_t{requestId, area, callback});
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        util::str_format_numbered("Cannot store request to asynchronous data processing. Processing algorithm: [%1].",
                                  m_name),
        e);
  }
}

void basic_async_area_processor_t::Shutdown() {
  try {
    if (m_dispatchThread && m_dispatchThread->is_running()) {
      if (!m_port->is_completed()) {
        m_gate->Fail(*m_port, exc::runtime_exc_t(util::str_format_numbered(
                                  "Attempts to destroy controller of asynchronous data processing was performed while "
                                  "dispatching thread was active. Processing algorithm: [%1].",
                                  m_name)));
      }
      m_dispatchThread->join(synch::kWorkerWaitMs);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace(
        util::str_format_numbered(
            "Destruction of controller of asynchronous data processing has failed. Processing algorithm: [%1].",
            m_name),
        e);
  }
  if (m_scheduler) m_scheduler->ReleaseThreads();
}

void basic_async_area_processor_t::DispatchProc(void* argument) {
  static_cast<basic_async_area_processor_t*>(argument)->DispatchBody();
}

void basic_async_area_processor_t::DispatchBody() {
  try {
    DispatchLoop();
  } catch (const exc::term_exc_t&) {
    // The dispatcher ends this way only once the port is completed.
  } catch (const std::exception& e) {
    try {
      const std::string text = util::str_format_numbered(
          "Fatal error of dispatching of requests for asynchronous data processing. Processing algorithm: [%1].",
          m_name);
      logging::channels::dmn().error_exc(text, e);
      m_gate->Fail(*m_port, text, e);
    } catch (const std::exception& reported) {
      logging::log_exception(reported);
    }
  }
}

void basic_async_area_processor_t::DispatchLoop() {
  logging::trace_fail_t scope(
      logging::channels::dmn(),
      util::str_format_numbered(
          "Entering into a dispatch thread (asynchronous data processing). Processing algorithm: [%1].", m_name));
  const auto waitSet = synch::make_worker_wait_set(m_port, m_queue.GetWorkTrigger());
  for (;;) {
    if (!waitSet->WaitAny(synch::kWorkerWaitMs))
      throw exc::runtime_exc_t("Timeout waiting for pending processing requests.");
    if (m_port->is_completed()) {
      scope.finish_ok();
      throw exc::term_exc_t();
    }
    try {
      request_t request;
      if (!m_queue.Pop(request)) {
        logging::channels::dmn().info(util::str_format_numbered(
            "Request for asynchronous data processing was skipped because requests queue is empty. Processing "
            "algorithm: [%1].",
            m_name));
        continue;
      }
      if (!request.area || !request.callback)
        throw exc::runtime_exc_t("Invalid request for asynchronous data processing.");
      m_scheduler->Dispatch(request.id, std::move(request.area), std::move(request.callback));
    } catch (const exc::term_exc_t&) {
      scope.finish_ok();
      throw;
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("Request dispatching failure.", e);
    }
  }
}

}  // namespace io::area::baseimpl
