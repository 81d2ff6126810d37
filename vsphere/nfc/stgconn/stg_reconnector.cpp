// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/stgconn/stg_reconnector.h"

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_connection.h"
#include "vsphere/wait_seam.h"

namespace nfc::stgconn {

std::shared_ptr<stg_connection_t> stg_reconnector_t::retry_strategy_t::next(std::optional<std::int32_t> limit) {
  const std::int32_t last = limit.value_or(m_maxAttempt);
  while (m_attempt <= last) {
    if (!m_supplier) {
      if (m_attempt > 0) {
        const std::int32_t pauseMs = kolvavi::get_wait_times().nfcReconnectPauseMs;
        logging::channels::nfc().info(util::str_format("NFC reconnection timeout: [%1] sec.", pauseMs / 1000));
        kolvavi::sleep_for_ms(pauseMs);
      }
      m_supplier = std::make_shared<stg_connections_supplier_t>(m_reference);
    }
    try {
      return m_supplier->next();
    } catch (const exc::nfc_busy_exc_t&) {
      if (m_attempt == last) throw;
    } catch (const no_stgconn_exc_t&) {
      // This pass is over.
    }
    m_supplier.reset();
    ++m_attempt;
  }
  return {};
}

std::shared_ptr<stg_connection_t> stg_reconnector_t::current() {
  if (!m_current) reconnect(false);
  return m_current;
}

void stg_reconnector_t::reset_strategies() {
  const auto& log = logging::channels::nfc();
  m_specifiedHost.reset();
  m_availableHost.reset();
  if (m_reference.has_nfchost()) {
    log.info(util::str_format("Preferred NFC server: [%1].", m_reference.get_nfchost()));
    m_specifiedHost = std::make_shared<retry_strategy_t>(m_reference, kStgMaxAttempt);
    stg_reference_t anyHost = m_reference;
    anyHost.clear_nfchost();
    m_availableHost = std::make_shared<retry_strategy_t>(anyHost, kStgAnyHostMaxAttempt);
  } else {
    log.info("There is no preferred NFC server.");
    m_availableHost = std::make_shared<retry_strategy_t>(m_reference, kStgMaxAttempt);
  }
  m_fresh = false;
}

void stg_reconnector_t::reconnect(bool locked) {
  const std::string storage = describe_connection(m_reference);
  const std::string display = nfc_cash_t::instance().get_display_name(m_reference);
  logging::trace_t scope(
      logging::channels::nfc(),
      util::str_format("Reconnecting to the NFC storage. Storage: [%1]. Display name: [%2].", storage, display));
  try {
    if (m_fresh) reset_strategies();
    for (auto* strategy : {&m_specifiedHost, &m_availableHost}) {
      if (!*strategy) continue;
      m_current = locked ? (*strategy)->next(kStgAnyHostMaxAttempt) : (*strategy)->next();
      if (m_current) {
        scope.finish_with_message(util::str_format(
            strategy == &m_specifiedHost ? "Connected to the ESX storage through specified ESX. ESX: [%1]."
                                         : "Connected to the ESX storage through available ESX. ESX: [%1].",
            m_current->host()));
        return;
      }
      strategy->reset();
    }
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg("Failed to reconnect to storage. Storage: [%1]. Storage display name: [%2].", storage,
                            display, e);
  }
  scope.finish_failed();
  const std::string unavailable = util::str_format(
      "NFC storage connection is unavailable. Storage: [%1]. Storage display name: [%2].", storage, display);
  if (m_lastFailure) {
    ::exc::exc_base_t failure(*m_lastFailure);
    failure.add_trace_msg(unavailable);
    throw failure;
  }
  throw ::exc::runtime_exc_t(unavailable);
}

void stg_reconnector_t::on_failure(const std::exception& e) {
  m_lastFailure = ::exc::clone_exception(e);
  const bool locked = dynamic_cast<const exc::nfc_file_locked_exc_t*>(&e) != nullptr;
  if (locked) {
    logging::channels::nfc().info("It seems that the referred file is locked. Another ESX server should be probed.");
  }
  reconnect(locked);
}

}  // namespace nfc::stgconn
