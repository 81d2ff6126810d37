// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/stgfile/stg_size_quota_ctx.h"

#include <exception>

#include "core/exc/exceptions.h"
#include "core/io/in_out.h"
#include "core/synch/completion_port.h"
#include "core/synch/stop_evt.h"
#include "core/synch/trigger.h"
#include "logging/channels.h"
#include "logging/progress.h"

namespace stglib::shared {

namespace {

// Marks the failure of the port it is subscribed to and broadcasts the condition, both under the
// condition's mutex. A waiter reads the mark under that mutex before it sleeps: a failure that
// came after its last look at the port would otherwise broadcast to nobody and leave it asleep
// until the deadline.
class broadcast_sink_t : public synch::trigger_sink_t {
 public:
  broadcast_sink_t(std::shared_ptr<std::mutex> mutex, std::shared_ptr<std::condition_variable> variable,
                   std::shared_ptr<bool> failed)
      : m_mutex(std::move(mutex)), m_variable(std::move(variable)), m_failed(std::move(failed)) {}
  void notify(bool state) override {
    std::lock_guard<std::mutex> lock(*m_mutex);
    if (state) *m_failed = true;
    m_variable->notify_all();
  }

 private:
  std::shared_ptr<std::mutex> m_mutex;
  std::shared_ptr<std::condition_variable> m_variable;
  std::shared_ptr<bool> m_failed;
};

}  // namespace

CStgSizeQuotaCtx::CStgSizeQuotaCtx() : CStgSizeQuotaCtx(kDefaultWait) {}

CStgSizeQuotaCtx::CStgSizeQuotaCtx(std::chrono::milliseconds waitLimit)
    : m_port(std::make_shared<synch::completion_port_t>()),
      m_condition(std::make_shared<condition_t>()),
      m_waitLimit(waitLimit),
      m_shutdownEvt(synch::get_app_shutdown_stop_evt()),
      m_terminationEvt(synch::get_job_termination_stop_evt()) {
  // Aliases into the condition, so the sink keeps it alive as long as the port does.
  m_port->subscribe_failed(
      std::make_shared<broadcast_sink_t>(std::shared_ptr<std::mutex>(m_condition, &m_condition->mutex),
                                         std::shared_ptr<std::condition_variable>(m_condition, &m_condition->variable),
                                         std::shared_ptr<bool>(m_condition, &m_condition->portFailed)));
  m_shutdownEvt->Subscribe(m_port);
  m_terminationEvt->Subscribe(m_port);
}

CStgSizeQuotaCtx::~CStgSizeQuotaCtx() {
  try {
    m_shutdownEvt->Unsubscribe(m_port);
    m_terminationEvt->Unsubscribe(m_port);
  } catch (const std::exception& e) {
    logging::channels::stg().error(e.what());
  }
}

void CStgSizeQuotaCtx::Enable() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_enabled = true;
}

void CStgSizeQuotaCtx::SetRequester(std::shared_ptr<io::IInOut> output, bool verbose) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requester = std::make_shared<progress::CQuotaUsageProgress>(output.get(), verbose);
  m_requesterOutput = std::move(output);
  m_requester->SetQuota(m_available);
}

void CStgSizeQuotaCtx::ResetRequester() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requester.reset();
  m_requesterOutput.reset();
}

std::uint64_t CStgSizeQuotaCtx::LogQuota() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_available != m_lastLogged) {
    logging::channels::stg().info(util::str_format("Current storage quota: [%1]", m_available));
    m_lastLogged = m_available;
  }
  return m_available;
}

void CStgSizeQuotaCtx::IncreaseQuota(std::uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_available += size;
  if (m_requester) {
    if (size < m_requester->GetRequested()) m_port->set_failed(exc::runtime_exc_t("Repository quota exceeded"));
    m_requester->SetQuota(m_available);
  }
  logging::channels::stg().info(
      util::str_format("Storage quota increased. Additional size: [%1]. Current quota: [%2].", size, m_available));
  std::lock_guard<std::mutex> conditionLock(m_condition->mutex);
  m_condition->variable.notify_all();
}

void CStgSizeQuotaCtx::Consume(std::uint64_t size) {
  m_port->throw_if_failed();
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_enabled) return;
  if (m_requester) m_requester->Consume(size);
  if (size <= m_available) {
    m_available -= size;
    if (m_requester) m_requester->SetQuota(m_available);
    return;
  }

  const auto deadline = std::chrono::steady_clock::now() + m_waitLimit;
  logging::channels::stg().info(
      util::str_format("Storage size quota exceeded. Waiting for quota increase. Wait timeout: [%1] seconds.",
                       std::chrono::duration_cast<std::chrono::seconds>(m_waitLimit).count()));
  // A stop of this thread fails the call's port, which wakes the wait.
  const auto callPort = std::make_shared<synch::completion_port_t>();
  const auto callPortFailed = std::make_shared<bool>(false);
  callPort->subscribe_failed(std::make_shared<broadcast_sink_t>(
      std::shared_ptr<std::mutex>(m_condition, &m_condition->mutex),
      std::shared_ptr<std::condition_variable>(m_condition, &m_condition->variable), callPortFailed));
  synch::CStopEvtSubscription subscription(callPort);

  std::uint64_t remaining = size;
  while (remaining > m_available) {
    // Whatever has been granted is taken at once.
    remaining -= m_available;
    m_available = 0;
    std::unique_lock<std::mutex> conditionLock(m_condition->mutex);
    lock.unlock();
    const bool failed = m_condition->portFailed || *callPortFailed;
    const bool timedOut =
        !failed && m_condition->variable.wait_until(conditionLock, deadline) == std::cv_status::timeout;
    // The ports' sinks take the condition's mutex under the ports' own: never the other way round.
    conditionLock.unlock();
    callPort->throw_if_failed();
    m_port->throw_if_failed();
    lock.lock();
    if (timedOut && remaining > m_available)
      throw exc::runtime_exc_t("Failed to obtain storage quota. Waiting has timed out.");
  }
  m_available -= remaining;
  if (m_requester) m_requester->SetQuota(m_available);
}

std::uint64_t CStgSizeQuotaCtx::GetAvailable() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_available;
}

}  // namespace stglib::shared
