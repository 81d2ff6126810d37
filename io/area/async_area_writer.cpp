// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/async_area_writer.h"

#include "core/exc/rethrow.h"
#include "core/util/workload_stats.h"
#include "io/confirmation_error.h"
#include "core/synch/term.h"
#include "core/synch/wait_any_trigger.h"
#include "logging/channels.h"
#include "logging/exc_report.h"

namespace io::area::baseimpl {

namespace {

// Books the time spent in the target as write time of the calling thread.
class write_interval_t {
 public:
  write_interval_t() { util::get_io_stats().BeginAreaWrite(); }
  ~write_interval_t() { util::get_io_stats().EndAreaWrite(); }
  write_interval_t(const write_interval_t&) = delete;
  write_interval_t& operator=(const write_interval_t&) = delete;
};

}  // namespace

basic_async_area_writer_t::basic_async_area_writer_t(std::shared_ptr<area_write_dev_t> target,
                                                     std::shared_ptr<synch::i_completion_port> port)
    : m_target(std::move(target)), m_port(std::move(port)) {
  if (!m_target || !m_port) throw exc::runtime_exc_t("nullptr");
  m_thread =
      std::make_shared<synch::thread_t>(&basic_async_area_writer_t::ThreadProc, this, "Area writer: " + TargetName());
}

basic_async_area_writer_t::~basic_async_area_writer_t() {
  try {
    Shutdown();
  } catch (const std::exception& e) {
    logging::channels::dmn().error_exc(e);
  }
  m_port.reset();
  m_target.reset();
  m_thread.reset();
}

std::string basic_async_area_writer_t::TargetName() {
  try {
    return m_target->GetName();
  } catch (const std::exception& e) {
    logging::channels::general().warning_exc("Failed to get display name for areas write device.", e);
    return std::string();
  }
}

void basic_async_area_writer_t::WriteArea(std::int32_t requestId, const area_ptr_t& area,
                                          const std::shared_ptr<callback_t>& callback) {
  m_queue.Push(request_t{requestId, area, callback});
}

void basic_async_area_writer_t::Shutdown() {
  try {
    if (m_thread && m_thread->is_running()) {
      if (!m_port->is_completed()) {
        m_port->set_failed(exc::runtime_exc_t(util::str_format_numbered(
            "Destructor of asynchronous write processing was called before the processing thread finished. Output "
            "file: [%1].",
            TargetName())));
      }
      m_thread->join(synch::kWorkerWaitMs);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Error in destructor of asynchronous write controller.", e);
  }
}

void basic_async_area_writer_t::ThreadProc(void* argument) {
  static_cast<basic_async_area_writer_t*>(argument)->Body();
}

void basic_async_area_writer_t::Body() {
  bool finalized = false;
  try {
    Loop();
    // Set first: a Finalize that fails is not run a second time.
    finalized = true;
    m_target->Finalize(m_port);
  } catch (const exc::term_exc_t&) {
    logging::channels::dmn().warning("Writer thread was terminated.");
    // Left open, the job would wait for ever for the areas not written.
    synch::report_termination(m_port);
  } catch (const exc::CConfirmationError& e) {
    try {
      logging::channels::dmn().warning("Breaking send thread (channel).");
      // An aborted transfer: the port fails, never completes as a success.
      m_port->set_failed_with_msg("Breaking send thread (channel).", e);
    } catch (const std::exception& reported) {
      logging::log_exception(reported);
    }
    FinalizeAfterFailure(finalized);
  } catch (const std::exception& e) {
    try {
      logging::channels::general().error_exc("Send thread (channel) has failed.", e);
      m_port->set_failed_with_msg(
          util::str_format_numbered("Processing of asynchronous write requests has failed. Output file: [%1].",
                                    TargetName()),
          e);
    } catch (const std::exception& reported) {
      logging::log_exception(reported);
    }
    FinalizeAfterFailure(finalized);
  }
}

void basic_async_area_writer_t::FinalizeAfterFailure(bool finalized) {
  if (finalized) return;
  try {
    m_target->Finalize(m_port);
  } catch (const exc::term_exc_t&) {
    logging::channels::dmn().warning("Writer thread was terminated.");
  } catch (const std::exception& e) {
    // The port already holds the failure that ended the job.
    logging::channels::general().error_exc("Send thread (channel) has failed.", e);
  }
}

void basic_async_area_writer_t::Loop() {
  const auto waitSet = synch::make_worker_wait_set(m_port, m_queue.GetWorkTrigger());
  for (;;) {
    if (!waitSet->WaitAny(synch::kWorkerWaitMs))
      throw exc::runtime_exc_t("Timeout waiting for asynchronous write requests.");
    if (m_port->is_completed()) return;
    WriteOne();
  }
}

void basic_async_area_writer_t::WriteOne() {
  request_t request;
  if (!m_queue.Pop(request)) {
    logging::channels::dmn().info(
        "Processing of an asynchronous write request will be skipped because requests queue is empty.");
    return;
  }
  try {
    if (!request.area || !request.callback) throw exc::runtime_exc_t("Invalid request for asynchronous writing.");
    {
      const write_interval_t interval;
      m_target->ProcessArea(request.area);
    }
    // A job that ended meanwhile hears no more of it.
    if (!m_port->is_completed()) request.callback->OnAreaWritten(request.id);
  } catch (const std::exception& e) {
    const std::string identity = request.area ? request.area->ToString() : std::string();
    exc::rethrow_with_trace("Unable to asynchronously write data block. Block identity: [%1].", identity, e);
  }
}

}  // namespace io::area::baseimpl
