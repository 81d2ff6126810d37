// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/async_area_reader.h"

#include "core/exc/rethrow.h"
#include "core/util/workload_stats.h"
#include "core/synch/term.h"
#include "core/synch/wait_any_trigger.h"
#include "logging/channels.h"
#include "logging/exc_report.h"
#include "logging/perf_log.h"

namespace io::area::baseimpl {

namespace {

// Books the time spent in the source as read time of the calling thread.
class read_interval_t {
 public:
  read_interval_t() { util::get_io_stats().BeginAreaRead(); }
  ~read_interval_t() { util::get_io_stats().EndAreaRead(); }
  read_interval_t(const read_interval_t&) = delete;
  read_interval_t& operator=(const read_interval_t&) = delete;
};

}  // namespace

basic_async_area_reader_t::basic_async_area_reader_t(std::shared_ptr<area_read_dev_t> source,
                                                     std::shared_ptr<synch::i_completion_port> port)
    : m_source(std::move(source)), m_port(std::move(port)) {
  if (!m_source || !m_port) throw exc::runtime_exc_t("nullptr");
  m_thread = std::make_shared<synch::thread_t>(&basic_async_area_reader_t::ThreadProc, this,
                                               "area reader : " + m_source->GetName());
}

basic_async_area_reader_t::~basic_async_area_reader_t() {
  try {
    Shutdown();
  } catch (const std::exception& e) {
    logging::channels::dmn().error_exc(e);
  }
  m_thread.reset();
  m_port.reset();
  m_source.reset();
}

void basic_async_area_reader_t::RequestArea(std::int32_t requestId, const std::shared_ptr<callback_t>& callback) {
  try {
    m_queue.Push(request_t{requestId, nullptr, callback});
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Asynchronous read request cannot be stored in deferred requests queue.", e);
  }
}

std::string basic_async_area_reader_t::GetName() { return m_source->GetName(); }

void basic_async_area_reader_t::Shutdown() {
  try {
    if (m_thread && m_thread->is_running()) {
      if (!m_port->is_completed()) {
        static const char* const kText =
            "Asynchronous read controller: destructor called before the processing thread has finished.";
        logging::channels::dmn().info(kText);
        m_port->set_failed(exc::runtime_exc_t(kText));
      }
      m_thread->join(synch::kWorkerWaitMs);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Error in destructor of asynchronous read controller.", e);
  }
}

void basic_async_area_reader_t::ThreadProc(void* argument) {
  static_cast<basic_async_area_reader_t*>(argument)->Body();
}

void basic_async_area_reader_t::Body() {
  perf::LogPerfEvent(perf::kEvtAreaReaderEnter);
  try {
    Loop();
    const std::uint64_t unserved = m_queue.GetCount();
    if (unserved != 0) {
      logging::channels::dmn().info(util::str_format_numbered(
          "The following number of asynchronous read requests were not processed: [%1].", util::to_str(unserved)));
    }
    perf::LogPerfEvent(perf::kEvtAreaReaderExit);
  } catch (const exc::term_exc_t&) {
    perf::LogPerfEvent(perf::kEvtAreaReaderExit);
    logging::channels::dmn().info("Reader thread was terminated.");
    // Left open, the job would wait for ever for the areas not read.
    synch::report_termination(m_port);
  } catch (const std::exception& e) {
    perf::LogPerfEvent(perf::kEvtAreaReaderExit);
    try {
      logging::channels::dmn().error_exc("Asynchronous data reader has failed.", e);
      m_port->set_failed_with_msg("Asynchronous data reader has failed.", e);
    } catch (const std::exception& reported) {
      logging::log_exception(reported);
    }
  }
}

void basic_async_area_reader_t::Loop() {
  const auto waitSet = synch::make_worker_wait_set(m_port, m_queue.GetWorkTrigger());
  for (;;) {
    if (!waitSet->WaitAny(synch::kWorkerWaitMs)) throw exc::runtime_exc_t("Management loop seems to be hanged.");
    if (m_port->is_completed()) return;
    ServeOne();
  }
}

void basic_async_area_reader_t::ServeOne() {
  request_t request;
  if (!m_queue.Pop(request)) {
    logging::channels::dmn().trace(
        "Processing of the next asynchronous read request is skipped because requests queue is empty.");
    return;
  }
  try {
    if (!request.callback) throw exc::runtime_exc_t("Invalid request extracted from the read requests queue.");
    if (m_endOfAreas) {
      request.callback->OnEndOfAreas(request.id);
      return;
    }
    area_ptr_t area;
    {
      const read_interval_t interval;
      area = m_source->ReadArea();
    }
    if (!area) {
      m_endOfAreas = true;
      request.callback->OnEndOfAreas(request.id);
      return;
    }
    // A job that ended meanwhile takes no more areas.
    if (!m_port->is_completed()) request.callback->OnAreaRead(request.id, area);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Next asynchronous read request cannot be processed.", e);
  }
}

}  // namespace io::area::baseimpl
